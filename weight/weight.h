// The per-point weight table over the "Emit from" object and the weight-tool evaluation.
#pragma once

#include <stddef.h>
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
// Returns 1 when the item has no record, or for code 32 when there is no spot object or table.
int32_t handle_weight_tool_message(void* handle, uint32_t item, uint64_t code);

// Hands every point of the weight tool's target object its weight straight from the loaded map,
// point index for point index; points the map does not name get the base weight.
void set_direct_weights(const LwoWeightData* record);

// Hands every target point its weight blended from the spot object's table by inverse distance.
void set_interpolated_weights(const LwoWeightData* record);

// Answers the position request behind handle with its inverse-distance weight.
void set_spot_weight(const LwoWeightData* record, void* handle);

// --- the interpolation arithmetic, free of the host ---

// The spot points a blend runs over: positions as three coordinate arrays, one table weight each.
struct SpotPoints {
    const double* x;
    const double* y;
    const double* z;
    const double* weights;
    int32_t count;
};

// Target positions evaluated side by side; each keeps its own sums, in spot order.
constexpr int32_t kTargetLanes = 8;

// Doubles of scratch interpolate_weights needs for spot_count points (at least one).
size_t interpolation_scratch_size(int32_t spot_count);

// The inverse-distance weight of each of count positions (x, y, z) over the spot points, with
// Intensity I and Smoothness M. Per position, spot point j at distance d gives the term
// t_j = 1 / (pow(d, I) + M), d being the square root of ((Qx - Px)^2 + (Qy - Py)^2) + (Qz - Pz)^2;
// the terms are summed in spot order into s and the weight is the sum, in spot order, of
// (t_j * w_j) * (1 / s). The results are those of exactly that computation with the C library's
// pow wherever its sum is finite and nonzero and its weight finite. Elsewhere:
// - some terms are infinite (a position on a spot point with Smoothness 0, or pow(d, I) + M
//   exactly 0): the mean of the weights of those spot points, the limit of the blend;
// - otherwise the blend is redone with every term divided by the largest in magnitude, which
//   mends a sum or a blend that overflowed; where that sum is zero or NaN (no term carries any
//   weight, terms that cancel, NaN input), the weight is 0.
// With no spot points every weight is 0. Needs interpolation_scratch_size(spot.count) doubles of
// scratch; writes count doubles to weights, which host_weight makes safe to hand out.
void interpolate_weights(const SpotPoints& spot, double intensity, double smoothness, const double* x,
    const double* y, const double* z, int32_t count, double* scratch, double* weights);

// The float handed to the host for a weight: NaN becomes 0 and a value beyond the float range
// becomes the largest float of its sign, so the host never receives NaN or an infinity.
float host_weight(double weight);
