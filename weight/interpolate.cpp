// Inverse-distance blending of the spot points' table weights: the arithmetic alone, no host.
#include "blend_kernel.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "blend_avx512.h"
#include "float_mode.h"

namespace blend_kernel {

// The weight of one position from its terms, where the straightforward blend has broken down.
double mended_weight(const double* terms, const double* weights, int32_t count)
{
    double infinite_sum = 0.0;
    int32_t infinite_count = 0;
    double largest = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        if (isinf(terms[j])) {
            infinite_sum += weights[j];
            ++infinite_count;
        } else if (fabs(terms[j]) > largest) {
            largest = fabs(terms[j]);
        }
    }
    if (infinite_count > 0)
        return infinite_sum / infinite_count;
    if (!(largest > 0.0))
        return 0.0;
    double sum = 0.0;
    for (int32_t j = 0; j < count; ++j)
        sum += terms[j] / largest;
    if (!isfinite(sum) || sum == 0.0)
        return 0.0;
    const double r = 1.0 / sum;
    double weight = 0.0;
    for (int32_t j = 0; j < count; ++j)
        weight += ((terms[j] / largest) * weights[j]) * r;
    return weight;
}

// The straightforward blend of one position, as the computation it stands for: the terms with the
// C library's pow, kept in terms (S doubles) for the second pass over (t_j * w_j) * (1 / s).
// Where that breaks down (an infinite term, a sum or a weight that overflows, a sum of 0 or NaN)
// the weight is mended.
double straightforward_weight(const InterpolationPlan& plan, double px, double py, double pz, double* terms)
{
    const int32_t count = plan.spot.count;
    const double* sx = plan.spot.x;
    const double* sy = plan.spot.y;
    const double* sz = plan.spot.z;
    const double* sw = plan.spot.weights;
    const double intensity = plan.intensity;
    const double smoothness = plan.smoothness;
    double sum = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        const double dx = sx[j] - px;
        const double dy = sy[j] - py;
        const double dz = sz[j] - pz;
        const double term = 1.0 / (pow(sqrt((dx * dx + dy * dy) + dz * dz), intensity) + smoothness);
        terms[j] = term;
        sum += term;
    }
    if (isfinite(sum) && sum != 0.0) {
        const double r = 1.0 / sum;
        double weight = 0.0;
        for (int32_t j = 0; j < count; ++j)
            weight += (terms[j] * sw[j]) * r;
        if (isfinite(weight))
            return weight;
    }
    return mended_weight(terms, sw, count);
}

}  // namespace blend_kernel

