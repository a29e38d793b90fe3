// VMAP entries: read through by the scan, stored as (point, value) pairs by the load.
#include <array>
#include <utility>

#include "../plugin/compiler.h"
#include "lwo.h"

#if defined(LWO_AVX2)
#include <immintrin.h>
#endif

namespace {

// Entries are decoded straight from the reader's buffer. The width of an entry depends on the
// first byte of its VX, so walking entries one by one is a chain of dependent loads; instead
// kRun entries are checked at once for one width and passed over (or decoded) together. Where
// the widths are mixed so that a run fails, the next kRun entries go one by one.
constexpr uint32_t kRun = 16;

// The sizes of an entry whose dimension is known only at run time.
struct EntryShape {
    uint32_t dimension;
    uint32_t value_bytes;  // 4 x dimension
    uint32_t narrow;  // bytes of an entry with a 2-byte VX
    uint32_t wide;  // bytes of an entry with a 4-byte VX
};

// Decodes kRun one-value entries of one index width into values and points: true when every
// entry had that width (the caller keeps the slots only then).
using DecodeRun = bool (*)(const uint8_t* p, double* values, int32_t* points);

// Passes over the entries that lie wholly in [p, end) while *count is below body_size.
using PassEntries = const uint8_t* (*)(const uint8_t* p, const uint8_t* end, uint32_t body_size,
    uint32_t* count, const EntryShape& shape);

// The loops over entries, in the build this processor runs best.
struct EntryKernels {
    DecodeRun wide;  // 4-byte VX, 8 bytes an entry
    DecodeRun narrow;  // 2-byte VX, 6 bytes an entry
    PassEntries pass;
};

// A run of narrow entries is decoded with loads that reach this many bytes past it.
constexpr uint32_t kNarrowRunSlack = 4;

// Where the pairs go: capacity 0 reads the entries through.
struct PairSink {
    double* values;
    int32_t* points;
    int32_t capacity;
    int32_t stored;
    EntryKernels kernels;
};

// A 4-byte VX starts with 0xFF; a 2-byte one never does. Four accumulators keep the loads of
// a run independent of each other.
LWO_INLINE bool run_all_wide(const uint8_t* p, size_t stride)
{
    uint32_t a = 0xFF, b = 0xFF, c = 0xFF, d = 0xFF;
    for (uint32_t k = 0; k < kRun; k += 4, p += 4 * stride) {
        a &= p[0];
        b &= p[stride];
        c &= p[2 * stride];
        d &= p[3 * stride];
    }
    return (a & b & c & d) == 0xFF;
}

LWO_INLINE bool run_all_narrow(const uint8_t* p, size_t stride)
{
    // Bit 8 is set by a first byte of 0xFF only.
    uint32_t a = 0, b = 0, c = 0, d = 0;
    for (uint32_t k = 0; k < kRun; k += 4, p += 4 * stride) {
        a |= p[0] + 1u;
        b |= p[stride] + 1u;
        c |= p[2 * stride] + 1u;
        d |= p[3 * stride] + 1u;
    }
    return ((a | b | c | d) & 0x100) == 0;
}

#if defined(__GNUC__) || defined(__clang__)
// Entries of up to this many bytes are checked a run at a time with byte masks.
constexpr uint32_t kMaxMaskedStride = 32;

// Where kRun entries of kStride bytes start: `starts` holds 0xFF at the first byte of each and 0
// elsewhere, `gaps` the complement. kRun entries of an even stride fill whole 32-byte blocks.
template <uint32_t kStride> struct RunStarts {
    static_assert(kStride % 2 == 0 && kStride <= kMaxMaskedStride, "whole blocks of a bounded run");
    uint8_t starts[kRun * kStride];
    uint8_t gaps[kRun * kStride];
    constexpr RunStarts()
        : starts()
        , gaps()
    {
        for (uint32_t i = 0; i < kRun * kStride; ++i) {
            starts[i] = i % kStride == 0 ? 0xFF : 0;
            gaps[i] = static_cast<uint8_t>(~starts[i]);
        }
    }
};
template <uint32_t kStride> constexpr RunStarts<kStride> kRunStarts{};

// Masks are applied 32 bytes at a time: one AVX2 instruction in the copies of the pass built for
// it, two SSE2 ones elsewhere. Used only inside inlined functions, so no 32-byte vector crosses a
// call.
using Lanes32 = uint8_t __attribute__((vector_size(32)));

// True when no lane of the 32 bytes at lanes is set.
LWO_INLINE bool no_lane_set(const Lanes32* lanes)
{
    uint64_t quarters[4];
    memcpy(quarters, lanes, sizeof quarters);
    return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) == 0;
}

