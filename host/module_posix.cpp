// Module loading with the dynamic linker, from a copy in an anonymous memory file or, where there
// is none, in a private folder removed as soon as the copy is mapped.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "module_loader.h"

namespace {

// The memory file of each module loaded from one, by handle. The dynamic linker knows a loaded
// object by its name, /proc/self/fd/N: the file stays open while the module is loaded, so no
// other copy can be given that name and be mistaken for it.
std::map<void*, int> memory_files;

bool copy_file(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (written < 0 && errno != EINTR)
                return false;
            if (written > 0)
                done += written;
        }
    }
}

void say(char* error, int error_size, const char* what, const char* path, const char* reason)
{
    if (error && error_size > 0)
        snprintf(error, static_cast<size_t>(error_size), "%s %s: %s", what, path, reason);
}

#if defined(__linux__) && defined(MFD_CLOEXEC)
void* open_from_memory(int source)
{
    const int copy = memfd_create("lwo_weight_module", MFD_CLOEXEC);
    if (copy < 0)
        return nullptr;
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", copy);
    void* module = nullptr;
    if (lseek(source, 0, SEEK_SET) == 0 && copy_file(source, copy))
        module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module)
        memory_files[module] = copy;
    else
        close(copy);
    return module;
}
#endif

// A folder only this user can enter, created exclusively (mkdtemp, mode 0700), holding the copy
// just long enough to map it.
void* open_from_folder(int source, const char* path, char* error, int error_size)
{
    const char* temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/lwo_weight.XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data())) {
        say(error, error_size, "cannot make a private folder for", path, strerror(errno));
        return nullptr;
    }
    const std::string copy = std::string(folder.data()) + "/module";
    void* module = nullptr;
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (to < 0) {
        say(error, error_size, "cannot copy", path, strerror(errno));
    } else {
        const bool copied = lseek(source, 0, SEEK_SET) == 0 && copy_file(source, to);
        const int copy_error = errno;
        if (close(to) != 0 || !copied)
            say(error, error_size, "cannot copy", path, strerror(copied ? errno : copy_error));
        else if (!(module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL)))
            say(error, error_size, "cannot load", path, dlerror());
    }
    // The mapping outlives the names.
    unlink(copy.c_str());
    rmdir(folder.data());
    return module;
}

}  // namespace

void* module_open(const char* path, char* error, int error_size)
{
    const int source = open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        say(error, error_size, "cannot open", path, strerror(errno));
        return nullptr;
    }
    void* module = nullptr;
#if defined(__linux__) && defined(MFD_CLOEXEC)
    module = open_from_memory(source);
#endif
    if (!module)
        module = open_from_folder(source, path, error, error_size);
    close(source);
    return module;
}

void* module_open_in_folder(const char* path, char* error, int error_size)
{
    const int source = open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        say(error, error_size, "cannot open", path, strerror(errno));
        return nullptr;
    }
    void* module = open_from_folder(source, path, error, error_size);
    close(source);
    return module;
}

void* module_symbol(void* module, const char* name)
{
    return dlsym(module, name);
}

void module_close(void* module)
{
    auto found = memory_files.find(module);
    dlclose(module);
    if (found == memory_files.end())
        return;
    // An object the dynamic linker keeps loaded keeps its name: its file stays open with it.
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", found->second);
    if (void* still = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);  // the file is left open for the life of the process
    } else {
        close(found->second);
    }
    memory_files.erase(found);
}

// The copies are anonymous memory files, or files removed once mapped: none outlives its process.
void module_remove_copies_when_gone() { }

bool module_remove_copies_if_asked()
{
    return false;
}
