// Answers to the host's weight-tool requests: direct weights from the map, or weights blended
// from the "Emit from" object's table by inverse distance.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "weight.h"

namespace {

// Intensity and Smoothness at the current calculation time. A channel the host cannot read
// leaves its default.
void read_channels(const LwoWeightData* record, double* intensity, double* smoothness)
{
    *intensity = 2.0;
    *smoothness = 0.001;
    host_api.fxChannelsGet(record->owner_id, kIntensityChannel, host_api.fxFrameCalcGet(), intensity, 0);
    host_api.fxChannelsGet(record->owner_id, kSmoothnessChannel, host_api.fxFrameCalcGet(), smoothness, 0);
}

int32_t point_count_of(uint32_t object)
{
    int32_t count = 0;
    host_api.fxMeshNumPoints(object, &count, 0);
    return count > 0 ? count : 0;
}

void point_position(uint32_t object, int32_t index, double* x, double* y, double* z)
{
    double position[3] = {0.0, 0.0, 0.0};
    host_api.fxMeshPoint(object, index, position, kMeshPointFlags);
    *x = position[0];
    *y = position[1];
    *z = position[2];
}

// How many spot points take part in a blend: the spot object's points that have a table entry.
// A spot object that gained points since the table was built blends over the points the table
// knows; the others are left out of both sums until the table is rebuilt.
int32_t blended_spot_count(const LwoWeightData* record)
{
    const int32_t count = point_count_of(record->spot);
    if (!record->point_weights)
        return 0;
    return count < record->point_count ? count : record->point_count;
}

// The spot points of one request: their positions, each asked of the host once, and a copy of
// their table weights, so that the request blends over what it gathered whatever the host does
// while it hands out floats (a change of the "Emit from" object rebuilds the table).
struct SpotGather {
    SpotPoints points;
    double* block;  // the positions and weights, to free
};

// Asks the host for the positions of count points of object from first on, into x, y and z.
void gather_positions(uint32_t object, int32_t first, int32_t count, double* x, double* y, double* z)
{
    for (int32_t i = 0; i < count; ++i)
        point_position(object, first + i, x + i, y + i, z + i);
}

// Gathers the positions of the first count spot points. False when the memory cannot be had.
bool gather_spot(const LwoWeightData* record, int32_t count, SpotGather* spot)
{
    spot->block = static_cast<double*>(malloc((4 * static_cast<size_t>(count) + 1) * sizeof(double)));
    if (!spot->block)
        return false;
    double* x = spot->block;
    double* y = x + count;
    double* z = y + count;
    double* weights = z + count;
    gather_positions(record->spot, 0, count, x, y, z);
    if (count > 0)
        memcpy(weights, record->point_weights, static_cast<size_t>(count) * sizeof(double));
    spot->points = SpotPoints{x, y, z, weights, count};
    return true;
}

// What one item keeps of its last request at most (60 MB for T = S = 1,000,000), and what all
// items keep together: bytes_kept counts it, on the host's thread, where every request runs.
constexpr size_t kItemKeptBytes = size_t(64) << 20;
constexpr size_t kAllKeptBytes = size_t(256) << 20;
size_t bytes_kept = 0;

size_t memo_bytes(int32_t target_count, int32_t spot_count)
{
    return sizeof(BlendMemo) +
        (4 * static_cast<size_t>(spot_count) + 3 * static_cast<size_t>(target_count)) * sizeof(double) +
        static_cast<size_t>(target_count) * sizeof(float);
}

// Asks the host for the positions of count points of object from first on, over the ones in x,
// y and z. True when any differs from what was there, bit for bit.
bool regather_positions(uint32_t object, int32_t first, int32_t count, double* x, double* y, double* z)
{
    bool changed = false;
    for (int32_t i = 0; i < count; ++i) {
        double px, py, pz;
        point_position(object, first + i, &px, &py, &pz);
        changed |= memcmp(&px, x + i, sizeof px) != 0 || memcmp(&py, y + i, sizeof py) != 0 ||
            memcmp(&pz, z + i, sizeof pz) != 0;
        x[i] = px;
        y[i] = py;
        z[i] = pz;
    }
    return changed;
}

// A kept float no request has blended yet: host_weight never gives NaN.
constexpr float kUnblended = NAN;

bool unblended(float weight)
{
    return isnan(weight);
}

// The record whose kept request is handing out its floats, and whether the host released the
// record meanwhile. On the host's thread, like every request; a request made meanwhile saves and
// restores it.
struct HandingOut {
    const LwoWeightData* record;
    bool released;
};
HandingOut handing_out = {nullptr, false};

void free_memo(BlendMemo* memo)
{
    if (memo)
        bytes_kept -= memo->bytes;
    free(memo);
}

// The kept request memo (taken off the record, or null) made the request of these inputs,
// gathered over it where they are the same size: a target whose position is unchanged, in a
// request whose spot points, table, objects and channels are unchanged, keeps its float; every
// other float is marked unblended. Null, with memo freed, when the request is larger than an item
// or all items together may keep, or the memory cannot be had.
BlendMemo* keep_request(BlendMemo* memo, const LwoWeightData* record, uint32_t target, int32_t target_count,
    int32_t spot_count, double intensity, double smoothness)
{
    const bool same_size = memo && memo->target_count == target_count && memo->spot_count == spot_count;
    if (!same_size) {
        free_memo(memo);
        const size_t bytes = memo_bytes(target_count, spot_count);
        if (bytes > kItemKeptBytes || bytes > kAllKeptBytes - bytes_kept)
            return nullptr;
        memo = static_cast<BlendMemo*>(malloc(bytes));
        if (!memo)
            return nullptr;
        double* inputs = reinterpret_cast<double*>(memo + 1);
        const size_t input_count =
            4 * static_cast<size_t>(spot_count) + 3 * static_cast<size_t>(target_count);
        *memo = BlendMemo{0, 0, target_count, spot_count, 0.0, 0.0, bytes, inputs,
            reinterpret_cast<float*>(inputs + input_count)};
        bytes_kept += bytes;
    }
    bool all_changed = !same_size || memo->target != target || memo->spot != record->spot ||
        memcmp(&memo->intensity, &intensity, sizeof intensity) != 0 ||
        memcmp(&memo->smoothness, &smoothness, sizeof smoothness) != 0;
    memo->target = target;
    memo->spot = record->spot;
    memo->intensity = intensity;
    memo->smoothness = smoothness;
    double* sx = memo->inputs;
    double* sy = sx + spot_count;
    double* sz = sy + spot_count;
    double* weights = sz + spot_count;
    all_changed |= regather_positions(record->spot, 0, spot_count, sx, sy, sz);
    const size_t weight_bytes = static_cast<size_t>(spot_count) * sizeof(double);
    if (spot_count > 0 && memcmp(weights, record->point_weights, weight_bytes) != 0) {
        memcpy(weights, record->point_weights, weight_bytes);
        all_changed = true;
    }
    double* tx = weights + spot_count;
    double* ty = tx + target_count;
    double* tz = ty + target_count;
    float* floats = memo->floats;
    for (int32_t i = 0; i < target_count; ++i)
        if (regather_positions(target, i, 1, tx + i, ty + i, tz + i) || all_changed)
            floats[i] = kUnblended;
    return memo;
}

void hand_out_zeros(int32_t first, int32_t end)
{
    for (int32_t i = first; i < end; ++i)
        host_api.fxWeightToolValueSet(i, 0.0f, 0);
}

// A request is blended and handed out a slab of targets at a time, in point order, so that the
// host's progress display advances: about 2^26 pairs per thread (tens of milliseconds), at least
// a few blocks of targets per thread and at most 2^16 targets, in whole blocks.
constexpr int64_t kSlabPairs = int64_t(1) << 26;
constexpr int64_t kSlabMostTargets = int64_t(1) << 16;
// The slab when not even that much memory can be had.
constexpr int32_t kSmallSlabTargets = 256;

int32_t slab_targets(const InterpolationPlan& plan, int32_t count)
{
    const int64_t threads = blend_thread_count(plan, count);
    const int64_t spots = plan.spot.count > 0 ? plan.spot.count : 1;
    int64_t targets = kSlabPairs * threads / spots;
    const int64_t least = 4 * threads * kBlockTargets;
    targets = targets < least ? least : (targets > kSlabMostTargets ? kSlabMostTargets : targets);
    targets -= targets % kBlockTargets;
    return static_cast<int32_t>(targets < count ? targets : count);
}

// A slab's positions, floats and target indices, in one block.
struct Slab {
    double* x;
    double* y;
    double* z;
    float* floats;
    int32_t* index;
    int32_t size;
};

// A slab of size targets, or of kSmallSlabTargets where that much memory cannot be had. False
// when not even that can.
bool allocate_slab(int32_t size, Slab* slab)
{
    const auto bytes = [](int32_t n) {
        return static_cast<size_t>(n) * (3 * sizeof(double) + sizeof(float) + sizeof(int32_t)) + 1;
    };
    double* block = static_cast<double*>(malloc(bytes(size)));
    if (!block && size > kSmallSlabTargets) {
        size = kSmallSlabTargets;
        block = static_cast<double*>(malloc(bytes(size)));
    }
    if (!block)
        return false;
    *slab = Slab{block, block + size, block + 2 * static_cast<size_t>(size),
        reinterpret_cast<float*>(block + 3 * static_cast<size_t>(size)),
        reinterpret_cast<int32_t*>(reinterpret_cast<float*>(block + 3 * static_cast<size_t>(size)) + size),
        size};
    return true;
}

// Blends the unblended floats of the kept request a slab at a time and hands out each slab's
// floats before the next starts. False, with the floats from the failing slab on handed out as
// 0, when no scratch can be had.
bool blend_kept_request(const BlendMemo& memo)
{
    const int32_t s = memo.spot_count;
    const int32_t count = memo.target_count;
    const double* in = memo.inputs;
    const InterpolationPlan plan = plan_interpolation(
        SpotPoints{in, in + s, in + 2 * s, in + 3 * s, s}, memo.intensity, memo.smoothness);
    const double* tx = in + 4 * static_cast<size_t>(s);
    const double* ty = tx + count;
    const double* tz = ty + count;
    float* floats = memo.floats;
    Slab slab{};
    const bool have_slab = count == 0 || allocate_slab(slab_targets(plan, count), &slab);
    for (int32_t first = 0; first < count && have_slab; first += slab.size) {
        const int32_t n = count - first < slab.size ? count - first : slab.size;
        int32_t dirty = 0;
        for (int32_t i = first; i < first + n; ++i)
            if (unblended(floats[i]))
                slab.index[dirty++] = i;
        bool blended = true;
        if (dirty == n) {
            // The whole slab, as it lies.
            blended = blend_floats(
                plan, tx + first, ty + first, tz + first, n, floats + first, blend_thread_count(plan, n));
        } else if (dirty > 0) {
            for (int32_t k = 0; k < dirty; ++k) {
                slab.x[k] = tx[slab.index[k]];
                slab.y[k] = ty[slab.index[k]];
                slab.z[k] = tz[slab.index[k]];
            }
            blended = blend_floats(
                plan, slab.x, slab.y, slab.z, dirty, slab.floats, blend_thread_count(plan, dirty));
            for (int32_t k = 0; k < dirty && blended; ++k)
                floats[slab.index[k]] = slab.floats[k];
        }
        if (!blended) {
            hand_out_zeros(first, count);
            free(slab.x);
            return false;
        }
        for (int32_t i = first; i < first + n; ++i)
            host_api.fxWeightToolValueSet(i, floats[i], 0);
    }
    if (!have_slab) {
        hand_out_zeros(0, count);
        return false;
    }
    free(slab.x);
    return true;
}

// Hands every target point its weight, the spot positions gathered once and the targets a slab
// at a time, nothing kept: the way of requests too large to keep, or whose inputs cannot be
// gathered whole.
void blend_in_slabs(const LwoWeightData* record, uint32_t target, int32_t count, int32_t spot_count,
    double intensity, double smoothness)
{
    SpotGather spot;
    if (!gather_spot(record, spot_count, &spot)) {
        // Without memory for the blend no weight can be computed: every point gets 0, as with a
        // spot object without points.
        hand_out_zeros(0, count);
        return;
    }
    const InterpolationPlan plan = plan_interpolation(spot.points, intensity, smoothness);
    Slab slab{};
    int32_t first = 0;
    if (count > 0 && allocate_slab(slab_targets(plan, count), &slab)) {
        for (; first < count; first += slab.size) {
            const int32_t n = count - first < slab.size ? count - first : slab.size;
            gather_positions(target, first, n, slab.x, slab.y, slab.z);
            if (!blend_floats(plan, slab.x, slab.y, slab.z, n, slab.floats, blend_thread_count(plan, n)))
                break;
            for (int32_t i = 0; i < n; ++i)
                host_api.fxWeightToolValueSet(first + i, slab.floats[i], 0);
        }
        free(slab.x);
    }
    hand_out_zeros(first, count);
    free(spot.block);
}

}  // namespace