// The run checks on whole blocks, two or three vector operations per block instead of a load per
// entry; the stride is a constant, so the loop over the blocks unrolls.
template <uint32_t kStride> LWO_INLINE bool run_all_wide(const uint8_t* p)
{
    // Every lane stays 0xFF while each entry's first byte is 0xFF: the other bytes are masked.
    Lanes32 all = ~Lanes32{};
#pragma GCC unroll 16
    for (uint32_t b = 0; b < kRun * kStride; b += 32) {
        Lanes32 bytes, gaps;
        memcpy(&bytes, p + b, sizeof bytes);
        memcpy(&gaps, kRunStarts<kStride>.gaps + b, sizeof gaps);
        all &= bytes | gaps;
    }
    const Lanes32 missing = ~all;
    return no_lane_set(&missing);
}

template <uint32_t kStride> LWO_INLINE bool run_all_narrow(const uint8_t* p)
{
    // A lane turns 0xFF where an entry's first byte is 0xFF; the other bytes are masked to 0.
    Lanes32 wide = {};
#pragma GCC unroll 16
    for (uint32_t b = 0; b < kRun * kStride; b += 32) {
        Lanes32 bytes, starts;
        memcpy(&bytes, p + b, sizeof bytes);
        memcpy(&starts, kRunStarts<kStride>.starts + b, sizeof starts);
        wide |= reinterpret_cast<Lanes32>((bytes & starts) == 0xFF);
    }
    return no_lane_set(&wide);
}
#else
template <uint32_t kStride> LWO_INLINE bool run_all_wide(const uint8_t* p)
{
    return run_all_wide(p, kStride);
}

template <uint32_t kStride> LWO_INLINE bool run_all_narrow(const uint8_t* p)
{
    return run_all_narrow(p, kStride);
}
#endif

// The shape of the entries of a dimension known when compiling: the sizes are constants and the
// runs are checked with byte masks.
template <uint32_t kDimension> struct FixedShape {
    static constexpr uint32_t narrow = 2 + 4 * kDimension;
    static constexpr uint32_t wide = 4 + 4 * kDimension;
    static LWO_INLINE bool wide_run(const uint8_t* p) { return run_all_wide<wide>(p); }
    static LWO_INLINE bool narrow_run(const uint8_t* p) { return run_all_narrow<narrow>(p); }
};

// Any other dimension: a load per entry start.
struct AnyShape : EntryShape {
    LWO_INLINE bool wide_run(const uint8_t* p) const { return run_all_wide(p, wide); }
    LWO_INLINE bool narrow_run(const uint8_t* p) const { return run_all_narrow(p, narrow); }
};

// How many runs of kRun entries of stride bytes, one after the other from p, lie in the buffer with
// slack bytes after them and start all their entries inside the body (count, the body bytes before
// p, is below body_size).
LWO_INLINE size_t runs_that_fit(const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t count,
    uint32_t stride, uint32_t slack = 0)
{
    const size_t run = static_cast<size_t>(kRun) * stride;
    const size_t bytes = static_cast<size_t>(end - p);
    const size_t in_buffer = bytes >= slack ? (bytes - slack) / run : 0;
    // A run at offset o starts its last entry at o + (kRun - 1) x stride, which must be in the body.
    const uint64_t room = body_size - count;
    const uint64_t last = static_cast<uint64_t>(kRun - 1) * stride;
    const size_t in_body = room > last ? static_cast<size_t>((room - last - 1) / run + 1) : 0;
    return in_buffer < in_body ? in_buffer : in_body;
}

