// VMAP entries: read through by the scan, stored as (point, value) pairs by the load.
#include "lwo.h"

namespace {

// Entries are decoded straight from the reader's buffer. The width of an entry depends on the
// first byte of its VX, so walking entries one by one is a chain of dependent loads; instead
// kRun entries are checked at once for one width and passed over (or decoded) together.
constexpr uint32_t kRun = 16;

struct EntryShape {
    uint32_t dimension;
    uint32_t value_bytes;  // 4 x dimension
    uint32_t narrow;  // bytes of an entry with a 2-byte VX
    uint32_t wide;  // bytes of an entry with a 4-byte VX
};

// Where the pairs go: capacity 0 reads the entries through.
struct PairSink {
    double* values;
    int32_t* points;
    int32_t capacity;
    int32_t stored;
};

// True when the kRun entries from p, stride bytes apart, all have the index width the stride
// assumes: a 4-byte VX starts with 0xFF, a 2-byte one never does.
inline bool run_has_width(const uint8_t* p, size_t stride, bool wide)
{
    uint32_t other = 0;
    for (uint32_t k = 0; k < kRun; ++k)
        other += (p[k * stride] == 0xFF) != wide;
    return other == 0;
}

// True when kRun entries of stride bytes fit in the buffer and all start inside the body.
inline bool run_fits(const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t count, uint32_t stride)
{
    return static_cast<size_t>(end - p) >= static_cast<size_t>(kRun) * stride
        && body_size - count > static_cast<uint64_t>(kRun - 1) * stride;
}

// Passes over the entries that lie wholly in [p, end) while *count is below body_size.
const uint8_t* pass_entries(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count, const EntryShape& shape)
{
    uint32_t c = *count;
    while (c < body_size) {
        if (run_fits(p, end, body_size, c, shape.wide) && run_has_width(p, shape.wide, true)) {
            p += kRun * shape.wide;
            c += kRun * shape.wide;
            continue;
        }
        if (run_fits(p, end, body_size, c, shape.narrow) && run_has_width(p, shape.narrow, false)) {
            p += kRun * shape.narrow;
            c += kRun * shape.narrow;
            continue;
        }
        if (p == end)
            break;
        const uint32_t size = p[0] == 0xFF ? shape.wide : shape.narrow;
        if (static_cast<size_t>(end - p) < size)
            break;
        p += size;
        c += size;
    }
    *count = c;
    return p;
}

// Stores the pairs of kRun one-value entries of stride bytes from p, all of one VX width.
inline void store_run(const uint8_t* p, uint32_t stride, bool wide, PairSink* sink)
{
    double* values = sink->values + sink->stored;
    int32_t* points = sink->points + sink->stored;
    for (uint32_t k = 0; k < kRun; ++k, p += stride) {
        points[k] = static_cast<int32_t>(wide ? load_u4(p) & 0xFFFFFF : load_u2(p));
        values[k] = static_cast<double>(load_f4(p + (wide ? 4 : 2)));
    }
    sink->stored += kRun;
}

// Stores the pairs of the entries that lie wholly in [p, end) while *count is below body_size,
// until the sink is full.
const uint8_t* store_entries(const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count,
    const EntryShape& shape, PairSink* sink)
{
    uint32_t c = *count;
    while (c < body_size && sink->stored < sink->capacity) {
        if (shape.dimension == 1 && sink->capacity - sink->stored >= static_cast<int32_t>(kRun)) {
            if (run_fits(p, end, body_size, c, shape.wide) && run_has_width(p, shape.wide, true)) {
                store_run(p, shape.wide, true, sink);
                p += kRun * shape.wide;
                c += kRun * shape.wide;
                continue;
            }
            if (run_fits(p, end, body_size, c, shape.narrow) && run_has_width(p, shape.narrow, false)) {
                store_run(p, shape.narrow, false, sink);
                p += kRun * shape.narrow;
                c += kRun * shape.narrow;
                continue;
            }
        }
        if (p == end)
            break;
        const uint32_t size = p[0] == 0xFF ? shape.wide : shape.narrow;
        if (static_cast<size_t>(end - p) < size)
            break;
        uint32_t width;
        const int32_t point = static_cast<int32_t>(load_vx(p, &width));
        for (uint32_t j = 0; j < shape.dimension && sink->stored < sink->capacity; ++j) {
            sink->points[sink->stored] = point;
            sink->values[sink->stored] = static_cast<double>(load_f4(p + width + 4 * j));
            ++sink->stored;
        }
        p += size;
        c += size;
    }
    *count = c;
    return p;
}

uint32_t walk_entries(
    LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension, PairSink* sink)
{
    const EntryShape shape = {dimension, 4 * dimension, 2 + 4 * dimension, 4 + 4 * dimension};
    const size_t run_bytes = static_cast<size_t>(kRun) * shape.wide;
    while (count < body_size && !reader->ended) {
        if (reader_available(reader) < run_bytes)
            reader_fill(reader, run_bytes < kReaderBufferSize ? run_bytes : kReaderBufferSize);
        const uint32_t before = count;
        reader->cursor = sink->stored < sink->capacity
            ? store_entries(reader->cursor, reader->end, body_size, &count, shape, sink)
            : pass_entries(reader->cursor, reader->end, body_size, &count, shape);
        if (count != before)
            continue;
        // The next entry is not wholly in the buffer: the file ends inside it, or it is larger
        // than the buffer. Read it field by field; a value cut short is not stored.
        uint32_t width;
        const int32_t point = static_cast<int32_t>(read_vx(reader, &width));
        for (uint32_t j = 0; j < dimension && !reader->ended; ++j) {
            if (sink->stored < sink->capacity) {
                const float value = read_f4(reader);
                if (reader->ended)
                    break;
                sink->points[sink->stored] = point;
                sink->values[sink->stored] = static_cast<double>(value);
                ++sink->stored;
            } else {
                reader_discard(reader, 4 * (dimension - j));
                break;
            }
        }
        count += width + shape.value_bytes;
    }
    return count;
}

}  // namespace

uint32_t skip_vmap_entries(LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension)
{
    PairSink none = {nullptr, nullptr, 0, 0};
    return walk_entries(reader, body_size, count, dimension, &none);
}

uint32_t store_vmap_entries(
    LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension, LwoWeightData* record)
{
    PairSink sink = {record->values, record->value_points, record->value_capacity, record->value_count};
    count = walk_entries(reader, body_size, count, dimension, &sink);
    record->value_count = sink.stored;
    return count;
}
