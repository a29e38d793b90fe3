// The interpolation arithmetic on its own: the power series against the C library's pow, the
// floats handed to the host, and blends whose floats the shortcuts cannot settle.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/weight_scene.h"
#include "support/weight_shapes.h"
#include "weight/blend.h"
#include "weight/blend_avx512.h"
#include "weight/blend_kernel.h"

using refhost::Vec3;

namespace {

uint32_t bits_of(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Points as the blend takes them: one array per coordinate.
struct Columns {
    std::vector<double> x, y, z;
    int32_t count() const { return static_cast<int32_t>(x.size()); }
};

Columns columns(const std::vector<Vec3>& points)
{
    Columns c;
    for (const Vec3& p : points) {
        c.x.push_back(p.x);
        c.y.push_back(p.y);
        c.z.push_back(p.z);
    }
    return c;
}

// f(std::integral_constant<BlendPower, power>()), for a certified power.
template <typename F> void with_power(BlendPower power, F f)
{
    switch (power) {
    case BlendPower::kZero:
        return f(std::integral_constant<BlendPower, BlendPower::kZero>());
    case BlendPower::kOne:
        return f(std::integral_constant<BlendPower, BlendPower::kOne>());
    case BlendPower::kSquare:
        return f(std::integral_constant<BlendPower, BlendPower::kSquare>());
    default:
        return f(std::integral_constant<BlendPower, BlendPower::kSeries>());
    }
}

// The blend of the core over points held in memory, for every target.
std::vector<double> core_weights(const std::vector<Vec3>& spot, const std::vector<double>& table,
    double intensity, double smoothness, const std::vector<Vec3>& targets)
{
    const Columns s = columns(spot), t = columns(targets);
    std::vector<double> scratch(interpolation_scratch_size(s.count()));
    std::vector<double> weights(targets.size());
    interpolate_weights(SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), s.count()}, intensity,
        smoothness, t.x.data(), t.y.data(), t.z.data(), t.count(), scratch.data(), weights.data());
    return weights;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LWO_X87 1
// The x87 unit's control and status words, as a host leaves them: Windows starts x64 programs with
// 53-bit significands (0x27F), and a host may set any precision, rounding or traps.
uint16_t x87_control()
{
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    return control;
}

void set_x87_control(uint16_t control)
{
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control));
}

uint16_t x87_status()
{
    uint16_t status;
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    return status;
}
#endif

}  // namespace

// series_pow keeps to its documented bound (against powl, where long double is wider) where each
// share of it peaks: squared distances whose mantissa lies at the ends of the sixteenths its table
// splits [1, 2) into (rho at its widest), powers whose log2 lies next to an odd multiple of 1/32
// (the exponential's argument at its widest), |I| up to 65536 and |(I / 2) log2 q| up to 1020,
// subnormal squared distances, with and without fused multiply-adds; and the C library's pow, which
// the certification allows kPowAllowance, stays far inside it.
TEST(SeriesPow, StaysInsideItsBoundAndPowInsideItsAllowance)
{
    const bool wide = LDBL_MANT_DIG > DBL_MANT_DIG;
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double u = DBL_EPSILON / 2;
    double worst_pow = 0.0;
    double worst_share = 0.0;  // of the bound, where long double is wider
    size_t checked = 0;
    // q^(I / 2) for a squared distance q.
    const auto check = [&](double q, double intensity, bool fused) {
        const double half = 0.5 * intensity;
        if (!(fabs(half * log2(q)) <= 1020.0) || !(q > 0.0))
            return;
        ++checked;
        const double approximate = series_pow(q, intensity, fused);
        const double library = pow(q, half);
        const double bound = (46 + 9 * fabs(intensity) + 2 * fabs(half * log(q))) * u;
        if (wide) {
            const long double exact = powl(q, half);
            const double error = static_cast<double>(fabsl((approximate - exact) / exact));
            EXPECT_LE(error, bound) << q << " ^ " << half;
            worst_share = fmax(worst_share, error / bound);
            if (library >= DBL_MIN)
                worst_pow = fmax(worst_pow, static_cast<double>(fabsl((library - exact) / exact)));
        }
        // What the blend relies on, whatever the width of long double.
        if (library >= DBL_MIN && library <= DBL_MAX) {
            EXPECT_LE(fabs(approximate - library) / library, bound + kPowAllowance) << q << " ^ " << half;
        }
    };
    const auto any_intensity = [&](double most) {
        return (unit(random) < 0.5 ? -1.0 : 1.0) * exp(log(most) * unit(random));
    };
    for (const bool fused : {false, true}) {
        // Squared distances from 1e-300 to 1e300, subnormal ones, and Intensities of every size.
        for (int k = 0; k < 200000; ++k)
            check(pow(10.0, 600 * unit(random) - 300), any_intensity(64.0), fused);
        for (int k = 0; k < 20000; ++k)
            check(ldexp(1 + unit(random), -1023 - static_cast<int>(50 * unit(random))), any_intensity(3.0),
                fused);
        // Mantissas at either end of each sixteenth, where rho is widest, with the largest |I| the
        // exponent leaves room for.
        for (int k = 0; k < 400000; ++k) {
            const int sixteenth = k % 16;
            const double mantissa = k % 32 < 16 ? 1 + sixteenth / 16.0 + 1e-6 * unit(random)
                                                : 1 + (sixteenth + 1) / 16.0 - 1e-6 * unit(random);
            const int exponent = static_cast<int>(unit(random) * 8) - 4;
            const double room = 2040 / fabs(exponent + log2(mantissa));
            check(ldexp(mantissa, exponent), any_intensity(fmin(room, 65536.0)), fused);
        }
        // Powers whose log2 is within 1e-9 of an odd multiple of 1/32, up to 2^+-1020.
        for (int k = 0; k < 200000; ++k) {
            const double intensity = any_intensity(600.0);
            const double target =
                (2 * floor(unit(random) * 32640) - 32639) / 32.0 + 1e-9 * (unit(random) - 0.5);
            check(exp2(2 * target / intensity), intensity, fused);
        }
    }
    EXPECT_GT(checked, 1200000u);
    EXPECT_LT(worst_pow, kPowAllowance / 4);
    // The samples reach the bound's scale: they look where the error peaks.
    if (wide) {
        EXPECT_GT(worst_share, 0.5);
    }
}

#if defined(LWO_AVX512)
// The generic loops with fused multiply-adds, built for a processor that has them as the blend's
// AVX2 copy is: elsewhere they would call the C library's fma, which need not round once (MinGW's
// does not).
template <BlendPower kPower, bool kMixed, bool kKeep>
__attribute__((target("avx2,fma"))) void fused_terms(const InterpolationPlan& plan, int32_t first,
    int32_t last, const double* x, const double* y, const double* z, blend_kernel::LaneSums<8>* sums,
    double* kept)
{
    blend_kernel::accumulate_terms<kPower, kMixed, true, 8, kKeep>(plan, first, last, x, y, z, sums, kept);
}

template <bool kMixed>
__attribute__((target("avx2,fma"))) void fused_table_sums(const double* kept, int32_t first, int32_t last,
    const double* weights, double* weighted, double* magnitude, double* partials, int32_t stride)
{
    blend_kernel::table_sums<4, kMixed, true>(
        kept, first, last, weights, weighted, magnitude, partials, stride);
}
#endif

