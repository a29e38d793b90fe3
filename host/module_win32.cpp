// Module loading with LoadLibrary.
#include <stdio.h>
#include <windows.h>

#include "module_loader.h"

void* module_open(const char* path, char* error, int error_size)
{
    HMODULE module = LoadLibraryA(path);
    if (!module && error && error_size > 0)
        snprintf(error, error_size, "LoadLibrary failed with error %lu", GetLastError());
    return reinterpret_cast<void*>(module);
}

void* module_symbol(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void module_close(void* module)
{
    FreeLibrary(static_cast<HMODULE>(module));
}
