// The blend's arithmetic shared by its one-table and many-table passes (interpolate.cpp,
// blend_tables.cpp): the powers, the term of a pair, the certification of a position's sums, the
// exact pass and the straightforward blend they fall back to. Inlined into each instruction-set
// copy of the passes, so everything here is written to vectorise.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "../plugin/compiler.h"
#include "blend.h"

namespace blend_kernel {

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

// The instruction sets the passes are built for: the baseline, AVX2 with fused multiply-adds, and
// AVX-512 (see plugin/compiler.h).
enum class Isa { kBaseline, kAvx2, kAvx512 };
template <Isa kIsa> constexpr bool kFusedIn = kIsa != Isa::kBaseline;

// a * b + c: fused into one rounding where the processor has fused multiply-adds (the copies of
// the blend built for them), two roundings otherwise. The powers and the weighted sums use it:
// their bounds hold either way. (Only inside a copy built for such a processor: elsewhere the C
// library's fma is called, which need not round once.)
template <bool kFused> LWO_INLINE double mul_add(double a, double b, double c)
{
    if constexpr (kFused)
        return __builtin_fma(a, b, c);
    else
        return a * b + c;
}

// a[0] x^n + a[1] x^(n-1) + ... + a[n] by Horner's scheme, n = kLast, written out by the template so
// that it inlines into the lanes and vectorises.
template <bool kFused, int kLast> LWO_INLINE double horner(const double* a, double x)
{
    if constexpr (kLast == 0)
        return a[0];
    else
        return mul_add<kFused>(horner<kFused, kLast - 1>(a, x), x, a[kLast]);
}

// The power series: log2 of the squared distance q = 2^E m (m in [1, 2)) from a table over m's top
// four bits, c_i = 1 / (the middle of the sixteenth m lies in) rounded, so that rho = m c_i - 1 is
// within 1/33 of 0, L_i = -log2(c_i) rounded, and a polynomial rho Q(rho) for log2(1 + rho); then
// 2^y, y = h (E + L_i + rho Q(rho)), as 2^k 2^(j/16) P(f) from y rounded to sixteenths (k its
// floor, j the sixteenths above it) and a polynomial in the rest f, |f| <= 1/32. Sixteen entries
// per table, so that a processor with 512-bit vectors keeps each in two registers.
constexpr double kLogInverse[16] = {0x1.f07c1f07c1f08p-1, 0x1.d41d41d41d41dp-1, 0x1.bacf914c1bad0p-1,
    0x1.a41a41a41a41ap-1, 0x1.8f9c18f9c18fap-1, 0x1.7d05f417d05f4p-1, 0x1.6c16c16c16c17p-1,
    0x1.5c9882b931057p-1, 0x1.4e5e0a72f0539p-1, 0x1.4141414141414p-1, 0x1.3521cfb2b78c1p-1,
    0x1.29e4129e4129ep-1, 0x1.1f7047dc11f70p-1, 0x1.15b1e5f75270dp-1, 0x1.0c9714fbcda3bp-1,
    0x1.0410410410410p-1};
constexpr double kLogOfInverse[16] = {0x1.6bad3758efd81p-5, 0x1.08c588cda79e5p-3, 0x1.acf5e2db4ec91p-3,
    0x1.24407ab0e073ap-2, 0x1.6e221cd9d0cddp-2, 0x1.b47ebf73882a1p-2, 0x1.f7a8568cb06cep-2,
    0x1.1bf311e95d00ep-1, 0x1.3abb3faa02168p-1, 0x1.5848226989d34p-1, 0x1.74b1fd64e0754p-1,
    0x1.900e6160002cep-1, 0x1.aa708f58014d4p-1, 0x1.c3e9ca2e1a055p-1, 0x1.dc899ab3ff56cp-1,
    0x1.f45e08bcf0656p-1};
constexpr double kExp2Sixteenths[16] = {0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0,
    0x1.2387a6e756238p+0, 0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0,
    0x1.5ab07dd485429p+0, 0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0,
    0x1.9c49182a3f090p+0, 0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0,
    0x1.ea4afa2a490dap+0};
// Q(rho), degree 6, highest first: the Chebyshev interpolant of log2(1 + rho) / rho on
// |rho| <= 1/33; rho Q(rho) is within 18.5u of log2(1 + rho) there (with these very doubles).
constexpr double kLogPolynomial[7] = {0x1.a69e9846c46dcp-3, -0x1.ed08b946694f3p-3, 0x1.2776bd1bc4fe7p-2,
    -0x1.71546d612cbf8p-2, 0x1.ec709dc3dc123p-2, -0x1.71547652d9d5fp-1, 0x1.71547652b82fep+0};
// P(f), degree 5, highest first: the Chebyshev interpolant of 2^f on |f| <= 1/32, within 41.5u of
// it, relatively.
constexpr double kExp2Polynomial[6] = {0x1.5d897e66039f9p-10, 0x1.3b2c9ba33c413p-7, 0x1.c6b08d6f2a0b1p-5,
    0x1.ebfbdff55537dp-3, 0x1.62e42fefa39f3p-1, 0x1.0000000000014p+0};
// Adding it rounds a double below 2^46 in magnitude to a multiple of 1/16 (its unit in the last
// place), whose count of sixteenths the low bits of the sum then hold.
constexpr double kSixteenthsShift = 0x1.8p48;

// How far the series strays from q^h, relatively, in units of u = 2^-53:
// kSeriesConstant + kSeriesPerIntensity |2h| + kSeriesPerExponent |y ln 2|. Where it comes from:
// - log2 m: rho rounds by 1.031u at most (m c_i - 1 without a fused multiply-add; the subtraction is
//   exact), which moves log2(1 + rho) by 1.54u; Q(rho) is evaluated within 2u, times |rho| <= 1/33;
//   the polynomial's own 18.5u; L_i's rounding 0.38u; the last multiply-add 1.05u: 22u in all.
// - y = h E + h lp: |h| times 22u, and the roundings of h lp, h E and their sum, below
//   u (2 |y| + 2 |h|): |y - h log2 q| <= 24 |h| u + 2 |y| u.
// - 2^y: the polynomial's 41.5u, its evaluation 1.1u, 2^(j/16)'s rounding 0.74u (these very
//   doubles) and the product's u: 44.4u. y's error, ln 2 (24 |h| + 2 |y|) u, is 8.4 |2h| u +
//   2 |y ln 2| u.
// Summed, with the products of these small factors: 46 + 9 |I| + 2 |y ln 2|, I = 2h. A fused
// multiply-add only removes roundings. The tests sample the series where each share peaks: m at
// the ends of the sixteenths, f at +-1/32, |I| up to 2^20 and |y| up to 1000 ln 2.
constexpr double kSeriesConstant = 46.0;
constexpr double kSeriesPerIntensity = 9.0;
constexpr double kSeriesPerExponent = 2.0;

// q^h for q > 0 (subnormal q included): within the bound above where q^h is a normal double; below
// and above the double range, 2^y rounded once, to a subnormal, 0 or infinity.
// Written out so that it inlines into the lanes and vectorises.
template <bool kFused> LWO_INLINE double series_power(double q, double h)
{
    // q = 2^E m from q's bits, a subnormal q scaled by 2^64 first; the exponent field, laid under
    // 2^52, becomes a double.
    const bool tiny = q < DBL_MIN;
    const uint64_t bits = to_bits(q * pick(tiny, 0x1p64, 1.0));
    const double e =
        from_bits(0x4330000000000000ull | (bits >> 52)) - (0x1p52 + 1023.0) - pick(tiny, 64.0, 0.0);
    const double m = from_bits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const uint64_t i = (bits >> 48) & 15;
    const double rho = mul_add<kFused>(m, kLogInverse[i], -1.0);
    const double poly = horner<kFused, 6>(kLogPolynomial, rho);
    const double log_m = mul_add<kFused>(rho, poly, kLogOfInverse[i]);
    double y = mul_add<kFused>(h, e, h * log_m);
    // Past +-2000, 2^y is 0 or infinite all the same.
    y = pick(y < -2000.0, -2000.0, pick(y > 2000.0, 2000.0, y));
    const double shifted = y + kSixteenthsShift;
    const double f = y - (shifted - kSixteenthsShift);
    const double exp2 = horner<kFused, 5>(kExp2Polynomial, f);
    // The sixteenths n = 16 k + j, offset to be positive: u = n + 16 * 2046. 2^k is applied as
    // 2^k1 2^k2, k1 = floor(k / 2), each a normal double for |k| <= 2000: the first product is
    // exact, the second rounds once, as vscalefpd does.
    const uint64_t offset = to_bits(shifted) - to_bits(kSixteenthsShift) + 16 * 2046;
    const uint64_t biased_half = offset >> 5;  // k1 + 1023 = (k + 2046) >> 1
    const double partial = (kExp2Sixteenths[offset & 15] * exp2) * from_bits(biased_half << 52);
    return partial * from_bits(((offset >> 4) - biased_half) << 52);
}

// The direct power (kDirect): q^h = 2^(h E) m^h for q = 2^E m, m in [1, 2), with 2^(h E) the product
// of two table entries and m^h = c_i^-h (1 + rho)^h, rho = m c_i - 1 as in the series and
// (1 + rho)^h a polynomial of degree 7 (DirectTables). No logarithm and no exponential: a short
// chain of operations. The tables are read by q's bits alone: E's biased field B = E + 1023 =
// 16 K + j gives 2^(h E) = 2^(h j) 2^(h (16 K - 1023)), at j and at K mod 16, for B from 896 to 1151
// (K from 56 to 71: E from -127 to 128). How far it strays from q^h, relatively, in units of u:
// - the three table entries, u (1 + 2^-7) each (make_direct_tables: one rounding moves a double by
//   up to u relatively, not half of it);
// - the polynomial: its remainder (plan.tolerance has it); its coefficients' roundings, u |a_k| each,
//   sum |a_k| |rho|^k u <= ((1 + R) / (1 - R))^7 u = 1.53u of (1 + rho)^h at most (h = 7, rho = -R;
//   below 1.08u for |h| <= 1.2); its evaluation by Horner's scheme, u sum_k |rho|^k (|v_k| +
//   |v_(k+1) rho|) with v_k the scheme's partial values, which is 1.53u of (1 + rho)^h at most on
//   the same grounds (one rounding fewer per step where fused);
// - rho's rounding, 1.031u, moves (1 + rho)^h by 1.063 |h| u;
// - the three products, u each;
// 9.1u + 0.532 |I| u with I = 2h, under kDirectConstant + kDirectPerIntensity |I| with their
// products. The tests sample it at the ends of the sixteenths, across the whole range of E and of
// h, where the exponent's two entries stray most.
constexpr double kDirectConstant = 10.0;
constexpr double kDirectPerIntensity = 0.6;
// The squared distances it serves: E from -127 to 128.
constexpr double kDirectLow = 0x1p-127;
constexpr double kDirectHigh = 0x1p129;

// q^h for q from kDirectLow to kDirectHigh; NaN for a NaN or infinite q, something finite for
// others, which the certification refuses.
template <bool kFused> LWO_INLINE double direct_power(double q, const DirectTables& tables)
{
    const uint64_t bits = to_bits(q);
    const uint64_t i = (bits >> 48) & 15;
    const double m = from_bits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const double rho = mul_add<kFused>(m, kLogInverse[i], -1.0);
    const double poly = horner<kFused, 7>(tables.polynomial, rho);
    const double power = (tables.low_exponent[(bits >> 52) & 15] * tables.high_exponent[(bits >> 56) & 15]) *
        (tables.inverse_power[i] * poly);
    return pick(q <= DBL_MAX, power, NAN);
}

// The weight of one position from its terms, where the straightforward blend has broken down.
double mended_weight(const double* terms, const double* weights, int32_t count);

// The straightforward blend of one position, as the computation it stands for: the terms with the
// C library's pow, kept in terms (S doubles) for the second pass over (t_j * w_j) * (1 / s).
// Where that breaks down (an infinite term, a sum or a weight that overflows, a sum of 0 or NaN)
// the weight is mended.
double straightforward_weight(const InterpolationPlan& plan, double px, double py, double pz, double* terms);

// The power of one (target, spot) pair standing for pow(d, I), from its squared distance:
// - kZero: 1, pow(d, 0) for every d, NaN included; kOne: d itself, pow(d, 1);
// - kSquare: the squared distance itself;
// - kDirect: direct_power of the squared distance, the plan's tables made for h = I / 2;
// - kSeries: series_power of the squared distance with h = I / 2 (d^I without the square root);
// both with pow(+0, I) itself at distance 0 (0, or +inf for I < 0), and NaN for an infinite or NaN
// distance, which they would not follow.
template <BlendPower kPower, bool kFused>
LWO_INLINE double pair_power(const InterpolationPlan& plan, double squared, double half_intensity)
{
    if constexpr (kPower == BlendPower::kZero)
        return 1.0;
    else if constexpr (kPower == BlendPower::kOne)
        return sqrt(squared);
    else if constexpr (kPower == BlendPower::kSquare)
        return squared;
    else if constexpr (kPower == BlendPower::kDirect)
        return pick(squared == 0.0, plan.zero_power, direct_power<kFused>(squared, plan.direct));
    else
        return pick(squared == 0.0, plan.zero_power,
            pick(squared <= DBL_MAX, series_power<kFused>(squared, half_intensity), NAN));
}

// Powers that stand for pow's without being it (kSquare, kSeries) are certified by the kind of
// each pair's power P, from the smallest and the largest a position met:
// - P below plan.exact_below, less than half a unit in the last place of M: P + M rounds to M, in
//   both computations, and the term is the very term of pow;
// - P above 2^1000: the term, in both, is below 2^-999: an absolute difference, plan.absolute_bound;
// - in between, P is normal and within the power's tolerance of pow's.
// kDirect's powers are certified where every nonzero squared distance lies from kDirectLow to
// kDirectHigh: the smallest and the largest of those are what a position keeps. (Its powers, from
// 2^-896 to 2^896, are then all of the relative kind.)
constexpr double kRelativeLow = 0x1p-1000;
constexpr double kRelativeHigh = 0x1p1000;

template <BlendPower kPower>
constexpr bool kTracksPower =
    kPower == BlendPower::kSquare || kPower == BlendPower::kSeries || kPower == BlendPower::kDirect;

// What a position keeps of a pair's power (or for kDirect, of its squared distance): the smallest
// and the largest it met, as vminpd and vmaxpd take them (value < low ? value : low), so that a NaN
// leaves them.
struct PairPower {
    double term;  // 1 / (P + M)
    double tracked;  // P, or the squared distance for kDirect
};

// The term of one (target, spot) pair from the differences of its coordinates (spot minus target).
template <BlendPower kPower, bool kFused>
LWO_INLINE PairPower pair_term(
    const InterpolationPlan& plan, double dx, double dy, double dz, double half_intensity, double smoothness)
{
    const double squared = (dx * dx + dy * dy) + dz * dz;
    const double power = pair_power<kPower, kFused>(plan, squared, half_intensity);
    return {1.0 / (power + smoothness), kPower == BlendPower::kDirect ? squared : power};
}

// The smallest and the largest tracked value with one more pair's: zero squared distances, whose
// powers are exact, are left out of kDirect's smallest.
template <BlendPower kPower> LWO_INLINE double lower(double tracked, double low)
{
    if constexpr (kPower == BlendPower::kDirect)
        return tracked < low && tracked != 0.0 ? tracked : low;
    else
        return tracked < low ? tracked : low;
}

LWO_INLINE double higher(double tracked, double high)
{
    return tracked > high ? tracked : high;
}

// The running sums of kLanes positions in a certified blend, carried from one tile of spot points
// to the next: what settle_lane needs to bound the difference from the straightforward blend.
enum LaneField {
    kSum,
    kWeighted,
    kMagnitude,
    kSumPartials,
    kWeightedPartials,
    kPowerLow,
    kPowerHigh,
    kLaneFields
};
template <int32_t kLanes> struct LaneSums {
    // kSum: the terms t_j; kWeighted: t_j w_j; kMagnitude: t_j |w_j| (tables of mixed signs only);
    // kSumPartials and kWeightedPartials: bounds on the sums of the partial sums of those two after
    // each term, in magnitude; kPowerLow and kPowerHigh: the smallest and the largest power met
    // (kSquare and kSeries only).
    double field[kLaneFields][kLanes];
};

// The sums of a position before its first spot point.
template <int32_t kLanes> LWO_INLINE void start_lane_sums(LaneSums<kLanes>* sums)
{
    for (int32_t f = 0; f < kLaneFields; ++f)
        for (int32_t b = 0; b < kLanes; ++b)
            sums->field[f][b] = f == kPowerLow ? HUGE_VAL : 0.0;
}

// Spot points are summed in spans of kSpan, counted from spot point 0 so that every way of cutting
// a blend into calls gives the same spans. A running sum of terms of one sign only grows in
// magnitude, so the sum of its partial sums over a span is at most the span's length times the
// sum at its end: the partial sums are bounded once per span, not per term, for the terms and for
// the weighted terms of a table of one sign. Over n spot points that bound is at most
// kSpan / n above the true sum of partial sums, relatively.
constexpr int32_t kSpan = 256;

// The end of the span of spot points from start on, no further than last.
LWO_INLINE int32_t span_end(int32_t start, int32_t last)
{
    const int32_t end = (start / kSpan + 1) * kSpan;
    return end < last ? end : last;
}

// Adds the terms of spot points first to last - 1 to the sums of kLanes positions. Each lane adds
// its terms in spot order, so that whatever the tiles, a lane's sums are those of its position
// blended alone; the lanes only let the compiler run several positions in one vector. The weighted
// sums take a fused multiply-add where the processor has one (kFused): one rounding fewer than the
// product and the sum, which the bound allows for either way. kKeep: the terms are kept, spot
// point first + j's at kept[j * kLanes + b], and only the sums of terms are made (the weighted ones
// are the many-table pass's, table_sums).
template <BlendPower kPower, bool kMixed, bool kFused, int32_t kLanes, bool kKeep = false>
LWO_INLINE void accumulate_terms(const InterpolationPlan& plan, int32_t first, int32_t last, const double* px,
    const double* py, const double* pz, LaneSums<kLanes>* sums, double* __restrict kept = nullptr)
{
    // Everything in locals, so that no store can be taken to change them.
    const double* sx = plan.spot.x;
    const double* sy = plan.spot.y;
    const double* sz = plan.spot.z;
    const double* sw = plan.spot.weights;
    const double smoothness = plan.smoothness;
    const double half_intensity = 0.5 * plan.intensity;
    double x[kLanes], y[kLanes], z[kLanes];
    double sum[kLanes], weighted[kLanes], magnitude[kLanes], sum_partials[kLanes], weighted_partials[kLanes];
    double low[kLanes], high[kLanes];
    for (int32_t b = 0; b < kLanes; ++b) {
        x[b] = px[b];
        y[b] = py[b];
        z[b] = pz[b];
        sum[b] = sums->field[kSum][b];
        weighted[b] = sums->field[kWeighted][b];
        magnitude[b] = sums->field[kMagnitude][b];
        sum_partials[b] = sums->field[kSumPartials][b];
        weighted_partials[b] = sums->field[kWeightedPartials][b];
        low[b] = sums->field[kPowerLow][b];
        high[b] = sums->field[kPowerHigh][b];
    }
    for (int32_t start = first; start < last;) {
        const int32_t end = span_end(start, last);
        for (int32_t j = start; j < end; ++j) {
            const double qx = sx[j];
            const double qy = sy[j];
            const double qz = sz[j];
            const double w = kKeep ? 0.0 : sw[j];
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
                sum[b] += term;
                if constexpr (kKeep) {
                    kept[static_cast<size_t>(j - first) * kLanes + b] = term;
                } else {
                    weighted[b] = mul_add<kFused>(term, w, weighted[b]);
                    if constexpr (kMixed) {
                        magnitude[b] = mul_add<kFused>(term, fabs(w), magnitude[b]);
                        weighted_partials[b] += fabs(weighted[b]);
                    }
                }
            }
        }
        const double n = end - start;
        for (int32_t b = 0; b < kLanes; ++b) {
            sum_partials[b] += n * sum[b];
            if constexpr (!kMixed && !kKeep)
                weighted_partials[b] += n * fabs(weighted[b]);
        }
        start = end;
    }
    for (int32_t b = 0; b < kLanes; ++b) {
        sums->field[kSum][b] = sum[b];
        sums->field[kWeighted][b] = weighted[b];
        sums->field[kMagnitude][b] = magnitude[b];
        sums->field[kSumPartials][b] = sum_partials[b];
        sums->field[kWeightedPartials][b] = weighted_partials[b];
        sums->field[kPowerLow][b] = low[b];
        sums->field[kPowerHigh][b] = high[b];
    }
}