// The blend's AVX-512 copy spells out the AVX2 copy's operations (blend_avx512.h): every sum it
// carries is the very double, for every power, tables of one sign and of both, across spans, with
// spot points on the targets, at subnormal squared distances and far away; and so are the many-table
// pass's kept terms and tables' sums.
TEST(Blend, TheAvx512LoopGivesTheDoublesOfTheFusedOne)
{
#if defined(LWO_AVX512)
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") ||
        !__builtin_cpu_supports("avx512vl") || !__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "no AVX-512 here";
    using namespace blend_kernel;
    std::vector<Vec3> spot = weight_test::random_points(700, 401, 3.0);
    const std::vector<Vec3> targets = weight_test::random_points(16, 402, 3.0);
    for (size_t i = 0; i < targets.size(); i += 3) {
        spot[40 + i] = targets[i];
        spot[90 + i] = {targets[i].x + 1e-160, targets[i].y, targets[i].z};
        spot[140 + i] = {targets[i].x + 1e80, targets[i].y - 3e79, targets[i].z};
    }
    const Columns s = columns(spot), t = columns(targets);
    std::vector<double> table = weight_test::random_weights(spot.size(), 403);
    for (const bool mixed : {false, true}) {
        if (mixed)
            for (double& w : table)
                w -= 0.5;
        for (const double intensity : {0.0, 1.0, 2.0, 1.7, 0.5, -1.3, 9.5, 30.0, -5.0}) {
            SCOPED_TRACE(testing::Message() << "I " << intensity << (mixed ? ", both signs" : ""));
            const InterpolationPlan plan = plan_interpolation(
                SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), s.count()}, intensity, 0.001);
            ASSERT_EQ(plan.mixed_signs, mixed);
            LaneSums<8> fused[2], wide[2];
            for (int g = 0; g < 2; ++g) {
                start_lane_sums(&fused[g]);
                start_lane_sums(&wide[g]);
            }
            // Two calls, as tiles cut a blend, the first ending inside a span.
            const int32_t cuts[3] = {0, 300, s.count()};
            for (int call = 0; call < 2; ++call) {
                const int32_t first = cuts[call], last = cuts[call + 1];
                for (int g = 0; g < 2; ++g) {
                    const double* x = t.x.data() + 8 * g;
                    const double* y = t.y.data() + 8 * g;
                    const double* z = t.z.data() + 8 * g;
                    const auto generic = [&](auto power) {
                        constexpr BlendPower kPower = decltype(power)::value;
                        if (mixed)
                            fused_terms<kPower, true, false>(plan, first, last, x, y, z, &fused[g], nullptr);
                        else
                            fused_terms<kPower, false, false>(plan, first, last, x, y, z, &fused[g], nullptr);
                    };
                    with_power(plan.power, generic);
                }
                const auto wide_pass = [&](auto power) {
                    constexpr BlendPower kPower = decltype(power)::value;
                    if (mixed)
                        blend_avx512::accumulate_terms<kPower, true, 2>(
                            plan, first, last, t.x.data(), t.y.data(), t.z.data(), wide);
                    else
                        blend_avx512::accumulate_terms<kPower, false, 2>(
                            plan, first, last, t.x.data(), t.y.data(), t.z.data(), wide);
                };
                with_power(plan.power, wide_pass);
            }
            for (int g = 0; g < 2; ++g)
                for (int f = 0; f < kLaneFields; ++f)
                    for (int b = 0; b < 8; ++b)
                        EXPECT_EQ(blend_kernel::to_bits(fused[g].field[f][b]),
                            blend_kernel::to_bits(wide[g].field[f][b]))
                            << "field " << f << ", target " << 8 * g + b;
            // The many-table pass: the kept terms, the sums of terms, and four tables' sums over them.
            std::vector<double> kept_fused(8 * 700), kept_wide(2 * 8 * 700);
            LaneSums<8> term_sums_fused, term_sums_wide[2];
            start_lane_sums(&term_sums_fused);
            start_lane_sums(&term_sums_wide[0]);
            start_lane_sums(&term_sums_wide[1]);
            with_power(plan.power, [&](auto power) {
                constexpr BlendPower kPower = decltype(power)::value;
                fused_terms<kPower, false, true>(plan, 0, s.count(), t.x.data(), t.y.data(), t.z.data(),
                    &term_sums_fused, kept_fused.data());
                blend_avx512::accumulate_terms<kPower, false, 2, true>(plan, 0, s.count(), t.x.data(),
                    t.y.data(), t.z.data(), term_sums_wide, kept_wide.data(), 8 * 700);
            });
            for (size_t k = 0; k < kept_fused.size(); ++k)
                ASSERT_EQ(blend_kernel::to_bits(kept_fused[k]), blend_kernel::to_bits(kept_wide[k])) << k;
            for (int f : {kSum, kSumPartials, kPowerLow, kPowerHigh})
                for (int b = 0; b < 8; ++b)
                    EXPECT_EQ(blend_kernel::to_bits(term_sums_fused.field[f][b]),
                        blend_kernel::to_bits(term_sums_wide[0].field[f][b]));
            std::vector<double> four(4 * 700);
            for (size_t k = 0; k < four.size(); ++k)
                four[k] = table[k % table.size()] * (k % 3 ? 1.0 : 0.5);
            double sums_fused[3][4 * 8] = {}, sums_wide[3][4 * 8] = {};
            if (mixed) {
                fused_table_sums<true>(kept_fused.data(), 0, s.count(), four.data(), sums_fused[0],
                    sums_fused[1], sums_fused[2], 8);
                blend_avx512::table_sums<4, true>(kept_fused.data(), 0, s.count(), four.data(), sums_wide[0],
                    sums_wide[1], sums_wide[2], 8);
            } else {
                fused_table_sums<false>(kept_fused.data(), 0, s.count(), four.data(), sums_fused[0],
                    sums_fused[1], sums_fused[2], 8);
                blend_avx512::table_sums<4, false>(kept_fused.data(), 0, s.count(), four.data(), sums_wide[0],
                    sums_wide[1], sums_wide[2], 8);
            }
            for (int f = 0; f < 3; ++f)
                for (int k = 0; k < 32; ++k)
                    EXPECT_EQ(
                        blend_kernel::to_bits(sums_fused[f][k]), blend_kernel::to_bits(sums_wide[f][k]));
        }
    }
#else
    GTEST_SKIP() << "built without the AVX-512 copy";
#endif
}

