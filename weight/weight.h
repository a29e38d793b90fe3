// The per-point weight table over the "Emit from" object and the weight-tool evaluation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../record/record.h"

// Map value v scaled into min..max (1 - v when inverted), in double precision.
inline double scaled_weight(double min, double max, bool invert, double v)
{
    return min + (max - min) * (invert ? 1.0 - v : v);
}

inline double mapped_weight(const LwoWeightData& record, double v)
{
    return scaled_weight(record.min, record.max, record.invert != 0, v);
}

// The weight of points the map does not name: max when inverted, else min.
inline double base_weight(const LwoWeightData& record)
{
    return record.invert ? record.max : record.min;
}

// The inputs of the item's last interpolated request, gathered on the host's thread, and the
// floats it handed out. Two requests with the same inputs, bit for bit, hand out the same floats.
struct BlendMemo {
    uint32_t target;
    uint32_t spot;
    int32_t target_count;
    int32_t spot_count;
    double intensity;
    double smoothness;
    size_t input_count;  // 4 * spot_count + 3 * target_count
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
// The spot and target positions, the table weights and the channels are gathered first; large
// requests are blended on several threads (request_thread_count), and the floats are handed out
// afterwards in point order. The item keeps the inputs and floats of its last request (up to
// 64 MiB): a request whose inputs are the same, bit for bit, hands out the kept floats.
void set_interpolated_weights(LwoWeightData* record);

// Frees the kept inputs and floats of the item's last interpolated request.
void free_blend_memo(LwoWeightData* record);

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

// How a blend finds a term's power pow(d, I).
// - kZero, kOne: pow(d, 0) is 1 for every d (NaN included) and pow(d, 1) is d, exactly.
// - kSquare: the squared distance itself for Intensity 2, with no square root. pow(d, 2) differs
//   from it in the last bits for about half the distances (and from d * d for a small share).
// - kSeries: series_pow of the squared distance with I / 2, for other Intensities.
// - kLibrary: the C library's pow itself.
enum class BlendPower : int32_t { kZero, kOne, kSquare, kSeries, kLibrary };

// One blend's spot points and channels, with what plan_interpolation found out about them once
// for all the positions blended over them.
//
// A certified blend (kSquare and kSeries always, kZero and kOne where the input allows) makes one
// pass over the spot points per position, summing the terms and the weighted terms side by side,
// and keeps its result only where the float it gives is certainly the float of the straightforward
// computation with pow (its powers within `tolerance` of pow's, its roundings in another order);
// any other position is blended again, straightforwardly, with pow. A blend that is not certified
// (odd input: a negative or huge Smoothness, weights beyond 1e300, |I| > 1024) is the
// straightforward computation itself, exactly: its terms are kept for a second pass.
struct InterpolationPlan {
    SpotPoints spot;
    double intensity;
    double smoothness;
    double tolerance;  // relative difference allowed between a certified power and pow
    double largest_weight;  // the largest magnitude among the spot weights
    BlendPower power;
    bool certified;
};

// Doubles of scratch interpolate_weights needs for spot_count points (at least one).
size_t interpolation_scratch_size(int32_t spot_count);

// The inverse-distance weight of each of count positions (x, y, z) over the spot points, with
// Intensity I and Smoothness M. Per position, spot point j at distance d gives the term
// t_j = 1 / (pow(d, I) + M), d being the square root of ((Qx - Px)^2 + (Qy - Py)^2) + (Qz - Pz)^2;
// the terms are summed in spot order into s and the weight is the sum, in spot order, of
// (t_j * w_j) * (1 / s). Where that computation with the C library's pow has a finite, nonzero
// sum and a finite weight, host_weight of the result is host_weight of its weight, bit for bit.
// A certified blend (see InterpolationPlan) may differ in the last bits of the double, and keeps
// its result only where its float is certain (otherwise the position is computed again with pow);
// a blend that is not certified gives that weight itself. Where the computation breaks down:
// - some terms are infinite (a position on a spot point with Smoothness 0, or pow(d, I) + M
//   exactly 0): the mean of the weights of those spot points, the limit of the blend;
// - otherwise the blend is redone with every term divided by the largest in magnitude, which
//   mends a sum or a blend that overflowed; where that sum is zero or NaN (no term carries any
//   weight, terms that cancel, NaN input), the weight is 0.
// With no spot points every weight is 0. Needs interpolation_scratch_size(spot.count) doubles of
// scratch; writes count doubles to weights, which host_weight makes safe to hand out.
void interpolate_weights(const SpotPoints& spot, double intensity, double smoothness, const double* x,
    const double* y, const double* z, int32_t count, double* scratch, double* weights);

// The plan for blending positions over the spot points with Intensity I and Smoothness M: a
// pass over the spot weights, made once per request rather than per position.
InterpolationPlan plan_interpolation(const SpotPoints& spot, double intensity, double smoothness);

// Doubles of scratch interpolate_planned needs for a plan: S for a certified one, 8 S otherwise;
// at most interpolation_scratch_size.
size_t planned_scratch_size(const InterpolationPlan& plan);

// interpolate_weights over a plan: the same results for the same positions, however the
// positions of a request are split into calls.
void interpolate_planned(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, double* scratch, double* weights);

// The threads a blend of count targets over the plan should run on: 1 below 2^17 pairs, where a
// thread costs more than it saves; else request_thread_count(), no more than there are shares of
// the targets (about 2^15 pairs each) or than 256 MiB of scratch allows.
int32_t blend_thread_count(const InterpolationPlan& plan, int32_t count);

// The floats (host_weight of interpolate_planned's weights) of count target positions, blended on
// the calling thread and up to threads - 1 more, which take shares of the targets in turn. Each
// target's sums run in spot order whichever thread takes it, so the floats are the same for every
// number of threads. False, with nothing written, when not even one thread's scratch can be had.
bool blend_floats(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, float* floats, int32_t threads);

// d^I for d > 0, as e^(I ln d): ln d from d's exponent and an atanh series of its mantissa, e^y
// from a power of two and a Taylor polynomial, in plain double arithmetic that vectorises. For
// normal finite d and |I ln d| <= 700 (the exponent y it writes) it is within
// (3 |y| + |I| + 20) * 2^-53 of d^I, relatively; outside that range its result means nothing.
double series_pow(double d, double intensity, double* exponent);

// The relative difference from the C library's pow(d, I) that the certification of a blend's
// floats allows a shortcut's power: the squared distance for pow(d, 2) (a few 2^-53 apart), and
// series_pow of the squared distance with I / 2 (the bound above plus |I| 2^-53 for the rounding
// of d: at most 2^-41 where it is used, |I| <= 1024 and |y| <= 700). pow's own error adds to
// both: well under 2^-53 in glibc; some C libraries stray by up to 1e-13 for large exponents.
// Both tolerances stand far above all that; the tests measure it.
constexpr double kSquareTolerance = 0x1p-40;
constexpr double kSeriesTolerance = 0x1p-36;

// The float handed to the host for a weight: NaN becomes 0 and a value beyond the float range
// becomes the largest float of its sign, so the host never receives NaN or an infinity.
float host_weight(double weight);