namespace {

using namespace blend_kernel;

// Blends count <= kBlockTargets positions with a certified power; positions whose float the one
// pass cannot settle are settled again (settle_again; scratch: 2 S doubles). Returns what was done.
template <BlendPower kPower, bool kMixed, Isa kIsa>
LWO_INLINE BlendCounts blend_block(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* terms, double* weights)
{
    constexpr int32_t kLanes = kTargetLanes;
    constexpr bool kFused = kFusedIn<kIsa>;
    const int32_t groups = count / kLanes;
    const int32_t tail = count - groups * kLanes;
    LaneSums<kLanes> group_sums[kBlockTargets / kLanes];
    LaneSums<1> tail_sums[kLanes];
    for (LaneSums<kLanes>& sums : group_sums)
        start_lane_sums(&sums);
    for (LaneSums<1>& sums : tail_sums)
        start_lane_sums(&sums);
    const int32_t spots = plan.spot.count;
    for (int32_t first = 0; first < spots; first += kTileSpots) {
        const int32_t last = spots - first > kTileSpots ? first + kTileSpots : spots;
        int32_t g = 0;
#if defined(LWO_AVX512)
        if constexpr (kIsa == Isa::kAvx512) {
            for (; g + 2 <= groups; g += 2)
                blend_avx512::accumulate_terms<kPower, kMixed, 2>(
                    plan, first, last, x + g * kLanes, y + g * kLanes, z + g * kLanes, &group_sums[g]);
            if (g < groups)
                blend_avx512::accumulate_terms<kPower, kMixed, 1>(
                    plan, first, last, x + g * kLanes, y + g * kLanes, z + g * kLanes, &group_sums[g]);
            g = groups;
        }
#endif
        for (; g < groups; ++g) {
            const int32_t i = g * kLanes;
            accumulate_terms<kPower, kMixed, kFused, kLanes>(
                plan, first, last, x + i, y + i, z + i, &group_sums[g]);
        }
        for (int32_t t = 0; t < tail; ++t) {
            const int32_t i = groups * kLanes + t;
            accumulate_terms<kPower, kMixed, kFused, 1>(
                plan, first, last, x + i, y + i, z + i, &tail_sums[t]);
        }
    }
    BlendCounts counts = {0, 0};
    for (int32_t i = 0; i < count; ++i) {
        const bool grouped = i < groups * kLanes;
        const double* field = grouped ? &group_sums[i / kLanes].field[0][i % kLanes]
                                      : &tail_sums[i - groups * kLanes].field[0][0];
        if (!settle_lane(plan, field, grouped ? kLanes : 1, &weights[i]))
            settle_again<kPower, kIsa>(
                plan, field, grouped ? kLanes : 1, x[i], y[i], z[i], terms, &weights[i], &counts);
    }
    return counts;
}

template <BlendPower kPower, bool kMixed, Isa kIsa>
LWO_INLINE BlendCounts blend_blocks(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* terms, double* weights)
{
    BlendCounts counts = {0, 0};
    for (int32_t first = 0; first < count; first += kBlockTargets) {
        const int32_t n = count - first < kBlockTargets ? count - first : kBlockTargets;
        const BlendCounts block = blend_block<kPower, kMixed, kIsa>(
            plan, x + first, y + first, z + first, n, terms, weights + first);
        counts.rechecked += block.rechecked;
        counts.reblended += block.reblended;
    }
    return counts;
}

template <BlendPower kPower, Isa kIsa>
LWO_INLINE BlendCounts blend_signs(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* terms, double* weights)
{
    return plan.mixed_signs ? blend_blocks<kPower, true, kIsa>(plan, x, y, z, count, terms, weights)
                            : blend_blocks<kPower, false, kIsa>(plan, x, y, z, count, terms, weights);
}

// A certified blend of count positions, in the instruction set of the function it is inlined into.
template <Isa kIsa>
LWO_INLINE BlendCounts blend_certified_body(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* terms, double* weights)
{
    switch (plan.power) {
    case BlendPower::kZero:
        return blend_signs<BlendPower::kZero, kIsa>(plan, x, y, z, count, terms, weights);
    case BlendPower::kOne:
        return blend_signs<BlendPower::kOne, kIsa>(plan, x, y, z, count, terms, weights);
    case BlendPower::kSquare:
        return blend_signs<BlendPower::kSquare, kIsa>(plan, x, y, z, count, terms, weights);
    case BlendPower::kDirect:
        return blend_signs<BlendPower::kDirect, kIsa>(plan, x, y, z, count, terms, weights);
    case BlendPower::kSeries:
        return blend_signs<BlendPower::kSeries, kIsa>(plan, x, y, z, count, terms, weights);
    case BlendPower::kLibrary:
        break;
    }
    return {0, 0};
}

BlendCounts blend_certified_baseline(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* terms, double* weights)
{
    return blend_certified_body<Isa::kBaseline>(plan, x, y, z, count, terms, weights);
}

// The same blend built for AVX2 with fused multiply-adds, taken on processors that have both: the
// same IEEE operations on wider vectors (never contracted into fused multiply-adds but where
// mul_add asks for one), so the same sums but for the last bits of the series powers and the
// weighted sums, which the certification allows for.
#if defined(LWO_AVX2)
__attribute__((target("avx2,fma"))) BlendCounts blend_certified_avx2(const InterpolationPlan& plan,
    const double* x, const double* y, const double* z, int32_t count, double* terms, double* weights)
{
    return blend_certified_body<Isa::kAvx2>(plan, x, y, z, count, terms, weights);
}
#endif

#if defined(LWO_AVX512)
// And for AVX-512: the eight positions of a group fill one vector (blend_avx512.h), with the very
// doubles of the AVX2 copy.
LWO_TARGET_AVX512 BlendCounts blend_certified_avx512(const InterpolationPlan& plan, const double* x,
    const double* y, const double* z, int32_t count, double* terms, double* weights)
{
    return blend_certified_body<Isa::kAvx512>(plan, x, y, z, count, terms, weights);
}
#endif

BlendCounts blend_certified(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, double* terms, double* weights)
{
#if defined(LWO_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma"))
        return blend_certified_avx512(plan, x, y, z, count, terms, weights);
#endif
#if defined(LWO_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return blend_certified_avx2(plan, x, y, z, count, terms, weights);
#endif
    return blend_certified_baseline(plan, x, y, z, count, terms, weights);
}

#if defined(LWO_AVX2)
__attribute__((target("fma"))) double series_pow_fused(double squared, double intensity)
{
    return series_power<true>(squared, 0.5 * intensity);
}
#endif

}  // namespace

