// Several tables blended over the same spot points in one pass: the distance and the term of each
// (target, spot) pair computed once, one weighted sum per table. Arithmetic only, no host.
#include <stdlib.h>

#include <atomic>

#include "blend_kernel.h"
#include "float_mode.h"
#include "threads.h"

namespace {

using namespace blend_kernel;

// The weighted sums of kChunk tables are carried in registers through a pass over the kept terms.
constexpr int32_t kChunk = 4;
// Spot points whose terms a group of lanes keeps at a time: 64 KB, in the core's L2.
constexpr int32_t kTermTile = 1024;
constexpr int32_t kGroups = kBlockTargets / kTargetLanes;

// The tables of one request laid out for the pass: per chunk of kChunk tables, the weights of spot
// point j side by side at j * kChunk + k (0 past the last table), and their magnitudes where a
// table of the chunk has weights of both signs.
struct TableSet {
    const InterpolationPlan* plans;
    int32_t count;
    int32_t chunks;
    const double* weights;  // chunks * S * kChunk
    const double* magnitudes;  // the same, |w|
    const bool* mixed;  // per chunk
};

// What one thread needs for a block: the terms of one group over one tile, the weighted sums of
// every table for every lane of the block, and the straightforward blend's terms.
struct BlockScratch {
    double* terms;  // kTermTile * kTargetLanes
    double* weighted;  // chunks * kChunk * kBlockTargets
    double* magnitude;  // the same
    double* partials;  // the same
    double* straightforward;  // S
};

size_t block_scratch_doubles(int32_t chunks, int32_t spot_count)
{
    return static_cast<size_t>(kTermTile) * kTargetLanes +
        3 * static_cast<size_t>(chunks) * kChunk * kBlockTargets + interpolation_scratch_size(spot_count);
}

BlockScratch lay_out_scratch(double* block, int32_t chunks)
{
    BlockScratch scratch;
    scratch.terms = block;
    scratch.weighted = scratch.terms + static_cast<size_t>(kTermTile) * kTargetLanes;
    scratch.magnitude = scratch.weighted + static_cast<size_t>(chunks) * kChunk * kBlockTargets;
    scratch.partials = scratch.magnitude + static_cast<size_t>(chunks) * kChunk * kBlockTargets;
    scratch.straightforward = scratch.partials + static_cast<size_t>(chunks) * kChunk * kBlockTargets;
    return scratch;
}

// The terms of spot points first to last - 1 for one group of lanes, kept in terms, and added to
// the group's sums of terms in spot order (the fields kSum, kSumPartials, kPowerLow and kPowerHigh).
template <BlendPower kPower, bool kFused>
LWO_INLINE void group_terms(const InterpolationPlan& plan, int32_t first, int32_t last, const double* px,
    const double* py, const double* pz, LaneSums<kTargetLanes>* sums, double* __restrict terms)
{
    constexpr int32_t kLanes = kTargetLanes;
    const double* sx = plan.spot.x;
    const double* sy = plan.spot.y;
    const double* sz = plan.spot.z;
    const double smoothness = plan.smoothness;
    const double half_intensity = 0.5 * plan.intensity;
    double x[kLanes], y[kLanes], z[kLanes], sum[kLanes], sum_partials[kLanes], low[kLanes], high[kLanes];
    for (int32_t b = 0; b < kLanes; ++b) {
        x[b] = px[b];
        y[b] = py[b];
        z[b] = pz[b];
        sum[b] = sums->field[kSum][b];
        sum_partials[b] = sums->field[kSumPartials][b];
        low[b] = sums->field[kPowerLow][b];
        high[b] = sums->field[kPowerHigh][b];
    }
    for (int32_t start = first; start < last;) {
        const int32_t end = span_end(start, last);
        for (int32_t j = start; j < end; ++j) {
            const double qx = sx[j];
            const double qy = sy[j];
            const double qz = sz[j];
            double* kept = terms + static_cast<size_t>(j - first) * kLanes;
            // Kept as a loop for the vectoriser: unrolled first, the lanes of a cheap power would be
            // left scalar.
#pragma GCC unroll 1
            for (int32_t b = 0; b < kLanes; ++b) {
                const PairPower pair = pair_term<kPower, kFused>(
                    plan, qx - x[b], qy - y[b], qz - z[b], half_intensity, smoothness);
                const double term = pair.term;
                if constexpr (kTracksPower<kPower>) {
                    low[b] = lower<kPower>(pair.tracked, low[b]);
                    high[b] = higher(pair.tracked, high[b]);
                }
                kept[b] = term;
                sum[b] += term;
            }
        }
        const double n = end - start;
        for (int32_t b = 0; b < kLanes; ++b)
            sum_partials[b] += n * sum[b];
        start = end;
    }
    for (int32_t b = 0; b < kLanes; ++b) {
        sums->field[kSum][b] = sum[b];
        sums->field[kSumPartials][b] = sum_partials[b];
        sums->field[kPowerLow][b] = low[b];
        sums->field[kPowerHigh][b] = high[b];
    }
}

// Adds the kept terms of n spot points times the weights of one chunk of tables to the chunk's
// weighted sums for one group of lanes (weighted[k * kBlockTargets + b]), and their magnitudes.
// Each sum adds t_j w_j in spot order, as a single table's blend does. partials sums the partial
// sums after each term: of the weighted sums where every table of the chunk has one sign (their
// partial sums grow in magnitude, all of one sign), else of the magnitudes, which bound them.
template <bool kMixed>
LWO_INLINE void chunk_sums(const double* terms, int32_t n, const double* weights, const double* magnitudes,
    double* weighted, double* magnitude, double* partials)
{
    constexpr int32_t kLanes = kTargetLanes;
    double sums[kChunk][kLanes], sizes[kChunk][kLanes], running[kChunk][kLanes];
    for (int32_t k = 0; k < kChunk; ++k)
        for (int32_t b = 0; b < kLanes; ++b) {
            sums[k][b] = weighted[k * kBlockTargets + b];
            sizes[k][b] = magnitude[k * kBlockTargets + b];
            running[k][b] = partials[k * kBlockTargets + b];
        }
    for (int32_t j = 0; j < n; ++j) {
        const double* t = terms + static_cast<size_t>(j) * kLanes;
        for (int32_t k = 0; k < kChunk; ++k) {
            const double w = weights[j * kChunk + k];
#pragma GCC unroll 1
            for (int32_t b = 0; b < kLanes; ++b)
                sums[k][b] += t[b] * w;
            if constexpr (kMixed) {
                const double m = magnitudes[j * kChunk + k];
#pragma GCC unroll 1
                for (int32_t b = 0; b < kLanes; ++b) {
                    sizes[k][b] += t[b] * m;
                    running[k][b] += sizes[k][b];
                }
            } else {
#pragma GCC unroll 1
                for (int32_t b = 0; b < kLanes; ++b)
                    running[k][b] += sums[k][b];
            }
        }
    }
    for (int32_t k = 0; k < kChunk; ++k)
        for (int32_t b = 0; b < kLanes; ++b) {
            weighted[k * kBlockTargets + b] = sums[k][b];
            magnitude[k * kBlockTargets + b] = sizes[k][b];
            partials[k * kBlockTargets + b] = running[k][b];
        }
}

// Blends count <= kBlockTargets positions (the targets from offset on) with every table, writing
// the floats; positions whose float the pass cannot settle for a table are blended again
// straightforwardly for it. Returns how many (position, table) blends were.
//
// Each table's sums run in spot order as in its own one-table blend; its certification bounds the
// sum of its partial weighted sums in magnitude by their plain sum where every table of its chunk
// has one sign, else by the sum of the partial sums of magnitudes, so that a table costs two or
// three additions and one or two products per pair.
template <BlendPower kPower, bool kFused>
LWO_INLINE int64_t blend_table_block(const TableSet& set, const double* x, const double* y, const double* z,
    int32_t count, int32_t offset, float* const* floats, const BlockScratch& scratch)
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
    const size_t accumulators = static_cast<size_t>(set.chunks) * kChunk * kBlockTargets;
    for (size_t a = 0; a < accumulators; ++a) {
        scratch.weighted[a] = 0.0;
        scratch.magnitude[a] = 0.0;
        scratch.partials[a] = 0.0;
    }
    for (int32_t first = 0; first < spots; first += kTermTile) {
        const int32_t last = spots - first > kTermTile ? first + kTermTile : spots;
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t lane = g * kTargetLanes;
            group_terms<kPower, kFused>(
                plan, first, last, px + lane, py + lane, pz + lane, &sums[g], scratch.terms);
            for (int32_t c = 0; c < set.chunks; ++c) {
                const size_t at = (static_cast<size_t>(c) * spots + first) * kChunk;
                double* weighted = scratch.weighted + static_cast<size_t>(c) * kChunk * kBlockTargets + lane;
                double* magnitude =
                    scratch.magnitude + static_cast<size_t>(c) * kChunk * kBlockTargets + lane;
                double* partials = scratch.partials + static_cast<size_t>(c) * kChunk * kBlockTargets + lane;
                if (set.mixed[c])
                    chunk_sums<true>(scratch.terms, last - first, set.weights + at, set.magnitudes + at,
                        weighted, magnitude, partials);
                else
                    chunk_sums<false>(scratch.terms, last - first, set.weights + at, nullptr, weighted,
                        magnitude, partials);
            }
        }
    }
    int64_t reblended = 0;
    for (int32_t i = 0; i < count; ++i) {
        const LaneSums<kTargetLanes>& lane = sums[i / kTargetLanes];
        const int32_t b = i % kTargetLanes;
        for (int32_t k = 0; k < set.count; ++k) {
            const InterpolationPlan& table = set.plans[k];
            const double weighted = scratch.weighted[static_cast<size_t>(k) * kBlockTargets + i];
            const double magnitude = scratch.magnitude[static_cast<size_t>(k) * kBlockTargets + i];
            const double partials = scratch.partials[static_cast<size_t>(k) * kBlockTargets + i];
            double field[kLaneFields];
            field[kSum] = lane.field[kSum][b];
            field[kSumPartials] = lane.field[kSumPartials][b];
            field[kPowerLow] = lane.field[kPowerLow][b];
            field[kPowerHigh] = lane.field[kPowerHigh][b];
            field[kWeighted] = weighted;
            field[kMagnitude] = magnitude;
            field[kWeightedPartials] = fabs(partials);
            double weight;
            if (!settle_lane(table, field, 1, &weight))
                reblended +=
                    settle_again<kFused>(table, field, 1, x[i], y[i], z[i], scratch.straightforward, &weight);
            floats[k][offset + i] = host_weight(weight);
        }
    }
    return reblended;
}