// Adds kept terms (see accumulate_terms) of spot points first to last - 1 times the weights of
// kWidth tables to their sums for one group of kTargetLanes positions: table k's running sum of
// t_j w_j at weighted[k * stride + b], of t_j |w_j| at magnitude[...] (tables of both signs) and
// the bound on the sum of its partial sums at partials[...], as accumulate_terms makes them for a
// single table. Spot point first + j's weights lie at weights[j * kWidth + k].
template <int32_t kWidth, bool kMixed, bool kFused>
LWO_INLINE void table_sums(const double* kept, int32_t first, int32_t last, const double* weights,
    double* weighted, double* magnitude, double* partials, int32_t stride)
{
    constexpr int32_t kLanes = kTargetLanes;
    double sums[kWidth][kLanes], sizes[kWidth][kLanes], running[kWidth][kLanes];
    for (int32_t k = 0; k < kWidth; ++k)
        for (int32_t b = 0; b < kLanes; ++b) {
            sums[k][b] = weighted[k * stride + b];
            sizes[k][b] = magnitude[k * stride + b];
            running[k][b] = partials[k * stride + b];
        }
    for (int32_t start = first; start < last;) {
        const int32_t end = span_end(start, last);
        for (int32_t j = start; j < end; ++j) {
            const double* t = kept + static_cast<size_t>(j - first) * kLanes;
            for (int32_t k = 0; k < kWidth; ++k) {
                const double w = weights[static_cast<size_t>(j - first) * kWidth + k];
#pragma GCC unroll 1
                for (int32_t b = 0; b < kLanes; ++b)
                    sums[k][b] = mul_add<kFused>(t[b], w, sums[k][b]);
                if constexpr (kMixed) {
#pragma GCC unroll 1
                    for (int32_t b = 0; b < kLanes; ++b) {
                        sizes[k][b] = mul_add<kFused>(t[b], fabs(w), sizes[k][b]);
                        running[k][b] += fabs(sums[k][b]);
                    }
                }
            }
        }
        if constexpr (!kMixed) {
            const double n = end - start;
            for (int32_t k = 0; k < kWidth; ++k)
                for (int32_t b = 0; b < kLanes; ++b)
                    running[k][b] += n * fabs(sums[k][b]);
        }
        start = end;
    }
    for (int32_t k = 0; k < kWidth; ++k)
        for (int32_t b = 0; b < kLanes; ++b) {
            weighted[k * stride + b] = sums[k][b];
            magnitude[k * stride + b] = sizes[k][b];
            partials[k * stride + b] = running[k][b];
        }
}

