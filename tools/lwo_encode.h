// LWO2 field and chunk encoding, shared by the tool's file editor and the tests' LWO2 writer.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace lwo_tool {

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

}  // namespace lwo_tool