double series_pow(double squared, double intensity, bool fused)
{
#if defined(LWO_AVX2)
    if (fused && __builtin_cpu_supports("fma"))
        return series_pow_fused(squared, intensity);
#endif
    (void)fused;
    return series_power<false>(squared, 0.5 * intensity);
}

// kDirect's tables for h = I / 2 (see DirectTables), and the polynomial's relative remainder: false
// where it is above 64u, |h| > 7, or long double is too narrow to make the tables.
//
// Each table entry is a power of two of an exact argument (h j, h (16 K - 1023): 57 and 63 bits, exact
// in long double's 64, which the caller has the x87 unit keep) or of -h log2(c_i) with log2 taken in
// long double, so it is within 2^-60 of the true power before its one rounding to double, which
// moves it by up to u relatively (not half of it: a double just above a power of two moves by u):
// u (1 + 2^-7) in all. The polynomial is the Taylor series of (1 + rho)^h to degree 9, its terms of
// degree 8 and 9 economised into the lower ones by the Chebyshev polynomials of those degrees on
// |rho| <= R: rho^8 = R^8 (T_8 + 256 x^6 - 160 x^4 + 32 x^2 - 1) / 128 and rho^9 = R^9 (T_9 + 576 x^7
// - 432 x^5 + 120 x^3 - 9 x) / 256 with x = rho / R, |T_n| <= 1, which moves it by
// |a_8| R^8 / 128 + |a_9| R^9 / 256; the Taylor series' own remainder past degree 9 is
// |C(h, 10)| R^10 (1 - R)^(h - 10) at most. Summed, and taken relative to the least (1 + rho)^h.
namespace {

LWO_NOINLINE bool make_direct_tables(double h, DirectTables* tables, double* remainder)
{
    if (LDBL_MANT_DIG < 64 || !(fabs(h) <= 7.0))
        return false;
    const long double radius = 0.0303031L;  // above every |rho| the series' table leaves, roundings included
    long double a[10];
    a[0] = 1.0L;
    for (int k = 1; k < 10; ++k)
        a[k] = a[k - 1] * (h - (k - 1)) / k;
    const long double next = a[9] * (h - 9) / 10;
    const long double r2 = radius * radius, r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4;
    const long double moved = fabsl(a[8]) * r8 / 128 + fabsl(a[9]) * r8 * radius / 256;
    const long double taylor = fabsl(next) * r8 * r2 * powl(1 - radius, h - 10);
    const long double least = h >= 0 ? powl(1 - radius, h) : powl(1 + radius, h);
    *remainder = static_cast<double>((moved + taylor) / least);
    if (!(*remainder <= 64 * (DBL_EPSILON / 2)))
        return false;
    a[7] += a[9] * 2.25L * r2;
    a[5] -= a[9] * 1.6875L * r4;
    a[3] += a[9] * 0.46875L * r6;
    a[1] -= a[9] * 0.03515625L * r8;
    a[6] += a[8] * 2 * r2;
    a[4] -= a[8] * 1.25L * r4;
    a[2] += a[8] * 0.25L * r6;
    a[0] -= a[8] * r8 / 128;
    for (int k = 0; k < 8; ++k)
        tables->polynomial[k] = static_cast<double>(a[7 - k]);
    for (int j = 0; j < 16; ++j) {
        tables->low_exponent[j] = static_cast<double>(exp2l(static_cast<long double>(h) * j));
        const int high = 56 + (j + 8) % 16;  // K from 56 to 71, at K mod 16
        tables->high_exponent[j] =
            static_cast<double>(exp2l(static_cast<long double>(h) * (16 * high - 1023)));
        tables->inverse_power[j] = static_cast<double>(exp2l(-h * log2l(kLogInverse[j])));
    }
    return true;
}

}  // namespace

size_t interpolation_scratch_size(int32_t spot_count)
{
    return 2 * static_cast<size_t>(spot_count > 0 ? spot_count : 1);
}

