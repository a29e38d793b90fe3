// Reading PNTS chunks per layer from an LWO2 or LWO3 file with the module's own walk over its
// chunks.
#include "lwo_points.h"

#include <stdio.h>

#include <memory>
#include <vector>

#include "files.h"
#include "lwo/lwo.h"
#include "lwo_edit.h"
#include "tool.h"

namespace lwo_tool {

// Reads only the first 12 bytes: a shorter file leaves got below 12, which lwo_header_problem
// refuses, so bytes 8 to 11 are returned only when the header was accepted.
std::string lwo_format(const std::string& path)
{
    FILE* file = open_input(path);
    uint8_t head[12];
    const size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    const std::string problem = lwo_header_problem(head, got);
    if (!problem.empty())
        throw Failure{path + " " + problem};
    return std::string(reinterpret_cast<const char*>(head + 8), 4);
}

bool read_lwo_point_floats(
    const std::string& path, std::vector<std::vector<float>>& layers, std::string& error)
{
    layers.clear();
    // What the path names, whether it can be opened at all, and whether it is an object file the
    // module reads are told apart first.
    lwo_format(path);
    char walk_path[kPathSize];
    // The module takes a zero-terminated path in kPathSize bytes, so a path that would need
    // truncating by snprintf is refused instead.
    if (path.size() >= sizeof walk_path) {
        error = "the path " + path + " is longer than the module takes";
        return false;
    }
    snprintf(walk_path, sizeof walk_path, "%s", path.c_str());
    auto walk = std::make_unique<LwoChunkWalk>();
    if (!open_layer_maps(walk.get(), walk_path, 0)) {
        error = path + " is not an LWO2 or LWO3 file";
        return false;
    }
    uint32_t id;
    uint32_t size;
    while (next_chunk(walk.get(), &id, &size)) {
        if (id == four_cc("LAYR")) {
            layers.emplace_back();
        } else if (id == four_cc("PNTS") && !layers.empty()) {
            LwoReader* reader = &walk->reader;
            const uint32_t points = size / 12;
            // The buffer is sized to the smaller of the points the size claims and the whole
            // points the reader still holds, so a size running past the file cannot force a huge
            // allocation; a size of 36 with 24 bytes left gives 2 points, 6 floats.
            const uint64_t carried = reader_bytes_left(reader) / 12;
            std::vector<float>& xyz = layers.back();
            const size_t before = xyz.size();
            xyz.resize(before + 3 * static_cast<size_t>(points < carried ? points : carried));
            const uint32_t stored = read_pnts_points(
                reader, size, xyz.data() + before, static_cast<uint32_t>((xyz.size() - before) / 3));
            // Shrinks to the points read_pnts_points reports, which may be fewer than allocated.
            xyz.resize(before + 3 * static_cast<size_t>(stored));
            // Skips the bytes after the last whole 12-byte point: a size of 40 gives 3 points and
            // 4 bytes skipped.
            skip_chunk_body(walk.get(), size - points * 12);
            continue;
        }
        skip_chunk_body(walk.get(), size);
    }
    reader_close(&walk->reader);
    return true;
}

bool read_lwo_points(
    const std::string& path, std::vector<std::vector<refhost::Vec3>>& layers, std::string& error)
{
    std::vector<std::vector<float>> floats;
    const bool read = read_lwo_point_floats(path, floats, error);
    layers.clear();
    for (const std::vector<float>& xyz : floats) {
        layers.emplace_back();
        layers.back().reserve(xyz.size() / 3);
        // The i + 2 bound drops a trailing incomplete triple; layers read before a failure are
        // still converted.
        for (size_t i = 0; i + 2 < xyz.size(); i += 3)
            layers.back().push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
    }
    return read;
}

std::vector<uint8_t> read_file_bytes(const std::string& path, FileStamp* stamp)
{
    FILE* file = open_input(path);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // ferror tells a failed read from end of file, since both end the loop with fread returning 0.
    const bool failed = ferror(file) != 0 || (stamp && !file_stamp(file, stamp));
    fclose(file);
    if (failed)
        throw Failure{"cannot read " + path};
    return bytes;
}

}  // namespace lwo_tool
