// Interpolated weight-tool requests (class 23, code 1) through the reference host: T = S = 10,000
// points against the straightforward evaluation that asks the host for every spot position again
// for each target point and calls pow for every pair; T = 10,000 and 100,000 over S = 10,000 on
// 1, 2 and all threads (LWO_WEIGHT_THREADS); and a request repeated with unchanged inputs.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/ref_host.h"
#include "support/weight_scene.h"
#include "weight/weight.h"

namespace {

constexpr int32_t kPoints = 10000;
constexpr int32_t kLargeTarget = 100000;

// One host with an item whose table covers a random spot object, and random target objects of
// 10,000 and 100,000 points, each twice under two ids: a request alternating between the two
// computes afresh every time, as the item keeps only its last request.
struct Scene {
    refhost::Host host;
    uint32_t item = 0;
    uint32_t spot = 0;
    uint32_t target = 0;
    uint32_t targets[2][2] = {};  // [large][copy]
    int next_copy = 0;  // kept across runs: every run starts on the other copy
    std::vector<refhost::Vec3> spot_points;
    std::vector<double> weights;

    Scene()
    {
        if (!host.start(LWO_MODULE_PATH)) {
            fprintf(stderr, "cannot start the module: %s\n", host.module.error.c_str());
            exit(1);
        }
        item = host.create_item();
        spot_points = weight_test::random_points(kPoints, 1);
        weights = weight_test::random_weights(kPoints, 2);
        spot = host.add_object("spot.lwo", spot_points);
        target = host.add_object("target.lwo", weight_test::random_points(kPoints, 3));
        for (int large = 0; large < 2; ++large) {
            const auto points = weight_test::random_points(large ? kLargeTarget : kPoints, 4 + large);
            for (int copy = 0; copy < 2; ++copy)
                targets[large][copy] = host.add_object("target.lwo", points);
        }
        weight_test::set_table(weight_test::record_of(host, item), spot, weights);
    }
};

// Threads for the module's requests: 0 for all (the variable unset).
void use_threads(int64_t threads)
{
    if (threads > 0)
        setenv("LWO_WEIGHT_THREADS", std::to_string(threads).c_str(), 1);
    else
        unsetenv("LWO_WEIGHT_THREADS");
}

Scene& scene()
{
    static Scene instance;
    return instance;
}

// The host functions a straightforward evaluation calls, looked up as the module looks them up.
struct HostCalls {
    decltype(HostApi::fxWeightToolData) tool_data;
    decltype(HostApi::fxMeshNumPoints) num_points;
    decltype(HostApi::fxMeshPoint) mesh_point;
    decltype(HostApi::fxFrameCalcGet) frame_calc;
    decltype(HostApi::fxChannelsGet) channels_get;
    decltype(HostApi::fxWeightToolValueSet) value_set;
};

template <typename F> F look_up(const char* name, uint32_t group)
{
    return reinterpret_cast<F>(refhost::host_lookup_function(name, group));
}

HostCalls host_calls()
{
    return {look_up<decltype(HostApi::fxWeightToolData)>("fxWeightToolData", 0x200000),
        look_up<decltype(HostApi::fxMeshNumPoints)>("fxMeshNumPoints", 0x2),
        look_up<decltype(HostApi::fxMeshPoint)>("fxMeshPoint", 0x2),
        look_up<decltype(HostApi::fxFrameCalcGet)>("fxFrameCalcGet", 0x4000),
        look_up<decltype(HostApi::fxChannelsGet)>("fxChannelsGet", 0x4),
        look_up<decltype(HostApi::fxWeightToolValueSet)>("fxWeightToolValueSet", 0x200000)};
}

// The straightforward code-1 request, through the same host functions: T position queries for
// the targets, T x S for the spot points and T x S calls of pow.
void straightforward_request(const HostCalls& calls, uint32_t item, uint32_t spot, const double* weights)
{
    uint32_t target = 0, other = 0;
    calls.tool_data(&target, &other, 0);
    int32_t count = 0, spot_count = 0;
    calls.num_points(target, &count, 0);
    calls.num_points(spot, &spot_count, 0);
    double intensity = 0.0, smoothness = 0.0;
    calls.channels_get(item, 0, calls.frame_calc(), &intensity, 0);
    calls.channels_get(item, 1, calls.frame_calc(), &smoothness, 0);
    std::vector<double> terms;
    for (int32_t i = 0; i < count; ++i) {
        double p[3];
        calls.mesh_point(target, i, p, 1);
        const auto position = [&](int32_t j) {
            double q[3];
            calls.mesh_point(spot, j, q, 1);
            return refhost::Vec3{q[0], q[1], q[2]};
        };
        const double weight = weight_test::straightforward_weight(
            spot_count, position, weights, intensity, smoothness, {p[0], p[1], p[2]}, terms);
        calls.value_set(i, static_cast<float>(weight), 0);
    }
}

void Straightforward(benchmark::State& state, double intensity)
{
    Scene& s = scene();
    s.host.set_channel(s.item, kIntensityChannel, intensity);
    refhost::Host::current = &s.host;
    const HostCalls calls = host_calls();
    for (auto _ : state) {
        s.host.weight_tool.target = s.target;
        s.host.weight_tool.values.clear();
        straightforward_request(calls, s.item, s.spot, s.weights.data());
        benchmark::ClobberMemory();
    }
    const auto baseline = s.host.weight_tool.values;
    // The module must hand the host the very same floats.
    s.host.evaluate(s.item, s.target);
    int64_t differing = baseline.size() == s.host.weight_tool.values.size() ? 0 : kPoints;
    for (size_t i = 0; i < baseline.size() && i < s.host.weight_tool.values.size(); ++i)
        differing += baseline[i] != s.host.weight_tool.values[i];
    state.counters["differing_floats"] = static_cast<double>(differing);
}

// A request computed afresh: arguments (targets, Intensity x 10, threads, 0 for all).
void BM_Request(benchmark::State& state)
{
    Scene& s = scene();
    const bool large = state.range(0) == kLargeTarget;
    s.host.set_channel(s.item, kIntensityChannel, static_cast<double>(state.range(1)) / 10);
    use_threads(state.range(2));
    for (auto _ : state) {
        s.host.mesh_point_queries = 0;
        s.host.evaluate(s.item, s.targets[large][s.next_copy]);
        s.next_copy ^= 1;
        benchmark::ClobberMemory();
    }
    unsetenv("LWO_WEIGHT_THREADS");
    state.counters["mesh_point_queries"] = static_cast<double>(s.host.mesh_point_queries);
    state.counters["pairs_per_ns"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * kPoints * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// The same request again with unchanged inputs: arguments (targets, Intensity x 10), all threads.
// share_of_first is its time over that of the first request (the median of 3), timed here.
void BM_RepeatedRequest(benchmark::State& state)
{
    Scene& s = scene();
    const bool large = state.range(0) == kLargeTarget;
    s.host.set_channel(s.item, kIntensityChannel, static_cast<double>(state.range(1)) / 10);
    unsetenv("LWO_WEIGHT_THREADS");
    double first[3];
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        s.host.evaluate(s.item, s.targets[large][s.next_copy]);
        s.next_copy ^= 1;
        first[run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::sort(first, first + 3);
    const uint32_t target = s.targets[large][s.next_copy];
    s.host.evaluate(s.item, target);
    double repeated = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.host.evaluate(s.item, target);
        repeated += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
    }
    state.counters["share_of_first"] = repeated / static_cast<double>(state.iterations()) / first[1];
}

// The blend alone (no host), on 1 or 2 threads: arguments (pairs, threads), S = 1000 spot points at
// Intensity 2. Where 2 threads stop costing more than 1 sets the size below which a request runs
// on the host's thread alone.
void BM_ThreadedBlend(benchmark::State& state)
{
    constexpr int32_t kSpot = 1000;
    const int32_t count = static_cast<int32_t>(state.range(0) / kSpot);
    static const std::vector<refhost::Vec3> spot_points = weight_test::random_points(kSpot, 5);
    static const std::vector<double> weights = weight_test::random_weights(kSpot, 6);
    std::vector<double> spot(3 * kSpot);
    for (int32_t j = 0; j < kSpot; ++j) {
        spot[j] = spot_points[j].x;
        spot[kSpot + j] = spot_points[j].y;
        spot[2 * kSpot + j] = spot_points[j].z;
    }
    const std::vector<refhost::Vec3> targets = weight_test::random_points(static_cast<size_t>(count), 7);
    std::vector<double> x, y, z;
    for (const refhost::Vec3& p : targets) {
        x.push_back(p.x);
        y.push_back(p.y);
        z.push_back(p.z);
    }
    const InterpolationPlan plan = plan_interpolation(
        SpotPoints{spot.data(), spot.data() + kSpot, spot.data() + 2 * kSpot, weights.data(), kSpot}, 2.0,
        0.001);
    std::vector<float> floats(static_cast<size_t>(count));
    for (auto _ : state) {
        blend_floats(
            plan, x.data(), y.data(), z.data(), count, floats.data(), static_cast<int32_t>(state.range(1)));
        benchmark::ClobberMemory();
    }
}

// How often pow(d, 2.0) differs from the square d * d and from the squared distance the module
// starts from, over every (target, spot) pair of the scene: why neither is taken for pow's result
// unchecked (the module certifies the floats it gets from the squared distance).
void SquareAgainstPow(benchmark::State& state)
{
    Scene& s = scene();
    const std::vector<refhost::Vec3>& targets = s.host.object(s.target)->points;
    int64_t square_differs = 0, squared_distance_differs = 0;
    for (auto _ : state) {
        square_differs = squared_distance_differs = 0;
        volatile double two = 2.0;
        for (const refhost::Vec3& p : targets)
            for (const refhost::Vec3& q : s.spot_points) {
                const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                const double squared = (dx * dx + dy * dy) + dz * dz;
                const double d = sqrt(squared);
                const double power = pow(d, two);
                square_differs += power != d * d;
                squared_distance_differs += power != squared;
            }
    }
    state.counters["pairs"] = static_cast<double>(targets.size() * s.spot_points.size());
    state.counters["square_differs"] = static_cast<double>(square_differs);
    state.counters["squared_distance_differs"] = static_cast<double>(squared_distance_differs);
}

}  // namespace

BENCHMARK_CAPTURE(Straightforward, intensity_2, 2.0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Straightforward, intensity_1_7, 1.7)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Request)
    ->ArgNames({"targets", "intensity_x10", "threads"})
    ->ArgsProduct({{kPoints, kLargeTarget}, {20, 17}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RepeatedRequest)
    ->ArgNames({"targets", "intensity_x10"})
    ->ArgsProduct({{kPoints, kLargeTarget}, {20, 17}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ThreadedBlend)
    ->ArgNames({"pairs", "threads"})
    ->ArgsProduct({benchmark::CreateRange(1 << 14, 1 << 20, 2), {1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(SquareAgainstPow)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
