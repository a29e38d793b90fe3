// The buffered reader: opening, refilling, seeking, and the reads that meet the end of the file.
#include "lwo_reader.h"

#include <limits.h>

#include <sys/stat.h>

FILE* open_regular_file(const char* path)
{
    // A FIFO would block fopen until a writer comes, a device (CON, /dev/tty) would wait for input:
    // a scene naming one would hang the host. The check goes by what the name is right now. stat
    // is in the C runtime of both systems; std::filesystem would pull the C++ runtime's exception
    // pool into the module, allocated at load and never freed.
    struct stat info;
    if (stat(path, &info) != 0 || (info.st_mode & S_IFMT) != S_IFREG)
        return nullptr;
    return fopen(path, "rb");
}

bool reader_open(LwoReader* reader, const char* path)
{
    reader->file = open_regular_file(path);
    reader->cursor = reader->end = reader->buffer;
    reader->ended = false;
    reader->stream_offset = 0;
    reader->file_size = UINT64_MAX;
    if (!reader->file)
        return false;
    // The reader keeps its own buffer; the stream's would only add a copy.
    setvbuf(reader->file, nullptr, _IONBF, 0);
    // Only a stream that cannot seek, or a file longer than a long can say, stays unmeasured.
    if (fseek(reader->file, 0, SEEK_END) == 0) {
        const long size = ftell(reader->file);
        if (size >= 0)
            reader->file_size = static_cast<uint64_t>(size);
    }
    if (fseek(reader->file, 0, SEEK_SET) != 0) {
        fclose(reader->file);
        reader->file = nullptr;
        return false;
    }
    return true;
}

void reader_close(LwoReader* reader)
{
    if (reader->file)
        fclose(reader->file);
    reader->file = nullptr;
}

size_t reader_fill(LwoReader* reader, size_t want)
{
    size_t kept = reader_available(reader);
    if (kept >= want)
        return kept;
    if (reader->cursor != reader->buffer)
        memmove(reader->buffer, reader->cursor, kept);
    reader->cursor = reader->buffer;
    const size_t got = fread(reader->buffer + kept, 1, kReaderBufferSize - kept, reader->file);
    reader->end = reader->buffer + kept + got;
    reader->stream_offset += got;
    return kept + got;
}

void reader_seek(LwoReader* reader, uint32_t n)
{
    const size_t available = reader_available(reader);
    if (n <= available) {
        reader->cursor += n;
        return;
    }
    const uint32_t rest = n - static_cast<uint32_t>(available);
    reader->cursor = reader->end = reader->buffer;
    // Callers seek by a body size below 2^31, which a long holds on every platform.
    if (rest > static_cast<uint32_t>(LONG_MAX) ||
        fseek(reader->file, static_cast<long>(rest), SEEK_CUR) != 0) {
        reader->ended = true;
        return;
    }
    reader->stream_offset += rest;
}

void reader_return(LwoReader* reader, uint64_t position)
{
    reader->ended = false;
    const uint64_t buffered = static_cast<uint64_t>(reader->end - reader->buffer);
    if (position + buffered >= reader->stream_offset) {
        reader->cursor = reader->end - (reader->stream_offset - position);
        return;
    }
    reader->cursor = reader->end = reader->buffer;
    // The stream stands at stream_offset; a long may be too small for the whole way back.
    for (uint64_t back = reader->stream_offset - position; back > 0;) {
        const long step = back > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(back);
        if (fseek(reader->file, -step, SEEK_CUR) != 0) {
            reader->ended = true;
            return;
        }
        reader->stream_offset -= static_cast<uint64_t>(step);
        back -= static_cast<uint64_t>(step);
    }
}

void reader_discard(LwoReader* reader, uint32_t n)
{
    while (n > 0) {
        size_t available = reader_available(reader);
        if (available == 0 && (available = reader_fill(reader, 1)) == 0) {
            reader->ended = true;
            return;
        }
        const size_t take = available < n ? available : n;
        reader->cursor += take;
        n -= static_cast<uint32_t>(take);
    }
}

uint32_t reader_read_short(LwoReader* reader, size_t n)
{
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        value <<= 8;
        if (reader->cursor != reader->end)
            value |= *reader->cursor++;
    }
    reader->ended = true;
    return value;
}

uint32_t read_s0(LwoReader* reader, char (&out)[kStringSize])
{
    uint32_t length = 0;  // characters before the zero byte, stored or not
    for (;;) {
        size_t available = reader_available(reader);
        if (available == 0 && (available = reader_fill(reader, 1)) == 0) {
            reader->ended = true;
            break;
        }
        const uint8_t* zero = static_cast<const uint8_t*>(memchr(reader->cursor, 0, available));
        const size_t run = zero ? static_cast<size_t>(zero - reader->cursor) : available;
        if (length < kStringSize - 1) {
            const size_t room = kStringSize - 1 - length;
            memcpy(out + length, reader->cursor, run < room ? run : room);
        }
        length += static_cast<uint32_t>(run);
        reader->cursor += run;
        if (zero) {
            ++reader->cursor;
            break;
        }
    }
    out[length < kStringSize - 1 ? length : kStringSize - 1] = 0;
    uint32_t count = length + 1;
    if (count % 2) {
        read_u1(reader);  // the pad byte
        ++count;
    }
    return count;
}
