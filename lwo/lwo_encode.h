// LWO2 and LWO3 encoding: big-endian fields, chunks and whole files, written field by field so that
// malformed variants are as easy to make as good files. Header-only, for the programs around the
// module (the transfer editor, make_examples, the tests, benchmarks and fuzz targets); the module
// itself only reads.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace lwo_encode {

using Bytes = std::vector<uint8_t>;

// Every multi-byte number is big-endian.
inline void put_u1(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
}

inline void put_u2(Bytes& out, uint32_t v)
{
    put_u1(out, v >> 8);
    put_u1(out, v);
}

inline void put_u4(Bytes& out, uint32_t v)
{
    put_u2(out, v >> 16);
    put_u2(out, v);
}

inline void put_f4(Bytes& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u4(out, v);
}

// Byte by byte, as put_s0: g++ 12 at -O3 reports a false overflow (-Wstringop-overflow) inside
// vector::insert of a short range, wherever these are inlined.
inline void put_id(Bytes& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        put_u1(out, static_cast<uint8_t>(id[i]));
}

// S0: the characters, a zero byte, and a pad byte when that makes an odd count.
inline void put_s0(Bytes& out, const std::string& s)
{
    for (char c : s)
        put_u1(out, static_cast<uint8_t>(c));
    out.push_back(0);
    if ((s.size() + 1) % 2)
        out.push_back(0);
}

inline size_t s0_size(const std::string& s)
{
    return (s.size() + 2) & ~size_t(1);
}

// VX: two bytes below 0xFF00, else 0xFF and 24 bits.
constexpr uint32_t kFirstWideIndex = 0xFF00;
constexpr uint32_t kLargestIndex = 0xFFFFFF;

inline void put_vx(Bytes& out, uint32_t index, bool force_wide = false)
{
    if (index < kFirstWideIndex && !force_wide) {
        put_u2(out, index);
    } else {
        put_u1(out, 0xFF);
        put_u1(out, index >> 16);
        put_u2(out, index);
    }
}

inline void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// A chunk header: ID and U4 body size. The body follows; a pad byte, if any, is the caller's.
inline void put_chunk_header(Bytes& out, const char* id, uint32_t body_size)
{
    put_id(out, id);
    put_u4(out, body_size);
}

// The head of a VMAP body: type, dimension and name. The entries follow.
inline void put_vmap_head(Bytes& out, const char* type, uint16_t dimension, const std::string& name)
{
    put_id(out, type);
    put_u2(out, dimension);
    put_s0(out, name);
}

// A chunk: ID, body size (the real one unless told otherwise), body. No pad byte is added.
inline Bytes chunk(const char* id, const Bytes& body, int64_t size_override = -1)
{
    Bytes out;
    put_chunk_header(out, id,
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
    put_vmap_head(body, type, dimension, name);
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

// The file: "FORM", the FORM size (4 for the type plus the chunks unless told otherwise), the FORM
// type ("LWO2", or "LWO3" for a file as LightWave writes it today). A FORM nested in an LWO3 file
// (a surface, a node graph) is laid out the same way.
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

// TAGS: the names that PTAG chunks refer to by index, surfaces among them.
inline Bytes tags(const std::vector<std::string>& names)
{
    Bytes body;
    for (const std::string& name : names)
        put_s0(body, name);
    return chunk("TAGS", body);
}

// PTAG: (polygon VX, tag U2) pairs of the given type ("SURF": the polygon's surface).
inline Bytes ptag(const char* type, const std::vector<std::pair<uint32_t, uint16_t>>& pairs)
{
    Bytes body;
    put_id(body, type);
    for (const auto& pair : pairs) {
        put_vx(body, pair.first);
        put_u2(body, pair.second);
    }
    return chunk("PTAG", body);
}

// BBOX: the smallest and largest corner of the layer's points.
inline Bytes bbox(const std::vector<Point>& points)
{
    float corners[6] = {0, 0, 0, 0, 0, 0};  // low x, y, z, then high x, y, z
    for (size_t i = 0; i < points.size(); ++i) {
        const float p[3] = {points[i].x, points[i].y, points[i].z};
        for (int k = 0; k < 3; ++k) {
            if (i == 0 || p[k] < corners[k])
                corners[k] = p[k];
            if (i == 0 || p[k] > corners[k + 3])
                corners[k + 3] = p[k];
        }
    }
    Bytes body;
    for (float corner : corners)
        put_f4(body, corner);
    return chunk("BBOX", body);
}

// An LWO3 surface: a FORM of type "SURF" at the top level, holding two U4 fields that other
// readers pass over (zero here), the surface's name and the surface it derives from as S0, then
// its attributes as chunks with U4 sizes, FORMs among them (the node graph, "NODS").
inline Bytes surface_form(const std::string& name, const std::vector<Bytes>& attributes = {})
{
    Bytes head(8, 0);
    put_s0(head, name);
    put_s0(head, "");
    std::vector<Bytes> chunks{head};
    chunks.insert(chunks.end(), attributes.begin(), attributes.end());
    return form(chunks, -1, "SURF");
}

inline bool write_file(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

}  // namespace lwo_encode