// The direct power keeps to its bound (against powl, where long double is wider) where each share
// of it peaks: mantissas at the ends of the sixteenths (rho at its widest), the whole range of E
// it serves and, half the time, the E whose two table entries' product strays most either way from
// 2^(h E), and Intensities across the range it is taken for, the remainder of its polynomial
// largest near I = 0.5; with and without fused multiply-adds. And it is taken for every Intensity
// from 0.25 to 8 but 1 and 2.
TEST(DirectPow, StaysInsideItsBound)
{
    using namespace blend_kernel;
    const bool wide = LDBL_MANT_DIG > DBL_MANT_DIG;
    const double u = DBL_EPSILON / 2;
    const double x[1] = {0.0};
    std::mt19937_64 random(6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double intensity = 0.25; intensity <= 8.0; intensity += 0.05) {
        const BlendPower power = plan_interpolation(SpotPoints{x, x, x, x, 1}, intensity, 0.001).power;
        if (intensity != 1.0 && intensity != 2.0) {
            EXPECT_EQ(power, BlendPower::kDirect) << intensity;
        }
    }
    if (!wide)
        GTEST_SKIP() << "long double is no wider than double here";
    double worst_share = 0.0;
    size_t checked = 0;
    for (const double intensity : {0.25, 0.5, 0.7, 1.7, 2.5, 3.3, 5.0, 8.0, 11.1, 13.9, -0.5, -1.3, -2.0}) {
        const InterpolationPlan plan = plan_interpolation(SpotPoints{x, x, x, x, 1}, intensity, 0.001);
        if (plan.power != BlendPower::kDirect)
            continue;
        // The polynomial's remainder, as the plan has it.
        const double remainder = plan.tolerance - kPowAllowance -
            (kDirectConstant + 2 + (kDirectPerIntensity + 1.01) * fabs(intensity)) * u;
        const double bound = remainder + (kDirectConstant + kDirectPerIntensity * fabs(intensity)) * u;
        int stray[2] = {0, 0};
        long double most[2] = {0.0L, 0.0L};
        for (int e = -127; e <= 128; ++e) {
            const uint64_t bits = to_bits(ldexp(1.0, e));
            const double product =
                plan.direct.low_exponent[(bits >> 52) & 15] * plan.direct.high_exponent[(bits >> 56) & 15];
            const long double exact = exp2l(0.5L * intensity * e);
            const long double error = (product - exact) / exact;
            for (int side = 0; side < 2; ++side)
                if (side == 0 ? error > most[0] : error < most[1]) {
                    most[side] = error;
                    stray[side] = e;
                }
        }
        for (const bool fused : {false, true})
            for (int k = 0; k < 40000; ++k) {
                const int sixteenth = k % 16;
                const double mantissa = k % 32 < 16 ? 1 + sixteenth / 16.0 + 1e-7 * unit(random)
                                                    : 1 + (sixteenth + 1) / 16.0 - 1e-7 * unit(random);
                const int choice = (k / 32) % 4;
                const int exponent =
                    choice < 2 ? stray[choice] : static_cast<int>(floor(unit(random) * 256)) - 127;
                const double q = ldexp(mantissa, exponent);
                const double got =
                    fused ? direct_power<true>(q, plan.direct) : direct_power<false>(q, plan.direct);
                const long double exact = powl(q, 0.5L * intensity);
                const double error = static_cast<double>(fabsl((got - exact) / exact));
                EXPECT_LE(error, bound) << q << " ^ " << 0.5 * intensity;
                worst_share = fmax(worst_share, error / bound);
                ++checked;
            }
    }
    EXPECT_GT(checked, 500000u);
    EXPECT_GT(worst_share, 0.2);
}

// The direct power's tables are made in long double, on the x87 unit, whose precision, rounding and
// traps are the host's: with 53-bit significands (Windows' default) 2^(h (16 K - 1023)) would be
// off by up to 2^-44 in its exponent, hundreds of units in the last place. The plan is the same in
// every mode, and the host's x87 control word comes back with no flag raised.
TEST(DirectPow, TheTablesAreTheSameWhateverTheHostsX87Mode)
{
#if defined(LWO_X87)
    const double x[1] = {0.0};
    const uint16_t modes[] = {
        0x27F,  // 53-bit significands
        0x07F,  // 24-bit significands
        0xF7F,  // 64-bit, rounding toward zero
        0x352,  // traps for invalid, division by zero, overflow and inexact, as a debugging host sets
    };
    const uint16_t own = x87_control();
    for (const double intensity : {13.9, 12.3, 7.7, 1.7, 0.5, -1.3}) {
        SCOPED_TRACE(intensity);
        const InterpolationPlan reference = plan_interpolation(SpotPoints{x, x, x, x, 1}, intensity, 0.001);
        ASSERT_EQ(reference.power, BlendPower::kDirect);
        for (const uint16_t mode : modes) {
            set_x87_control(mode);
            const InterpolationPlan plan = plan_interpolation(SpotPoints{x, x, x, x, 1}, intensity, 0.001);
            const uint16_t control = x87_control();
            const uint16_t status = x87_status();
            set_x87_control(own);
            EXPECT_EQ(control, mode) << std::hex << mode;
            EXPECT_EQ(status & 0x3F, 0) << std::hex << mode;
            EXPECT_EQ(memcmp(&plan.direct, &reference.direct, sizeof plan.direct), 0) << std::hex << mode;
            EXPECT_EQ(plan.tolerance, reference.tolerance) << std::hex << mode;
        }
    }
#else
    GTEST_SKIP() << "no x87 unit here";
#endif
}

// And the floats: a host whose x87 unit rounds to 53 bits, Intensity 13.9, a target between a spot
// point 0.5 away weighted about 1, whose direct power (from tables made in that mode) came out
// 64 units high, and one 0.0028 away weighted 0, whose power came out 114 units low: their terms
// stray apart by more than the certification allows for, and weights on a knife edge took floats
// that were not pow's, in the one pass and in the exact pass.
TEST(Blend, AHostWhoseX87UnitRoundsToDoublesGetsTheFloatsOfPow)
{
#if defined(LWO_X87)
    const std::vector<Vec3> spot = {{0.501124, 0.0, 0.0}, {0.00283876, 0.0, 0.0}};
    const Columns s = columns(spot);
    const Vec3 target = {0.0, 0.0, 0.0};
    const double intensity = 13.9;
    std::vector<double> table = {1.0, 0.0};
    const double weight = weight_test::straightforward_weight(spot, table, intensity, 0.0, target);
    const float below = static_cast<float>(weight);
    const double midpoint = (static_cast<double>(below) + nextafterf(below, 1.0f)) / 2;
    const uint16_t own = x87_control();
    size_t rounded_up = 0;
    // Weights up to 225 units in the last place either side of the knife edge, where the powers'
    // tolerance (some 65 units) leaves some to the one pass and the exact pass and some to pow.
    constexpr int kSteps = 150;
    for (int step = -kSteps; step <= kSteps; ++step) {
        table[0] = (midpoint / weight) * (1 + 1.5 * step * 0x1p-53);
        const float expected =
            host_weight(weight_test::straightforward_weight(spot, table, intensity, 0.0, target));
        rounded_up += expected != below;
        float got = 0.0f;
        set_x87_control(0x27F);
        const InterpolationPlan plan = plan_interpolation(
            SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), 2}, intensity, 0.0);
        const bool blended = blend_floats(plan, &target.x, &target.y, &target.z, 1, &got, 1);
        set_x87_control(own);
        ASSERT_TRUE(blended);
        ASSERT_EQ(plan.power, BlendPower::kDirect);
        EXPECT_EQ(bits_of(got), bits_of(expected)) << step;
    }
    EXPECT_GT(rounded_up, 0u);
    EXPECT_LT(rounded_up, 2u * kSteps + 1);
#else
    GTEST_SKIP() << "no x87 unit here";
#endif
}

// The squared distance stands in for pow(sqrt(squared), 2).
TEST(SeriesPow, SquaredDistanceStaysInsideItsTolerance)
{
    std::mt19937_64 random(6);
    std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
    double worst = 0.0;
    for (int k = 0; k < 1000000; ++k) {
        const double dx = coordinate(random), dy = coordinate(random), dz = coordinate(random);
        const double squared = (dx * dx + dy * dy) + dz * dz;
        const double exact = pow(sqrt(squared), 2.0);
        worst = fmax(worst, fabs(squared - exact) / exact);
    }
    EXPECT_LT(worst, kSquareTolerance / 4);
}

