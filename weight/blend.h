// The inverse-distance blend of a table of weights over spot points: positions and weights in,
// doubles or the host's floats out. It knows no record and no host, so the module, the tools, the
// tests and the benchmarks use it alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "threads.h"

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

// Spot points are taken a tile at a time (32 bytes each: a tile stays in the core's cache), and
// targets a block at a time: each tile is read from memory once for every target of the block.
constexpr int32_t kTileSpots = 4096;
constexpr int32_t kBlockTargets = 32;

// How a blend finds a term's power pow(d, I).
// - kZero, kOne: pow(d, 0) is 1 for every d (NaN included) and pow(d, 1) is d, exactly.
// - kSquare: the squared distance itself for Intensity 2, with no square root. pow(d, 2) differs
//   from it in the last bits for about half the distances (and from d * d for a small share).
// - kDirect: for Intensities from about -2 to 14 (where a polynomial of degree 7 serves, see
//   plan_interpolation), q^(I / 2) of the squared distance q = 2^E m as 2^(E I / 2) from two tables
//   over E, m^(I / 2) from a table over m's top four bits and a polynomial: no logarithm, no
//   exponential; the tables are made for the plan's Intensity. For squared distances from 2^-127
//   to 2^129; a position that meets others is blended again with the series.
// - kSeries: series_pow of the squared distance with I / 2, for other Intensities up to 65536 in
//   magnitude; pow(+0, I) itself (0, or +inf for I < 0) at distance 0.
// - kLibrary: the C library's pow itself.
enum class BlendPower : int32_t { kZero, kOne, kSquare, kDirect, kSeries, kLibrary };

// kDirect's tables for one Intensity I, h = I / 2: 2^(h j) for j from 0 to 15 and 2^(h (16 K - 1023))
// at K mod 16 for K from 56 to 71 (2^(h E) for E from -127 to 128 is the product of the entries at
// the low four bits of E + 1023 and at the next four), c_i^-h for the sixteen c_i of the series'
// table (blend_kernel.h), and the polynomial for (1 + rho)^h on |rho| <= 1/33, highest degree
// first; each entry rounded once.
struct DirectTables {
    double low_exponent[16];
    double high_exponent[16];
    double inverse_power[16];
    double polynomial[8];
};

// One blend's spot points and channels, with what plan_interpolation found out about them once
// for all the positions blended over them.
//
// A certified blend (kZero, kOne, kSquare, kDirect and kSeries where the input allows) makes one pass over
// the spot points per position, summing the terms and the weighted terms side by side, and keeps
// its result only where the float it gives is certainly the float of the straightforward
// computation with pow: within a bound of the differences their roundings and powers can make,
// taken from the position's own sums (its running rounding errors and its mean magnitude
// sum(t_j |w_j|) / sum(t_j)). Any other position is settled by the exact pass, which retraces
// the straightforward blend over bounds on its terms, or failing that blended again,
// straightforwardly, with pow.
// A blend that is not certified (odd input: a negative or huge Smoothness, weights beyond 1e300,
// |I| > 65536, NaN) is the straightforward computation itself, exactly.
struct InterpolationPlan {
    SpotPoints spot;
    double intensity;
    double smoothness;
    double zero_power;  // the power of a zero distance in a kSeries blend: pow(+0, I)
    double tolerance;  // relative difference allowed between a certified power and pow's, but
                       // for the share of a series power that grows with |I ln d|
    double series_tolerance;  // the same for the series, where a kDirect blend falls back on it
    double underflow_bound;
    double exact_below;  // powers below it leave P + M at M in both computations (0: none do)
    double absolute_bound;  // the bound's share for terms below 2^-999, times 1 / sum
    DirectTables direct;  // kDirect only
    BlendPower power;
    bool certified;
    bool mixed_signs;  // some table weights negative and some positive
    bool nonnegative;  // no table weight negative (then no blend of it is: see settle_lane)
    bool zero_table;  // every table weight +0 or -0: every weight is +0, whatever the input
};

// Doubles of scratch a blend over spot_count points needs (at least two): the bounds on the terms
// of the one position it settles exactly at a time, or the terms of the one it blends
// straightforwardly.
size_t interpolation_scratch_size(int32_t spot_count);

// What a certified blend did for the positions its one pass could not settle: settled them by the
// exact interval pass, without pow (rechecked, counting those it then also blended again), or
// blended them again with pow (reblended).
struct BlendCounts {
    int64_t rechecked;
    int64_t reblended;
};

