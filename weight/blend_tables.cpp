// Several tables blended over the same spot points in one pass: the distance and the term of each
// (target, spot) pair computed once, one weighted sum per table. Arithmetic only, no host.
#include <stdlib.h>

#include <atomic>
#include <initializer_list>

#include "blend_avx512.h"
#include "blend_kernel.h"
#include "float_mode.h"
#include "threads.h"

namespace {

using namespace blend_kernel;

// Spot points whose terms a group of lanes keeps at a time: 64 KB, in the core's L2, and the spans
// of a tile line up with a single table's.
constexpr int32_t kTermTile = 1024;
constexpr int32_t kGroups = kBlockTargets / kTargetLanes;
static_assert(kTermTile % kSpan == 0, "a tile of kept terms ends on a span's end");

// The tables a pass over the kept terms serves at once: their sums stay in registers (sixteen
// vectors of eight for tables of one sign on AVX-512, three per table of both signs, which also
// sum magnitudes and partial sums; on 256-bit vectors, two per sum and sixteen registers).
int32_t widest_chunk(bool wide, bool mixed)
{
    return wide ? (mixed ? 8 : 16) : (mixed ? 2 : 4);
}

// One pass's tables: width of them (1, 2, 4, 8 or 16), their accumulators from slot on, and their
// weights laid out as spot points are: spot j's weights side by side at weights[j * width + k], so
// that a tile of spot points is a tile of weights, read from cache once per group of lanes.
struct TableChunk {
    int32_t width;
    int32_t slot;
    bool mixed;
    const double* weights;
};

// The tables of one request laid out for the pass: tables of one sign first, in chunks as wide as
// they come, then those of both; slot s holds table order[s].
struct TableSet {
    const InterpolationPlan* plans;
    int32_t count;
    const int32_t* order;
    const TableChunk* chunks;
    int32_t chunk_count;
    bool wide;  // laid out for the AVX-512 copy
};

// What one thread needs for a block: the kept terms of every group over one tile, the sums of every
// table for every lane of the block, and the straightforward blend's terms.
struct BlockScratch {
    double* kept;  // kGroups * kTermTile * kTargetLanes
    double* weighted;  // count * kBlockTargets, slot s's at s * kBlockTargets
    double* magnitude;  // the same
    double* partials;  // the same
    double* straightforward;  // S
};

constexpr size_t kKeptDoubles = static_cast<size_t>(kGroups) * kTermTile * kTargetLanes;

size_t block_scratch_doubles(int32_t tables, int32_t spot_count)
{
    return kKeptDoubles + 3 * static_cast<size_t>(tables) * kBlockTargets +
        interpolation_scratch_size(spot_count);
}

BlockScratch lay_out_scratch(double* block, int32_t tables)
{
    const size_t sums = static_cast<size_t>(tables) * kBlockTargets;
    return {block, block + kKeptDoubles, block + kKeptDoubles + sums, block + kKeptDoubles + 2 * sums,
        block + kKeptDoubles + 3 * sums};
}

void add(BlendCounts* counts, const BlendCounts& more)
{
    counts->rechecked += more.rechecked;
    counts->reblended += more.reblended;
}

// table_sums of one chunk for one group, in the pass's instruction set.
template <bool kFused, bool kWide, int32_t kWidth, bool kMixed>
LWO_INLINE void chunk_pass(const double* kept, int32_t first, int32_t last, const TableChunk& chunk,
    double* weighted, double* magnitude, double* partials)
{
    const double* weights = chunk.weights + static_cast<size_t>(first) * kWidth;
#if defined(LWO_AVX512)
    if constexpr (kWide) {
        blend_avx512::table_sums<kWidth, kMixed>(
            kept, first, last, weights, weighted, magnitude, partials, kBlockTargets);
        return;
    }
#endif
    table_sums<kWidth, kMixed, kFused>(
        kept, first, last, weights, weighted, magnitude, partials, kBlockTargets);
}

template <bool kFused, bool kWide, bool kMixed>
LWO_INLINE void chunk_width_pass(const double* kept, int32_t first, int32_t last, const TableChunk& chunk,
    double* weighted, double* magnitude, double* partials)
{
    switch (chunk.width) {
    case 16:
        if constexpr (kWide && !kMixed)
            chunk_pass<kFused, kWide, 16, kMixed>(kept, first, last, chunk, weighted, magnitude, partials);
        break;
    case 8:
        if constexpr (kWide)
            chunk_pass<kFused, kWide, 8, kMixed>(kept, first, last, chunk, weighted, magnitude, partials);
        break;
    case 4:
        if constexpr (kWide || !kMixed)
            chunk_pass<kFused, kWide, 4, kMixed>(kept, first, last, chunk, weighted, magnitude, partials);
        break;
    case 2:
        chunk_pass<kFused, kWide, 2, kMixed>(kept, first, last, chunk, weighted, magnitude, partials);
        break;
    default:
        chunk_pass<kFused, kWide, 1, kMixed>(kept, first, last, chunk, weighted, magnitude, partials);
        break;
    }
}

// The terms of spot points first to last - 1 for the groups of a block, kept, and added to each
// group's sums of terms (accumulate_terms with kKeep).
template <BlendPower kPower, bool kFused, bool kWide>
LWO_INLINE void keep_terms(const InterpolationPlan& plan, int32_t first, int32_t last, int32_t groups,
    const double* px, const double* py, const double* pz, LaneSums<kTargetLanes>* sums, double* kept)
{
    constexpr size_t kStride = static_cast<size_t>(kTermTile) * kTargetLanes;
    int32_t g = 0;
#if defined(LWO_AVX512)
    if constexpr (kWide) {
        for (; g + 2 <= groups; g += 2)
            blend_avx512::accumulate_terms<kPower, false, 2, true>(plan, first, last, px + g * kTargetLanes,
                py + g * kTargetLanes, pz + g * kTargetLanes, &sums[g], kept + g * kStride, kStride);
        if (g < groups)
            blend_avx512::accumulate_terms<kPower, false, 1, true>(plan, first, last, px + g * kTargetLanes,
                py + g * kTargetLanes, pz + g * kTargetLanes, &sums[g], kept + g * kStride, kStride);
        return;
    }
#endif
    for (; g < groups; ++g)
        accumulate_terms<kPower, false, kFused, kTargetLanes, true>(plan, first, last, px + g * kTargetLanes,
            py + g * kTargetLanes, pz + g * kTargetLanes, &sums[g], kept + g * kStride);
}

// Blends count <= kBlockTargets positions (the targets from offset on) with every table, writing
// the floats; positions whose float the pass cannot settle for a table are settled again for it
// (settle_again). Returns what was done.
//
// A pair's distance and term are computed once, kept for a tile of spot points, and each table
// then costs a fused multiply-add per pair (and its share of the partial sums once per span),
// tables of both signs two and an addition: their sums run in spot order as in each table's own
// one-table blend, which they equal bit for bit.
template <BlendPower kPower, bool kFused, bool kWide>
LWO_INLINE BlendCounts blend_table_block(const TableSet& set, const double* x, const double* y,
    const double* z, int32_t count, int32_t offset, float* const* floats, const BlockScratch& scratch)
{
    const InterpolationPlan& plan = set.plans[0];
    const int32_t spots = plan.spot.count;
    const int32_t groups = (count + kTargetLanes - 1) / kTargetLanes;
    // Lanes past count repeat the last position; their results are not used.
    double px[kBlockTargets], py[kBlockTargets], pz[kBlockTargets];
    for (int32_t i = 0; i < groups * kTargetLanes; ++i) {
        const int32_t from = i < count ? i : count - 1;
        px[i] = x[from];
        py[i] = y[from];
        pz[i] = z[from];
    }
    LaneSums<kTargetLanes> sums[kGroups];
    for (LaneSums<kTargetLanes>& group : sums)
        start_lane_sums(&group);
    const size_t accumulators = static_cast<size_t>(set.count) * kBlockTargets;
    for (size_t a = 0; a < accumulators; ++a) {
        scratch.weighted[a] = 0.0;
        scratch.magnitude[a] = 0.0;
        scratch.partials[a] = 0.0;
    }
    for (int32_t first = 0; first < spots; first += kTermTile) {
        const int32_t last = spots - first > kTermTile ? first + kTermTile : spots;
        keep_terms<kPower, kFused, kWide>(plan, first, last, groups, px, py, pz, sums, scratch.kept);
        for (int32_t g = 0; g < groups; ++g) {
            const double* kept = scratch.kept + static_cast<size_t>(g) * kTermTile * kTargetLanes;
            for (int32_t c = 0; c < set.chunk_count; ++c) {
                const TableChunk& chunk = set.chunks[c];
                const size_t at = static_cast<size_t>(chunk.slot) * kBlockTargets + g * kTargetLanes;
                if (chunk.mixed)
                    chunk_width_pass<kFused, kWide, true>(kept, first, last, chunk, scratch.weighted + at,
                        scratch.magnitude + at, scratch.partials + at);
                else
                    chunk_width_pass<kFused, kWide, false>(kept, first, last, chunk, scratch.weighted + at,
                        scratch.magnitude + at, scratch.partials + at);
            }
        }
    }
    BlendCounts counts = {0, 0};
    for (int32_t i = 0; i < count; ++i) {
        const LaneSums<kTargetLanes>& lane = sums[i / kTargetLanes];
        const int32_t b = i % kTargetLanes;
        for (int32_t s = 0; s < set.count; ++s) {
            const int32_t k = set.order[s];
            const InterpolationPlan& table = set.plans[k];
            const size_t at = static_cast<size_t>(s) * kBlockTargets + i;
            double field[kLaneFields];
            field[kSum] = lane.field[kSum][b];
            field[kSumPartials] = lane.field[kSumPartials][b];
            field[kPowerLow] = lane.field[kPowerLow][b];
            field[kPowerHigh] = lane.field[kPowerHigh][b];
            field[kWeighted] = scratch.weighted[at];
            field[kMagnitude] = scratch.magnitude[at];
            field[kWeightedPartials] = scratch.partials[at];
            double weight;
            if (!settle_lane(table, field, 1, &weight))
                settle_again<kPower, kWide ? Isa::kAvx512 : (kFused ? Isa::kAvx2 : Isa::kBaseline)>(
                    table, field, 1, x[i], y[i], z[i], scratch.straightforward, &weight, &counts);
            floats[k][offset + i] = host_weight(weight);
        }
    }
    return counts;
}

// Blends targets first to first + count - 1 a block at a time.
template <bool kFused, bool kWide>
LWO_INLINE BlendCounts blend_table_blocks(const TableSet& set, const double* x, const double* y,
    const double* z, int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    BlendCounts counts = {0, 0};
    for (int32_t done = 0; done < count; done += kBlockTargets) {
        const int32_t n = count - done < kBlockTargets ? count - done : kBlockTargets;
        const int32_t at = first + done;
        switch (set.plans[0].power) {
        case BlendPower::kZero:
            add(&counts,
                blend_table_block<BlendPower::kZero, kFused, kWide>(
                    set, x + at, y + at, z + at, n, at, floats, scratch));
            break;
        case BlendPower::kOne:
            add(&counts,
                blend_table_block<BlendPower::kOne, kFused, kWide>(
                    set, x + at, y + at, z + at, n, at, floats, scratch));
            break;
        case BlendPower::kSquare:
            add(&counts,
                blend_table_block<BlendPower::kSquare, kFused, kWide>(
                    set, x + at, y + at, z + at, n, at, floats, scratch));
            break;
        case BlendPower::kDirect:
            add(&counts,
                blend_table_block<BlendPower::kDirect, kFused, kWide>(
                    set, x + at, y + at, z + at, n, at, floats, scratch));
            break;
        case BlendPower::kSeries:
            add(&counts,
                blend_table_block<BlendPower::kSeries, kFused, kWide>(
                    set, x + at, y + at, z + at, n, at, floats, scratch));
            break;
        case BlendPower::kLibrary:
            break;
        }
    }
    return counts;
}

BlendCounts blend_table_range_baseline(const TableSet& set, const double* x, const double* y, const double* z,
    int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    return blend_table_blocks<false, false>(set, x, y, z, first, count, floats, scratch);
}

#if defined(LWO_AVX2)
__attribute__((target("avx2,fma"))) BlendCounts blend_table_range_avx2(const TableSet& set, const double* x,
    const double* y, const double* z, int32_t first, int32_t count, float* const* floats,
    const BlockScratch& scratch)
{
    return blend_table_blocks<true, false>(set, x, y, z, first, count, floats, scratch);
}
#endif

#if defined(LWO_AVX512)
LWO_TARGET_AVX512 BlendCounts blend_table_range_avx512(const TableSet& set, const double* x, const double* y,
    const double* z, int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    return blend_table_blocks<true, true>(set, x, y, z, first, count, floats, scratch);
}
#endif

// The instruction set the passes take here.
Isa pass_isa()
{
#if defined(LWO_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma"))
        return Isa::kAvx512;
#endif
#if defined(LWO_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return Isa::kAvx2;
#endif
    return Isa::kBaseline;
}

BlendCounts blend_table_range(const TableSet& set, const double* x, const double* y, const double* z,
    int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    switch (pass_isa()) {
#if defined(LWO_AVX512)
    case Isa::kAvx512:
        if (set.wide)
            return blend_table_range_avx512(set, x, y, z, first, count, floats, scratch);
        break;
#endif
#if defined(LWO_AVX2)
    case Isa::kAvx2:
        return blend_table_range_avx2(set, x, y, z, first, count, floats, scratch);
#endif
    default:
        break;
    }
    return blend_table_range_baseline(set, x, y, z, first, count, floats, scratch);
}

// A many-table blend shared out among threads: each grabs the next whole blocks of targets.
struct TablesJob {
    const TableSet* set;
    const double* x;
    const double* y;
    const double* z;
    float* const* floats;
    int32_t count;
    int32_t grab;
    double* const* scratch;  // one block_scratch_doubles block per thread
    std::atomic<int64_t> next;  // int64: the last grabs may pass INT32_MAX
    std::atomic<int32_t> joined;
    std::atomic<int64_t> rechecked;
    std::atomic<int64_t> reblended;
    const BlendProgress* progress;
    std::atomic<int64_t> done;
    std::atomic<bool> reporting;  // a thread is in progress->report
};

void run_tables_job(void* context)
{
    TablesJob* job = static_cast<TablesJob*>(context);
    const FloatMode mode = enter_default_float_mode();
    const BlockScratch scratch = lay_out_scratch(job->scratch[job->joined.fetch_add(1)], job->set->count);
    BlendCounts counts = {0, 0};
    for (;;) {
        const int64_t start = job->next.fetch_add(job->grab);
        if (start >= job->count)
            break;
        const int32_t first = static_cast<int32_t>(start);
        const int32_t n = job->count - first < job->grab ? job->count - first : job->grab;
        add(&counts, blend_table_range(*job->set, job->x, job->y, job->z, first, n, job->floats, scratch));
        const int64_t done = job->done.fetch_add(n) + n;
        if (job->progress && !job->reporting.exchange(true)) {
            job->progress->report(job->progress->context, done, job->count);
            job->reporting = false;
        }
    }
    job->rechecked.fetch_add(counts.rechecked);
    job->reblended.fetch_add(counts.reblended);
    leave_default_float_mode(mode);
}

// True when one pass can serve every plan: the same positions, channels and certified power.
bool one_pass_serves(const InterpolationPlan* plans, int32_t table_count)
{
    const InterpolationPlan& first = plans[0];
    if (!first.certified || first.spot.count <= 0)
        return false;
    for (int32_t k = 1; k < table_count; ++k) {
        const InterpolationPlan& plan = plans[k];
        if (!plan.certified || plan.power != first.power || plan.spot.count != first.spot.count ||
            plan.spot.x != first.spot.x || plan.spot.y != first.spot.y || plan.spot.z != first.spot.z ||
            memcmp(&plan.intensity, &first.intensity, sizeof plan.intensity) != 0 ||
            memcmp(&plan.smoothness, &first.smoothness, sizeof plan.smoothness) != 0)
            return false;
    }
    return true;
}

// One table's floats, with the progress heard a slab of targets at a time when there is one: each
// target's floats are the same however the targets are split.
bool blend_one_table(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, float* floats, int32_t threads, BlendCounts* counts, const BlendProgress* progress)
{
    if (!progress)
        return blend_floats(plan, x, y, z, count, floats, threads, counts);
    // About 2^22 pairs a slab for each thread (a few milliseconds, against the tens of microseconds
    // its threads take to start), whole blocks of targets.
    const int64_t blocks = (int64_t(1) << 22) * (threads > 1 ? threads : 1) /
        (static_cast<int64_t>(kBlockTargets) * (plan.spot.count + 1));
    const int32_t slab =
        kBlockTargets * static_cast<int32_t>(blocks < 1 ? 1 : (blocks > 2048 ? 2048 : blocks));
    for (int32_t first = 0; first < count; first += slab) {
        const int32_t n = count - first < slab ? count - first : slab;
        if (!blend_floats(plan, x + first, y + first, z + first, n, floats + first, threads, counts))
            return false;
        progress->report(progress->context, first + n, count);
    }
    return true;
}

// blend_tables over tables none of which is 0 everywhere.
bool blend_live_tables(const InterpolationPlan* plans, int32_t table_count, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads, BlendCounts* counts,
    const BlendProgress* progress)
{
    if (!one_pass_serves(plans, table_count)) {
        // Odd input (or no spot points): each table on its own, as its one-table blend.
        for (int32_t k = 0; k < table_count; ++k) {
            if (!blend_floats(plans[k], x, y, z, count, floats[k], threads, counts))
                return false;
            if (progress)
                progress->report(progress->context, k + 1, table_count);
        }
        return true;
    }
    if (table_count == 1)
        return blend_one_table(plans[0], x, y, z, count, floats[0], threads, counts, progress);
    // The layout: tables of one sign, then those of both, in chunks as wide as they come.
    const int32_t spots = plans[0].spot.count;
    const bool wide = pass_isa() == Isa::kAvx512;
    const size_t laid = static_cast<size_t>(table_count) * spots;
    double* weights = static_cast<double*>(malloc(laid * sizeof(double)));
    int32_t* order = static_cast<int32_t*>(malloc(table_count * sizeof(int32_t)));
    TableChunk* chunks = static_cast<TableChunk*>(malloc(table_count * sizeof(TableChunk)));
    if (!weights || !order || !chunks) {
        free(weights);
        free(order);
        free(chunks);
        return false;
    }
    int32_t slots = 0;
    int32_t chunk_count = 0;
    for (const bool mixed : {false, true}) {
        const int32_t from = slots;
        for (int32_t k = 0; k < table_count; ++k)
            if (plans[k].mixed_signs == mixed)
                order[slots++] = k;
        for (int32_t slot = from; slot < slots;) {
            int32_t width = widest_chunk(wide, mixed);
            while (width > slots - slot)
                width /= 2;
            double* laid_out = weights + static_cast<size_t>(slot) * spots;
            for (int32_t k = 0; k < width; ++k) {
                const double* column = plans[order[slot + k]].spot.weights;
                for (int32_t j = 0; j < spots; ++j)
                    laid_out[static_cast<size_t>(j) * width + k] = column[j];
            }
            chunks[chunk_count++] = {width, slot, mixed, laid_out};
            slot += width;
        }
    }
    const TableSet set{plans, table_count, order, chunks, chunk_count, wide};
    // Whole blocks per grab, about 2^15 pairs per table pass and at most 4096 targets.
    const int64_t blocks = (int64_t(1) << 15) / (static_cast<int64_t>(kBlockTargets) * spots);
    const int32_t grab = kBlockTargets * static_cast<int32_t>(blocks < 1 ? 1 : (blocks > 128 ? 128 : blocks));
    ThreadScratch scratch;
    const bool blended =
        allocate_thread_scratch(&scratch, threads, block_scratch_doubles(table_count, spots)) > 0;
    if (blended) {
        TablesJob job{
            &set, x, y, z, floats, count, grab, scratch.blocks, {0}, {0}, {0}, {0}, progress, {0}, {false}};
        run_on_threads(scratch.count, run_tables_job, &job);
        if (counts) {
            counts->rechecked += job.rechecked.load();
            counts->reblended += job.reblended.load();
        }
    }
    free_thread_scratch(&scratch);
    free(weights);
    free(order);
    free(chunks);
    return blended;
}

}  // namespace

