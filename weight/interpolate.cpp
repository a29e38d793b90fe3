// Inverse-distance blending of the spot points' table weights: the arithmetic alone, no host.
#include <float.h>
#include <math.h>
#include <string.h>

#include "../plugin/compiler.h"
#include "float_mode.h"
#include "weight.h"

namespace {

// The arithmetic is inlined all the way into each version of the blend (see blend_request).

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 to 32 bits: n * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi
constexpr double kInvLn2 = 1.44269504088896338700;

double from_bits(uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t to_bits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint32_t float_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// See series_pow in weight.h. Written out so that it inlines into the lanes and vectorises.
LWO_INLINE double series_power(double d, double intensity, double* exponent)
{
    // ln d = e ln 2 + ln m, with m in [sqrt(1/2), sqrt(2)) taken from d's bits: adding the
    // distance from sqrt(1/2) to 1 carries into the exponent field exactly when the mantissa is
    // at or above sqrt(2), and the field, laid under 2^52, becomes a double.
    const uint64_t bits = to_bits(d);
    const uint64_t biased = (bits + (0x3FF0000000000000ull - 0x3FE6A09E667F3BCDull)) >> 52;
    const double e = from_bits(0x4330000000000000ull | biased) - (0x1p52 + 1023.0);
    const double m = from_bits(bits - (biased << 52) + 0x3FF0000000000000ull);
    // ln m = 2 atanh(s) = 2 s (1 + z/3 + z^2/5 + ...), s = (m - 1) / (m + 1), z = s^2 <= 0.0295:
    // the terms up to s^19 leave less than 1e-16 of ln m out. Estrin's scheme keeps the chain of
    // dependent operations short.
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double a01 = (1.0 + z * (1.0 / 3)) + z2 * (1.0 / 5 + z * (1.0 / 7));
    const double a23 = (1.0 / 9 + z * (1.0 / 11)) + z2 * (1.0 / 13 + z * (1.0 / 15));
    const double a4 = 1.0 / 17 + z * (1.0 / 19);
    const double ln_m = (2.0 * s) * ((a01 + z4 * a23) + z8 * a4);
    const double y = intensity * (e * kLn2Hi + (e * kLn2Lo + ln_m));
    *exponent = y;
    // e^y = 2^n e^r: n = y / ln 2 rounded to an integer by adding 1.5 * 2^52, |r| <= 0.347, and
    // the Taylor terms of e^r up to r^12 leave less than 1e-15 out.
    const double shifted = y * kInvLn2 + 0x1.8p52;
    const double n = shifted - 0x1.8p52;
    const double r = (y - n * kLn2Hi) - n * kLn2Lo;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double q01 = (1.0 + r) + r2 * (1.0 / 2 + r * (1.0 / 6));
    const double q23 = (1.0 / 24 + r * (1.0 / 120)) + r2 * (1.0 / 720 + r * (1.0 / 5040));
    const double q45 = (1.0 / 40320 + r * (1.0 / 362880)) + r2 * (1.0 / 3628800 + r * (1.0 / 39916800));
    const double q6 = 1.0 / 479001600;
    const double taylor = (q01 + r4 * q23) + r8 * (q45 + r4 * q6);
    // 2^n from its bits: the low bits of shifted hold n.
    const double scale = from_bits((to_bits(shifted) + 1023) << 52);
    return taylor * scale;
}

// The weight of one position from its terms, where the straightforward blend has broken down.
double mended_weight(const double* terms, int32_t stride, const double* weights, int32_t count)
{
    double infinite_sum = 0.0;
    int32_t infinite_count = 0;
    double largest = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        const double term = terms[static_cast<size_t>(j) * stride];
        if (isinf(term)) {
            infinite_sum += weights[j];
            ++infinite_count;
        } else if (fabs(term) > largest) {
            largest = fabs(term);
        }
    }
    if (infinite_count > 0)
        return infinite_sum / infinite_count;
    if (!(largest > 0.0))
        return 0.0;
    double sum = 0.0;
    for (int32_t j = 0; j < count; ++j)
        sum += terms[static_cast<size_t>(j) * stride] / largest;
    if (!isfinite(sum) || sum == 0.0)
        return 0.0;
    const double r = 1.0 / sum;
    double weight = 0.0;
    for (int32_t j = 0; j < count; ++j)
        weight += ((terms[static_cast<size_t>(j) * stride] / largest) * weights[j]) * r;
    return weight;
}

// True when host_weight of the blend computed straightforwardly with pow is certainly
// host_weight(weight), weight being the one-pass blend with powers within blend.tolerance of
// pow's: the sum s' of its terms t'_j and the sum of t'_j w_j, times 1 / s'. The terms must be
// positive, normal and finite, or the same in both computations: smoothness between 0 and 1e300
// and powers 0 (pow's too) or between 2^-1010 and 2^1010, which blend_lanes checks.
//
// Each term then differs from pow's by a relative theta = tolerance + 5u at most (u = 2^-53: the
// sum with M and the divide, in both computations), so the exact blends differ by 2 theta A at
// most, A = sum(t_j |w_j|) / sum(t_j) <= the largest weight. Rounding adds up to (2S + 2) u A to
// each side: S u for the sum of the terms and its reciprocal; (S + 1) u for the products and
// their sum, whether each product is multiplied by 1 / s (the straightforward order) or their sum
// is, once (the one pass). Products that fall below the normal range lose up to 2^-1075 each, not
// a relative share, and are then multiplied by 1 / sum, which reaches 2^1010 for the smallest
// terms: the underflow costs up to S 2^-1075 (1 / sum + 1) on each side. The bound below doubles
// all that, takes the underflow share 16 times over, and the two floats at its ends agree only
// when no float boundary lies within it.
bool float_is_certain(const InterpolationPlan& blend, double sum, double weight)
{
    if (!(sum <= 1e300) || !isfinite(weight))
        return false;
    const double u = DBL_EPSILON / 2;
    const double theta = blend.tolerance + 5 * u;
    const double count = blend.spot.count;
    const double bound =
        2 * ((2 * theta + (4 * count + 16) * u) * blend.largest_weight + 4 * u * fabs(weight)) +
        ((count + 4) * 0x1p-1070) * (1.0 + 1.0 / sum);
    return float_bits(host_weight(weight - bound)) == float_bits(host_weight(weight + bound));
}

// Blends kLanes positions at once. Each lane keeps its own sums and adds its terms in spot
// order, so a lane's result is that of the position evaluated alone; the lanes only let the
// compiler run the arithmetic of several positions in one vector. terms: count * kLanes doubles,
// spot point j's terms at j * kLanes. Returns the lanes (bit b for lane b) whose result a
// certified power could not settle; their weights are left unwritten.
template <BlendPower kPower, bool kCertified, int32_t kLanes>
LWO_INLINE uint32_t blend_lanes(const InterpolationPlan& blend, const double* px, const double* py,
    const double* pz, double* terms, double* weights)
{
    // Locals, so that the stores to terms cannot be taken to change them.
    const int32_t count = blend.spot.count;
    const double* sx = blend.spot.x;
    const double* sy = blend.spot.y;
    const double* sz = blend.spot.z;
    const double* sw = blend.spot.weights;
    const double intensity = blend.intensity;
    const double smoothness = blend.smoothness;
    const double half_intensity = 0.5 * intensity;
    double sum[kLanes] = {};
    double weighted[kLanes] = {};  // the certified powers' one pass: sum of t_j w_j
    double unsettled[kLanes] = {};  // nonzero once a power fell outside the certified range
    for (int32_t j = 0; j < count; ++j) {
        const double qx = sx[j];
        const double qy = sy[j];
        const double qz = sz[j];
        double powered[kLanes];
        for (int32_t b = 0; b < kLanes; ++b) {
            if constexpr (kPower == BlendPower::kZero) {
                powered[b] = 1.0;
            } else {
                const double dx = qx - px[b];
                const double dy = qy - py[b];
                const double dz = qz - pz[b];
                const double squared = (dx * dx + dy * dy) + dz * dz;
                if constexpr (kPower == BlendPower::kSeries) {
                    // d^I as squared^(I / 2), without the square root: the rounding of d itself
                    // moves pow(d, I) by |I| u at most, well inside the tolerance.
                    double y;
                    powered[b] = series_power(squared, half_intensity, &y);
                    const bool in_range = (squared >= DBL_MIN) & (squared <= DBL_MAX) & (fabs(y) <= 700.0);
                    unsettled[b] += in_range ? 0.0 : 1.0;
                } else if constexpr (kPower == BlendPower::kSquare) {
                    // pow(d, 2) is squared itself, up to the roundings of the square root and
                    // of pow: no square root needed.
                    powered[b] = squared;
                } else {
                    powered[b] = sqrt(squared);
                }
                if constexpr (kCertified && (kPower == BlendPower::kSquare || kPower == BlendPower::kOne)) {
                    const bool in_range = (squared == 0.0) | ((squared >= 0x1p-1000) & (squared <= 0x1p1000));
                    unsettled[b] += in_range ? 0.0 : 1.0;
                }
            }
        }
        if constexpr (kPower == BlendPower::kLibrary)
            for (int32_t b = 0; b < kLanes; ++b)
                powered[b] = pow(powered[b], intensity);
        if constexpr (kCertified) {
            // One pass: the weighted terms are summed beside the terms, and the blend is their
            // sum times 1 / sum. That rounds differently from the pass over (t_j w_j) (1 / s),
            // within the bound that float_is_certain allows for the roundings of the blend.
            const double w = sw[j];
            for (int32_t b = 0; b < kLanes; ++b) {
                const double term = 1.0 / (powered[b] + smoothness);
                sum[b] += term;
                weighted[b] += term * w;
            }
        } else {
            double* column = terms + static_cast<size_t>(j) * kLanes;
            for (int32_t b = 0; b < kLanes; ++b) {
                const double term = 1.0 / (powered[b] + smoothness);
                column[b] = term;
                sum[b] += term;
            }
        }
    }
    double r[kLanes];
    for (int32_t b = 0; b < kLanes; ++b)
        r[b] = 1.0 / sum[b];
    double weight[kLanes] = {};
    if constexpr (kCertified) {
        for (int32_t b = 0; b < kLanes; ++b)
            weight[b] = weighted[b] * r[b];
    } else {
        for (int32_t j = 0; j < count; ++j) {
            const double w = sw[j];
            const double* column = terms + static_cast<size_t>(j) * kLanes;
            for (int32_t b = 0; b < kLanes; ++b)
                weight[b] += (column[b] * w) * r[b];
        }
    }
    uint32_t unsettled_lanes = 0;
    for (int32_t b = 0; b < kLanes; ++b) {
        if constexpr (kCertified) {
            if (unsettled[b] == 0.0 && float_is_certain(blend, sum[b], weight[b]))
                weights[b] = weight[b];
            else
                unsettled_lanes |= 1u << b;
        } else {
            const bool sound = isfinite(sum[b]) && sum[b] != 0.0 && isfinite(weight[b]);
            weights[b] = sound ? weight[b] : mended_weight(terms + b, kLanes, sw, count);
        }
    }
    return unsettled_lanes;
}

template <BlendPower kPower, bool kCertified>
LWO_INLINE void blend_all(const InterpolationPlan& blend, const double* x, const double* y, const double* z,
    int32_t count, double* scratch, double* weights)
{
    for (int32_t i = 0; i < count;) {
        // Whole blocks of positions, then the last few one at a time rather than padded.
        const int32_t lanes = count - i >= kTargetLanes ? kTargetLanes : 1;
        const uint32_t unsettled = lanes == kTargetLanes
            ? blend_lanes<kPower, kCertified, kTargetLanes>(blend, x + i, y + i, z + i, scratch, weights + i)
            : blend_lanes<kPower, kCertified, 1>(blend, x + i, y + i, z + i, scratch, weights + i);
        if constexpr (kCertified)
            for (int32_t b = 0; b < lanes; ++b)
                if (unsettled & (1u << b))
                    blend_lanes<BlendPower::kLibrary, false, 1>(
                        blend, x + i + b, y + i + b, z + i + b, scratch, weights + i + b);
        i += lanes;
    }
}

// The blend of a whole request.
LWO_INLINE void blend_request_body(const InterpolationPlan& blend, const double* x, const double* y,
    const double* z, int32_t count, double* scratch, double* weights)
{
    const bool certified = blend.certified;
    switch (blend.power) {
    case BlendPower::kZero:
        if (certified)
            blend_all<BlendPower::kZero, true>(blend, x, y, z, count, scratch, weights);
        else
            blend_all<BlendPower::kZero, false>(blend, x, y, z, count, scratch, weights);
        break;
    case BlendPower::kOne:
        if (certified)
            blend_all<BlendPower::kOne, true>(blend, x, y, z, count, scratch, weights);
        else
            blend_all<BlendPower::kOne, false>(blend, x, y, z, count, scratch, weights);
        break;
    case BlendPower::kSquare:
        blend_all<BlendPower::kSquare, true>(blend, x, y, z, count, scratch, weights);
        break;
    case BlendPower::kSeries:
        blend_all<BlendPower::kSeries, true>(blend, x, y, z, count, scratch, weights);
        break;
    case BlendPower::kLibrary:
        blend_all<BlendPower::kLibrary, false>(blend, x, y, z, count, scratch, weights);
        break;
    }
}

void blend_request_baseline(const InterpolationPlan& blend, const double* x, const double* y, const double* z,
    int32_t count, double* scratch, double* weights)
{
    blend_request_body(blend, x, y, z, count, scratch, weights);
}

// The same blend built for AVX2, taken on processors that have it: the same IEEE operations
// (sqrt, +, -, *, / and bit moves, never contracted into fused multiply-adds) on wider vectors,
// so the same results.
#if defined(LWO_AVX2)
__attribute__((target("avx2"))) void blend_request_avx2(const InterpolationPlan& blend, const double* x,
    const double* y, const double* z, int32_t count, double* scratch, double* weights)
{
    blend_request_body(blend, x, y, z, count, scratch, weights);
}
#endif

#if defined(LWO_AVX512)
// And for AVX-512: the eight positions of a block fill one vector.
LWO_TARGET_AVX512 void blend_request_avx512(const InterpolationPlan& blend, const double* x, const double* y,
    const double* z, int32_t count, double* scratch, double* weights)
{
    blend_request_body(blend, x, y, z, count, scratch, weights);
}
#endif

void blend_request(const InterpolationPlan& blend, const double* x, const double* y, const double* z,
    int32_t count, double* scratch, double* weights)
{
#if defined(LWO_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl")) {
        blend_request_avx512(blend, x, y, z, count, scratch, weights);
        return;
    }
#endif
#if defined(LWO_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        blend_request_avx2(blend, x, y, z, count, scratch, weights);
        return;
    }
