// The blend's hot loop written out for AVX-512: eight positions in one vector, the power series'
// tables in registers (two per table of sixteen), the exponent and mantissa taken by the
// instructions made for it and 2^k applied by vscalefpd. The same operations in the same order as
// accumulate_terms with fused multiply-adds (blend_kernel.h), so the same doubles; included by the
// passes' AVX-512 copies only.
#pragma once

#include "../plugin/compiler.h"

#if defined(LWO_AVX512)

#include <immintrin.h>

#include "blend_kernel.h"

namespace blend_avx512 {

using namespace blend_kernel;

// Intrinsics that GCC 12 builds from an undefined vector, which -Wmaybe-uninitialized then reports
// wherever they are inlined: taken in their zero-masking form with every lane kept, which is the
// same instruction.
constexpr __mmask8 kAll = 0xFF;

LWO_TARGET_AVX512 LWO_INLINE __m512d min_of(__m512d a, __m512d b)
{
    return _mm512_maskz_min_pd(kAll, a, b);
}

LWO_TARGET_AVX512 LWO_INLINE __m512d max_of(__m512d a, __m512d b)
{
    return _mm512_maskz_max_pd(kAll, a, b);
}

// horner<true, kLast> of eight values.
template <int kLast> LWO_TARGET_AVX512 LWO_INLINE __m512d horner(const double* a, __m512d x)
{
    if constexpr (kLast == 0)
        return _mm512_set1_pd(a[0]);
    else
        return _mm512_fmadd_pd(horner<kLast - 1>(a, x), x, _mm512_set1_pd(a[kLast]));
}

// The series' three tables, each as two vectors of eight, and its Intensity's half.
struct SeriesConstants {
    __m512d inverse_low, inverse_high;
    __m512d log_low, log_high;
    __m512d exp2_low, exp2_high;
    __m512d half_intensity;
};

LWO_TARGET_AVX512 LWO_INLINE SeriesConstants series_constants(double half_intensity)
{
    return {_mm512_loadu_pd(kLogInverse), _mm512_loadu_pd(kLogInverse + 8), _mm512_loadu_pd(kLogOfInverse),
        _mm512_loadu_pd(kLogOfInverse + 8), _mm512_loadu_pd(kExp2Sixteenths),
        _mm512_loadu_pd(kExp2Sixteenths + 8), _mm512_set1_pd(half_intensity)};
}

// series_power<true> of eight squared distances. vgetexppd and vgetmantpd give E and m of subnormal
// q as well, where series_power scales q first, to the same E and m; vpermt2pd reads the tables by
// the low four bits of each index (m's top four fraction bits, and the sixteenths of y); vscalefpd
// multiplies by 2^floor(y rounded to sixteenths) = 2^k, exactly where the result is normal and
// rounding once beyond, as series_power's two products do.
LWO_TARGET_AVX512 LWO_INLINE __m512d series_power(__m512d q, const SeriesConstants& c)
{
    const __m512d e = _mm512_maskz_getexp_pd(kAll, q);
    const __m512d m = _mm512_maskz_getmant_pd(kAll, q, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero);
    const __m512i i = _mm512_maskz_srli_epi64(kAll, _mm512_castpd_si512(m), 48);
    const __m512d rho =
        _mm512_fmadd_pd(m, _mm512_permutex2var_pd(c.inverse_low, i, c.inverse_high), _mm512_set1_pd(-1.0));
    const __m512d poly = horner<6>(kLogPolynomial, rho);
    const __m512d log_m = _mm512_fmadd_pd(rho, poly, _mm512_permutex2var_pd(c.log_low, i, c.log_high));
    const __m512d y = _mm512_fmadd_pd(c.half_intensity, e, _mm512_mul_pd(c.half_intensity, log_m));
    const __m512d shifted = _mm512_add_pd(y, _mm512_set1_pd(kSixteenthsShift));
    const __m512d rounded = _mm512_sub_pd(shifted, _mm512_set1_pd(kSixteenthsShift));
    const __m512d f = _mm512_sub_pd(y, rounded);
    const __m512d exp2 = horner<5>(kExp2Polynomial, f);
    const __m512d table = _mm512_permutex2var_pd(c.exp2_low, _mm512_castpd_si512(shifted), c.exp2_high);
    return _mm512_maskz_scalef_pd(kAll, _mm512_mul_pd(table, exp2), rounded);
}

// The direct power's tables (DirectTables) and the series' table of c_i, each as two vectors.
struct DirectConstants {
    __m512d inverse_low, inverse_high;
    __m512d power_low, power_high;
    __m512d exponent_low, exponent_high;
    __m512d exponent_high_low, exponent_high_high;
    const double* polynomial;
};

LWO_TARGET_AVX512 LWO_INLINE DirectConstants direct_constants(const DirectTables& t)
{
    return {_mm512_loadu_pd(kLogInverse), _mm512_loadu_pd(kLogInverse + 8), _mm512_loadu_pd(t.inverse_power),
        _mm512_loadu_pd(t.inverse_power + 8), _mm512_loadu_pd(t.low_exponent),
        _mm512_loadu_pd(t.low_exponent + 8), _mm512_loadu_pd(t.high_exponent),
        _mm512_loadu_pd(t.high_exponent + 8), t.polynomial};
}

// direct_power<true> of eight squared distances, from their bits as direct_power reads them.
LWO_TARGET_AVX512 LWO_INLINE __m512d direct_power(__m512d q, const DirectConstants& c)
{
    const __m512i bits = _mm512_castpd_si512(q);
    const __m512i i = _mm512_maskz_srli_epi64(kAll, bits, 48);
    // (bits & fraction) | one
    const __m512d m = _mm512_castsi512_pd(_mm512_ternarylogic_epi64(
        bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFFll), _mm512_set1_epi64(0x3FF0000000000000ll), 0xEA));
    const __m512d rho =
        _mm512_fmadd_pd(m, _mm512_permutex2var_pd(c.inverse_low, i, c.inverse_high), _mm512_set1_pd(-1.0));
    const __m512d poly = horner<7>(c.polynomial, rho);
    const __m512d exponent = _mm512_mul_pd(
        _mm512_permutex2var_pd(c.exponent_low, _mm512_maskz_srli_epi64(kAll, bits, 52), c.exponent_high),
        _mm512_permutex2var_pd(
            c.exponent_high_low, _mm512_maskz_srli_epi64(kAll, bits, 56), c.exponent_high_high));
    return _mm512_mul_pd(exponent, _mm512_mul_pd(_mm512_permutex2var_pd(c.power_low, i, c.power_high), poly));
}