bool blend_tables(const InterpolationPlan* plans, int32_t table_count, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads, BlendCounts* counts,
    const BlendProgress* progress)
{
    if (table_count <= 0 || count <= 0)
        return true;
    // A table that is 0 everywhere gives +0 for every target (see interpolate_weights), without a
    // blend; the others are blended together.
    int32_t live = 0;
    for (int32_t k = 0; k < table_count; ++k) {
        if (plans[k].zero_table)
            for (int32_t i = 0; i < count; ++i)
                floats[k][i] = 0.0f;
        else
            ++live;
    }
    if (live == table_count)
        return blend_live_tables(plans, table_count, x, y, z, count, floats, threads, counts, progress);
    if (live == 0)
        return true;
    InterpolationPlan* live_plans = static_cast<InterpolationPlan*>(malloc(live * sizeof(InterpolationPlan)));
    float** live_floats = static_cast<float**>(malloc(live * sizeof(float*)));
    bool blended = live_plans && live_floats;
    if (blended) {
        for (int32_t k = 0, at = 0; k < table_count; ++k)
            if (!plans[k].zero_table) {
                live_plans[at] = plans[k];
                live_floats[at++] = floats[k];
            }
        blended = blend_live_tables(live_plans, live, x, y, z, count, live_floats, threads, counts, progress);
    }
    free(live_plans);
    free(live_floats);
    return blended;
}