// Blends targets first to first + count - 1 a block at a time.
template <bool kFused>
LWO_INLINE int64_t blend_table_blocks(const TableSet& set, const double* x, const double* y, const double* z,
    int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    int64_t reblended = 0;
    for (int32_t done = 0; done < count; done += kBlockTargets) {
        const int32_t n = count - done < kBlockTargets ? count - done : kBlockTargets;
        const int32_t at = first + done;
        switch (set.plans[0].power) {
        case BlendPower::kZero:
            reblended += blend_table_block<BlendPower::kZero, kFused>(
                set, x + at, y + at, z + at, n, at, floats, scratch);
            break;
        case BlendPower::kOne:
            reblended += blend_table_block<BlendPower::kOne, kFused>(
                set, x + at, y + at, z + at, n, at, floats, scratch);
            break;
        case BlendPower::kSquare:
            reblended += blend_table_block<BlendPower::kSquare, kFused>(
                set, x + at, y + at, z + at, n, at, floats, scratch);
            break;
        case BlendPower::kDirect:
            reblended += blend_table_block<BlendPower::kDirect, kFused>(
                set, x + at, y + at, z + at, n, at, floats, scratch);
            break;
        case BlendPower::kSeries:
            reblended += blend_table_block<BlendPower::kSeries, kFused>(
                set, x + at, y + at, z + at, n, at, floats, scratch);
            break;
        case BlendPower::kLibrary:
            break;
        }
    }
    return reblended;
}