inline uint64_t load_u8(const uint8_t* p)
{
    return static_cast<uint64_t>(load_u4(p)) << 32 | load_u4(p + 4);
}

inline double widen(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
}

// Decodes kRun one-value entries with a 4-byte VX (8 bytes each: 0xFF, the 24-bit index, the
// F4) into values and points. True when every entry had a 4-byte VX; the caller keeps the
// slots only then.
bool decode_wide_run(const uint8_t* p, double* values, int32_t* points)
{
    uint32_t all = ~0u;
    for (uint32_t k = 0; k < kRun; ++k) {
        const uint32_t head = load_u4(p + 8 * k);
        all &= head;
        points[k] = static_cast<int32_t>(head & 0xFFFFFF);
        values[k] = widen(load_u4(p + 8 * k + 4));
    }
    return all >> 24 == 0xFF;
}

#if defined(LWO_AVX2)
// The same four entries to a vector: one byte shuffle makes the eight words little-endian, one
// permutation puts the heads in the low half and the F4s in the high half, and the F4s are
// widened together. The widening is the scalar one lane by lane, so the pairs are the same.
__attribute__((target("avx2"))) bool decode_wide_run_avx2(const uint8_t* p, double* values, int32_t* points)
{
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
        6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m128i index_bits = _mm_set1_epi32(0xFFFFFF);
    __m128i all = _mm_set1_epi32(-1);
    for (uint32_t k = 0; k < kRun; k += 4) {
        __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k));
        entries = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(entries, swap), split);
        const __m128i heads = _mm256_castsi256_si128(entries);
        all = _mm_and_si128(all, heads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(points + k), _mm_and_si128(heads, index_bits));
        _mm256_storeu_pd(values + k, _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(entries, 1))));
    }
    // Every head's top byte is 0xFF exactly when all of them are, in every lane.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi32(all, 24), _mm_set1_epi32(0xFF))) == 0xFFFF;
}
#endif

// The same for one-value entries with a 2-byte VX (6 bytes each); reads up to kNarrowRunSlack
// bytes past the run.
bool decode_narrow_run(const uint8_t* p, double* values, int32_t* points)
{
    uint64_t any = 0;
    for (uint32_t k = 0; k < kRun; ++k, p += 6) {
        const uint64_t entry = load_u8(p);  // the 16-bit index, the F4, 2 bytes of what follows
        any |= (entry >> 56) + 1;
        points[k] = static_cast<int32_t>(entry >> 48);
        values[k] = widen(static_cast<uint32_t>(entry >> 16));
    }
    return (any & 0x100) == 0;
}

#if defined(LWO_AVX2)
// Four entries to a vector: two 16-byte loads put entries k, k + 1 in the low half and k + 2,
// k + 3 in the high half, one shuffle makes indices and F4s little-endian words, one
// permutation puts the indices low and the F4s high.
__attribute__((target("avx2"))) bool decode_narrow_run_avx2(const uint8_t* p, double* values, int32_t* points)
{
    const __m256i words = _mm256_setr_epi8(1, 0, -1, -1, 7, 6, -1, -1, 5, 4, 3, 2, 11, 10, 9, 8, 1, 0, -1, -1,
        7, 6, -1, -1, 5, 4, 3, 2, 11, 10, 9, 8);
    const __m256i split = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m128i wide_first = _mm_set1_epi32(0xFF);
    __m128i wide = _mm_setzero_si128();
    for (uint32_t k = 0; k < kRun; k += 4) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6 * k));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6 * k + 12));
        __m256i entries = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        entries = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(entries, words), split);
        const __m128i indices = _mm256_castsi256_si128(entries);
        wide = _mm_or_si128(wide, _mm_cmpeq_epi32(_mm_srli_epi32(indices, 8), wide_first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(points + k), indices);
        _mm256_storeu_pd(values + k, _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(entries, 1))));
    }
    return _mm_testz_si128(wide, wide);
}
#endif

