// A small buffered reader over a C stream, with the LWO2 field reads the chunk walkers use.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

constexpr size_t kReaderBufferSize = 64 * 1024;
constexpr size_t kStringSize = 256;  // a string read from the file keeps at most 255 characters

// Bytes [cursor, end) of buffer are the next bytes of the file; the C stream stands at end.
// Once a read meets the end of the file, `ended` is set and stays set: the reads give 0 for
// the bytes that are missing and every walker stops.
struct LwoReader {
    FILE* file;
    const uint8_t* cursor;
    const uint8_t* end;
    bool ended;
    // file offset of `end`: all of [buffer, end) are the file's bytes that end there, which
    // reader_return relies on to go back within the buffer
    uint64_t stream_offset;
    uint64_t file_size;  // UINT64_MAX when the stream could not be measured
    uint8_t buffer[kReaderBufferSize];
};

// Four-character chunk and type IDs as the big-endian U4 they read as.
constexpr uint32_t four_cc(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
        static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | static_cast<uint8_t>(id[3]);
}

// Opens path for reading as a binary stream when it names a regular file (a file on disk), else
// null: FIFOs, devices and folders are not read, since opening or reading them can wait forever.
FILE* open_regular_file(const char* path);

// Opens path with open_regular_file and measures its length. False when the open fails.
bool reader_open(LwoReader* reader, const char* path);
void reader_close(LwoReader* reader);

// Makes at least `want` bytes (at most the buffer size) available when the file still has
// them, keeping the unread ones. Returns the bytes available; does not set `ended`.
size_t reader_fill(LwoReader* reader, size_t want);

// Moves forward n bytes from the current position: within the buffer, else with fseek from
// the current position of the stream. A seek past the end of the file is not yet a read.
void reader_seek(LwoReader* reader, uint32_t n);

// Moves back to position, a file offset the reader has passed already, and reads on from there:
// within the buffer when it still holds that byte, else with fseek back from the current position
// of the stream. `ended` is cleared; it is set again when the seek fails.
void reader_return(LwoReader* reader, uint64_t position);

// Reads and drops n bytes; sets `ended` when the file has fewer.
void reader_discard(LwoReader* reader, uint32_t n);

// Consumes what is left of a field of n bytes cut short by the end of the file: the missing
// bytes read as 0. Sets `ended`.
uint32_t reader_read_short(LwoReader* reader, size_t n);

inline size_t reader_available(const LwoReader* reader)
{
    return static_cast<size_t>(reader->end - reader->cursor);
}

// Bytes consumed since the start of the file.
inline uint64_t reader_position(const LwoReader* reader)
{
    return reader->stream_offset - reader_available(reader);
}

// Bytes between the current position and the end of the file (UINT64_MAX when unknown).
inline uint64_t reader_bytes_left(const LwoReader* reader)
{
    if (reader->file_size == UINT64_MAX)
        return UINT64_MAX;
    const uint64_t position = reader_position(reader);
    return position < reader->file_size ? reader->file_size - position : 0;
}

inline uint32_t load_u2(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

inline uint32_t load_u4(const uint8_t* p)
{
#if defined(__GNUC__) || defined(__clang__)
    // One unaligned load and a byte swap, which loops over entries turn into vector shuffles.
    uint32_t value;
    memcpy(&value, p, sizeof value);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
#else
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
        static_cast<uint32_t>(p[2]) << 8 | p[3];
#endif
}

inline float load_f4(const uint8_t* p)
{
    const uint32_t bits = load_u4(p);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// VX: 0xFF then a 24-bit index, or a 16-bit index below 0xFF00.
inline uint32_t load_vx(const uint8_t* p, uint32_t* width)
{
    if (p[0] == 0xFF) {
        *width = 4;
        return static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    *width = 2;
    return load_u2(p);
}

inline bool reader_has(LwoReader* reader, size_t n)
{
    return reader_available(reader) >= n || reader_fill(reader, n) >= n;
}

inline uint32_t read_u1(LwoReader* reader)
{
    if (!reader_has(reader, 1))
        return reader_read_short(reader, 1);
    return *reader->cursor++;
}

inline uint32_t read_u2(LwoReader* reader)
{
    if (!reader_has(reader, 2))
        return reader_read_short(reader, 2);
    const uint32_t value = load_u2(reader->cursor);
    reader->cursor += 2;
    return value;
}

inline uint32_t read_u4(LwoReader* reader)
{
    if (!reader_has(reader, 4))
        return reader_read_short(reader, 4);
    const uint32_t value = load_u4(reader->cursor);
    reader->cursor += 4;
    return value;
}

inline float read_f4(LwoReader* reader)
{
    const uint32_t bits = read_u4(reader);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads a VX point index; *width becomes its byte count, 2 or 4.
inline uint32_t read_vx(LwoReader* reader, uint32_t* width)
{
    const uint32_t first = read_u1(reader);
    if (first == 0xFF) {
        *width = 4;
        const uint32_t high = read_u1(reader);
        return high << 16 | read_u2(reader);
    }
    *width = 2;
    return first << 8 | read_u1(reader);
}

// S0: bytes up to and including a zero byte, then a pad byte when that count is odd. Keeps the
// first 255 characters in out (zero-terminated); the rest are read and counted. Returns the
// bytes the string accounts for. At the end of the file the string ends with what was read.
uint32_t read_s0(LwoReader* reader, char (&out)[kStringSize]);
