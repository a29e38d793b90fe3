// The per-point weight table over the "Emit from" object and the weight-tool evaluation.
#pragma once

#include <stdint.h>

#include "../record/record.h"

// Map value v scaled into min..max (1 - v when inverted), in double precision.
inline double mapped_weight(const LwoWeightData& record, double v)
{
    return record.min + (record.max - record.min) * (record.invert ? 1.0 - v : v);
}

// The weight of points the map does not name: max when inverted, else min.
inline double base_weight(const LwoWeightData& record)
{
    return record.invert ? record.max : record.min;
}

// Lays the loaded map onto the spot object's points; frees the table when spot is 0.
void build_point_weights(LwoWeightData* record);

// Class 23: code 1 sets a weight for every target point, code 32 answers one position.
int32_t handle_weight_tool_message(void* handle, uint32_t item, uint64_t code);