#endif
    blend_request_baseline(blend, x, y, z, count, scratch, weights);
}

}  // namespace

double series_pow(double d, double intensity, double* exponent)
{
    return series_power(d, intensity, exponent);
}

size_t interpolation_scratch_size(int32_t spot_count)
{
    return static_cast<size_t>(kTargetLanes) * static_cast<size_t>(spot_count > 0 ? spot_count : 1);
}

InterpolationPlan plan_interpolation(const SpotPoints& spot, double intensity, double smoothness)
{
    const FloatMode host = enter_default_float_mode();
    InterpolationPlan plan{spot, intensity, smoothness, 0.0, 0.0, BlendPower::kLibrary, false};
    // Certified blends need terms that are positive, normal and finite, and weights whose blend
    // cannot overflow.
    bool certifiable = smoothness >= 0.0 && smoothness <= 1e300;
    for (int32_t j = 0; j < spot.count && certifiable; ++j) {
        const double magnitude = fabs(spot.weights[j]);
        certifiable = magnitude <= 1e300;
        if (magnitude > plan.largest_weight)
            plan.largest_weight = magnitude;
    }
    if (intensity == 0.0) {
        plan.power = BlendPower::kZero;
    } else if (intensity == 1.0) {
        plan.power = BlendPower::kOne;
    } else if (intensity == 2.0 && certifiable) {
        plan.power = BlendPower::kSquare;
        plan.tolerance = kSquareTolerance;
    } else if (fabs(intensity) <= 1024.0 && certifiable) {
        plan.power = BlendPower::kSeries;
        plan.tolerance = kSeriesTolerance;
    }
    plan.certified = certifiable && plan.power != BlendPower::kLibrary;
    leave_default_float_mode(host);
    return plan;
}

size_t planned_scratch_size(const InterpolationPlan& plan)
{
    // A certified blend keeps no terms but for the positions it blends again with pow, one at a
    // time.
    const size_t count = static_cast<size_t>(plan.spot.count > 0 ? plan.spot.count : 1);
    return plan.certified ? count : static_cast<size_t>(kTargetLanes) * count;
}

void interpolate_planned(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, double* scratch, double* weights)
{
    if (plan.spot.count <= 0) {
        for (int32_t i = 0; i < count; ++i)
            weights[i] = 0.0;
        return;
    }
    const FloatMode host = enter_default_float_mode();
    blend_request(plan, x, y, z, count, scratch, weights);
    leave_default_float_mode(host);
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
