// The points of a PNTS chunk, read a buffer's worth of whole points at a time.
#include "lwo.h"

uint32_t read_pnts_points(LwoReader* reader, uint32_t body_size, float* xyz, uint32_t capacity)
{
    const uint32_t points = body_size / 12;
    const uint32_t wanted = points < capacity ? points : capacity;
    uint32_t stored = 0;
    while (stored < wanted) {
        if (!reader_has(reader, 12)) {
            reader_discard(reader, 12);  // the file ends inside this point
            return stored;
        }
        const size_t whole = reader_available(reader) / 12;
        const uint32_t run = wanted - stored < whole ? wanted - stored : static_cast<uint32_t>(whole);
        const uint8_t* p = reader->cursor;
        float* out = xyz + 3 * static_cast<size_t>(stored);
        for (uint32_t i = 0; i < 3 * run; ++i)
            out[i] = load_f4(p + 4 * static_cast<size_t>(i));
        reader->cursor += 12 * static_cast<size_t>(run);
        stored += run;
    }
    // Fewer bytes are left than the body claims: the next point meets the end of the file.
    if (stored < points)
        reader_discard(reader, 12);
    return stored;
}
