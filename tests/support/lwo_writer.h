// A small LWO2 writer for tests, benchmarks and examples: every chunk and field the reader
// knows, laid out by hand so that malformed variants are as easy to make as good files.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/lwo_encode.h"

namespace lwo_test {

using lwo_tool::append;
using lwo_tool::Bytes;
using lwo_tool::put_f4;
using lwo_tool::put_id;
using lwo_tool::put_s0;
using lwo_tool::put_u1;
using lwo_tool::put_u2;
using lwo_tool::put_u4;
using lwo_tool::put_vx;

// A chunk: ID, body size (the real one unless told otherwise), body. No pad byte is added.
inline Bytes chunk(const char* id, const Bytes& body, int64_t size_override = -1)
{
    Bytes out;
    lwo_tool::put_chunk_header(out, id,
        size_override >= 0 ? static_cast<uint32_t>(size_override) : static_cast<uint32_t>(body.size()));
    append(out, body);
    return out;
}

struct LayerOptions {
    uint16_t number = 0;
    uint16_t flags = 0;
    float pivot[3] = {0, 0, 0};
    bool has_parent = false;
    uint16_t parent = 0;
};

inline Bytes layr_body(const std::string& name, const LayerOptions& options = {})
{
    Bytes body;
    put_u2(body, options.number);
    put_u2(body, options.flags);
    for (float p : options.pivot)
        put_f4(body, p);
    put_s0(body, name);
    if (options.has_parent)
        put_u2(body, options.parent);
    return body;
}

inline Bytes layr(const std::string& name, const LayerOptions& options = {})
{
    return chunk("LAYR", layr_body(name, options));
}

struct MapEntry {
    uint32_t point;
    std::vector<float> values;
    bool wide = false;  // write the index in four bytes even when it is small
};

inline Bytes vmap_body(
    const char* type, uint16_t dimension, const std::string& name, const std::vector<MapEntry>& entries)
{
    Bytes body;
    lwo_tool::put_vmap_head(body, type, dimension, name);
    for (const MapEntry& entry : entries) {
        put_vx(body, entry.point, entry.wide);
        for (float v : entry.values)
            put_f4(body, v);
    }
    return body;
}

inline Bytes vmap(
    const char* type, uint16_t dimension, const std::string& name, const std::vector<MapEntry>& entries)
{
    return chunk("VMAP", vmap_body(type, dimension, name, entries));
}

// A weight map from (point, value) pairs.
inline Bytes wght(
    const std::string& name, const std::vector<std::pair<uint32_t, float>>& pairs, bool wide = false)
{
    std::vector<MapEntry> entries;
    for (const auto& pair : pairs)
        entries.push_back({pair.first, {pair.second}, wide});
    return vmap("WGHT", 1, name, entries);
}

struct Point {
    float x, y, z;
};

inline Bytes pnts(const std::vector<Point>& points)
{
    Bytes body;
    for (const Point& p : points) {
        put_f4(body, p.x);
        put_f4(body, p.y);
        put_f4(body, p.z);
    }
    return chunk("PNTS", body);
}

// POLS of type FACE: each polygon is a vertex count (U2, low 10 bits) and VX indices.
inline Bytes pols(const std::vector<std::vector<uint32_t>>& polygons)
{
    Bytes body;
    put_id(body, "FACE");
    for (const auto& polygon : polygons) {
        put_u2(body, static_cast<uint32_t>(polygon.size()));
        for (uint32_t index : polygon)
            put_vx(body, index);
    }
    return chunk("POLS", body);
}

// The file: "FORM", the FORM size (4 for "LWO2" plus the chunks unless told otherwise), "LWO2".
inline Bytes form(const std::vector<Bytes>& chunks, int64_t size_override = -1, const char* type = "LWO2")
{
    Bytes body;
    for (const Bytes& c : chunks)
        append(body, c);
    Bytes out;
    put_id(out, "FORM");
    put_u4(out,
        size_override >= 0 ? static_cast<uint32_t>(size_override) : static_cast<uint32_t>(body.size() + 4));
    put_id(out, type);
    append(out, body);
    return out;
}

inline bool write_file(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

inline Bytes read_file(const std::string& path)
{
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
    return bytes;
}

}  // namespace lwo_test