// The size of the entry at p when it lies wholly before end, else 0.
template <typename Shape>
LWO_INLINE uint32_t whole_entry(const uint8_t* p, const uint8_t* end, const Shape& shape)
{
    if (p == end)
        return 0;
    const uint32_t size = p[0] == 0xFF ? shape.wide : shape.narrow;
    return static_cast<size_t>(end - p) < size ? 0 : size;
}

// Passes over the runs of kRun entries from p that all have the one index width (4-byte VX when
// kWide) and lie in the buffer.
template <bool kWide, typename Shape>
LWO_INLINE const uint8_t* pass_runs(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t count, const Shape& shape)
{
    const uint32_t stride = kWide ? shape.wide : shape.narrow;
    for (size_t n = runs_that_fit(p, end, body_size, count, stride);
         n > 0 && (kWide ? shape.wide_run(p) : shape.narrow_run(p)); --n)
        p += kRun * stride;
    return p;
}

template <typename Shape>
LWO_INLINE const uint8_t* pass_entries_body(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count, const Shape& shape)
{
    uint32_t c = *count;
    uint32_t singles = 0;
    while (c < body_size) {
        if (singles == 0) {
            // The first entry tells which width the runs can have; they are passed over while
            // they have it.
            const uint8_t* const start = p;
            p = p < end && p[0] == 0xFF ? pass_runs<true>(p, end, body_size, c, shape)
                                        : pass_runs<false>(p, end, body_size, c, shape);
            c += static_cast<uint32_t>(p - start);
            if (c >= body_size)
                break;
            singles = kRun;
        }
        const uint32_t size = whole_entry(p, end, shape);
        if (size == 0)
            break;
        p += size;
        c += size;
        --singles;
    }
    *count = c;
    return p;
}

template <uint32_t kDimension>
const uint8_t* pass_entries(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count, const EntryShape&)
{
    return pass_entries_body(p, end, body_size, count, FixedShape<kDimension>());
}

const uint8_t* pass_any_entries(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count, const EntryShape& shape)
{
    return pass_entries_body(p, end, body_size, count, AnyShape{shape});
}

#if defined(LWO_AVX2)
template <uint32_t kDimension>
__attribute__((target("avx2"))) const uint8_t* pass_entries_avx2(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count, const EntryShape&)
{
    return pass_entries_body(p, end, body_size, count, FixedShape<kDimension>());
}

__attribute__((target("avx2"))) const uint8_t* pass_any_entries_avx2(
    const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count, const EntryShape& shape)
{
    return pass_entries_body(p, end, body_size, count, AnyShape{shape});
}
#endif

// The passes over entries of dimensions 0 to kFixedDimensions - 1, each built for its sizes:
// their wide entries take at most kMaxMaskedStride bytes.
constexpr uint32_t kFixedDimensions = 8;
template <uint32_t... kDimensions>
constexpr std::array<PassEntries, sizeof...(kDimensions)> passes(
    std::integer_sequence<uint32_t, kDimensions...>)
{
    return {{pass_entries<kDimensions>...}};
}
constexpr auto kPasses = passes(std::make_integer_sequence<uint32_t, kFixedDimensions>());
#if defined(LWO_AVX2)
template <uint32_t... kDimensions>
constexpr std::array<PassEntries, sizeof...(kDimensions)> passes_avx2(
    std::integer_sequence<uint32_t, kDimensions...>)
{
    return {{pass_entries_avx2<kDimensions>...}};
}
constexpr auto kPassesAvx2 = passes_avx2(std::make_integer_sequence<uint32_t, kFixedDimensions>());
#endif

