// lwo-weight transfer of many weight maps, the whole tool as a user runs it: 16 normalised
// bone-weight maps of a 20,000-point grid baked onto a 20,000-point grid shifted by half a cell,
// in one run (one blend pass for all) against 16 runs of one map each; and onto a remodel that
// keeps most of the grid's points where they were (targets exactly on spot points). Wall-clock
// time. And the whole tool's rows that compare one run with another (BM_Row_*): the processor
// time of the whole process on one blend thread (LWO_WEIGHT_THREADS=1), best of three, the two
// runs taken in turns, and their ratio.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/lwo_writer.h"

namespace {

constexpr int kSide = 142;  // 20,164 points
constexpr int kBones = 16;

// A grid of kSide x kSide points on a curved sheet, shifted by offset cells.
std::vector<lwo_test::Point> grid(double offset)
{
    std::vector<lwo_test::Point> points;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const double x = -1.0 + 2.0 * (i + offset) / (kSide - 1);
            const double y = -1.0 + 2.0 * (j + offset) / (kSide - 1);
            points.push_back({float(x), float(y), float(0.2 * sin(3.0 * x) * cos(2.0 * y))});
        }
    return points;
}

struct Files {
    std::filesystem::path folder, source, target, remodel, painted;
};

// The source with its bone maps (each point weighted by the bones within reach, normalised, and
// naming only the points it weights) and the targets, written once. The remodel is the grid with
// one row in eight moved by half a cell and lifted, the rest of its points kept.
const Files& files()
{
    static const Files made = [] {
        Files f;
        f.folder = std::filesystem::temp_directory_path() / "lwo_bench_transfer";
        std::filesystem::create_directories(f.folder);
        f.source = f.folder / "bones.lwo";
        f.target = f.folder / "target.lwo";
        f.remodel = f.folder / "remodel.lwo";
        f.painted = f.folder / "painted.lwo";
        const std::vector<lwo_test::Point> points = grid(0.0);
        std::vector<std::vector<std::pair<uint32_t, float>>> maps(kBones);
        for (uint32_t p = 0; p < points.size(); ++p) {
            double near[kBones], total = 0.0;
            for (int b = 0; b < kBones; ++b) {
                const double bx = -0.75 + 0.5 * (b % 4), by = -0.75 + 0.5 * (b / 4);
                const double d = hypot(points[p].x - bx, points[p].y - by);
                near[b] = d < 0.5 ? (0.5 - d) * (0.5 - d) : 0.0;
                total += near[b];
            }
            for (int b = 0; b < kBones; ++b)
                if (near[b] > 0.0)
                    maps[b].emplace_back(p, float(near[b] / total));
        }
        std::vector<lwo_test::Bytes> chunks = {lwo_test::layr("Body"), lwo_test::pnts(points)};
        for (int b = 0; b < kBones; ++b)
            chunks.push_back(lwo_test::wght("Bone" + std::to_string(b), maps[b]));
        lwo_test::write_file(f.source.string(), lwo_test::form(chunks));
        lwo_test::write_file(
            f.target.string(), lwo_test::form({lwo_test::layr("Body"), lwo_test::pnts(grid(0.5))}));
        const std::vector<lwo_test::Point> shifted = grid(0.5);
        std::vector<lwo_test::Point> remodel = points;
        for (size_t p = 0; p < remodel.size(); ++p)
            if (p / kSide % 8 == 3) {
                remodel[p] = shifted[p];
                remodel[p].z += 0.05f;
            }
        lwo_test::write_file(
            f.remodel.string(), lwo_test::form({lwo_test::layr("Body"), lwo_test::pnts(remodel)}));
        // The grid with a map of uniformly random values naming every point.
        std::vector<std::pair<uint32_t, float>> uniform;
        uint64_t state = 1;
        for (uint32_t p = 0; p < points.size(); ++p) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            uniform.emplace_back(p, static_cast<float>((state >> 11) * 0x1p-53));
        }
        lwo_test::write_file(f.painted.string(),
            lwo_test::form(
                {lwo_test::layr("Body"), lwo_test::pnts(points), lwo_test::wght("Uniform", uniform)}));
        return f;
    }();
    return made;
}

