// The blend on inputs shaped like real ones (tests/support/weight_shapes.h), on one thread: per
// table shape, targets off or on the spot points, Intensity and spot count S, the time per
// (target, spot) pair in processor time and the share of positions blended again with pow.
#include <benchmark/benchmark.h>

#include <stdint.h>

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

}  // namespace

BENCHMARK(BM_Tables)
    ->ArgNames({"tables", "intensity_x10", "one_pass"})
    ->ArgsProduct({{1, 4, 16, 40}, {20, 17}, {1}})
    ->ArgsProduct({{16}, {20, 17}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ShapedBlend)->Apply(shaped_arguments)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