TEST(HostWeight, NeverNaNOrInfinite)
{
    const struct {
        double weight;
        float expected;
    } cases[] = {
        {0.25, 0.25f},
        {-3.5, -3.5f},
        {0.1, 0.1f},
        {NAN, 0.0f},
        {-NAN, 0.0f},
        {INFINITY, FLT_MAX},
        {-INFINITY, -FLT_MAX},
        {1e300, FLT_MAX},
        {-1e300, -FLT_MAX},
        {static_cast<double>(FLT_MAX), FLT_MAX},
        {3.5e38, FLT_MAX},
        {1e-300, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits_of(host_weight(c.weight)), bits_of(c.expected)) << c.weight;
    EXPECT_EQ(bits_of(host_weight(-0.0)), bits_of(-0.0f));
}

// Each target gets a table shifted so that its straightforward weight lies within a few ulps of
// a float midpoint: its float hangs on the last bits of the double, the shortcuts can settle
// none of them, and every float must still equal pow's. Checks every target and that both sides
// of the midpoints occur.
void expect_knife_edge_floats(const std::vector<Vec3>& spot, const std::vector<double>& base,
    double intensity, double smoothness, const std::vector<Vec3>& targets)
{
    size_t rounded_up = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        const double weight =
            weight_test::straightforward_weight(spot, base, intensity, smoothness, targets[i]);
        const float below = static_cast<float>(weight);
        const double midpoint = (static_cast<double>(below) + nextafterf(below, 1.0f)) / 2;
        std::vector<double> table = base;
        for (double& w : table)
            w += midpoint - weight;
        const float expected = static_cast<float>(
            weight_test::straightforward_weight(spot, table, intensity, smoothness, targets[i]));
        rounded_up += expected != below;
        const double got = core_weights(spot, table, intensity, smoothness, {targets[i]})[0];
        EXPECT_EQ(bits_of(host_weight(got)), bits_of(expected)) << i;
    }
    EXPECT_GT(rounded_up, 0u);
    EXPECT_LT(rounded_up, targets.size());
}

TEST(Blend, FloatsOnAKnifeEdgeStillEqualThoseOfPow)
{
    const std::vector<Vec3> spot = weight_test::random_points(300, 81, 2.0);
    const std::vector<double> base = weight_test::random_weights(spot.size(), 82);
    const std::vector<Vec3> targets = weight_test::random_points(150, 83, 2.0);
    for (double intensity : {2.0, 1.7, 0.6, -1.25}) {
        SCOPED_TRACE(intensity);
        expect_knife_edge_floats(spot, base, intensity, 0.001, targets);
    }
}

// The power series strays furthest from pow where |I ln d| is large: far spot points and a few
// of them, so that the powers' tolerance, not the roundings of the sums, decides the float.
TEST(Blend, KnifeEdgeFloatsWithFarSpotPointsWherePowersStrayMost)
{
    const struct {
        double intensity, smoothness, extent;
        size_t spot_points;
    } cases[] = {{3.0, 1e300, 1e100, 9}, {0.5, 1e-200, 1e150, 2}, {-2.5, 0.0, 1e100, 5}, {3.0, 0.0, 1e99, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "I " << c.intensity << ", M " << c.smoothness << ", extent " << c.extent);
        const std::vector<Vec3> spot = weight_test::random_points(c.spot_points, 84, c.extent);
        const std::vector<double> base = weight_test::random_weights(c.spot_points, 85);
        expect_knife_edge_floats(
            spot, base, c.intensity, c.smoothness, weight_test::random_points(200, 86, c.extent));
    }
}

// Many spot points: the one pass rounds its sums differently from the straightforward blend by
// up to about S u, which the certification must allow for.
TEST(Blend, KnifeEdgeFloatsOverManySpotPoints)
{
    const std::vector<Vec3> spot = weight_test::random_points(150000, 87, 2.0);
    const std::vector<double> base = weight_test::random_weights(spot.size(), 88);
    const std::vector<Vec3> targets = weight_test::random_points(24, 89, 2.0);
    for (double intensity : {2.0, 1.0}) {
        SCOPED_TRACE(intensity);
        expect_knife_edge_floats(spot, base, intensity, 0.001, targets);
    }
}

// The bound of a certified blend holds for the most spot points an LWO2 file can index, 2^24, where
// the straightforward blend's roundings can pile up most: every spot point at one place, so that
// with an exact power each term is the same double in both computations and every running sum
// rounds the same way step after step, and a table of one value, or of two of both signs in turn
// (the running sums of a table of both signs, and its sum of magnitudes). The two computations then
// differ by a share of the bound that random tables never reach, and must stay inside it. And a target
// whose float hangs on the last bits, over 2^24 spot points on a line at Intensity 1.7, gets the
// float of pow.
TEST(Blend, TheBoundHoldsForTheMostSpotPointsAFileCanIndex)
{
    using namespace blend_kernel;
    constexpr int32_t kSpots = 1 << 24;
    std::vector<double> line(kSpots), zeros(kSpots, 0.0), table(kSpots), terms;
    double target[3] = {1.0, 1.0, 1.0};
    // A table of weight, but other at every spot point j with j % every == 0 (every > 0).
    const struct {
        double intensity, smoothness, weight, other;
        int32_t every;
    } cases[] = {{0.0, 0.001, 0.7, 0.0, 0}, {0.0, 0.3, 0.3, 0.0, 0}, {0.0, 0.0123, 0.123456789, 0.0, 0},
        {1.0, 0.001, 0.7, 0.0, 0}, {1.0, 0.0123, 0.9999, 0.0, 0}, {0.0, 0.0123, 0.9, -0.1, 7},
        {1.0, 0.001, 0.7, -0.4, 2}};
    const auto at_origin = [](int32_t) { return Vec3{0.0, 0.0, 0.0}; };
    double worst_share = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "I " << c.intensity << ", M " << c.smoothness << ", w " << c.weight
                                        << ", " << c.other << " every " << c.every);
        for (int32_t j = 0; j < kSpots; ++j)
            table[static_cast<size_t>(j)] = c.every > 0 && j % c.every == 0 ? c.other : c.weight;
        const InterpolationPlan plan =
            plan_interpolation(SpotPoints{zeros.data(), zeros.data(), zeros.data(), table.data(), kSpots},
                c.intensity, c.smoothness);
        ASSERT_TRUE(plan.certified);
        ASSERT_EQ(plan.mixed_signs, c.every > 0);
        LaneSums<1> sums;
        start_lane_sums(&sums);
        with_power(plan.power, [&](auto power) {
            constexpr BlendPower kPower = decltype(power)::value;
            if (plan.mixed_signs)
                accumulate_terms<kPower, true, false, 1>(
                    plan, 0, kSpots, &target[0], &target[1], &target[2], &sums);
            else
                accumulate_terms<kPower, false, false, 1>(
                    plan, 0, kSpots, &target[0], &target[1], &target[2], &sums);
        });
        bool absolute = true;
        const double eta = lane_eta(plan, &sums.field[0][0], 1, &absolute);
        ASSERT_EQ(eta, 0.0);
        ASSERT_FALSE(absolute);
        double blended = 0.0;
        const double bound = lane_bound(plan, eta, absolute, &sums.field[0][0], 1, &blended);
        const double literal = weight_test::straightforward_weight(
            kSpots, at_origin, table.data(), c.intensity, c.smoothness, {1.0, 1.0, 1.0}, terms);
        EXPECT_LE(fabs(literal - blended), bound);
        worst_share = fmax(worst_share, fabs(literal - blended) / bound);
    }
    EXPECT_GT(worst_share, 0.1);

    for (int32_t j = 0; j < kSpots; ++j)
        line[static_cast<size_t>(j)] = j * 0x1p-24;
    const auto on_line = [&](int32_t j) { return Vec3{line[static_cast<size_t>(j)], 0.0, 0.0}; };
    const Vec3 p = {-1.0, 0.5, 0.25};
    std::fill(table.begin(), table.end(), 0.7);
    const double weight =
        weight_test::straightforward_weight(kSpots, on_line, table.data(), 1.7, 0.001, p, terms);
    const float below = static_cast<float>(weight);
    const double midpoint = (static_cast<double>(below) + nextafterf(below, 1.0f)) / 2;
    std::fill(table.begin(), table.end(), 0.7 + (midpoint - weight));
    const float expected = static_cast<float>(
        weight_test::straightforward_weight(kSpots, on_line, table.data(), 1.7, 0.001, p, terms));
    const InterpolationPlan plan = plan_interpolation(
        SpotPoints{line.data(), zeros.data(), zeros.data(), table.data(), kSpots}, 1.7, 0.001);
    float got = 0.0f;
    ASSERT_TRUE(blend_floats(plan, &p.x, &p.y, &p.z, 1, &got, 1));
    EXPECT_EQ(bits_of(got), bits_of(expected));
}

