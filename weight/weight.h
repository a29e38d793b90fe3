// The per-point weight table over the "Emit from" object and the weight-tool evaluation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "value_mapping.h"
#include "../record/record.h"
#include "blend.h"

// The record's Min, Max and Invert.
inline ValueRange value_range(const LwoWeightData& record)
{
    return ValueRange{record.min, record.max, record.invert != 0};
}

inline double mapped_weight(const LwoWeightData& record, double v)
{
    return scaled_weight(value_range(record), v);
}

inline double base_weight(const LwoWeightData& record)
{
    return base_weight(value_range(record));
}

// The inputs of the item's last interpolated request, gathered on the host's thread, and the
// floats it handed out (NaN for a target not blended yet). Two requests with the same inputs, bit
// for bit, hand out the same floats.
struct BlendMemo {
    uint32_t target;
    uint32_t spot;
    int32_t target_count;
    int32_t spot_count;
    double intensity;
    double smoothness;
    size_t bytes;  // of the whole block: the memo, its inputs and its floats
    double* inputs;  // spot x, y, z, table weights, then target x, y, z
    float* floats;  // one per target point, in point order
};

// Lays the loaded map onto the spot object's points; frees the table when spot is 0.
void build_point_weights(LwoWeightData* record);

// Class 23: code 1 sets a weight for every target point, code 32 answers one position.
// Returns 1 when the item has no record, or for code 32 when there is no spot object or table.
int32_t handle_weight_tool_message(void* handle, uint32_t item, uint64_t code);

// Hands every point of the weight tool's target object its weight straight from the loaded map,
// point index for point index; points the map does not name get the base weight.
void set_direct_weights(const LwoWeightData* record);

// Hands every target point its weight blended from the spot object's table by inverse distance.
// The spot and target positions, the table weights and the channels are gathered first; the
// targets are then blended a slab at a time in point order (on several threads where the slab is
// large, request_thread_count), each slab's floats handed out before the next is blended. The
// item keeps the inputs and floats of its last request (up to 64 MiB, and 256 MiB for all items
// together), gathering the next request over them: where the spot points, the table weights,
// the objects and the channels are the same, bit for bit, only the targets that moved are
// blended again, and the others hand out their kept floats.
void set_interpolated_weights(LwoWeightData* record);

// Frees the kept inputs and floats of the item's last interpolated request.
void free_blend_memo(LwoWeightData* record);

// Tells a request of the record that is handing out its floats (the host may destroy the item
// while it takes them) that the record is being released: the request then leaves it alone.
void forget_blend_requests(const LwoWeightData* record);

// Answers the position request behind handle with its inverse-distance weight.
void set_spot_weight(const LwoWeightData* record, void* handle);
