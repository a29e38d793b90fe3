// Answers to the host's weight-tool requests: direct weights from the map, or weights blended
// from the "Emit from" object's table by inverse distance.
#include <stdlib.h>
#include <string.h>

#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "float_mode.h"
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

// The spot points of one request: their positions, each asked of the host once, and their
// table weights.
struct SpotGather {
    SpotPoints points;
    double* block;  // the positions, to free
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
    spot->block = static_cast<double*>(malloc((3 * static_cast<size_t>(count) + 1) * sizeof(double)));
    if (!spot->block)
        return false;
    double* x = spot->block;
    double* y = x + count;
    double* z = y + count;
    gather_positions(record->spot, 0, count, x, y, z);
    spot->points = SpotPoints{x, y, z, record->point_weights, count};
    return true;
}

// The largest request whose inputs and floats an item keeps: 60 MB for T = S = 1,000,000.
constexpr size_t kMemoBytes = size_t(64) << 20;

size_t memo_bytes(int32_t target_count, int32_t spot_count)
{
    return sizeof(BlendMemo) +
        (4 * static_cast<size_t>(spot_count) + 3 * static_cast<size_t>(target_count)) * sizeof(double) +
        static_cast<size_t>(target_count) * sizeof(float);
}

// Gathers a request's inputs, the spot points' positions and table weights then the target
// positions, into one block with room for its floats. Null when the memory cannot be had.
BlendMemo* gather_request(const LwoWeightData* record, uint32_t target, int32_t target_count,
    int32_t spot_count, double intensity, double smoothness)
{
    BlendMemo* request = static_cast<BlendMemo*>(malloc(memo_bytes(target_count, spot_count)));
    if (!request)
        return nullptr;
    const size_t input_count = 4 * static_cast<size_t>(spot_count) + 3 * static_cast<size_t>(target_count);
    double* inputs = reinterpret_cast<double*>(request + 1);
    *request = BlendMemo{target, record->spot, target_count, spot_count, intensity, smoothness, input_count,
        inputs, reinterpret_cast<float*>(inputs + input_count)};
    double* sx = inputs;
    double* sy = sx + spot_count;
    double* sz = sy + spot_count;
    double* weights = sz + spot_count;
    gather_positions(record->spot, 0, spot_count, sx, sy, sz);
    if (spot_count > 0)
        memcpy(weights, record->point_weights, static_cast<size_t>(spot_count) * sizeof(double));
    double* tx = weights + spot_count;
    double* ty = tx + target_count;
    gather_positions(target, 0, target_count, tx, ty, ty + target_count);
    return request;
}

// True when the two requests have the same inputs, bit for bit (what decides the floats: the
// objects, the positions, the table weights and the channels).
bool same_inputs(const BlendMemo& a, const BlendMemo& b)
{
    return a.target == b.target && a.spot == b.spot && a.target_count == b.target_count &&
        a.spot_count == b.spot_count && memcmp(&a.intensity, &b.intensity, sizeof a.intensity) == 0 &&
        memcmp(&a.smoothness, &b.smoothness, sizeof a.smoothness) == 0 && a.input_count == b.input_count &&
        memcmp(a.inputs, b.inputs, a.input_count * sizeof(double)) == 0;
}

// Blends the gathered request into its floats. False when no scratch can be had.
bool blend_request(BlendMemo* request)
{
    const double* in = request->inputs;
    const int32_t s = request->spot_count;
    const int32_t t = request->target_count;
    const InterpolationPlan plan = plan_interpolation(
        SpotPoints{in, in + s, in + 2 * s, in + 3 * s, s}, request->intensity, request->smoothness);
    const double* x = in + 4 * static_cast<size_t>(s);
    return blend_floats(
        plan, x, x + t, x + 2 * static_cast<size_t>(t), t, request->floats, blend_thread_count(plan, t));
}

void hand_out_zeros(int32_t first, int32_t count)
{
    for (int32_t i = first; i < count; ++i)
        host_api.fxWeightToolValueSet(i, 0.0f, 0);
}

// Targets gathered and blended per slab: what a request too large to keep takes at a time.
constexpr int32_t kSlabTargets = 1 << 20;
// The slab when not even that much memory can be had: the spot object's block decides.
constexpr int32_t kSmallSlabTargets = 256;

// Hands every target point its weight, the spot positions gathered once and the targets a slab
// at a time: the way of requests too large to keep, or whose inputs cannot be gathered whole.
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
    // A slab's positions and floats, in one block.
    const auto slab_block = [](int32_t slab) {
        return static_cast<double*>(
            malloc(static_cast<size_t>(slab) * (3 * sizeof(double) + sizeof(float)) + 1));
    };
    int32_t slab = count < kSlabTargets ? count : kSlabTargets;
    double* block = slab_block(slab);
    if (!block) {
        slab = count < kSmallSlabTargets ? count : kSmallSlabTargets;
        block = slab_block(slab);
    }
    const InterpolationPlan plan = plan_interpolation(spot.points, intensity, smoothness);
    int32_t first = 0;
    if (block) {
        double* x = block;
        double* y = x + slab;
        double* z = y + slab;
        float* floats = reinterpret_cast<float*>(z + slab);
        for (; first < count; first += slab) {
            const int32_t n = count - first < slab ? count - first : slab;
            gather_positions(target, first, n, x, y, z);
            if (!blend_floats(plan, x, y, z, n, floats, blend_thread_count(plan, n)))
                break;
            for (int32_t i = 0; i < n; ++i)
                host_api.fxWeightToolValueSet(first + i, floats[i], 0);
        }
    }
    hand_out_zeros(first, count);
    free(block);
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
    for (int32_t i = 0; i < count; ++i)
        host_api.fxWeightToolValueSet(i, base, 0);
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
    BlendMemo* request = memo_bytes(count, spot_count) <= kMemoBytes
        ? gather_request(record, target, count, spot_count, intensity, smoothness)
        : nullptr;
    if (!request) {
        // Too large to keep, or no memory to gather it whole: what is kept is no use to it.
        free_blend_memo(record);
        blend_in_slabs(record, target, count, spot_count, intensity, smoothness);
        return;
    }
    if (record->memo && same_inputs(*record->memo, *request)) {
        free(request);
    } else if (blend_request(request)) {
        free_blend_memo(record);
        record->memo = request;
    } else {
        free(request);
        free_blend_memo(record);
        hand_out_zeros(0, count);
        return;
    }
    const float* floats = record->memo->floats;
    for (int32_t i = 0; i < count; ++i)
        host_api.fxWeightToolValueSet(i, floats[i], 0);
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
        double* scratch =
            static_cast<double*>(malloc(interpolation_scratch_size(spot_count) * sizeof(double)));
        if (scratch) {
            const FloatMode mode = enter_default_float_mode();
            double blended = 0.0;
            interpolate_weights(spot.points, intensity, smoothness, position, position + 1, position + 2, 1,
                scratch, &blended);
            weight = host_weight(blended);
            leave_default_float_mode(mode);
        }
        free(scratch);
        free(spot.block);
    }
    host_api.fxWeightToolSpotSet(handle, weight, 0);
}

void free_blend_memo(LwoWeightData* record)
{
    free(record->memo);
    record->memo = nullptr;
}