// The exact pass retraces the straightforward blend over bounds on its terms. With an exact power
// (Intensity 0 and 1) the bounds are the very terms, and it gives the straightforward blend's very
// double, for tables of one sign and of both; with other powers, where it settles a position, its
// float is pow's.
TEST(Blend, TheExactPassRetracesTheStraightforwardBlend)
{
    using namespace blend_kernel;
    const std::vector<Vec3> spot = weight_test::random_points(3000, 501, 2.0);
    const std::vector<Vec3> targets = weight_test::random_points(40, 502, 2.0);
    const Columns s = columns(spot);
    std::vector<double> table = weight_test::random_weights(spot.size(), 503);
    std::vector<double> scratch(interpolation_scratch_size(s.count()));
    size_t settled = 0;
    for (const bool mixed : {false, true}) {
        if (mixed)
            for (size_t j = 0; j < table.size(); ++j)
                table[j] = (j % 2 ? -1.0 : 1.0) * table[j];
        for (const double intensity : {0.0, 1.0, 2.0, 1.7, 0.5, 30.0}) {
            SCOPED_TRACE(testing::Message() << "I " << intensity << (mixed ? ", both signs" : ""));
            const InterpolationPlan plan = plan_interpolation(
                SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), s.count()}, intensity, 0.001);
            for (const Vec3& p : targets) {
                const double literal = weight_test::straightforward_weight(spot, table, intensity, 0.001, p);
                double weight = 0.0;
                bool done = false;
                with_power(plan.power, [&](auto power) {
                    constexpr BlendPower kPower = decltype(power)::value;
                    done =
                        settle_exactly<kPower, Isa::kBaseline>(plan, p.x, p.y, p.z, scratch.data(), &weight);
                });
                if (intensity == 0.0 || intensity == 1.0) {
                    ASSERT_TRUE(done);
                    EXPECT_EQ(to_bits(weight), to_bits(literal));
                } else if (done) {
                    EXPECT_EQ(bits_of(host_weight(weight)), bits_of(host_weight(literal)));
                }
                settled += done;
            }
        }
    }
    // It settles nearly everything: only floats within the powers' tolerance of a boundary remain.
    EXPECT_GE(settled, 12 * targets.size() - 2);
}

// Floats near a boundary, but not on it: each target's table shifted so that its straightforward
// weight lies 6 x 10^-12 of itself from a float midpoint, inside the one pass's bound of the
// roundings over 100,000 spot points (some 2 S u = 2.2 x 10^-11 of the weight) but outside the
// powers' tolerance (2^-40 for pow on Windows, 2^-48 elsewhere). The exact pass, which retraces the
// roundings, settles nearly all of them without pow, and every float is pow's.
TEST(Blend, TheExactPassSettlesWhatTheBoundCannot)
{
    const std::vector<Vec3> spot = weight_test::random_points(100000, 505, 2.0);
    const std::vector<double> base = weight_test::random_weights(spot.size(), 506);
    const std::vector<Vec3> targets = weight_test::random_points(30, 507, 2.0);
    const Columns s = columns(spot);
    for (const double intensity : {2.0, 1.7, 0.5}) {
        SCOPED_TRACE(intensity);
        BlendCounts counts = {0, 0};
        for (size_t i = 0; i < targets.size(); ++i) {
            const Vec3& p = targets[i];
            const double weight = weight_test::straightforward_weight(spot, base, intensity, 0.001, p);
            const float below = static_cast<float>(weight);
            const double midpoint = (static_cast<double>(below) + nextafterf(below, 1.0f)) / 2;
            std::vector<double> table = base;
            const double near = midpoint * (1 + (i % 2 ? 6e-12 : -6e-12));
            for (double& w : table)
                w += near - weight;
            const InterpolationPlan plan = plan_interpolation(
                SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), s.count()}, intensity, 0.001);
            float got = 0.0f;
            ASSERT_TRUE(blend_floats(plan, &p.x, &p.y, &p.z, 1, &got, 1, &counts));
            EXPECT_EQ(bits_of(got),
                bits_of(host_weight(weight_test::straightforward_weight(spot, table, intensity, 0.001, p))))
                << i;
        }
        EXPECT_GE(counts.rechecked, static_cast<int64_t>(targets.size() / 2));
        EXPECT_LE(counts.reblended * 10, counts.rechecked);
    }
}

// Intensity 0 and 1 have exact equivalents of pow. Where the blend is certified (Smoothness 0 or
// more) the floats are pow's; where it is not (a negative Smoothness) the doubles themselves are.
TEST(Blend, ExactShortcutsGiveTheFloatsAndUncertifiedOnesTheVeryDoubles)
{
    const std::vector<Vec3> spot = weight_test::random_points(41, 91, 1.0);
    const std::vector<double> table = weight_test::random_weights(41, 92);
    const std::vector<Vec3> targets = weight_test::random_points(21, 93, 1.5);
    for (double intensity : {0.0, 1.0})
        for (double smoothness : {0.001, 0.5, -0.001}) {
            SCOPED_TRACE(testing::Message() << "I " << intensity << ", M " << smoothness);
            const std::vector<double> got = core_weights(spot, table, intensity, smoothness, targets);
            for (size_t i = 0; i < targets.size(); ++i) {
                const double expected =
                    weight_test::straightforward_weight(spot, table, intensity, smoothness, targets[i]);
                if (smoothness < 0.0)
                    EXPECT_EQ(got[i], expected);
                else
                    EXPECT_EQ(host_weight(got[i]), host_weight(expected));
            }
        }
}