// How far the straightforward blend's weight B_L can lie from a certified blend's B for one
// position, from its sums (field[f] for each LaneField f, a stride apart); writes B to *blended.
// The bound is infinite or NaN where it settles nothing.
//
// The argument, with u = 2^-53, S spot points, all terms >= 0 (a certified plan has M >= 0):
// the one pass has terms t'_j, the running sums S_k of the terms and W_k of the weighted terms
// (each addition rounds by at most u times its result; a product by u times its result, or by
// beta = 2^-1075 below the normal range), s = S_S, W = W_S, r = fl(1 / s), B = fl(W r), P_s and P_w
// at least sum S_k and sum |W_k| (to a factor 1 - gamma - u, their own rounding), and A = r sum
// t'_j |w_j| (the position's mean magnitude; for a table of one sign, |W| r). The straightforward
// blend has terms t_j, each either the very t'_j (exact pairs), or with |t_j - t'_j| <= eta t'_j,
// or, where absolute is set, both below alpha = 2^-999; its own sums S^L_k and s_L,
// r_L = fl(1 / s_L), p_j = fl(fl(t_j w_j) r_L) and B_L their running sum. With E' = sum t'_j w_j /
// sum t'_j and E = sum t_j w_j / sum t_j, the exact blends of the two,
// |B_L - B| <= |B - E'| + |E - E'| + |B_L - E|, and:
// - |E - E'| = |sum (t_j - t'_j)(w_j - E')| / sum t_j <= 2 eta A, to the factors below.
// - |B - E'|: W differs from sum t'_j w_j by u P_w and the products' u A / r (none with a fused
//   multiply-add); s from sum t'_j by u P_s; with the reciprocal and the final product,
//   u P_w r + u A + u (P_s r + 2) |B|.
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
// underflow_bound (1 + r) is that 3 times over. Terms of the absolute kind move E by
// 2 S alpha max|w| r, and the literal's partial sums by S^2 alpha (max|w| + 1) r in all; with
// s >= 2^-800 (the caller checks) S alpha / s stays below 2^-168, and absolute_bound r, which is
// 4 (S + 1)^2 alpha (max|w| + 1) r, covers them.
LWO_INLINE double lane_bound(const InterpolationPlan& plan, double eta, bool absolute, const double* field,
    int32_t stride, double* blended)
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
        plan.underflow_bound * (1.0 + r) + (absolute ? plan.absolute_bound * r : 0.0);
}

