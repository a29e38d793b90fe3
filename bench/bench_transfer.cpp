// lwo-weight transfer of many weight maps, the whole tool as a user runs it: 16 normalised
// bone-weight maps of a 20,000-point grid baked onto a 20,000-point grid shifted by half a cell,
// in one run (one blend pass for all) against 16 runs of one map each; and onto a remodel that
// keeps most of the grid's points where they were (targets exactly on spot points). Wall-clock
// time.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>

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
    std::filesystem::path folder, source, target, remodel;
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

}  // namespace

BENCHMARK(BM_TransferAllMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferAllMapsOntoRemodel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferMapByMap)
    ->Arg(1)
    ->Arg(kBones)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