// Spot points so far away that each term is about 1e-300, and table weights about 1e-22: the
// products t_j * w_j are subnormal, a few steps of 2^-1074 each, and 1 / sum scales their rounding
// back up to the size of the weight. Each weight is chosen so that its product lies half a step
// from a rounding point, where a power a few ulps off pow's rounds the product the other way.
TEST(Blend, SubnormalProductsStillGiveTheFloatsOfPow)
{
    const struct {
        double intensity;
        double extent;  // coordinates up to this far: the powers come to about 1e300
    } cases[] = {{2.0, 1e150}, {3.0, 1e100}, {2.5, 1e120}};
    std::mt19937_64 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intensity);
        std::uniform_real_distribution<double> coordinate(0.3 * c.extent, c.extent);
        // Targets whose float the rounding of the products decides, the hazard this test is about.
        size_t decided_by_rounding = 0;
        for (int k = 0; k < 200; ++k) {
            const std::vector<Vec3> spot = {{coordinate(random), coordinate(random), coordinate(random)}};
            const Vec3& q = spot[0];
            const double squared = (q.x * q.x + q.y * q.y) + q.z * q.z;
            const double term = 1.0 / pow(sqrt(squared), c.intensity);
            const double steps = 20.5 + k % 7;
            const std::vector<double> table = {(steps / term) * 0x1p-1074};
            const double weight =
                weight_test::straightforward_weight(spot, table, c.intensity, 0.0, {0, 0, 0});
            // The same blend with the term one ulp larger: a power off pow's by that much.
            const double nearby = nextafter(term, 1.0);
            decided_by_rounding +=
                static_cast<float>((nearby * table[0]) * (1.0 / nearby)) != static_cast<float>(weight);
            const double got = core_weights(spot, table, c.intensity, 0.0, {{0, 0, 0}})[0];
            EXPECT_EQ(bits_of(host_weight(got)), bits_of(static_cast<float>(weight))) << k;
        }
        EXPECT_GT(decided_by_rounding, 50u);
    }
}

// On tables shaped as maps are painted, with targets between the spot points and on them, over
// more than one tile of spot points: every float is the straightforward computation's, on one
// thread and on two, and the one pass leaves few positions to blend again.
TEST(Blend, PaintedShapesGiveTheFloatsOfPow)
{
    constexpr int32_t kSpots = 5000;  // more than a tile
    constexpr int32_t kTargets = 150;  // not a whole number of blocks
    for (const weight_test::TableShape shape : weight_test::kTableShapes) {
        for (const bool on_spot : {false, true}) {
            const weight_test::ShapedBlend blend =
                weight_test::shaped_blend(shape, on_spot, kSpots, kTargets);
            std::vector<Vec3> spot;
            for (int32_t j = 0; j < kSpots; ++j)
                spot.push_back({blend.sx[j], blend.sy[j], blend.sz[j]});
            for (const double intensity : {2.0, 1.7, 0.5, 1.0, 3.0, -0.8}) {
                SCOPED_TRACE(std::string(weight_test::shape_name(shape)) +
                    (on_spot ? ", on the spot points" : "") + ", Intensity " + std::to_string(intensity));
                const InterpolationPlan plan =
                    plan_interpolation(SpotPoints{blend.sx.data(), blend.sy.data(), blend.sz.data(),
                                           blend.weights.data(), kSpots},
                        intensity, 0.001);
                EXPECT_TRUE(plan.certified);
                for (const int32_t threads : {1, 2}) {
                    std::vector<float> floats(kTargets);
                    BlendCounts counts = {0, 0};
                    ASSERT_TRUE(blend_floats(plan, blend.tx.data(), blend.ty.data(), blend.tz.data(),
                        kTargets, floats.data(), threads, &counts));
                    // (Few: on tables of alternating signs, with the wider allowance for pow on
                    // Windows, up to about one in twenty.)
                    EXPECT_LE(counts.reblended, kTargets / 10);
                    for (int32_t i = 0; i < kTargets; ++i) {
                        const double expected = weight_test::straightforward_weight(
                            spot, blend.weights, intensity, 0.001, {blend.tx[i], blend.ty[i], blend.tz[i]});
                        ASSERT_EQ(bits_of(floats[i]), bits_of(host_weight(expected))) << i;
                    }
                }
            }
        }
    }
}

// A table that is 0 everywhere (+0 and -0 alike) gives +0 at every target, as pow's computation does
// whatever breaks down in it: certified and odd channels, targets on spot points with Smoothness 0
// (infinite terms), NaN positions; alone and among other tables; and nothing is blended again.
TEST(Blend, ATableOfZerosGivesPlusZeroEverywhere)
{
    const std::vector<Vec3> spot = weight_test::random_points(70, 301, 1.0);
    std::vector<double> zeros(spot.size(), 0.0);
    for (size_t j = 0; j < zeros.size(); j += 3)
        zeros[j] = -0.0;
    const std::vector<double> uniform = weight_test::random_weights(spot.size(), 302);
    std::vector<Vec3> targets = weight_test::random_points(37, 303, 1.5);
    targets.push_back(spot[5]);
    targets.push_back({NAN, 0.0, 0.0});
    const Columns s = columns(spot), t = columns(targets);
    const int32_t count = t.count();
    for (const double intensity : {2.0, 1.7, 0.0, -0.8, static_cast<double>(NAN)})
        for (const double smoothness : {0.001, 0.0, -0.25}) {
            SCOPED_TRACE(testing::Message() << "I " << intensity << ", M " << smoothness);
            const InterpolationPlan zero =
                plan_interpolation(SpotPoints{s.x.data(), s.y.data(), s.z.data(), zeros.data(), s.count()},
                    intensity, smoothness);
            const InterpolationPlan other =
                plan_interpolation(SpotPoints{s.x.data(), s.y.data(), s.z.data(), uniform.data(), s.count()},
                    intensity, smoothness);
            EXPECT_TRUE(zero.zero_table);
            std::vector<float> alone(targets.size(), 1.0f), first(targets.size(), 1.0f),
                second(targets.size(), 1.0f), beside(targets.size()), other_alone(targets.size());
            BlendCounts counts = {0, 0};
            ASSERT_TRUE(
                blend_floats(zero, t.x.data(), t.y.data(), t.z.data(), count, alone.data(), 1, &counts));
            EXPECT_EQ(counts.rechecked, 0);
            EXPECT_EQ(counts.reblended, 0);
            ASSERT_TRUE(
                blend_floats(other, t.x.data(), t.y.data(), t.z.data(), count, other_alone.data(), 1));
            const InterpolationPlan plans[3] = {zero, other, zero};
            float* outputs[3] = {first.data(), beside.data(), second.data()};
            ASSERT_TRUE(blend_tables(plans, 3, t.x.data(), t.y.data(), t.z.data(), count, outputs, 2));
            for (size_t i = 0; i < targets.size(); ++i) {
                const float literal = host_weight(
                    weight_test::straightforward_weight(spot, zeros, intensity, smoothness, targets[i]));
                ASSERT_EQ(bits_of(literal), bits_of(0.0f)) << i;
                EXPECT_EQ(bits_of(alone[i]), bits_of(literal)) << i;
                EXPECT_EQ(bits_of(first[i]), bits_of(literal)) << i;
                EXPECT_EQ(bits_of(second[i]), bits_of(literal)) << i;
                EXPECT_EQ(bits_of(beside[i]), bits_of(other_alone[i])) << i;
            }
        }
}