// |ln x| at most, for a normal x: its exponent's, plus ln 2. (The exponent field laid under 2^52
// becomes a double, so that it vectorises.)
LWO_INLINE double log_reach(double x)
{
    const double exponent =
        from_bits(0x4330000000000000ull | ((to_bits(x) >> 52) & 0x7FF)) - (0x1p52 + 1023.0);
    return (fabs(exponent) + 1) * 0.6931471805599453;
}

// The relative difference eta between a certified blend's terms and pow's for one position's
// pairs of the relative kind (see kRelativeLow): the power's tolerance, and the roundings of the
// sum with M and of the division in each computation (5u; the exact powers give the very terms of
// pow, eta = 0); and whether some pairs are of the absolute kind. Not below 2^-30 where the
// position cannot be certified (lane_bound needs eta <= 2^-30).
LWO_INLINE double lane_eta(const InterpolationPlan& plan, const double* field, int32_t stride, bool* absolute)
{
    const double u = DBL_EPSILON / 2;
    *absolute = false;
    const double smallest = field[kPowerLow * stride];
    const double largest = field[kPowerHigh * stride];
    if (plan.power == BlendPower::kDirect)
        return smallest >= kDirectLow && largest < kDirectHigh ? plan.tolerance + 5 * u : 1.0;
    if (plan.power != BlendPower::kSquare && plan.power != BlendPower::kSeries)
        return plan.tolerance > 0.0 ? plan.tolerance + 5 * u : 0.0;
    // The powers of the relative kind lie between low and high, where they are normal.
    const double low = smallest < plan.exact_below ? plan.exact_below : smallest;
    if (!(low >= kRelativeLow))
        return 1.0;
    *absolute = largest > kRelativeHigh;
    const double high = *absolute ? kRelativeHigh : (largest < low ? low : largest);
    double tolerance = plan.tolerance;
    if (plan.power == BlendPower::kSeries) {
        const double reach = fmax(log_reach(low), log_reach(high));
        tolerance += kSeriesPerExponent * reach * u;
    }
    return tolerance + 5 * u;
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
    bool absolute = false;
    const double eta = lane_eta(plan, field, stride, &absolute);
    const double sum = field[kSum * stride];
    if (!(eta <= 0x1p-30) || !(sum <= 1e300) || (absolute && !(sum >= 0x1p-800)))
        return false;
    double blended;
    const double bound = lane_bound(plan, eta, absolute, field, stride, &blended);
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

// The straightforward blend's terms bounded without pow, for the interval pass below: where a
// pair's power P' stands for pow's P_L within a relative tau, P_L lies in [P'(1 - tau), P'(1 + tau)]
// and, since P + M, 1 / x and their roundings are monotone, the literal's term
// t_L = fl(1 / fl(P_L + M)) in [fl(1 / fl(P_hi + M)), fl(1 / fl(P_lo + M))] for any P_lo and P_hi
// that enclose that range; P' (1 -+ (tau + 2u)) rounded encloses it, rounding included. A power
// of the exact kind (below plan.exact_below) gives the very term fl(1 / M); one of the absolute kind
// (above 2^1000) a term from 0 to 2^-999; the exact powers (Intensity 0 and 1, and pow(+0, I)) the
// very term. Returns false where a power fits no kind (not normal, NaN). low and high hold the
// squared distances and the powers on entry, and the bounds on return.
template <BlendPower kPower>
LWO_INLINE bool bound_terms(const InterpolationPlan& plan, int32_t count, double* low, double* high)
{
    const double u = DBL_EPSILON / 2;
    const double smoothness = plan.smoothness;
    const double exact_term = 1.0 / smoothness;
    const double zero_term = 1.0 / ((kPower == BlendPower::kSquare ? 0.0 : plan.zero_power) + smoothness);
    const double exact_below = plan.exact_below;
    // The tolerance of a relative power to 1 + 2^-20, and the rounding of P' (1 -+ tau).
    const double square_tolerance = kSquareTolerance * (1 + 0x1p-20) + 2 * u;
    const double direct_tolerance = plan.tolerance * (1 + 0x1p-20) + 2 * u;
    const double series_tolerance = plan.series_tolerance * (1 + 0x1p-20) + 2 * u;
    const double per_reach = kSeriesPerExponent * u * (1 + 0x1p-20);
    int32_t bad = 0;  // (a count rather than a flag, for the vectoriser)
    for (int32_t j = 0; j < count; ++j) {
        const double squared = low[j];
        const double power = high[j];
        double term_low, term_high;
        if constexpr (kPower == BlendPower::kZero || kPower == BlendPower::kOne) {
            term_low = term_high = 1.0 / (power + smoothness);
            bad += !(squared <= DBL_MAX);
        } else {
            // (kDirect: the direct power within its range, the series beyond; see settle_exactly.)
            const bool direct =
                kPower == BlendPower::kDirect && (squared >= kDirectLow) & (squared < kDirectHigh);
            const double tolerance = kPower == BlendPower::kSquare
                ? square_tolerance
                : pick(direct, direct_tolerance, series_tolerance + per_reach * log_reach(power));
            const bool zero = squared == 0.0;
            const bool exact = zero | (power < exact_below);
            const bool absolute = power > kRelativeHigh;
            const double term_of_low = 1.0 / (power * (1 - tolerance) + smoothness);
            const double term_of_high = 1.0 / (power * (1 + tolerance) + smoothness);
            const double exact_value = pick(zero, zero_term, exact_term);
            term_low = pick(exact, exact_value, pick(absolute, 0.0, term_of_high));
            term_high = pick(exact, exact_value, pick(absolute, 0x1p-999, term_of_low));
            const bool relative = !(exact | absolute);
            const bool unseen = !(squared <= DBL_MAX);  // NaN or infinite
            const bool unfit = relative & !(power >= kRelativeLow);
            bad += unseen | unfit;
        }
        low[j] = term_low;
        high[j] = term_high;
    }
    return bad == 0;
}

// Two running sums carried on in spot order, as the straightforward blend sums its terms and its
// products: side by side, two chains of additions for the processor to overlap.
LWO_INLINE void sum_in_order(
    const double* low, const double* high, int32_t count, double* low_sum, double* high_sum)
{
    double sum_low = *low_sum, sum_high = *high_sum;
    for (int32_t j = 0; j < count; ++j) {
        sum_low += low[j];
        sum_high += high[j];
    }
    *low_sum = sum_low;
    *high_sum = sum_high;
}

// The squared distance of spot points first to last - 1 from a position, to low[j - first], and
// its power, to high[j - first]: for
// kDirect, the direct power within its range and the series beyond, which serves every squared
// distance. The AVX-512 copy has its own (blend_avx512.h), the powers of eight spot points at a time.
template <BlendPower kPower, bool kFused>
LWO_INLINE void spot_powers_by_lanes(const InterpolationPlan& plan, int32_t first, int32_t last, double px,
    double py, double pz, double* low, double* high)
{
    const double* sx = plan.spot.x;
    const double* sy = plan.spot.y;
    const double* sz = plan.spot.z;
    const double half_intensity = 0.5 * plan.intensity;
    for (int32_t j = 0; j < last - first; ++j) {
        const double dx = sx[first + j] - px;
        const double dy = sy[first + j] - py;
        const double dz = sz[first + j] - pz;
        const double squared = (dx * dx + dy * dy) + dz * dz;
        low[j] = squared;
        if constexpr (kPower == BlendPower::kDirect) {
            const double direct = pair_power<BlendPower::kDirect, kFused>(plan, squared, half_intensity);
            const double series = pair_power<BlendPower::kSeries, kFused>(plan, squared, half_intensity);
            high[j] = pick((squared >= kDirectLow) & (squared < kDirectHigh), direct, series);
        } else {
            high[j] = pair_power<kPower, kFused>(plan, squared, half_intensity);
        }
    }
}

}  // namespace blend_kernel

