// Opening an LWO2 file on Windows: files on disk only.
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "lwo_reader.h"

FILE* open_regular_file(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return nullptr;
    // A device (CON, COM1) or a pipe would wait for input or never end: a scene naming one would
    // hang the host. They are refused before anything is read.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        fclose(file);
        return nullptr;
    }
    return file;
}
