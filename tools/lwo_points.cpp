// Reading PNTS chunks per layer from an LWO2 file, bounded by the bytes the file holds.
#include "lwo_points.h"

#include <string.h>

#include <vector>

#include "files.h"

namespace lwo_tool {

static uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

static float bef4(const unsigned char* p)
{
    const uint32_t bits = be32(p);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

bool read_lwo_points(
    const std::string& path, std::vector<std::vector<refhost::Vec3>>& layers, std::string& error)
{
    layers.clear();
    FILE* file = open_input(path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    if (bytes.size() < 12 || memcmp(bytes.data(), "FORM", 4) != 0 ||
        memcmp(bytes.data() + 8, "LWO2", 4) != 0) {
        error = path + " is not an LWO2 file";
        return false;
    }
    // The FORM size counts from byte 8; chunks past the end of the file or the FORM are ignored.
    const uint64_t form_end = std::min<uint64_t>(bytes.size(), 8ull + be32(bytes.data() + 4));
    uint64_t at = 12;
    while (at + 8 <= form_end) {
        const unsigned char* header = bytes.data() + at;
        const uint64_t size = be32(header + 4);
        const uint64_t body = at + 8;
        const uint64_t end = std::min<uint64_t>(body + size, form_end);
        if (memcmp(header, "LAYR", 4) == 0) {
            layers.emplace_back();
        } else if (memcmp(header, "PNTS", 4) == 0 && !layers.empty()) {
            for (uint64_t p = body; p + 12 <= end; p += 12) {
                const unsigned char* point = bytes.data() + p;
                layers.back().push_back({bef4(point), bef4(point + 4), bef4(point + 8)});
            }
        }
        at = body + size;
    }
    return true;
}

}  // namespace lwo_tool