int32_t handle_weight_tool_message(void* handle, uint32_t item, uint64_t code)
{
    if (code != kWeightToolSetAll && code != kWeightToolSpot)
        return 0;
    LwoWeightData* record = get_record(item);
    if (!record)
        return 1;
    const bool table = record->spot != 0 && record->table_valid != 0;
    if (code == kWeightToolSetAll) {
        if (table)
            set_interpolated_weights(record);
        else
            set_direct_weights(record);
        return 0;
    }
    if (!table)
        return 1;
    set_spot_weight(record, handle);
    return 0;
}

void set_direct_weights(const LwoWeightData* record)
{
    uint32_t target = 0;
    uint32_t other = 0;
    host_api.fxWeightToolData(&target, &other, 0);
    const int32_t count = point_count_of(target);
    const float base = host_weight(base_weight(*record));
    // The map's floats are made before the first is handed out: the host may change the item
    // while it takes them (a reload frees the values), and what goes out is the map as it stood.
    const int32_t pairs = record->value_count;
    const size_t pair_bytes = static_cast<size_t>(pairs) * (sizeof(float) + sizeof(int32_t));
    float* floats = pairs > 0 ? static_cast<float*>(malloc(pair_bytes)) : nullptr;
    int32_t* points = floats ? reinterpret_cast<int32_t*>(floats + pairs) : nullptr;
    for (int32_t j = 0; j < pairs && floats; ++j) {
        floats[j] = host_weight(mapped_weight(*record, record->values[j]));
        points[j] = record->value_points[j];
    }
    for (int32_t i = 0; i < count; ++i)
        host_api.fxWeightToolValueSet(i, base, 0);
    if (floats) {
        for (int32_t j = 0; j < pairs; ++j)
            if (points[j] >= 0 && points[j] < count)
                host_api.fxWeightToolValueSet(points[j], floats[j], 0);
        free(floats);
        return;
    }
    // Without memory for the copy, straight from the record.
    for (int32_t j = 0; j < record->value_count; ++j) {
        const int32_t k = record->value_points[j];
        if (k >= 0 && k < count)
            host_api.fxWeightToolValueSet(k, host_weight(mapped_weight(*record, record->values[j])), 0);
    }
}