#if defined(LWO_AVX512)
namespace blend_avx512 {
template <BlendPower kPower>
LWO_TARGET_AVX512 inline void spot_powers(const InterpolationPlan& plan, int32_t first, int32_t last,
    double px, double py, double pz, double* low, double* high);
}
#endif

namespace blend_kernel {

template <BlendPower kPower, Isa kIsa>
LWO_INLINE void spot_powers(const InterpolationPlan& plan, int32_t first, int32_t last, double px, double py,
    double pz, double* low, double* high)
{
#if defined(LWO_AVX512)
    if constexpr (kIsa == Isa::kAvx512 && (kPower == BlendPower::kDirect || kPower == BlendPower::kSeries)) {
        blend_avx512::spot_powers<kPower>(plan, first, last, px, py, pz, low, high);
        return;
    }
#endif
    spot_powers_by_lanes<kPower, kFusedIn<kIsa>>(plan, first, last, px, py, pz, low, high);
}

// The straightforward blend's weight settled exactly without pow, where it can be: the terms
// bounded (bound_terms) and the straightforward computation made over the lower and over the upper
// bounds. Every operation of it is monotone (a sum of terms in each term; 1 / s in s; a product
// (t_j w_j) r in t_j and in r, rising for w_j >= 0 and falling for w_j < 0; a sum of products in
// each product; each rounding to nearest too), so its sums, reciprocal and weight lie between those
// made from the bounds, where each term and product takes the bound that lowers, or raises, the
// result: s_L in [s_lo, s_hi], r_L in [fl(1 / s_hi), fl(1 / s_lo)], and B_L between the sums of
// the products so chosen. Where host_weight gives one float for both ends, it is the straightforward
// blend's float (neither end is -0, as no sum from +0 is, so the sign of a zero cannot differ). No
// rounding error is bounded: the literal's own are retraced, so only the powers' tolerance widens
// the interval. Takes 2 S doubles of scratch; false where it settles nothing.
template <BlendPower kPower, Isa kIsa>
LWO_INLINE bool settle_exactly(
    const InterpolationPlan& plan, double px, double py, double pz, double* scratch, double* weight)
{
    // A tile at a time, so that each is bounded and summed while in cache; the bounds kept for the
    // second pass (low and high, S doubles each).
    constexpr int32_t kTile = 2048;
    const int32_t count = plan.spot.count;
    double* low = scratch;
    double* high = scratch + count;
    const double* sw = plan.spot.weights;
    double sum_low = 0.0, sum_high = 0.0;
    for (int32_t first = 0; first < count; first += kTile) {
        const int32_t last = count - first > kTile ? first + kTile : count;
        spot_powers<kPower, kIsa>(plan, first, last, px, py, pz, low + first, high + first);
        if (!bound_terms<kPower>(plan, last - first, low + first, high + first))
            return false;
        sum_in_order(low + first, high + first, last - first, &sum_low, &sum_high);
    }
    if (!(sum_low > 0.0) || !(sum_high <= DBL_MAX))
        return false;
    const double r_low = 1.0 / sum_high;
    const double r_high = 1.0 / sum_low;
    double weight_low = 0.0, weight_high = 0.0;
    for (int32_t first = 0; first < count; first += kTile) {
        const int32_t last = count - first > kTile ? first + kTile : count;
        for (int32_t j = first; j < last; ++j) {
            const double w = sw[j];
            const double product_low = (low[j] * w) * r_low;  // rises with t and r for w >= 0
            const double product_high = (high[j] * w) * r_high;
            const bool falling = w < 0.0;
            low[j] = pick(falling, product_high, product_low);
            high[j] = pick(falling, product_low, product_high);
        }
        sum_in_order(low + first, high + first, last - first, &weight_low, &weight_high);
    }
    if (!isfinite(weight_low) || !isfinite(weight_high) ||
        float_bits(host_weight(weight_low)) != float_bits(host_weight(weight_high)))
        return false;
    *weight = weight_low;
    return true;
}

// The weight of a position whose one pass was not settled (its sums in field): a kDirect blend
// whose squared distances left the direct power's range makes a one pass with the series first;
// where that is not settled either, or for any other power, the exact interval pass
// (settle_exactly), and where that settles nothing the straightforward blend with pow (scratch:
// 2 S doubles). Adds to counts what was done.
template <BlendPower kPower, Isa kIsa>
LWO_INLINE void settle_again(const InterpolationPlan& plan, const double* field, int32_t stride, double px,
    double py, double pz, double* scratch, double* weight, BlendCounts* counts)
{
    constexpr bool kFused = kFusedIn<kIsa>;
    if (kPower == BlendPower::kDirect &&
        !(field[kPowerLow * stride] >= kDirectLow && field[kPowerHigh * stride] < kDirectHigh)) {
        InterpolationPlan series = plan;
        series.power = BlendPower::kSeries;
        series.tolerance = plan.series_tolerance;
        LaneSums<1> sums;
        start_lane_sums(&sums);
        if (plan.mixed_signs)
            accumulate_terms<BlendPower::kSeries, true, kFused, 1>(
                series, 0, plan.spot.count, &px, &py, &pz, &sums);
        else
            accumulate_terms<BlendPower::kSeries, false, kFused, 1>(
                series, 0, plan.spot.count, &px, &py, &pz, &sums);
        if (settle_lane(series, &sums.field[0][0], 1, weight))
            return;
    }
    ++counts->rechecked;
    if (settle_exactly<kPower, kIsa>(plan, px, py, pz, scratch, weight))
        return;
    ++counts->reblended;
    *weight = straightforward_weight(plan, px, py, pz, scratch);
}

}  // namespace blend_kernel
