// The blend the Python module's lwo_weight.blend() is compared with (bench/python_speed.py): T = S =
// 10^4 positions from the same generator, blended by blend_floats on every thread the module takes.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "weight/blend.h"

namespace {

// splitmix64: python_speed.py draws the same numbers with numpy.
struct SplitMix {
    uint64_t state;
    double uniform(double low, double high)
    {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return low + (high - low) * (static_cast<double>(z >> 11) * 0x1p-53);
    }
};

// Arguments: T = S, Intensity x 10.
void BM_BlendAsFromPython(benchmark::State& state)
{
    const auto count = static_cast<int32_t>(state.range(0));
    const double intensity = static_cast<double>(state.range(1)) / 10;
    SplitMix random{26};
    // Spots as (S, 3) rows, their weights, targets as (T, 3) rows: the order python_speed.py draws them.
    std::vector<double> sx(count), sy(count), sz(count), weights(count), tx(count), ty(count), tz(count);
    for (int32_t i = 0; i < count; ++i) {
        sx[i] = random.uniform(-1, 1);
        sy[i] = random.uniform(-1, 1);
        sz[i] = random.uniform(-1, 1);
    }
    for (int32_t i = 0; i < count; ++i)
        weights[i] = random.uniform(0, 1);
    for (int32_t i = 0; i < count; ++i) {
        tx[i] = random.uniform(-1, 1);
        ty[i] = random.uniform(-1, 1);
        tz[i] = random.uniform(-1, 1);
    }
    std::vector<float> floats(count);
    for (auto _ : state) {
        const InterpolationPlan plan = plan_interpolation(
            SpotPoints{sx.data(), sy.data(), sz.data(), weights.data(), count}, intensity, 0.001);
        blend_floats(
            plan, tx.data(), ty.data(), tz.data(), count, floats.data(), blend_thread_count(plan, count));
        benchmark::DoNotOptimize(floats.data());
        benchmark::ClobberMemory();
    }
    // A checksum python_speed.py compares, so that both sides are seen to blend the same inputs.
    double sum = 0;
    for (float f : floats)
        sum += f;
    state.counters["checksum"] = sum;
}

}  // namespace

BENCHMARK(BM_BlendAsFromPython)
    ->ArgNames({"points", "intensity_x10"})
    ->Args({10000, 20})
    ->Args({10000, 17})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