int64_t blend_table_range_baseline(const TableSet& set, const double* x, const double* y, const double* z,
    int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    return blend_table_blocks<false>(set, x, y, z, first, count, floats, scratch);
}

#if defined(LWO_AVX2)
__attribute__((target("avx2,fma"))) int64_t blend_table_range_avx2(const TableSet& set, const double* x,
    const double* y, const double* z, int32_t first, int32_t count, float* const* floats,
    const BlockScratch& scratch)
{
    return blend_table_blocks<true>(set, x, y, z, first, count, floats, scratch);
}
#endif

#if defined(LWO_AVX512)
LWO_TARGET_AVX512 int64_t blend_table_range_avx512(const TableSet& set, const double* x, const double* y,
    const double* z, int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
    return blend_table_blocks<true>(set, x, y, z, first, count, floats, scratch);
}
#endif

int64_t blend_table_range(const TableSet& set, const double* x, const double* y, const double* z,
    int32_t first, int32_t count, float* const* floats, const BlockScratch& scratch)
{
#if defined(LWO_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma"))
        return blend_table_range_avx512(set, x, y, z, first, count, floats, scratch);
#endif
#if defined(LWO_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return blend_table_range_avx2(set, x, y, z, first, count, floats, scratch);
#endif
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
    std::atomic<int64_t> reblended;
};