EntryKernels pick_kernels(uint32_t dimension)
{
    const bool fixed = dimension < kFixedDimensions;
#if defined(LWO_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return {decode_wide_run_avx2, decode_narrow_run_avx2,
            fixed ? kPassesAvx2[dimension] : pass_any_entries_avx2};
#endif
    return {decode_wide_run, decode_narrow_run, fixed ? kPasses[dimension] : pass_any_entries};
}

// Stores the pairs of the entries that lie wholly in [p, end) while *count is below body_size,
// until the sink is full.
const uint8_t* store_entries(const uint8_t* p, const uint8_t* end, uint32_t body_size, uint32_t* count,
    const EntryShape& shape, PairSink* sink)
{
    // Kept in locals: the stores through the blocks could otherwise alias the sink.
    double* const values = sink->values;
    int32_t* const points = sink->points;
    const int32_t capacity = sink->capacity;
    int32_t stored = sink->stored;
    uint32_t c = *count;
    uint32_t singles = 0;
    while (c < body_size && stored < capacity) {
        if (singles == 0 && shape.dimension == 1) {
            // As in the pass: runs of the first entry's width while they last and fit the sink.
            const uint8_t* const start = p;
            const size_t room = static_cast<size_t>(capacity - stored) / kRun;
            const bool wide = p < end && p[0] == 0xFF;
            const uint32_t stride = wide ? shape.wide : shape.narrow;
            const DecodeRun decode = wide ? sink->kernels.wide : sink->kernels.narrow;
            size_t n = runs_that_fit(p, end, body_size, c, stride, wide ? 0 : kNarrowRunSlack);
            for (n = n < room ? n : room; n > 0 && decode(p, values + stored, points + stored); --n) {
                stored += kRun;
                p += kRun * stride;
            }
            c += static_cast<uint32_t>(p - start);
            if (c >= body_size || stored >= capacity)
                break;
            singles = kRun;
        }
        const uint32_t size = whole_entry(p, end, shape);
        if (size == 0)
            break;
        uint32_t width;
        const int32_t point = static_cast<int32_t>(load_vx(p, &width));
        for (uint32_t j = 0; j < shape.dimension && stored < capacity; ++j) {
            points[stored] = point;
            values[stored] = static_cast<double>(load_f4(p + width + 4 * j));
            ++stored;
        }
        p += size;
        c += size;
        singles -= singles > 0;
    }
    sink->stored = stored;
    *count = c;
    return p;
}

uint32_t walk_entries(
    LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension, PairSink* sink)
{
    EntryShape shape;
    shape.dimension = dimension;
    shape.value_bytes = 4 * dimension;
    shape.narrow = 2 + 4 * dimension;
    shape.wide = 4 + 4 * dimension;
    const size_t run_bytes = static_cast<size_t>(kRun) * shape.wide;
    while (count < body_size && !reader->ended) {
        if (reader_available(reader) < run_bytes)
            reader_fill(reader, run_bytes < kReaderBufferSize ? run_bytes : kReaderBufferSize);
        const uint32_t before = count;
        reader->cursor = sink->stored < sink->capacity
            ? store_entries(reader->cursor, reader->end, body_size, &count, shape, sink)
            : sink->kernels.pass(reader->cursor, reader->end, body_size, &count, shape);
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
    PairSink none = {nullptr, nullptr, 0, 0, pick_kernels(dimension)};
    return walk_entries(reader, body_size, count, dimension, &none);
}

uint32_t store_vmap_entries(
    LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension, LwoWeightData* record)
{
    PairSink sink = {record->values, record->value_points, record->value_capacity, record->value_count,
        pick_kernels(dimension)};
    count = walk_entries(reader, body_size, count, dimension, &sink);
    record->value_count = sink.stored;
    return count;
}