// The inverse-distance weight of each of count positions (x, y, z) over the spot points, with
// Intensity I and Smoothness M. Per position, spot point j at distance d gives the term
// t_j = 1 / (pow(d, I) + M), d being the square root of ((Qx - Px)^2 + (Qy - Py)^2) + (Qz - Pz)^2;
// the terms are summed in spot order into s and the weight is the sum, in spot order, of
// (t_j * w_j) * (1 / s). Where that computation with the C library's pow has a finite, nonzero
// sum and a finite weight, host_weight of the result is host_weight of its weight, bit for bit.
// A certified blend (see InterpolationPlan) may differ in the last bits of the double, and keeps
// its result only where its float is certain (otherwise the position is settled again, by the
// exact pass or with pow);
// a blend that is not certified gives that weight itself. Where the computation breaks down:
// - some terms are infinite (a position on a spot point with Smoothness 0, or pow(d, I) + M
//   exactly 0): the mean of the weights of those spot points, the limit of the blend;
// - otherwise the blend is redone with every term divided by the largest in magnitude, which
//   mends a sum or a blend that overflowed; where that sum is zero or NaN (no term carries any
//   weight, terms that cancel, NaN input), the weight is 0.
// With no spot points every weight is 0, and so it is, +0, over a table that is 0 everywhere (+0 or
// -0): each product (t_j * w_j) * (1 / s) and each mended weight is then a zero or NaN, and a sum
// from +0 of zeros is +0. Needs interpolation_scratch_size(spot.count) doubles of scratch; writes
// count doubles to weights, which host_weight makes safe to hand out.
void interpolate_weights(const SpotPoints& spot, double intensity, double smoothness, const double* x,
    const double* y, const double* z, int32_t count, double* scratch, double* weights);

// The plan for blending positions over the spot points with Intensity I and Smoothness M: a
// pass over the spot weights, made once per request rather than per position.
InterpolationPlan plan_interpolation(const SpotPoints& spot, double intensity, double smoothness);

// interpolate_weights over a plan: the same results for the same positions, however the
// positions of a request are split into calls. Returns what a certified blend did for the
// positions its one pass could not settle.
BlendCounts interpolate_planned(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* scratch, double* weights);

// The threads a blend of count targets over the plan should run on: 1 below 2^17 pairs, where a
// thread costs more than it saves; else request_thread_count(), no more than there are shares of
// the targets or than 256 MiB of scratch allows.
int32_t blend_thread_count(const InterpolationPlan& plan, int32_t count);

// The floats (host_weight of interpolate_planned's weights) of count target positions, blended on
// the calling thread and up to threads - 1 more, which take shares of the targets in turn. Each
// target's sums run in spot order whichever thread takes it, so the floats are the same for every
// number of threads. False, with nothing written, when not even one thread's scratch can be had.
// Adds to *counts (when not null) what was done for the positions the one pass could not settle.
// start starts the threads (a stand-in that refuses some, in tests).
bool blend_floats(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, float* floats, int32_t threads, BlendCounts* counts = nullptr,
    StartWorker start = start_worker_thread);

// Several tables blended over the same spot positions in one pass: each (target, spot) pair's
// distance and term computed once, one weighted sum per table. plans[k] is plan_interpolation
// of the same positions, Intensity and Smoothness with table k; floats[k] (count floats) gets
// table k's floats, those of blend_floats over plans[k] alone, bit for bit. Where one pass cannot
// serve every plan (a plan that is not certified, or plans of different positions or channels),
// each table is blended on its own. False when not even one thread's scratch can be had. Adds to
// *counts (when not null) what was done for the (position, table) blends the pass could not settle.
// progress, when not null, hears now and then how far the blend is (see BlendProgress).
struct BlendProgress {
    // Called from one of the blend's threads at a time, never two at once: done of total shares.
    void (*report)(void* context, int64_t done, int64_t total);
    void* context;
};
bool blend_tables(const InterpolationPlan* plans, int32_t table_count, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads, BlendCounts* counts = nullptr,
    const BlendProgress* progress = nullptr);

// d^I from the squared distance q = d^2 > 0 (subnormal q included), as 2^((I / 2) log2 q) from
// tables of sixteen entries and two polynomials (blend_kernel.h), in plain double arithmetic that
// vectorises. Where q^(I / 2) is a normal double it is within (46 + 9 |I| + 2 |I ln d|) * 2^-53 of
// it, relatively; beyond, 2^y rounded to a subnormal, 0 or infinity, y its computed log2. fused: with
// fused multiply-adds, as the blend's copies for processors that have them compute it (where this
// one has none, without).
double series_pow(double squared, double intensity, bool fused = false);

// The relative difference from the C library's pow(d, I) that the certification of a blend's
// floats allows a shortcut's power. pow's own error is allowed 2^-48, 16 units in the last place,
// where glibc's and musl's pow stay within one, and 2^-40 on Windows, where the msvcrt pow of wine
// strays by about 420; the tests check the C library they run on. (The allowance is not free:
// where a weight is a small difference of large terms, as with alternating signs, it moves the
// bound by a share of a float's spacing.) The squared distance stands for pow(d, 2) within 2u more
// (the rounding of d = sqrt(squared)). series_pow of the squared distance with I / 2 stands for
// pow(d, I) within (48 + 10.1 |I| + 2 |I ln d|) u more (its bound, 1.01 |I| u for the rounding of
// d, and their products), |I ln d| at most that of the largest and the smallest power the position
// met, which the blend tracks.
#if defined(_WIN32)
constexpr double kPowAllowance = 0x1p-40;
#else
constexpr double kPowAllowance = 0x1p-48;
#endif
constexpr double kSquareTolerance = kPowAllowance + 0x1p-52;

// The float handed to the host for a weight: NaN becomes 0 and a value beyond the float range
// becomes the largest float of its sign, so the host never receives NaN or an infinity.
float host_weight(double weight);
