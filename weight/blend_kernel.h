// The blend's arithmetic shared by its one-table and many-table passes (interpolate.cpp,
// blend_tables.cpp): the power series, the term of a pair, the certification of a position's
// sums, and the straightforward blend they fall back to. Inlined into each instruction-set copy
// of the passes, so everything here is written to vectorise.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "../plugin/compiler.h"
#include "blend.h"

namespace blend_kernel {

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 to 32 bits: n * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi
constexpr double kInvLn2 = 1.44269504088896338700;

inline double from_bits(uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint64_t to_bits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline uint32_t float_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// c ? a : b, without a branch, so that it vectorises wherever it is inlined.
LWO_INLINE double pick(bool c, double a, double b)
{
    const uint64_t mask = 0 - static_cast<uint64_t>(c);
    return from_bits((to_bits(a) & mask) | (to_bits(b) & ~mask));
}

// a * b + c: fused into one rounding where the processor has fused multiply-adds (the copies of
// the blend built for them), two roundings otherwise. Only the power series uses it: its bound
// holds either way, and the certification absorbs the difference.
template <bool kFused> LWO_INLINE double mul_add(double a, double b, double c)
{
    if constexpr (kFused)
        return __builtin_fma(a, b, c);
    else
        return a * b + c;
}

// See series_pow in weight.h. Written out so that it inlines into the lanes and vectorises.
template <bool kFused> LWO_INLINE double series_power(double d, double intensity, double* exponent)
{
    // ln d = e ln 2 + ln m, with m in [sqrt(1/2), sqrt(2)) taken from d's bits: adding the
    // distance from sqrt(1/2) to 1 carries into the exponent field exactly when the mantissa is
    // at or above sqrt(2), and the field, laid under 2^52, becomes a double.
    const uint64_t bits = to_bits(d);
    const uint64_t biased = (bits + (0x3FF0000000000000ull - 0x3FE6A09E667F3BCDull)) >> 52;
    const double e = from_bits(0x4330000000000000ull | biased) - (0x1p52 + 1023.0);
    const double m = from_bits(bits - (biased << 52) + 0x3FF0000000000000ull);
    // ln m = 2 atanh(s) = 2 s + 2 s z q(z), s = (m - 1) / (m + 1), z = s^2 <= 0.0295, q a
    // polynomial of degree 5 fitted to (atanh(s) / s - 1) / z on that range (its Chebyshev
    // interpolant): it leaves 2.4e-16 of ln m out at most. Estrin's scheme keeps the chain of
    // dependent operations short.
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    const double z2 = z * z;
    const double q01 = mul_add<kFused>(z, 0x1.9999999b8677ap-3, 0x1.55555555553b8p-2);
    const double q23 = mul_add<kFused>(z, 0x1.c71fccd953895p-4, 0x1.2492462af84abp-3);
    const double q45 = mul_add<kFused>(z, 0x1.546a3155bacbfp-4, 0x1.7382dbfa1ce75p-4);
    const double q = mul_add<kFused>(z2 * z2, q45, mul_add<kFused>(z2, q23, q01));
    const double twice_s = 2.0 * s;
    const double ln_m = mul_add<kFused>(twice_s * z, q, twice_s);
    const double y = intensity * mul_add<kFused>(e, kLn2Hi, mul_add<kFused>(e, kLn2Lo, ln_m));
    *exponent = y;
    // e^y = 2^n e^r: n = y / ln 2 rounded to an integer by adding 1.5 * 2^52, |r| <= 0.347, and
    // e^r from a polynomial of degree 10 fitted to it on that range (its Chebyshev interpolant),
    // within 3.3e-16 of it, relatively.
    const double shifted = mul_add<kFused>(y, kInvLn2, 0x1.8p52);
    const double n = shifted - 0x1.8p52;
    const double r = (y - n * kLn2Hi) - n * kLn2Lo;  // n * kLn2Hi is exact
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double p01 = mul_add<kFused>(r, 0x1.000000000001ep+0, 1.0);
    const double p23 = mul_add<kFused>(r, 0x1.555555554b757p-3, 0x1.0000000000005p-1);
    const double p45 = mul_add<kFused>(r, 0x1.1111112dd67c5p-7, 0x1.55555555520afp-5);
    const double p67 = mul_add<kFused>(r, 0x1.a01978c6baf81p-13, 0x1.6c16c17f43a58p-10);
    const double p89 = mul_add<kFused>(r, 0x1.72faf024b693bp-19, 0x1.a019a66a75dd4p-16);
    const double p0_3 = mul_add<kFused>(r2, p23, p01);
    const double p4_7 = mul_add<kFused>(r2, p67, p45);
    const double p8_10 = mul_add<kFused>(r2, 0x1.28a2c0a7209fbp-22, p89);
    const double polynomial = mul_add<kFused>(r4 * r4, p8_10, mul_add<kFused>(r4, p4_7, p0_3));
    // 2^n from its bits: the low bits of shifted hold n.
    const double scale = from_bits((to_bits(shifted) + 1023) << 52);
    return polynomial * scale;
}

// The weight of one position from its terms, where the straightforward blend has broken down.
double mended_weight(const double* terms, const double* weights, int32_t count);

// The straightforward blend of one position, as the computation it stands for: the terms with the
// C library's pow, kept in terms (S doubles) for the second pass over (t_j * w_j) * (1 / s).
// Where that breaks down (an infinite term, a sum or a weight that overflows, a sum of 0 or NaN)
// the weight is mended.
double straightforward_weight(const InterpolationPlan& plan, double px, double py, double pz, double* terms);

// The term 1 / (d^I + M) of one (target, spot) pair from its squared distance, with what its
// power tells the lane's exponent: the largest |I ln d| of a series power, +inf where the power
// cannot be certified.
template <BlendPower kPower, bool kFused>
LWO_INLINE double pair_term(
    double squared, double smoothness, double half_intensity, double zero_power, double* exponent)
{
    double powered = 1.0;  // pow(d, 0) is 1 for every d, NaN included
    if constexpr (kPower != BlendPower::kZero) {
        double reach;
        if constexpr (kPower == BlendPower::kSeries) {
            // d^I as squared^(I / 2), without the square root: the rounding of d itself moves
            // pow(d, I) by |I| u at most. pow(+0, I) is exact: 0, or +inf for I < 0.
            double y_power;
            const double series = series_power<kFused>(squared, half_intensity, &y_power);
            const bool zero = squared == 0.0;
            powered = pick(zero, zero_power, series);
            // The exponent of a zero distance means nothing; that of a squared distance that is
            // not normal, that the power cannot be certified (settle_lane also refuses one beyond
            // 700).
            const bool normal = (squared >= DBL_MIN) & (squared <= DBL_MAX);
            reach = pick(zero, 0.0, pick(normal, fabs(y_power), HUGE_VAL));
        } else {
            // pow(d, 2) is the squared distance up to the roundings of the square root and of
            // pow; pow(d, 1) is d itself.
            powered = kPower == BlendPower::kSquare ? squared : sqrt(squared);
            const bool in_range = (squared == 0.0) | ((squared >= 0x1p-1000) & (squared <= 0x1p1000));
            reach = in_range ? 0.0 : HUGE_VAL;
        }
        *exponent = reach > *exponent ? reach : *exponent;
    }
    return 1.0 / (powered + smoothness);
}

// The running sums of kLanes positions in a certified blend, carried from one tile of spot points
// to the next: what settle_lane needs to bound the difference from the straightforward blend.
enum LaneField { kSum, kWeighted, kMagnitude, kSumPartials, kWeightedPartials, kExponent, kLaneFields };
template <int32_t kLanes> struct LaneSums {
    // kSum: the terms t_j; kWeighted: t_j w_j; kMagnitude: t_j |w_j| (tables of mixed signs
    // only); kSumPartials and kWeightedPartials: the partial sums of those two after each term,
    // in magnitude; kExponent: the largest |I ln d| of a series power, +inf once a power fell
    // outside the range it is certified in.
    double field[kLaneFields][kLanes];
};

// Adds the terms of spot points first to last - 1 to the sums of kLanes positions. Each lane adds
// its terms in spot order, so that whatever the tiles, a lane's sums are those of its position
// blended alone; the lanes only let the compiler run several positions in one vector.
template <BlendPower kPower, bool kMixed, bool kFused, int32_t kLanes>
LWO_INLINE void accumulate_terms(const InterpolationPlan& plan, int32_t first, int32_t last, const double* px,
    const double* py, const double* pz, LaneSums<kLanes>* sums)
{
    // Everything in locals, so that no store can be taken to change them.
    const double* sx = plan.spot.x;
    const double* sy = plan.spot.y;
    const double* sz = plan.spot.z;
    const double* sw = plan.spot.weights;
    const double smoothness = plan.smoothness;
    const double half_intensity = 0.5 * plan.intensity;
    const double zero_power = plan.zero_power;
    double x[kLanes], y[kLanes], z[kLanes];
    double sum[kLanes], weighted[kLanes], magnitude[kLanes], sum_partials[kLanes], weighted_partials[kLanes];
    double exponent[kLanes];
    for (int32_t b = 0; b < kLanes; ++b) {
        x[b] = px[b];
        y[b] = py[b];
        z[b] = pz[b];
        sum[b] = sums->field[kSum][b];
        weighted[b] = sums->field[kWeighted][b];
        magnitude[b] = sums->field[kMagnitude][b];
        sum_partials[b] = sums->field[kSumPartials][b];
        weighted_partials[b] = sums->field[kWeightedPartials][b];
        exponent[b] = sums->field[kExponent][b];
    }
    for (int32_t j = first; j < last; ++j) {
        const double qx = sx[j];
        const double qy = sy[j];
        const double qz = sz[j];
        const double w = sw[j];
        for (int32_t b = 0; b < kLanes; ++b) {
            const double dx = qx - x[b];
            const double dy = qy - y[b];
            const double dz = qz - z[b];
            const double term = pair_term<kPower, kFused>(
                (dx * dx + dy * dy) + dz * dz, smoothness, half_intensity, zero_power, &exponent[b]);
            sum[b] += term;
            sum_partials[b] += sum[b];
            weighted[b] += term * w;
            weighted_partials[b] += fabs(weighted[b]);
            if constexpr (kMixed)
                magnitude[b] += term * fabs(w);
        }
    }
    for (int32_t b = 0; b < kLanes; ++b) {
        sums->field[kSum][b] = sum[b];
        sums->field[kWeighted][b] = weighted[b];
        sums->field[kMagnitude][b] = magnitude[b];
        sums->field[kSumPartials][b] = sum_partials[b];
        sums->field[kWeightedPartials][b] = weighted_partials[b];
        sums->field[kExponent][b] = exponent[b];
    }
}

// How far the straightforward blend's weight B_L can lie from a certified blend's B for one
// position, from its sums (field[f] for each LaneField f, a stride apart); writes B to *blended.
// The bound is infinite or NaN where it settles nothing.
//
// The argument, with u = 2^-53, S spot points, all terms >= 0 (a certified plan has M >= 0):
// the one pass has terms t'_j, the running sums S_k of the terms and W_k of the weighted terms
// (each addition rounds by at most u times its result; a product by u times its result, or by
// beta = 2^-1075 below the normal range), s = S_S, W = W_S, r = fl(1 / s), B = fl(W r),
// P_s = sum S_k, P_w = sum |W_k| and A = r sum t'_j |w_j| (the position's mean magnitude; for a
// table of one sign, |W| r). The straightforward blend has terms t_j with |t_j - t'_j| <= eta t'_j,
// its own sums S^L_k and s_L, r_L = fl(1 / s_L), p_j = fl(fl(t_j w_j) r_L) and B_L their running sum.
// With E' = sum t'_j w_j / sum t'_j and E = sum t_j w_j / sum t_j, the exact blends of the two,
// |B_L - B| <= |B - E'| + |E - E'| + |B_L - E|, and:
// - |E - E'| = |sum (t_j - t'_j)(w_j - E')| / sum t_j <= 2 eta A, to the factors below.
// - |B - E'|: W differs from sum t'_j w_j by u P_w and the products' u A / r; s from sum t'_j by
//   u P_s; with the reciprocal and the final product, u P_w r + u A + u (P_s r + 2) |B|.
// - |B_L - E|: the same for the straightforward order, whose own sums are not known; they are
//   bounded by the one pass's. Its partial sums of terms are within (1 + gamma)(1 + eta) / (1 - gamma)
//   of ours (gamma = S u / (1 - S u), the relative error of a sum of S terms of one sign), so its
//   sum's rounding is u P_s r |E| to a factor; its partial sums of p_j are those of (t_j w_j) r_L,
//   and r_L is within (1 + gamma)(1 + u) / ((1 - gamma)(1 - eta)(1 - u)) of r: the literal's own
//   scaling by 1 / s_L. So the running error of its weighted sum is at most u r_L (P_w + S (2 gamma
//   + eta + 3u) A r_L^-1 r), that is u P_w r and S u (2 gamma + eta + 3u) A to a factor; its
//   products and reciprocal add 2u A and u |E|. And |E| <= |B| + |B - E'| + |E - E'|, which adds
//   (S + 1) u ((2 S + 3) u + 2 eta) A.
// Summed, with 2u |B| for the roundings of the two ends B - bound and B + bound:
//   |B_L - B| <= F (u (2 P_s r + 5) |B| + 2u P_w r + (3u + 2 eta + (S + 1) u (4 gamma + 3 eta + 6u)) A)
// where F = 1 + 2^-16 stands for every factor of the form (1 + gamma), (1 + eta), (1 + u) and their
// reciprocals the steps above take (fewer than 30, each below 1 + 2^-21 as long as S u <= 2^-22,
// which holds for every S below 2^31, and eta <= 2^-30, which the caller checks), and for the
// roundings of the bound's own evaluation. Nothing of second order is left to F: the terms in
// gamma and eta times S u are written out, so the bound holds for every S an int32_t can count,
// past the 2^24 points an LWO2 file can index. Products below the normal range lose up to beta each,
// which scaled by r and summed over both computations stays below 10 (S + 1) beta (1 + r):
// underflow_bound (1 + r) is that 3 times over.
LWO_INLINE double lane_bound(
    const InterpolationPlan& plan, double eta, const double* field, int32_t stride, double* blended)
{
    const double u = DBL_EPSILON / 2;
    const double sum = field[kSum * stride];
    const double r = 1.0 / sum;
    const double weighted = field[kWeighted * stride];
    *blended = weighted * r;
    const double magnitude = (plan.mixed_signs ? field[kMagnitude * stride] : fabs(weighted)) * r;
    const double count = plan.spot.count;
    const double gamma = count * u / (1 - count * u);
    const double mean_coefficient = 3 * u + 2 * eta + (count + 1) * u * (4 * gamma + 3 * eta + 6 * u);
    return (u * (2 * field[kSumPartials * stride] * r + 5) * fabs(*blended) +
               2 * u * field[kWeightedPartials * stride] * r + mean_coefficient * magnitude) *
        (1 + 0x1p-16) +
        plan.underflow_bound * (1.0 + r);
}

// The relative difference eta between a certified blend's terms and pow's for one position: the
// power's tolerance, and the roundings of the sum with M and of the division in each computation
// (5u; the exact powers give the very terms of pow, eta = 0). Not below 2^-30 where the position
// cannot be certified (lane_bound needs eta <= 2^-30).
LWO_INLINE double lane_eta(const InterpolationPlan& plan, const double* field, int32_t stride)
{
    const double u = DBL_EPSILON / 2;
    const double exponent = field[kExponent * stride];
    if (!(exponent <= 700.0))
        return 1.0;
    const double tolerance = plan.power == BlendPower::kSeries
        ? plan.tolerance + (3 * exponent + 4 * fabs(plan.intensity) + 80) * u
        : plan.tolerance;
    return tolerance > 0.0 ? tolerance + 5 * u : 0.0;
}

// A certified blend's result for one position from its sums: true, with the weight, when
// host_weight of the straightforward computation is certainly host_weight of it, that is when no
// float boundary lies within lane_bound of the weight. Over a table without negative weights the
// straightforward weight is +0 or more (its terms are positive, each product +0, -0 or more, and a
// sum from +0 of those is never -0), so the bound's lower end is taken no lower than +0: a one
// pass that gives 0 where every product vanished, in both computations, settles +0.
LWO_INLINE bool settle_lane(
    const InterpolationPlan& plan, const double* field, int32_t stride, double* weight)
{
    const double eta = lane_eta(plan, field, stride);
    if (!(eta <= 0x1p-30) || !(field[kSum * stride] <= 1e300))
        return false;
    double blended;
    const double bound = lane_bound(plan, eta, field, stride, &blended);
    double lower = blended - bound;
    if (plan.nonnegative && !(lower > 0.0))
        lower = 0.0;
    // A bound that overflowed (NaN or infinite) settles nothing.
    if (!isfinite(blended) || !(bound <= DBL_MAX) ||
        float_bits(host_weight(lower)) != float_bits(host_weight(blended + bound)))
        return false;
    *weight = blended;
    return true;
}

}  // namespace blend_kernel