void set_interpolated_weights(LwoWeightData* record)
{
    uint32_t target = 0;
    uint32_t other = 0;
    host_api.fxWeightToolData(&target, &other, 0);
    const int32_t count = point_count_of(target);
    const int32_t spot_count = blended_spot_count(record);
    double intensity, smoothness;
    read_channels(record, &intensity, &smoothness);
    // The kept request is taken off the record while this one works on it: the host may send the
    // item messages while it takes the floats (a request of its own, a change that rebuilds the
    // table, the item's destruction), and none of them may free or overwrite what this request
    // reads. The record itself is not read once the floats go out.
    BlendMemo* kept = record->memo;
    record->memo = nullptr;
    BlendMemo* memo = keep_request(kept, record, target, count, spot_count, intensity, smoothness);
    if (!memo) {
        blend_in_slabs(record, target, count, spot_count, intensity, smoothness);
        return;
    }
    const HandingOut outer = handing_out;
    handing_out = HandingOut{record, false};
    const bool blended = blend_kept_request(*memo);
    const bool released = handing_out.released;
    handing_out = outer;
    if (released && outer.record == record)
        handing_out.released = true;
    if (!blended || released) {
        free_memo(memo);
        return;
    }
    // A request made meanwhile kept its own, which this later one replaces.
    free_blend_memo(record);
    record->memo = memo;
}

void set_spot_weight(const LwoWeightData* record, void* handle)
{
    const int32_t spot_count = blended_spot_count(record);
    double intensity, smoothness;
    read_channels(record, &intensity, &smoothness);
    double position[3] = {0.0, 0.0, 0.0};
    host_api.fxWeightToolPos(handle, position, 0);
    float weight = 0.0f;
    SpotGather spot;
    if (gather_spot(record, spot_count, &spot)) {
        // The planned blend of code 1, for one target on this thread.
        const InterpolationPlan plan = plan_interpolation(spot.points, intensity, smoothness);
        if (!blend_floats(plan, position, position + 1, position + 2, 1, &weight, 1))
            weight = 0.0f;
        free(spot.block);
    }
    host_api.fxWeightToolSpotSet(handle, weight, 0);
}

void forget_blend_requests(const LwoWeightData* record)
{
    if (handing_out.record == record)
        handing_out.released = true;
}

void free_blend_memo(LwoWeightData* record)
{
    free_memo(record->memo);
    record->memo = nullptr;
}