// vfixupimmpd's table for a power: by the class of the squared distance, the power at a zero
// distance (+0 for I > 0, +infinity for I < 0), NaN for a NaN or infinite one (the quiet NaN of the
// distance, which is pick's for an infinite one), and the power itself otherwise.
LWO_TARGET_AVX512 LWO_INLINE __m512i fixup_table(double zero_power)
{
    // A four-bit response per class: QNaN, SNaN, zero, +1, -inf, +inf, negative, positive.
    const long long zero = zero_power == 0.0 ? 8 : 5;  // +0 or +inf
    return _mm512_set1_epi64(2 | 2 << 4 | zero << 8 | 0 << 12 | 2 << 16 | 2 << 20 | 0 << 24 | 0 << 28);
}

// What a power needs in registers.
template <BlendPower kPower> struct PowerConstants {
    SeriesConstants series;
};
template <> struct PowerConstants<BlendPower::kDirect> {
    DirectConstants direct;
};

template <BlendPower kPower>
LWO_TARGET_AVX512 LWO_INLINE PowerConstants<kPower> power_constants(const InterpolationPlan& plan)
{
    if constexpr (kPower == BlendPower::kDirect)
        return {direct_constants(plan.direct)};
    else
        return {series_constants(0.5 * plan.intensity)};
}

// pair_power<kPower, true> of eight squared distances.
template <BlendPower kPower>
LWO_TARGET_AVX512 LWO_INLINE __m512d pair_power(
    __m512d squared, const PowerConstants<kPower>& c, __m512i fixup)
{
    if constexpr (kPower == BlendPower::kZero) {
        return _mm512_set1_pd(1.0);
    } else if constexpr (kPower == BlendPower::kOne) {
        return _mm512_maskz_sqrt_pd(kAll, squared);
    } else if constexpr (kPower == BlendPower::kSquare) {
        return squared;
    } else if constexpr (kPower == BlendPower::kDirect) {
        // pick(squared == 0, zero_power, pick(squared <= DBL_MAX, direct, NaN)) in one instruction.
        return _mm512_fixupimm_pd(direct_power(squared, c.direct), squared, fixup, 0);
    } else {
        // pick(squared == 0, zero_power, ...): vscalefpd and the polynomials already give NaN for an
        // infinite or NaN squared distance.
        return _mm512_fixupimm_pd(series_power(squared, c.series), squared, fixup, 0);
    }
}

