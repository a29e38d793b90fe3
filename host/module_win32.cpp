// Module loading with LoadLibrary, from a copy in a folder of this user's own temporary folder,
// created exclusively and removed when the module is closed.
#include <stdio.h>
#include <windows.h>

#include <map>
#include <random>
#include <string>

#include "module_loader.h"

namespace {

// The folder and copy of each loaded module, by handle.
struct Copy {
    std::string folder, file;
};
std::map<void*, Copy> copies;

void remove_copy(const Copy& copy)
{
    DeleteFileA(copy.file.c_str());
    RemoveDirectoryA(copy.folder.c_str());
}

}  // namespace

void* module_open(const char* path, char* error, int error_size)
{
    // The user's temporary folder (under the profile, which other users cannot write), and in it a
    // folder of a fresh random name: CreateDirectory fails rather than take one that exists.
    char temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temporary, temporary);
    if (length == 0 || length > MAX_PATH) {
        snprintf(error, error_size, "cannot find the temporary folder (error %lu)", GetLastError());
        return nullptr;
    }
    std::random_device random;
    Copy copy;
    char name[40];
    for (int attempt = 0;; ++attempt) {
        snprintf(
            name, sizeof name, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
        copy.folder = std::string(temporary) + "lwo_weight." + name;
        if (CreateDirectoryA(copy.folder.c_str(), nullptr))
            break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
            snprintf(
                error, error_size, "cannot make a private folder for %s (error %lu)", path, GetLastError());
            return nullptr;
        }
    }
    // A name of its own too: the loader may take a module already loaded under the same name.
    const std::string module_file = path;
    const size_t slash = module_file.find_last_of("/\\");
    copy.file =
        copy.folder + "\\" + name + "_" + module_file.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!CopyFileA(path, copy.file.c_str(), TRUE)) {
        snprintf(error, error_size, "cannot copy %s (error %lu)", path, GetLastError());
        remove_copy(copy);
        return nullptr;
    }
    HMODULE module = LoadLibraryA(copy.file.c_str());
    if (!module) {
        snprintf(error, error_size, "LoadLibrary failed with error %lu", GetLastError());
        remove_copy(copy);
        return nullptr;
    }
    copies[reinterpret_cast<void*>(module)] = copy;
    return reinterpret_cast<void*>(module);
}

void* module_symbol(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void module_close(void* module)
{
    FreeLibrary(static_cast<HMODULE>(module));
    auto found = copies.find(module);
    if (found != copies.end()) {
        remove_copy(found->second);
        copies.erase(found);
    }
}
