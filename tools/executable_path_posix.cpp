// The running executable through /proc/self/exe.
#include <unistd.h>

#include <vector>

#include "executable_path.h"

std::string executable_path()
{
    // readlink does not say when it truncated: grow the buffer until the path fits with room.
    for (size_t size = 1024; size <= 65536; size *= 4) {
        std::vector<char> buffer(size);
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
    }
    return std::string();
}