// accumulate_terms<kPower, kMixed, true, 8, kKeep> for kGroups groups of eight positions side by
// side (sums[g] for group g, and kept + g * kept_stride for its kept terms), bit for bit: a pair's
// power and term are one long chain of dependent operations, and groups side by side give the
// processor independent ones to overlap. Not forced inline: the passes' templates that call it are
// not built for AVX-512 themselves until inlined into their AVX-512 copies.
template <BlendPower kPower, bool kMixed, int32_t kGroups, bool kKeep = false>
LWO_TARGET_AVX512 inline void accumulate_terms(const InterpolationPlan& plan, int32_t first, int32_t last,
    const double* px, const double* py, const double* pz, LaneSums<8>* sums, double* kept = nullptr,
    size_t kept_stride = 0)
{
    const double* sx = plan.spot.x;
    const double* sy = plan.spot.y;
    const double* sz = plan.spot.z;
    const double* sw = plan.spot.weights;
    const PowerConstants<kPower> constants = power_constants<kPower>(plan);
    const __m512d smoothness = _mm512_set1_pd(plan.smoothness);
    const __m512i fixup = fixup_table(plan.zero_power);
    const __m512d sign = _mm512_set1_pd(-0.0);
    __m512d x[kGroups], y[kGroups], z[kGroups], sum[kGroups], weighted[kGroups], magnitude[kGroups];
    __m512d sum_partials[kGroups], weighted_partials[kGroups], low[kGroups], high[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        x[g] = _mm512_loadu_pd(px + 8 * g);
        y[g] = _mm512_loadu_pd(py + 8 * g);
        z[g] = _mm512_loadu_pd(pz + 8 * g);
        sum[g] = _mm512_loadu_pd(sums[g].field[kSum]);
        weighted[g] = _mm512_loadu_pd(sums[g].field[kWeighted]);
        magnitude[g] = _mm512_loadu_pd(sums[g].field[kMagnitude]);
        sum_partials[g] = _mm512_loadu_pd(sums[g].field[kSumPartials]);
        weighted_partials[g] = _mm512_loadu_pd(sums[g].field[kWeightedPartials]);
        low[g] = _mm512_loadu_pd(sums[g].field[kPowerLow]);
        high[g] = _mm512_loadu_pd(sums[g].field[kPowerHigh]);
    }
    for (int32_t start = first; start < last;) {
        const int32_t end = span_end(start, last);
        for (int32_t j = start; j < end; ++j) {
            const __m512d qx = _mm512_set1_pd(sx[j]);
            const __m512d qy = _mm512_set1_pd(sy[j]);
            const __m512d qz = _mm512_set1_pd(sz[j]);
            const __m512d w = _mm512_set1_pd(kKeep ? 0.0 : sw[j]);
            for (int32_t g = 0; g < kGroups; ++g) {
                const __m512d dx = _mm512_sub_pd(qx, x[g]);
                const __m512d dy = _mm512_sub_pd(qy, y[g]);
                const __m512d dz = _mm512_sub_pd(qz, z[g]);
                const __m512d squared = _mm512_add_pd(
                    _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)), _mm512_mul_pd(dz, dz));
                const __m512d power = pair_power<kPower>(squared, constants, fixup);
                // (power < low ? power : low, as vminpd and vmaxpd take it)
                if constexpr (kPower == BlendPower::kDirect) {
                    const __mmask8 nonzero = _mm512_cmp_pd_mask(squared, _mm512_setzero_pd(), _CMP_NEQ_UQ);
                    low[g] = _mm512_mask_min_pd(low[g], nonzero, squared, low[g]);
                    high[g] = max_of(squared, high[g]);
                } else if constexpr (kTracksPower<kPower>) {
                    low[g] = min_of(power, low[g]);
                    high[g] = max_of(power, high[g]);
                }
                const __m512d term = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_add_pd(power, smoothness));
                sum[g] = _mm512_add_pd(sum[g], term);
                if constexpr (kKeep) {
                    _mm512_storeu_pd(kept + g * kept_stride + static_cast<size_t>(j - first) * 8, term);
                } else {
                    weighted[g] = _mm512_fmadd_pd(term, w, weighted[g]);
                    if constexpr (kMixed) {
                        magnitude[g] = _mm512_fmadd_pd(term, _mm512_andnot_pd(sign, w), magnitude[g]);
                        weighted_partials[g] =
                            _mm512_add_pd(weighted_partials[g], _mm512_andnot_pd(sign, weighted[g]));
                    }
                }
            }
        }
        const __m512d n = _mm512_set1_pd(end - start);
        for (int32_t g = 0; g < kGroups; ++g) {
            sum_partials[g] = _mm512_add_pd(sum_partials[g], _mm512_mul_pd(n, sum[g]));
            if constexpr (!kMixed && !kKeep)
                weighted_partials[g] = _mm512_add_pd(
                    weighted_partials[g], _mm512_mul_pd(n, _mm512_andnot_pd(sign, weighted[g])));
        }
        start = end;
    }
    for (int32_t g = 0; g < kGroups; ++g) {
        _mm512_storeu_pd(sums[g].field[kSum], sum[g]);
        _mm512_storeu_pd(sums[g].field[kWeighted], weighted[g]);
        _mm512_storeu_pd(sums[g].field[kMagnitude], magnitude[g]);
        _mm512_storeu_pd(sums[g].field[kSumPartials], sum_partials[g]);
        _mm512_storeu_pd(sums[g].field[kWeightedPartials], weighted_partials[g]);
        _mm512_storeu_pd(sums[g].field[kPowerLow], low[g]);
        _mm512_storeu_pd(sums[g].field[kPowerHigh], high[g]);
    }
}