void run_tables_job(void* context)
{
    TablesJob* job = static_cast<TablesJob*>(context);
    const FloatMode mode = enter_default_float_mode();
    const BlockScratch scratch = lay_out_scratch(job->scratch[job->joined.fetch_add(1)], job->set->chunks);
    int64_t reblended = 0;
    for (;;) {
        const int64_t start = job->next.fetch_add(job->grab);
        if (start >= job->count)
            break;
        const int32_t first = static_cast<int32_t>(start);
        const int32_t n = job->count - first < job->grab ? job->count - first : job->grab;
        reblended += blend_table_range(*job->set, job->x, job->y, job->z, first, n, job->floats, scratch);
    }
    job->reblended.fetch_add(reblended);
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

// blend_tables over tables none of which is 0 everywhere.
bool blend_live_tables(const InterpolationPlan* plans, int32_t table_count, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads, int64_t* reblended)
{
    if (!one_pass_serves(plans, table_count)) {
        // Odd input (or no spot points): each table on its own, as its one-table blend.
        for (int32_t k = 0; k < table_count; ++k)
            if (!blend_floats(plans[k], x, y, z, count, floats[k], threads, reblended))
                return false;
        return true;
    }
    const int32_t spots = plans[0].spot.count;
    const int32_t chunks = (table_count + kChunk - 1) / kChunk;
    const size_t laid = static_cast<size_t>(chunks) * spots * kChunk;
    double* layout = static_cast<double*>(malloc(2 * laid * sizeof(double)));
    bool* mixed = static_cast<bool*>(malloc(static_cast<size_t>(chunks)));
    if (!layout || !mixed) {
        free(layout);
        free(mixed);
        return false;
    }
    double* weights = layout;
    double* magnitudes = layout + laid;
    for (int32_t c = 0; c < chunks; ++c) {
        mixed[c] = false;
        for (int32_t k = 0; k < kChunk; ++k) {
            const int32_t table = c * kChunk + k;
            const double* column = table < table_count ? plans[table].spot.weights : nullptr;
            if (column)
                mixed[c] |= plans[table].mixed_signs;
            for (int32_t j = 0; j < spots; ++j) {
                const size_t at = (static_cast<size_t>(c) * spots + j) * kChunk + k;
                weights[at] = column ? column[j] : 0.0;
                magnitudes[at] = column ? fabs(column[j]) : 0.0;
            }
        }
    }
    const TableSet set{plans, table_count, chunks, weights, magnitudes, mixed};
    // Whole blocks per grab, about 2^15 pairs per table pass and at most 4096 targets.
    const int64_t blocks = (int64_t(1) << 15) / (static_cast<int64_t>(kBlockTargets) * spots);
    const int32_t grab = kBlockTargets * static_cast<int32_t>(blocks < 1 ? 1 : (blocks > 128 ? 128 : blocks));
    ThreadScratch scratch;
    const bool blended = allocate_thread_scratch(&scratch, threads, block_scratch_doubles(chunks, spots)) > 0;
    if (blended) {
        TablesJob job{&set, x, y, z, floats, count, grab, scratch.blocks, {0}, {0}, {0}};
        run_on_threads(scratch.count, run_tables_job, &job);
        if (reblended)
            *reblended += job.reblended.load();
    }
    free_thread_scratch(&scratch);
    free(layout);
    free(mixed);
    return blended;
}

}  // namespace

bool blend_tables(const InterpolationPlan* plans, int32_t table_count, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads, int64_t* reblended)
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
        return blend_live_tables(plans, table_count, x, y, z, count, floats, threads, reblended);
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
        blended = blend_live_tables(live_plans, live, x, y, z, count, live_floats, threads, reblended);
    }
    free(live_plans);
    free(live_floats);
    return blended;
}
