// Module loading with LoadLibrary, from a copy in a folder of this user's own temporary folder,
// created exclusively and removed when the module is closed, or after the process if it ends at
// once.
#include <stdio.h>
#include <stdlib.h>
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

// Copies live in "lwo_weight.PID.RANDOM" folders of the user's temporary folder, PID the process
// that made them.
constexpr char kFolderPrefix[] = "lwo_weight.";
constexpr char kCopiesOf[] = "LWO_WEIGHT_MODULE_COPIES_OF";

void remove_copy(const Copy& copy)
{
    DeleteFileA(copy.file.c_str());
    RemoveDirectoryA(copy.folder.c_str());
}

bool temporary_folder(std::string* folder)
{
    char temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temporary, temporary);
    if (length == 0 || length > MAX_PATH)
        return false;
    *folder = temporary;
    return true;
}

// Removes every file of folder, then the folder; a file that is in use stays, and the folder too.
void remove_folder(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

bool process_ended(DWORD process)
{
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (!handle)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; access denied is not that
    const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

// Removes the copy folders of process, or (with 0) of every process that has ended.
void remove_copies_of(DWORD process)
{
    std::string temporary;
    if (!temporary_folder(&temporary))
        return;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((temporary + kFolderPrefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        char* end = nullptr;
        const unsigned long owner = strtoul(found.cFileName + sizeof kFolderPrefix - 1, &end, 10);
        if (end == found.cFileName + sizeof kFolderPrefix - 1 || *end != '.')
            continue;  // not a folder of this loader's
        if (process ? owner == process : owner != GetCurrentProcessId() && process_ended(owner))
            remove_folder(temporary + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

void* module_open(const char* path, char* error, int error_size)
{
    // What processes that ended at once left behind goes first.
    remove_copies_of(0);
    // The user's temporary folder (under the profile, which other users cannot write), and in it a
    // folder of a fresh random name: CreateDirectory fails rather than take one that exists.
    std::string temporary;
    if (!temporary_folder(&temporary)) {
        snprintf(error, error_size, "cannot find the temporary folder (error %lu)", GetLastError());
        return nullptr;
    }
    std::random_device random;
    Copy copy;
    char name[40];
    for (int attempt = 0;; ++attempt) {
        snprintf(
            name, sizeof name, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
        copy.folder = temporary + kFolderPrefix + std::to_string(GetCurrentProcessId()) + "." + name;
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

void module_remove_copies_when_gone()
{
    // Called as the process ends, maybe while another thread opens or closes a module: the program
    // started looks for the copies itself.
    char program[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length == 0 || length > MAX_PATH)
        return;
    // The process is about to end: the variable is for the program started, which inherits it.
    SetEnvironmentVariableA(kCopiesOf, std::to_string(GetCurrentProcessId()).c_str());
    std::string command = "\"" + std::string(program) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // No handle is inherited: whoever reads this process's output sees it end with this process.
    if (CreateProcessA(program, &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NO_WINDOW,
            nullptr, nullptr, &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

bool module_remove_copies_if_asked()
{
    char text[32];
    const DWORD length = GetEnvironmentVariableA(kCopiesOf, text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return false;
    const DWORD process = strtoul(text, nullptr, 10);
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (handle) {
        // Its copies can go once it has ended and its modules are unmapped.
        WaitForSingleObject(handle, 60000);
        CloseHandle(handle);
    }
    remove_copies_of(process);
    return true;
}
