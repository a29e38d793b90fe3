// The blend on inputs shaped like real ones (tests/support/weight_shapes.h), on one thread: per
// table shape, targets off or on the spot points, Intensity and spot count S, the time per
// (target, spot) pair in processor time and the shares of positions settled by the exact pass and
// blended again with pow; and the rows that compare one blend with another (BM_Row_*), as ratios of
// processor times taken in turns, best of three.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <time.h>

#include <functional>
#include <vector>

#include "support/weight_shapes.h"
#include "weight/blend.h"

namespace {

// About 2 * 10^8 pairs per request, and at least 1000 targets, so that a share of re-blends of
// 0.1 % is one position or more.
int32_t target_count_for(int32_t spot_count)
{
    const int64_t targets = 200000000 / spot_count;
    return static_cast<int32_t>(targets < 1000 ? 1000 : targets);
}

// Arguments: shape, targets on the spot points (0 or 1), Intensity x 10, S.
void BM_ShapedBlend(benchmark::State& state)
{
    const auto shape = static_cast<weight_test::TableShape>(state.range(0));
    const bool on_spot = state.range(1) != 0;
    const double intensity = static_cast<double>(state.range(2)) / 10;
    const int32_t spot_count = static_cast<int32_t>(state.range(3));
    const int32_t target_count = target_count_for(spot_count);
    const weight_test::ShapedBlend blend =
        weight_test::shaped_blend(shape, on_spot, spot_count, target_count);
    const InterpolationPlan plan = plan_interpolation(
        SpotPoints{blend.sx.data(), blend.sy.data(), blend.sz.data(), blend.weights.data(), spot_count},
        intensity, 0.001);
    std::vector<float> floats(static_cast<size_t>(target_count));
    BlendCounts counts = {0, 0};
    for (auto _ : state) {
        counts = {0, 0};
        blend_floats(
            plan, blend.tx.data(), blend.ty.data(), blend.tz.data(), target_count, floats.data(), 1, &counts);
        benchmark::ClobberMemory();
    }
    state.SetLabel(weight_test::shape_name(shape));
    // The processor time of the blend (on this thread alone) per pair, in ns: a rate of pairs per
    // 10^9 seconds, inverted.
    const double pairs = static_cast<double>(target_count) * spot_count;
    state.counters["ns_per_pair"] = benchmark::Counter(
        pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["reblended_share"] = static_cast<double>(counts.reblended) / target_count;
    state.counters["rechecked_share"] = static_cast<double>(counts.rechecked) / target_count;
}

void shaped_arguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "on_spot", "intensity_x10", "spot"});
    for (int32_t spot : {10000, 100000, 1000000})
        for (int64_t intensity : {20, 17, 5})
            for (int64_t shape = 0; shape < 6; ++shape)
                for (int64_t on_spot : {0, 1})
                    b->Args({shape, on_spot, intensity, spot});
}

// Several tables over the same points, T = S = 20,000, one thread: arguments (tables, Intensity
// x 10, one pass or not). One pass blends them together (blend_tables); otherwise each is blended
// on its own (blend_floats), as separate requests would.
void BM_Tables(benchmark::State& state)
{
    constexpr int32_t kPoints = 20000;
    const int32_t table_count = static_cast<int32_t>(state.range(0));
    const double intensity = static_cast<double>(state.range(1)) / 10;
    const bool one_pass = state.range(2) != 0;
    const weight_test::ShapedBlend blend =
        weight_test::shaped_blend(weight_test::TableShape::kFalloff, false, kPoints, kPoints);
    std::vector<std::vector<double>> tables;
    std::vector<InterpolationPlan> plans;
    for (int32_t k = 0; k < table_count; ++k)
        tables.push_back(weight_test::shaped_blend(
            weight_test::kTableShapes[k % 6], false, kPoints, 1, static_cast<uint64_t>(k) + 10)
                             .weights);
    for (const std::vector<double>& table : tables)
        plans.push_back(plan_interpolation(
            SpotPoints{blend.sx.data(), blend.sy.data(), blend.sz.data(), table.data(), kPoints}, intensity,
            0.001));
    std::vector<std::vector<float>> floats(static_cast<size_t>(table_count), std::vector<float>(kPoints));
    std::vector<float*> outputs;
    for (std::vector<float>& f : floats)
        outputs.push_back(f.data());
    BlendCounts counts = {0, 0};
    for (auto _ : state) {
        counts = {0, 0};
        if (one_pass) {
            blend_tables(plans.data(), table_count, blend.tx.data(), blend.ty.data(), blend.tz.data(),
                kPoints, outputs.data(), 1, &counts);
        } else {
            for (int32_t k = 0; k < table_count; ++k)
                blend_floats(plans[static_cast<size_t>(k)], blend.tx.data(), blend.ty.data(), blend.tz.data(),
                    kPoints, outputs[static_cast<size_t>(k)], 1, &counts);
        }
        benchmark::ClobberMemory();
    }
    state.counters["reblended_share"] =
        static_cast<double>(counts.reblended) / (static_cast<double>(kPoints) * table_count);
}

