// Answers to the host's weight-tool requests: direct weights from the map, or weights blended
// from the "Emit from" object's table by inverse distance.
#include <stdlib.h>

#include "../plugin/host_api.h"
#include "weight.h"

namespace {

// Target positions gathered and blended per chunk, so memory follows the spot object alone.
constexpr int32_t kTargetChunk = 256;

// Intensity and Smoothness at the current calculation time. A channel the host cannot read
// leaves its default.
void read_channels(const LwoWeightData* record, double* intensity, double* smoothness)
{
    *intensity = 2.0;
    *smoothness = 0.001;
    host_api.fxChannelsGet(record->owner_id, 0, host_api.fxFrameCalcGet(), intensity, 0);
    host_api.fxChannelsGet(record->owner_id, 1, host_api.fxFrameCalcGet(), smoothness, 0);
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
    host_api.fxMeshPoint(object, index, position, 1);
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

// The spot points of one request, their positions each asked of the host once, and the blend's
// scratch, all in one allocation.
struct SpotBlend {
    SpotPoints points;
    double* scratch;
    double* extra;  // the caller's doubles, after the scratch
    double* block;
};

// Gathers the positions of the first count spot points and reserves the scratch and extra
// doubles. False when the memory cannot be had; then nothing is allocated.
bool gather_spot(const LwoWeightData* record, int32_t count, size_t extra, SpotBlend* blend)
{
    const size_t scratch = interpolation_scratch_size(count);
    const size_t total = 3 * static_cast<size_t>(count) + scratch + extra;
    blend->block = static_cast<double*>(malloc(total * sizeof(double)));
    if (!blend->block)
        return false;
    double* x = blend->block;
    double* y = x + count;
    double* z = y + count;
    for (int32_t j = 0; j < count; ++j)
        point_position(record->spot, j, x + j, y + j, z + j);
    blend->points = SpotPoints{x, y, z, record->point_weights, count};
    blend->scratch = z + count;
    blend->extra = blend->scratch + scratch;
    return true;
}

}  // namespace

int32_t handle_weight_tool_message(void* handle, uint32_t item, uint64_t code)
{
    if (code != 1 && code != 32)
        return 0;
    const LwoWeightData* record = get_record(item);
    if (!record)
        return 1;
    const bool table = record->spot != 0 && record->table_valid != 0;
    if (code == 1) {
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

void set_interpolated_weights(const LwoWeightData* record)
{
    uint32_t target = 0;
    uint32_t other = 0;
    host_api.fxWeightToolData(&target, &other, 0);
    const int32_t count = point_count_of(target);
    const int32_t spot_count = blended_spot_count(record);
    double intensity, smoothness;
    read_channels(record, &intensity, &smoothness);
    SpotBlend blend;
    if (!gather_spot(record, spot_count, 4 * static_cast<size_t>(kTargetChunk), &blend)) {
        // Without memory for the blend no weight can be computed: every point gets 0, as with a
        // spot object without points.
        for (int32_t i = 0; i < count; ++i)
            host_api.fxWeightToolValueSet(i, 0.0f, 0);
        return;
    }
    double* x = blend.extra;
    double* y = x + kTargetChunk;
    double* z = y + kTargetChunk;
    double* weights = z + kTargetChunk;
    for (int32_t first = 0; first < count; first += kTargetChunk) {
        const int32_t chunk = count - first < kTargetChunk ? count - first : kTargetChunk;
        for (int32_t i = 0; i < chunk; ++i)
            point_position(target, first + i, x + i, y + i, z + i);
        interpolate_weights(blend.points, intensity, smoothness, x, y, z, chunk, blend.scratch, weights);
        for (int32_t i = 0; i < chunk; ++i)
            host_api.fxWeightToolValueSet(first + i, host_weight(weights[i]), 0);
    }
    free(blend.block);
}

void set_spot_weight(const LwoWeightData* record, void* handle)
{
    const int32_t spot_count = blended_spot_count(record);
    double intensity, smoothness;
    read_channels(record, &intensity, &smoothness);
    double position[3] = {0.0, 0.0, 0.0};
    host_api.fxWeightToolPos(handle, position, 0);
    double weight = 0.0;
    SpotBlend blend;
    if (gather_spot(record, spot_count, 0, &blend)) {
        interpolate_weights(blend.points, intensity, smoothness, position, position + 1, position + 2, 1,
            blend.scratch, &weight);
        free(blend.block);
    }
    host_api.fxWeightToolSpotSet(handle, host_weight(weight), 0);
}