// Over a table without negative weights, a one pass whose products all vanish gives the 0 that
// pow's computation gives too, and settles it: a table 0 but for 1e-200 at one spot point so far
// away that its term is about 1e-200 (their product below 2^-1075 in both computations). Negated,
// the straightforward weight could be +0 or a negative float zero as far as the one pass can tell:
// those are settled again.
TEST(Blend, AOnePassZeroOverATableWithoutNegativeWeightsIsSettled)
{
    std::vector<Vec3> spot = weight_test::random_points(60, 311, 1.0);
    spot.push_back({1e100, 0.0, 0.0});
    const std::vector<Vec3> targets = weight_test::random_points(40, 312, 1.0);
    const Columns s = columns(spot), t = columns(targets);
    for (const double sign : {1.0, -1.0}) {
        std::vector<double> table(spot.size(), 0.0);
        table.back() = sign * 1e-200;
        for (const double intensity : {2.0, 1.7, 3.0}) {
            SCOPED_TRACE(testing::Message() << "sign " << sign << ", I " << intensity);
            const InterpolationPlan plan = plan_interpolation(
                SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), s.count()}, intensity, 0.001);
            std::vector<float> floats(targets.size());
            BlendCounts counts = {0, 0};
            ASSERT_TRUE(
                blend_floats(plan, t.x.data(), t.y.data(), t.z.data(), t.count(), floats.data(), 1, &counts));
            for (size_t i = 0; i < targets.size(); ++i)
                EXPECT_EQ(bits_of(floats[i]),
                    bits_of(host_weight(
                        weight_test::straightforward_weight(spot, table, intensity, 0.001, targets[i]))))
                    << i;
            // (The negated table's zeros are settled by the exact pass, which retraces the
            // straightforward blend's products: every one rounds to -0 and their sum to +0.)
            EXPECT_EQ(counts.rechecked, sign > 0 ? 0 : static_cast<int64_t>(targets.size()));
            EXPECT_EQ(counts.reblended, 0);
        }
    }
}

// Intensities whose powers leave the double range: powers below half a unit in the last place of
// M leave P + M at M in both computations, and those beyond 2^1000 leave terms below 2^-999 in both,
// so a position is certified whatever its powers. Intensity 300 on a 1-unit object (most powers
// vanish next to M), on a 100-unit one (the far ones overflow), -40 and 70 with targets off and on
// spot points, and 9000; and Intensities of the direct power on objects whose squared distances
// leave its range (the series takes those positions): every float is pow's, and a blend of
// painted maps leaves few positions to blend again.
TEST(Blend, IntensitiesWhosePowersLeaveTheDoubleRangeAreCertified)
{
    constexpr int32_t kSpots = 2500;
    constexpr int32_t kTargets = 100;
    const struct {
        double intensity, size;
    } cases[] = {
        {300.0, 1.0}, {300.0, 100.0}, {-40.0, 3.0}, {70.0, 1e4}, {9000.0, 1.0}, {1.7, 1e25}, {0.5, 1e-25}};
    for (const weight_test::TableShape shape :
        {weight_test::TableShape::kUniform, weight_test::TableShape::kFalloff})
        for (const bool on_spot : {false, true}) {
            weight_test::ShapedBlend blend = weight_test::shaped_blend(shape, on_spot, kSpots, kTargets);
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message()
                    << weight_test::shape_name(shape) << (on_spot ? ", on spot points" : "") << ", I "
                    << c.intensity << ", size " << c.size);
                std::vector<double> sx, sy, sz, tx, ty, tz;
                std::vector<Vec3> spot;
                for (int32_t j = 0; j < kSpots; ++j) {
                    sx.push_back(blend.sx[j] * c.size / 2);
                    sy.push_back(blend.sy[j] * c.size / 2);
                    sz.push_back(blend.sz[j] * c.size / 2);
                    spot.push_back({sx.back(), sy.back(), sz.back()});
                }
                for (int32_t i = 0; i < kTargets; ++i) {
                    tx.push_back(blend.tx[i] * c.size / 2);
                    ty.push_back(blend.ty[i] * c.size / 2);
                    tz.push_back(blend.tz[i] * c.size / 2);
                }
                const InterpolationPlan plan = plan_interpolation(
                    SpotPoints{sx.data(), sy.data(), sz.data(), blend.weights.data(), kSpots}, c.intensity,
                    0.001);
                std::vector<float> floats(kTargets);
                BlendCounts counts = {0, 0};
                ASSERT_TRUE(
                    blend_floats(plan, tx.data(), ty.data(), tz.data(), kTargets, floats.data(), 1, &counts));
                EXPECT_LE(counts.reblended, kTargets / 20);
                for (int32_t i = 0; i < kTargets; ++i)
                    ASSERT_EQ(bits_of(floats[i]),
                        bits_of(host_weight(weight_test::straightforward_weight(
                            spot, blend.weights, c.intensity, 0.001, {tx[i], ty[i], tz[i]}))))
                        << i;
            }
        }
}

// Several tables in one pass give each table the floats of its own blend, bit for bit: tables of
// one sign and of both, counts that fill chunks of tables and that leave them part-filled, target
// counts that leave blocks part-filled, one and two threads, and plans one pass cannot serve.
TEST(Blend, ManyTablesInOnePassGiveEachTheFloatsOfItsOwn)
{
    constexpr int32_t kSpots = 1500;  // more than a tile of kept terms
    constexpr int32_t kTargets = 77;
    const weight_test::ShapedBlend blend =
        weight_test::shaped_blend(weight_test::TableShape::kFalloff, true, kSpots, kTargets);
    std::vector<std::vector<double>> tables;
    for (const weight_test::TableShape shape : weight_test::kTableShapes)
        tables.push_back(weight_test::shaped_blend(shape, false, kSpots, 1, 7).weights);
    for (int32_t extra = 0; tables.size() < 9; ++extra) {
        std::vector<double> scaled = tables[static_cast<size_t>(extra)];
        for (double& w : scaled)
            w = 1.0 - 2.0 * w;  // both signs, from the shapes above
        tables.push_back(scaled);
    }
    // More of one sign and of both, enough to fill the widest passes and leave some over: 17 of one
    // sign and 10 of both among the first 27.
    for (uint64_t seed = 8; tables.size() < 27; ++seed) {
        std::vector<double> more =
            weight_test::shaped_blend(weight_test::kTableShapes[seed % 4], false, kSpots, 1, seed).weights;
        if (seed % 3 == 0)
            for (double& w : more)
                w -= 0.5;
        tables.push_back(more);
    }
    const struct {
        double intensity, smoothness;
    } channels[] = {
        {2.0, 0.001}, {1.7, 0.001}, {0.5, 0.01}, {1.0, 0.0}, {0.0, 0.5}, {-0.8, 0.001}, {2.0, -0.25}};
    for (const auto& c : channels) {
        for (const int32_t table_count : {1, 4, 5, 9, 27}) {
            SCOPED_TRACE("Intensity " + std::to_string(c.intensity) + ", Smoothness " +
                std::to_string(c.smoothness) + ", " + std::to_string(table_count) + " tables");
            std::vector<InterpolationPlan> plans;
            for (int32_t k = 0; k < table_count; ++k)
                plans.push_back(
                    plan_interpolation(SpotPoints{blend.sx.data(), blend.sy.data(), blend.sz.data(),
                                           tables[static_cast<size_t>(k)].data(), kSpots},
                        c.intensity, c.smoothness));
            for (const int32_t threads : {1, 2}) {
                std::vector<std::vector<float>> together(
                    static_cast<size_t>(table_count), std::vector<float>(kTargets));
                std::vector<float*> outputs;
                for (auto& floats : together)
                    outputs.push_back(floats.data());
                ASSERT_TRUE(blend_tables(plans.data(), table_count, blend.tx.data(), blend.ty.data(),
                    blend.tz.data(), kTargets, outputs.data(), threads));
                for (int32_t k = 0; k < table_count; ++k) {
                    std::vector<float> alone(kTargets);
                    ASSERT_TRUE(blend_floats(plans[static_cast<size_t>(k)], blend.tx.data(), blend.ty.data(),
                        blend.tz.data(), kTargets, alone.data(), 1));
                    for (int32_t i = 0; i < kTargets; ++i)
                        ASSERT_EQ(bits_of(together[static_cast<size_t>(k)][static_cast<size_t>(i)]),
                            bits_of(alone[static_cast<size_t>(i)]))
                            << "table " << k << ", target " << i;
                }
            }
        }
    }
}

