// Scan plus load of generated LWO2 files (points, triangles, a weight map and a UV map) beside
// the whole file read through a 64 KiB buffer, the bytes the reading rules make them read (the
// floor for any reader that keeps the rules), and the same scan and load with one
// fgetc per field byte (the baseline).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lwo/lwo.h"
#include "support/lwo_model.h"
#include "support/lwo_writer.h"

namespace {

using lwo_test::Bytes;

// A square grid of about `points` points, two triangles per cell, a weight per point and a UV
// pair per point, in one layer.
Bytes grid_file(size_t points)
{
    size_t side = 1;
    while ((side + 1) * (side + 1) <= points)
        ++side;
    const uint32_t n = static_cast<uint32_t>(side * side);

    Bytes positions;
    for (uint32_t i = 0; i < n; ++i) {
        lwo_test::put_f4(positions, static_cast<float>(i % side));
        lwo_test::put_f4(positions, 0.0f);
        lwo_test::put_f4(positions, static_cast<float>(i / side));
    }
    Bytes triangles;
    lwo_test::put_id(triangles, "FACE");
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * side + x);
            const uint32_t b = a + 1;
            const uint32_t c = a + static_cast<uint32_t>(side);
            const uint32_t faces[2][3] = {{a, b, c}, {b, c + 1, c}};
            for (const auto& face : faces) {
                lwo_test::put_u2(triangles, 3);
                for (uint32_t index : face)
                    lwo_test::put_vx(triangles, index);
            }
        }
    std::vector<std::pair<uint32_t, float>> weights;
    weights.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        weights.push_back({i, static_cast<float>(i % 1000) / 1000.0f});
    Bytes uv = lwo_test::vmap_body("TXUV", 2, "UV", {});
    for (uint32_t i = 0; i < n; ++i) {
        lwo_test::put_vx(uv, i);
        lwo_test::put_f4(uv, static_cast<float>(i % side) / static_cast<float>(side));
        lwo_test::put_f4(uv, static_cast<float>(i / side) / static_cast<float>(side));
    }
    return lwo_test::form({lwo_test::layr("Grid"), lwo_test::chunk("PNTS", positions),
        lwo_test::chunk("POLS", triangles), lwo_test::wght("Weight", weights), lwo_test::chunk("VMAP", uv)});
}

// The generated file for a size, written once into a temporary folder.
const std::string& grid_path(size_t points)
{
    static std::map<size_t, std::string> paths;
    auto found = paths.find(points);
    if (found != paths.end())
        return found->second;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "lwo_bench";
    fs::create_directories(folder);
    const std::string path = (folder / ("grid_" + std::to_string(points) + ".lwo")).string();
    lwo_test::write_file(path, grid_file(points));
    return paths[points] = path;
}

struct Record {
    LwoWeightData* data = static_cast<LwoWeightData*>(calloc(1, sizeof(LwoWeightData)));
    Record() { data->layer_names = none_list; }
    ~Record()
    {
        free_layers(data);
        free(data->values);
        free(data->value_points);
        free(data);
    }
};

void scan_and_load(LwoWeightData* record, const std::string& path)
{
    snprintf(record->path, kPathSize, "%s", path.c_str());
    record->layer = 0;
    record->weight = 0;
    scan_lwo_path(record);
    load_lwo_path(record);
}

void set_bytes(benchmark::State& state, const std::string& path)
{
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_WholeFileRead(benchmark::State& state)
{
    const std::string& path = grid_path(static_cast<size_t>(state.range(0)));
    static char buffer[64 * 1024];
    for (auto _ : state) {
        FILE* file = fopen(path.c_str(), "rb");
        size_t total = 0;
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
            total += got;
        fclose(file);
        benchmark::DoNotOptimize(total);
    }
    set_bytes(state, path);
}

// Reads through a 64 KiB buffer only the bytes the reading rules make a scan or a load of the
// grid file read, seeking over the rest: what any reader keeping those rules must at least copy
// out of the page cache. The scan reads chunk headers and LAYR and VMAP bodies; the load reads
// chunk headers and VMAP bodies up to the end of the first weight map, its selection.
size_t read_rule_bytes(FILE* file, bool load)
{
    static uint8_t buffer[64 * 1024];
    uint8_t header[12];
    size_t total = fread(header, 1, sizeof header, file);
    while (fread(header, 1, 8, file) == 8) {
        total += 8;
        const uint32_t size = load_u4(header + 4);
        const bool vmap = memcmp(header, "VMAP", 4) == 0;
        if (!vmap && (load || memcmp(header, "LAYR", 4) != 0)) {
            fseek(file, static_cast<long>(size), SEEK_CUR);
            continue;
        }
        bool weights = false;
        for (uint32_t left = size; left > 0;) {
            const size_t got = fread(buffer, 1, left < sizeof buffer ? left : sizeof buffer, file);
            if (got == 0)
                return total;
            if (left == size)
                weights = got >= 4 && memcmp(buffer, "WGHT", 4) == 0;
            total += got;
            left -= static_cast<uint32_t>(got);
        }
        if (load && weights)
            break;
    }
    return total;
}

void BM_RuleBytesRead(benchmark::State& state)
{
    const std::string& path = grid_path(static_cast<size_t>(state.range(0)));
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (bool load : {false, true}) {
            FILE* file = fopen(path.c_str(), "rb");
            total += read_rule_bytes(file, load);
            fclose(file);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["share"] =
        static_cast<double>(total) / static_cast<double>(std::filesystem::file_size(path));
    set_bytes(state, path);
}

void BM_ScanLoad(benchmark::State& state)
{
    const std::string& path = grid_path(static_cast<size_t>(state.range(0)));
    Record record;
    // The benchmark times the reader only where it agrees with the model.
    scan_and_load(record.data, path);
    const lwo_model::Load expected = lwo_model::load(path, 0, 0);
    if (record.data->layer_count != 1 || record.data->layers[0].map_count != 1 ||
        record.data->value_count != static_cast<int32_t>(expected.pairs.size())) {
        state.SkipWithError("the reader and the model disagree");
        return;
    }
    for (auto _ : state) {
        scan_and_load(record.data, path);
        benchmark::DoNotOptimize(record.data->values);
    }
    state.counters["pairs"] = record.data->value_count;
    set_bytes(state, path);
}

void BM_ScanLoadFgetc(benchmark::State& state)
{
    const std::string& path = grid_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const lwo_model::Scan scan = lwo_model::scan(path);
        const lwo_model::Load load = lwo_model::load(path, 0, 0);
        benchmark::DoNotOptimize(scan.layers.data());
        benchmark::DoNotOptimize(load.pairs.data());
    }
    set_bytes(state, path);
}

}  // namespace

BENCHMARK(BM_WholeFileRead)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuleBytesRead)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLoad)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLoadFgetc)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