void run(benchmark::State& state, const std::string& arguments, const std::filesystem::path& target)
{
    const std::string command = std::string("\"") + LWO_TOOL_PATH + "\" transfer \"" +
        files().source.string() + "\" --to \"" + target.string() + "\" " + arguments + " > /dev/null";
    if (system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

// Every map in one run.
void BM_TransferAllMaps(benchmark::State& state)
{
    const std::string out = (files().folder / "all.lwo").string();
    for (auto _ : state)
        run(state, "--all-maps -o \"" + out + "\"", files().target);
}

// Every map in one run, onto the remodel.
void BM_TransferAllMapsOntoRemodel(benchmark::State& state)
{
    const std::string out = (files().folder / "all_remodel.lwo").string();
    for (auto _ : state)
        run(state, "--all-maps -o \"" + out + "\"", files().remodel);
}

// One map per run, for each of the maps.
void BM_TransferMapByMap(benchmark::State& state)
{
    const std::string out = (files().folder / "one.lwo").string();
    for (auto _ : state)
        for (int b = 0; b < state.range(0); ++b)
            run(state, "--map " + std::to_string(b) + " -o \"" + out + "\"", files().target);
}

// The processor time of the whole tool, user and system, over the runs of command (each of
// LWO_WEIGHT_THREADS=1 lwo-weight ARGUMENTS), from the children's resource usage.
double processor_seconds(const std::string& arguments)
{
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string command =
        std::string("LWO_WEIGHT_THREADS=1 \"") + LWO_TOOL_PATH + "\" " + arguments + " > /dev/null";
    const int status = system(command.c_str());
    getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return status != 0 ? NAN
                       : (seconds(after.ru_utime) - seconds(before.ru_utime)) +
            (seconds(after.ru_stime) - seconds(before.ru_stime));
}

// Runs a and b in turns, three times each, and reports their best processor times and the ratio.
void compare(benchmark::State& state, const std::string& a, const std::string& b)
{
    double best_a = INFINITY, best_b = INFINITY;
    for (auto _ : state)
        for (int round = 0; round < 3; ++round) {
            best_a = fmin(best_a, processor_seconds(a));
            best_b = fmin(best_b, processor_seconds(b));
        }
    if (!(best_a < INFINITY) || !(best_b < INFINITY))
        state.SkipWithError(("failed: " + a + " or " + b).c_str());
    state.counters["ratio"] = best_a / best_b;
    state.counters["seconds"] = best_a;
    state.counters["against_seconds"] = best_b;
}

std::string weights_of(const std::filesystem::path& file, const std::string& more)
{
    return "weights \"" + file.string() + "\" --emit-from \"" + file.string() + "\" --target \"" +
        files().target.string() + "\" " + more;
}

// weights at Intensity I against 2, a uniformly random map (the goal: at most 2 for I from 0.25 to
// 8). Argument: I x 100.
void BM_Row_IntensityAgainstTwo(benchmark::State& state)
{
    const std::string intensity = std::to_string(static_cast<double>(state.range(0)) / 100);
    compare(state, weights_of(files().painted, "--intensity " + intensity),
        weights_of(files().painted, "--intensity 2"));
}

// transfer of one map against weights of the same map onto the same target (the goal: at most 1.1).
void BM_Row_TransferOfOneMap(benchmark::State& state)
{
    const std::string out = (files().folder / "one_row.lwo").string();
    compare(state,
        "transfer \"" + files().source.string() + "\" --to \"" + files().target.string() +
            "\" --map 0 -o \"" + out + "\"",
        weights_of(files().source, "--map 0"));
}

// transfer --all-maps of the 16 normalised bone maps against weights of one (the goal: at most 2.5).
void BM_Row_TransferOfSixteenMaps(benchmark::State& state)
{
    const std::string out = (files().folder / "all_row.lwo").string();
    compare(state,
        "transfer \"" + files().source.string() + "\" --to \"" + files().target.string() +
            "\" --all-maps -o \"" + out + "\"",
        weights_of(files().source, "--map 0"));
}

// A table that is 0 everywhere (the uniform map with Min = Max = 0) against the uniform one (the
// goal: 1 or less).
void BM_Row_ZeroTable(benchmark::State& state)
{
    compare(state, weights_of(files().painted, "--min 0 --max 0"), weights_of(files().painted, ""));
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
BENCHMARK(BM_Row_TransferOfOneMap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Row_TransferOfSixteenMaps)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Row_ZeroTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TransferAllMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferAllMapsOntoRemodel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferMapByMap)
    ->Arg(1)
    ->Arg(kBones)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
