// The running executable through GetModuleFileNameA.
#include <windows.h>

#include <vector>

#include "executable_path.h"

std::string executable_path()
{
    // A path that fills the buffer may have been cut: grow it until the path fits with room.
    for (DWORD size = 1024; size <= 65536; size *= 4) {
        std::vector<char> buffer(size);
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0)
            return std::string();
        if (length < size)
            return std::string(buffer.data(), length);
    }
    return std::string();
}