// table_sums<kWidth, kMixed, true>, bit for bit, the tables' sums in registers.
template <int32_t kWidth, bool kMixed>
LWO_TARGET_AVX512 inline void table_sums(const double* kept, int32_t first, int32_t last,
    const double* weights, double* weighted, double* magnitude, double* partials, int32_t stride)
{
    const __m512d sign = _mm512_set1_pd(-0.0);
    __m512d sums[kWidth], sizes[kWidth], running[kWidth];
    for (int32_t k = 0; k < kWidth; ++k) {
        sums[k] = _mm512_loadu_pd(weighted + k * stride);
        sizes[k] = _mm512_loadu_pd(magnitude + k * stride);
        running[k] = _mm512_loadu_pd(partials + k * stride);
    }
    for (int32_t start = first; start < last;) {
        const int32_t end = span_end(start, last);
        for (int32_t j = start; j < end; ++j) {
            const __m512d t = _mm512_loadu_pd(kept + static_cast<size_t>(j - first) * 8);
            const double* w = weights + static_cast<size_t>(j - first) * kWidth;
            for (int32_t k = 0; k < kWidth; ++k) {
                const __m512d wk = _mm512_set1_pd(w[k]);
                sums[k] = _mm512_fmadd_pd(t, wk, sums[k]);
                if constexpr (kMixed) {
                    sizes[k] = _mm512_fmadd_pd(t, _mm512_andnot_pd(sign, wk), sizes[k]);
                    running[k] = _mm512_add_pd(running[k], _mm512_andnot_pd(sign, sums[k]));
                }
            }
        }
        if constexpr (!kMixed) {
            const __m512d n = _mm512_set1_pd(end - start);
            for (int32_t k = 0; k < kWidth; ++k)
                running[k] = _mm512_add_pd(running[k], _mm512_mul_pd(n, _mm512_andnot_pd(sign, sums[k])));
        }
        start = end;
    }
    for (int32_t k = 0; k < kWidth; ++k) {
        _mm512_storeu_pd(weighted + k * stride, sums[k]);
        _mm512_storeu_pd(magnitude + k * stride, sizes[k]);
        _mm512_storeu_pd(partials + k * stride, running[k]);
    }
}

// spot_powers_by_lanes<kPower, true> for kDirect and kSeries, the powers of eight spot points at a
// time, bit for bit.
template <BlendPower kPower>
LWO_TARGET_AVX512 inline void spot_powers(const InterpolationPlan& plan, int32_t first, int32_t last,
    double px, double py, double pz, double* low, double* high)
{
    const PowerConstants<kPower> constants = power_constants<kPower>(plan);
    const PowerConstants<BlendPower::kSeries> series = power_constants<BlendPower::kSeries>(plan);
    const __m512i fixup = fixup_table(plan.zero_power);
    const __m512d x = _mm512_set1_pd(px), y = _mm512_set1_pd(py), z = _mm512_set1_pd(pz);
    const int32_t count = last - first;
    for (int32_t j = 0; j < count; j += 8) {
        const __mmask8 lanes = count - j >= 8 ? kAll : static_cast<__mmask8>((1u << (count - j)) - 1);
        const __m512d dx = _mm512_sub_pd(_mm512_maskz_loadu_pd(lanes, plan.spot.x + first + j), x);
        const __m512d dy = _mm512_sub_pd(_mm512_maskz_loadu_pd(lanes, plan.spot.y + first + j), y);
        const __m512d dz = _mm512_sub_pd(_mm512_maskz_loadu_pd(lanes, plan.spot.z + first + j), z);
        const __m512d squared =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)), _mm512_mul_pd(dz, dz));
        __m512d power = pair_power<kPower>(squared, constants, fixup);
        if constexpr (kPower == BlendPower::kDirect) {
            // The series where a squared distance leaves the direct power's range (rarely).
            const __mmask8 inside = _mm512_cmp_pd_mask(squared, _mm512_set1_pd(kDirectLow), _CMP_GE_OQ) &
                _mm512_cmp_pd_mask(squared, _mm512_set1_pd(kDirectHigh), _CMP_LT_OQ);
            if ((inside & lanes) != lanes)
                power = _mm512_mask_mov_pd(
                    pair_power<BlendPower::kSeries>(squared, series, fixup), inside, power);
        }
        _mm512_mask_storeu_pd(low + j, lanes, squared);
        _mm512_mask_storeu_pd(high + j, lanes, power);
    }
}

}  // namespace blend_avx512

#endif