double thread_seconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The processor times of a and b (this thread's), best of three, taken in turns so that a busy
// machine slows both alike.
std::pair<double, double> best_of_three(const std::function<void()>& a, const std::function<void()>& b)
{
    double best_a = 1e300, best_b = 1e300;
    for (int round = 0; round < 3; ++round) {
        for (int which = 0; which < 2; ++which) {
            const double start = thread_seconds();
            (which == 0 ? a : b)();
            const double spent = thread_seconds() - start;
            double& best = which == 0 ? best_a : best_b;
            best = spent < best ? spent : best;
        }
        benchmark::ClobberMemory();
    }
    return {best_a, best_b};
}

// A blend of targets over spot points, one thread.
struct Blend {
    weight_test::ShapedBlend points;
    int32_t spots, targets;
    BlendCounts counts = {0, 0};
    std::vector<float> floats;

    Blend(weight_test::TableShape shape, int32_t spot_count, int32_t target_count, double size = 2.0)
        : points(weight_test::shaped_blend(shape, false, spot_count, target_count))
        , spots(spot_count)
        , targets(target_count)
        , floats(static_cast<size_t>(target_count))
    {
        for (std::vector<double>* coordinates :
            {&points.sx, &points.sy, &points.sz, &points.tx, &points.ty, &points.tz})
            for (double& c : *coordinates)
                c *= size / 2;
    }
    InterpolationPlan plan(double intensity, const std::vector<double>& table) const
    {
        return plan_interpolation(
            SpotPoints{points.sx.data(), points.sy.data(), points.sz.data(), table.data(), spots}, intensity,
            0.001);
    }
    void run(const InterpolationPlan& plan)
    {
        counts = {0, 0};
        blend_floats(
            plan, points.tx.data(), points.ty.data(), points.tz.data(), targets, floats.data(), 1, &counts);
    }
};

constexpr int32_t kGrid = 142 * 142;  // the 20,164-point grids of the tool's benchmarks

// Intensity I against 2, the blend of a uniformly random map of a grid onto a grid: the ratio of
// their times (the goal: at most 2 for I from 0.25 to 8). Argument: I x 100.
void BM_Row_IntensityAgainstTwo(benchmark::State& state)
{
    const double intensity = static_cast<double>(state.range(0)) / 100;
    Blend blend(weight_test::TableShape::kUniform, kGrid, kGrid);
    const InterpolationPlan plan = blend.plan(intensity, blend.points.weights);
    const InterpolationPlan two = blend.plan(2.0, blend.points.weights);
    std::pair<double, double> times;
    for (auto _ : state)
        times = best_of_three([&] { blend.run(plan); }, [&] { blend.run(two); });
    const double pairs = static_cast<double>(kGrid) * kGrid;
    state.counters["ratio"] = times.first / times.second;
    state.counters["ns_per_pair"] = times.first / pairs * 1e9;
    state.counters["ns_per_pair_at_2"] = times.second / pairs * 1e9;
}

// A table 0 everywhere (an unused bone map, Min = Max = 0) against a uniform one, Intensity 2 and
// 1.7: the ratio of their times (the goal: 1 or less).
void BM_Row_ZeroTable(benchmark::State& state)
{
    const double intensity = static_cast<double>(state.range(0)) / 10;
    Blend blend(weight_test::TableShape::kUniform, kGrid, kGrid);
    const std::vector<double> zeros(static_cast<size_t>(kGrid), 0.0);
    const InterpolationPlan zero = blend.plan(intensity, zeros);
    const InterpolationPlan uniform = blend.plan(intensity, blend.points.weights);
    std::pair<double, double> times;
    for (auto _ : state)
        times = best_of_three([&] { blend.run(zero); }, [&] { blend.run(uniform); });
    state.counters["ratio"] = times.first / times.second;
}

// 1,024 targets over 1,000,000 spot points against 20,164 over 20,164, Intensity 2, per pair: the
// ratio (the goal: at most 1.1), and the shares of the large blend's positions settled by the
// exact pass and blended again with pow (the goal: at most 0.1 %). Argument: the table's shape.
void BM_Row_LargeObject(benchmark::State& state)
{
    const auto shape = static_cast<weight_test::TableShape>(state.range(0));
    Blend large(shape, 1000000, 1024);
    Blend grid(shape, kGrid, kGrid);
    const InterpolationPlan large_plan = large.plan(2.0, large.points.weights);
    const InterpolationPlan grid_plan = grid.plan(2.0, grid.points.weights);
    std::pair<double, double> times;
    for (auto _ : state)
        times = best_of_three([&] { large.run(large_plan); }, [&] { grid.run(grid_plan); });
    state.SetLabel(weight_test::shape_name(shape));
    state.counters["ratio"] = (times.first / (1024.0 * 1000000)) / (times.second / (double(kGrid) * kGrid));
    state.counters["rechecked_share"] = static_cast<double>(large.counts.rechecked) / 1024;
    state.counters["reblended_share"] = static_cast<double>(large.counts.reblended) / 1024;
}

// Intensity 300 on a 1-unit object: the share of positions blended again with pow (the goal: none
// but as at any other Intensity), and its time per pair against Intensity 2's.
void BM_Row_HighIntensity(benchmark::State& state)
{
    Blend blend(weight_test::TableShape::kUniform, kGrid, 4000, 1.0);
    const InterpolationPlan high = blend.plan(300.0, blend.points.weights);
    const InterpolationPlan two = blend.plan(2.0, blend.points.weights);
    std::pair<double, double> times;
    BlendCounts counts = {0, 0};
    for (auto _ : state) {
        times = best_of_three([&] { blend.run(high); }, [&] { blend.run(two); });
        blend.run(high);
        counts = blend.counts;
    }
    state.counters["ratio"] = times.first / times.second;
    state.counters["ns_per_pair"] = times.first / (4000.0 * kGrid) * 1e9;
    state.counters["rechecked_share"] = static_cast<double>(counts.rechecked) / 4000;
    state.counters["reblended_share"] = static_cast<double>(counts.reblended) / 4000;
}

// Sixteen normalised bone tables in one pass against one of them, Intensity 2 and 1.7, over the
// grid: the ratio (the goal, for the whole tool: at most 2.5).
void BM_Row_SixteenTables(benchmark::State& state)
{
    const double intensity = static_cast<double>(state.range(0)) / 10;
    Blend blend(weight_test::TableShape::kUniform, kGrid, kGrid);
    // Each spot point weighted by the bones whose centres lie within 0.5, normalised.
    std::vector<std::vector<double>> tables(16, std::vector<double>(static_cast<size_t>(kGrid)));
    for (int32_t j = 0; j < kGrid; ++j) {
        double near[16], total = 0.0;
        for (int b = 0; b < 16; ++b) {
            const double dx = blend.points.sx[j] - (-0.75 + 0.5 * (b % 4));
            const double dy = blend.points.sy[j] - (-0.75 + 0.5 * (b / 4));
            const double d = sqrt(dx * dx + dy * dy);
            near[b] = d < 0.5 ? (0.5 - d) * (0.5 - d) : 0.0;
            total += near[b];
        }
        for (int b = 0; b < 16; ++b)
            tables[b][j] = total > 0.0 ? near[b] / total : (b == 0 ? 1.0 : 0.0);
    }
    std::vector<InterpolationPlan> plans;
    for (const std::vector<double>& table : tables)
        plans.push_back(blend.plan(intensity, table));
    std::vector<std::vector<float>> floats(16, std::vector<float>(static_cast<size_t>(kGrid)));
    std::vector<float*> outputs;
    for (std::vector<float>& f : floats)
        outputs.push_back(f.data());
    const auto all = [&] {
        blend_tables(plans.data(), 16, blend.points.tx.data(), blend.points.ty.data(), blend.points.tz.data(),
            kGrid, outputs.data(), 1);
    };
    std::pair<double, double> times;
    for (auto _ : state)
        times = best_of_three(all, [&] { blend.run(plans[0]); });
    state.counters["ratio"] = times.first / times.second;
}

}  // namespace

BENCHMARK(BM_Row_IntensityAgainstTwo)
    ->ArgName("intensity_x100")
    ->Arg(170)
    ->Arg(25)
    ->Arg(50)
    ->Arg(300)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Row_SixteenTables)
    ->ArgName("intensity_x10")
    ->Arg(20)
    ->Arg(17)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Row_ZeroTable)
    ->ArgName("intensity_x10")
    ->Arg(20)
    ->Arg(17)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Row_LargeObject)
    ->ArgName("shape")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Row_HighIntensity)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_Tables)
    ->ArgNames({"tables", "intensity_x10", "one_pass"})
    ->ArgsProduct({{1, 4, 16, 40}, {20, 17}, {1}})
    ->ArgsProduct({{16}, {20, 17}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ShapedBlend)->Apply(shaped_arguments)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