// Each table of a one-pass blend on a knife edge: every table shifted so that the straightforward
// weight of the target lies half way between two floats, so only a certification that holds
// gives the floats of pow. Tables of one sign and of both, over few and many spot points.
TEST(Blend, ManyTablesOnAKnifeEdgeStillGiveTheFloatsOfPow)
{
    for (const size_t spot_count : {size_t(300), size_t(20000)}) {
        const std::vector<Vec3> spot = weight_test::random_points(spot_count, 181, 2.0);
        const std::vector<Vec3> targets = weight_test::random_points(40, 183, 2.0);
        const Columns s = columns(spot);
        std::vector<std::vector<double>> bases;
        for (uint64_t seed : {182u, 184u, 185u})
            bases.push_back(weight_test::random_weights(spot_count, seed));
        for (double& w : bases[2])
            w -= 0.5;  // both signs
        for (double intensity : {2.0, 1.7, 1.0}) {
            SCOPED_TRACE(testing::Message() << spot_count << " spot points, Intensity " << intensity);
            size_t rounded_up = 0;
            size_t checked = 0;
            for (const Vec3& p : targets) {
                std::vector<std::vector<double>> tables;
                std::vector<float> expected;
                for (const std::vector<double>& base : bases) {
                    const double weight =
                        weight_test::straightforward_weight(spot, base, intensity, 0.001, p);
                    const float below = static_cast<float>(weight);
                    const double midpoint = (static_cast<double>(below) + nextafterf(below, 1.0f)) / 2;
                    std::vector<double> table = base;
                    for (double& w : table)
                        w += midpoint - weight;
                    expected.push_back(static_cast<float>(
                        weight_test::straightforward_weight(spot, table, intensity, 0.001, p)));
                    rounded_up += expected.back() != below;
                    tables.push_back(std::move(table));
                }
                std::vector<InterpolationPlan> plans;
                for (const std::vector<double>& table : tables)
                    plans.push_back(plan_interpolation(
                        SpotPoints{s.x.data(), s.y.data(), s.z.data(), table.data(), s.count()}, intensity,
                        0.001));
                std::vector<float> got(tables.size());
                std::vector<float*> outputs;
                for (float& f : got)
                    outputs.push_back(&f);
                ASSERT_TRUE(blend_tables(plans.data(), static_cast<int32_t>(plans.size()), &p.x, &p.y, &p.z,
                    1, outputs.data(), 1));
                for (size_t k = 0; k < got.size(); ++k, ++checked)
                    EXPECT_EQ(bits_of(got[k]), bits_of(expected[k])) << "table " << k;
            }
            EXPECT_GT(rounded_up, 0u);
            EXPECT_LT(rounded_up, checked);
        }
    }
}

// Normalised bone weights stay normalised: where the tables sum to 1 at every spot point and every
// term is positive (Smoothness 0 or more), each target's weights are convex combinations of the
// same spot weights, so they sum to 1 but for the rounding of each to a float (at most 2^-25 for
// a weight of at most 1) and of the doubles before it (far less): K 2^-25 for K tables.
TEST(Blend, NormalisedTablesGiveNormalisedFloats)
{
    constexpr int32_t kSpots = 3000;
    constexpr int32_t kTargets = 500;
    constexpr int32_t kBones = 12;
    const weight_test::ShapedBlend blend =
        weight_test::shaped_blend(weight_test::TableShape::kUniform, false, kSpots, kTargets);
    // Each spot point weighted by the bones whose centres are near it, normalised.
    std::mt19937_64 random(190);
    std::uniform_real_distribution<double> place(-1.0, 1.0);
    std::vector<std::pair<double, double>> bones;
    for (int32_t k = 0; k < kBones; ++k)
        bones.emplace_back(place(random), place(random));
    std::vector<std::vector<double>> tables(kBones, std::vector<double>(kSpots));
    for (int32_t j = 0; j < kSpots; ++j) {
        double total = 0.0;
        for (int32_t k = 0; k < kBones; ++k) {
            const double dx = blend.sx[j] - bones[k].first, dy = blend.sy[j] - bones[k].second;
            const double near = fmax(0.0, 0.6 - sqrt(dx * dx + dy * dy));
            tables[k][j] = near * near;
            total += tables[k][j];
        }
        for (int32_t k = 0; k < kBones; ++k)
            tables[k][j] = total > 0.0 ? tables[k][j] / total : (k == 0 ? 1.0 : 0.0);
    }
    for (const double intensity : {2.0, 1.7, 0.5}) {
        for (const double smoothness : {0.001, 0.0}) {
            SCOPED_TRACE(testing::Message() << "Intensity " << intensity << ", Smoothness " << smoothness);
            std::vector<InterpolationPlan> plans;
            for (const std::vector<double>& table : tables)
                plans.push_back(plan_interpolation(
                    SpotPoints{blend.sx.data(), blend.sy.data(), blend.sz.data(), table.data(), kSpots},
                    intensity, smoothness));
            std::vector<std::vector<float>> floats(kBones, std::vector<float>(kTargets));
            std::vector<float*> outputs;
            for (std::vector<float>& f : floats)
                outputs.push_back(f.data());
            ASSERT_TRUE(blend_tables(plans.data(), kBones, blend.tx.data(), blend.ty.data(), blend.tz.data(),
                kTargets, outputs.data(), 2));
            double worst = 0.0;
            for (int32_t i = 0; i < kTargets; ++i) {
                double sum = 0.0;
                for (int32_t k = 0; k < kBones; ++k)
                    sum += floats[k][i];
                worst = fmax(worst, fabs(sum - 1.0));
            }
            EXPECT_LE(worst, kBones * 0x1p-25);
        }
    }
}

// A bound that overflows settles nothing: a weight of 0 from terms that cancel, with partial sums
// too large for the bound to be computed, is not taken as certain.
TEST(Blend, ABoundThatOverflowsSettlesNothing)
{
    using namespace blend_kernel;
    const double x[2] = {0.0, 1.0};
    const double weights[2] = {-1.0, 1.0};
    InterpolationPlan plan = plan_interpolation(SpotPoints{x, x, x, weights, 2}, 2.0, 0.001);
    plan.spot.count = 200000000;  // the bound grows with S
    ASSERT_TRUE(plan.mixed_signs);
    const struct {
        double sum_partials, weighted_partials;
    } cases[] = {{1e308, 1e300}, {INFINITY, 1e300}, {1e300, INFINITY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sum_partials << ", " << c.weighted_partials);
        double field[kLaneFields];
        field[kSum] = 1e300;
        field[kWeighted] = 0.0;
        field[kMagnitude] = 1e300;
        field[kSumPartials] = c.sum_partials;
        field[kWeightedPartials] = c.weighted_partials;
        field[kPowerLow] = 1.0;
        field[kPowerHigh] = 1.0;
        double weight = -1.0;
        EXPECT_FALSE(settle_lane(plan, field, 1, &weight));
    }
}