InterpolationPlan plan_interpolation(const SpotPoints& spot, double intensity, double smoothness)
{
    const FloatMode host = enter_default_float_mode();
    InterpolationPlan plan{spot, intensity, smoothness, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, {},
        BlendPower::kLibrary, false, false, false, false};
    // Certified blends need terms that are positive, normal and finite, and weights whose blend
    // cannot overflow.
    bool certifiable = smoothness >= 0.0 && smoothness <= 1e300;
    bool negative = false;
    bool positive = false;
    bool huge = false;
    double largest = 0.0;
    for (int32_t j = 0; j < spot.count; ++j) {
        const double w = spot.weights[j];
        huge |= !(fabs(w) <= 1e300);
        negative |= w < 0.0;
        positive |= w > 0.0;
        largest = fabs(w) > largest ? fabs(w) : largest;
    }
    certifiable &= !huge;
    plan.mixed_signs = negative && positive;
    plan.nonnegative = !negative && !huge;
    plan.zero_table = spot.count > 0 && !negative && !positive && !huge;
    double tolerance = 0.0;
    if (intensity == 0.0) {
        plan.power = BlendPower::kZero;
    } else if (intensity == 1.0) {
        plan.power = BlendPower::kOne;
    } else if (intensity == 2.0) {
        plan.power = BlendPower::kSquare;
        tolerance = kSquareTolerance;
    } else if (fabs(intensity) <= 65536.0 && fabs(intensity) >= 0x1p-1000) {
        // (I / 2 is exact above 2^-1021.) The direct power where its polynomial serves, else the
        // series; both with 1.01 |I| u for the rounding of d in pow(d, I).
        double remainder = 0.0;
        plan.series_tolerance = kPowAllowance +
            (kSeriesConstant + 2 + (kSeriesPerIntensity + 1.01) * fabs(intensity)) * (DBL_EPSILON / 2);
        // (In the default float mode, with the x87 unit at 64-bit precision for the tables.)
        if (make_direct_tables(0.5 * intensity, &plan.direct, &remainder)) {
            plan.power = BlendPower::kDirect;
            tolerance = kPowAllowance + remainder +
                (kDirectConstant + 2 + (kDirectPerIntensity + 1.01) * fabs(intensity)) * (DBL_EPSILON / 2);
        } else {
            plan.power = BlendPower::kSeries;
            tolerance = plan.series_tolerance;
        }
        plan.zero_power = intensity > 0.0 ? 0.0 : HUGE_VAL;
    }
    plan.certified = certifiable && plan.power != BlendPower::kLibrary;
    plan.tolerance = tolerance;
    const double count = spot.count > 0 ? spot.count : 0.0;
    plan.underflow_bound = (count + 4.0) * 0x1p-1070;
    plan.absolute_bound = 4 * (count + 1) * (count + 1) * 0x1p-999 * (largest + 1);
    // Half a unit in the last place of M, above it, and a margin for the powers' tolerance (below
    // 2^-30 where anything is certified): powers below it leave P + M at M in both computations.
    if (smoothness >= 0x1p-940 && smoothness <= DBL_MAX) {
        int exponent = 0;
        frexp(smoothness, &exponent);
        plan.exact_below = ldexp(1 - 0x1p-20, exponent - 54);
    }
    leave_default_float_mode(host);
    return plan;
}

BlendCounts interpolate_planned(const InterpolationPlan& plan, const double* x, const double* y,
    const double* z, int32_t count, double* scratch, double* weights)
{
    if (plan.spot.count <= 0) {
        for (int32_t i = 0; i < count; ++i)
            weights[i] = 0.0;
        return {0, 0};
    }
    if (plan.zero_table) {
        for (int32_t i = 0; i < count; ++i)
            weights[i] = 0.0;
        return {0, 0};
    }
    const FloatMode host = enter_default_float_mode();
    BlendCounts counts = {0, 0};
    if (plan.certified) {
        counts = blend_certified(plan, x, y, z, count, scratch, weights);
    } else {
        for (int32_t i = 0; i < count; ++i)
            weights[i] = straightforward_weight(plan, x[i], y[i], z[i], scratch);
    }
    leave_default_float_mode(host);
    return counts;
}

void interpolate_weights(const SpotPoints& spot, double intensity, double smoothness, const double* x,
    const double* y, const double* z, int32_t count, double* scratch, double* weights)
{
    interpolate_planned(plan_interpolation(spot, intensity, smoothness), x, y, z, count, scratch, weights);
}

float host_weight(double weight)
{
    if (isnan(weight))
        return 0.0f;
    if (weight > FLT_MAX)
        return FLT_MAX;
    if (weight < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(weight);
}
