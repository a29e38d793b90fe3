// Module loading with the dynamic linker.
#include <dlfcn.h>
#include <stdio.h>

#include "module_loader.h"

void* module_open(const char* path, char* error, int error_size)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module && error && error_size > 0)
        snprintf(error, error_size, "%s", dlerror());
    return module;
}

void* module_symbol(void* module, const char* name)
{
    return dlsym(module, name);
}

void module_close(void* module)
{
    dlclose(module);
}
