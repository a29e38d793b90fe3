// Scan plus load of generated LWO2 grid files in several map layouts, host-free and through the
// module as the "File" field's handler runs them (with and without an "Emit from" object whose
// per-point table every load rebuilds), beside the whole file read through a 64 KiB buffer and
// the bytes the reading rules make a scan and a load read (the floor for any reader that keeps
// the rules); and the same scan and load with one fgetc per field byte (the baseline).
//
// The benchmarks of the reader also time both reads of the same file in every iteration, next to
// what they time, and give the ratios as counters: x_rule (time over the rule-bytes read) and
// x_whole (time over the whole-file read). Timings on a shared machine swing between runs; the
// ratios from the same iterations swing much less.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/ref_host.h"
#include "lwo/lwo.h"
#include "support/bare_record.h"
#include "support/item_record.h"
#include "support/lwo_layouts.h"
#include "support/lwo_model.h"

namespace {

using lwo_test::GridLayout;

// The file a benchmark reads: points and the layout's index in grid_layouts().
struct FileArgs {
    size_t points;
    GridLayout layout;
    std::string path;
};

FileArgs file_args(size_t points, size_t layout_index)
{
    const GridLayout layout = lwo_test::grid_layouts()[layout_index];
    // Each file is written once into a temporary folder.
    static std::map<std::pair<size_t, size_t>, std::string> paths;
    std::string& path = paths[{points, layout_index}];
    if (path.empty()) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::temp_directory_path() / "lwo_bench";
        fs::create_directories(folder);
        path = (folder / ("grid_" + std::to_string(points) + "_" + lwo_test::layout_name(layout) + ".lwo"))
                   .string();
        lwo_test::write_file(path, lwo_test::grid_file(points, layout));
    }
    return {points, layout, path};
}

void set_bytes(benchmark::State& state, const std::string& path)
{
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::filesystem::file_size(path)));
}

size_t read_whole_file(const std::string& path)
{
    static char buffer[64 * 1024];
    FILE* file = fopen(path.c_str(), "rb");
    size_t total = 0;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        total += got;
    fclose(file);
    return total;
}

// Reads through a 64 KiB buffer only the bytes the reading rules make a scan or a load of a grid
// file read, seeking over the rest: what any reader keeping those rules must at least copy out of
// the page cache. The scan reads chunk headers and LAYR and VMAP bodies; the load reads chunk
// headers and VMAP bodies up to the end of weight map `weight`, its selection.
size_t read_rule_bytes(FILE* file, bool load, int32_t weight)
{
    static uint8_t buffer[64 * 1024];
    uint8_t header[12];
    size_t total = fread(header, 1, sizeof header, file);
    int32_t weights_seen = 0;
    while (fread(header, 1, 8, file) == 8) {
        total += 8;
        const uint32_t size = load_u4(header + 4);
        const bool vmap = memcmp(header, "VMAP", 4) == 0;
        if (!vmap && (load || memcmp(header, "LAYR", 4) != 0)) {
            fseek(file, static_cast<long>(size), SEEK_CUR);
            continue;
        }
        bool is_weight = false;
        for (uint32_t left = size; left > 0;) {
            const size_t got = fread(buffer, 1, left < sizeof buffer ? left : sizeof buffer, file);
            if (got == 0)
                return total;
            if (left == size)
                is_weight = got >= 4 && memcmp(buffer, "WGHT", 4) == 0;
            total += got;
            left -= static_cast<uint32_t>(got);
        }
        if (load && is_weight && weights_seen++ == weight)
            break;
    }
    return total;
}

size_t read_rule_bytes(const FileArgs& args)
{
    size_t total = 0;
    for (bool load : {false, true}) {
        FILE* file = fopen(args.path.c_str(), "rb");
        total += read_rule_bytes(file, load, lwo_test::picked_weight(args.layout));
        fclose(file);
    }
    return total;
}

template <typename Run> double seconds_of(Run run)
{
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a timed step in every iteration with both reference reads of the same file beside it, and
// reports the step's time, the reads' mean times (rule_ms, whole_ms) and the ratios x_rule and
// x_whole of the step's total time to theirs.
template <typename Step> void time_against_reads(benchmark::State& state, const FileArgs& args, Step step)
{
    double timed = 0.0, rule = 0.0, whole = 0.0;
    for (auto _ : state) {
        rule += seconds_of([&] { benchmark::DoNotOptimize(read_rule_bytes(args)); });
        whole += seconds_of([&] { benchmark::DoNotOptimize(read_whole_file(args.path)); });
        const double seconds = seconds_of(step);
        state.SetIterationTime(seconds);
        timed += seconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["rule_ms"] = 1e3 * rule / iterations;
    state.counters["whole_ms"] = 1e3 * whole / iterations;
    state.counters["x_rule"] = timed / rule;
    state.counters["x_whole"] = timed / whole;
    set_bytes(state, args.path);
}

void BM_WholeFileRead(benchmark::State& state, const FileArgs& args)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(read_whole_file(args.path));
    set_bytes(state, args.path);
}

void BM_RuleBytesRead(benchmark::State& state, const FileArgs& args)
{
    size_t total = 0;
    for (auto _ : state) {
        total = read_rule_bytes(args);
        benchmark::DoNotOptimize(total);
    }
    state.counters["share"] =
        static_cast<double>(total) / static_cast<double>(std::filesystem::file_size(args.path));
    set_bytes(state, args.path);
}

// True when the record holds the pairs the model loads for the file's pick.
bool agrees_with_model(const LwoWeightData* record, const FileArgs& args)
{
    const lwo_model::Load expected = lwo_model::load(args.path, 0, lwo_test::picked_weight(args.layout));
    if (record->value_count != static_cast<int32_t>(expected.pairs.size()))
        return false;
    for (int32_t i = 0; i < record->value_count; ++i)
        if (record->value_points[i] != expected.pairs[static_cast<size_t>(i)].first ||
            record->values[i] != expected.pairs[static_cast<size_t>(i)].second)
            return false;
    return true;
}

// The host-free scan and load of the record's layer 0 and map `weight`.
void BM_ScanLoad(benchmark::State& state, const FileArgs& args)
{
    lwo_test::BareRecord record;
    const int32_t weight = lwo_test::picked_weight(args.layout);
    const auto scan_and_load = [&] {
        record->layer = 0;
        record->weight = weight;
        record.scan(args.path);
        record.load(args.path, 0, weight);
    };
    // The benchmark times the reader only where it agrees with the model.
    scan_and_load();
    if (!agrees_with_model(record.record, args)) {
        state.SkipWithError("the reader and the model disagree");
        return;
    }
    time_against_reads(state, args, [&] {
        scan_and_load();
        benchmark::DoNotOptimize(record->values);
    });
    state.counters["pairs"] = record->value_count;
}

// One host with the module and an item with its panel. With "Emit from", each grid size has an
// object of its points, which every load lays the map onto; without, the item weights points
// straight from the map and the load builds no table.
struct ModuleScene {
    refhost::Host host;
    uint32_t item = 0;
    bool emit_from;
    std::map<size_t, uint32_t> spots;

    explicit ModuleScene(bool with_emit_from)
        : emit_from(with_emit_from)
    {
        if (!host.start(LWO_MODULE_PATH)) {
            fprintf(stderr, "cannot start the module: %s\n", host.module.error.c_str());
            exit(1);
        }
        item = host.create_item();
        host.open_interface(item);
    }
    uint32_t control(const char* label) { return host.control_labelled(label)->id; }
    uint32_t spot(size_t points)
    {
        uint32_t& id = spots[points];
        if (id == 0) {
            // The grid's own points, as grid_file writes them.
            const uint32_t side = lwo_test::grid_side(points);
            std::vector<refhost::Vec3> positions;
            for (uint32_t i = 0; i < side * side; ++i) {
                const lwo_test::GridPoint p = lwo_test::grid_point(i, side);
                positions.push_back({p.x, p.y, p.z});
            }
            id = host.add_object("spot.lwo", std::move(positions));
        }
        return id;
    }
    // What the host kept of the module's calls; it grows with every run of a handler.
    void forget_calls()
    {
        host.calls.clear();
        host.interface_updates.clear();
    }
};

// The whole path a user triggers by naming the file in the "File" field: the field's handler
// scans the file, refills both popups, loads the picked map, lays it onto the "Emit from"
// object's points where there is one and updates the host's interface.
void time_file_field(benchmark::State& state, const FileArgs& args, ModuleScene& scene)
{
    refhost::Host& host = scene.host;
    const uint32_t file = scene.control("File");
    host.user_set_obj(scene.control("Emit from"), scene.emit_from ? scene.spot(args.points) : 0);
    host.user_set_string(file, args.path);
    host.user_set_int(scene.control("Weight"), lwo_test::picked_weight(args.layout));
    const LwoWeightData* record = record_of(host, scene.item);
    if (!agrees_with_model(record, args) || record->table_valid != (scene.emit_from ? 1 : 0) ||
        !host.popup_faults.empty()) {
        state.SkipWithError("the module and the model disagree");
        return;
    }
    time_against_reads(state, args, [&] {
        host.user_set_string(file, args.path);
        scene.forget_calls();
    });
    if (!agrees_with_model(record, args))
        state.SkipWithError("the module lost its pick");
    state.counters["pairs"] = record->value_count;
}

void BM_ModuleFileField(benchmark::State& state, const FileArgs& args)
{
    static ModuleScene scene(false);
    time_file_field(state, args, scene);
}

void BM_ModuleFileFieldEmitFrom(benchmark::State& state, const FileArgs& args)
{
    static ModuleScene scene(true);
    time_file_field(state, args, scene);
}

void BM_ScanLoadFgetc(benchmark::State& state, const FileArgs& args)
{
    for (auto _ : state) {
        const lwo_model::Scan scan = lwo_model::scan(args.path);
        const lwo_model::Load load = lwo_model::load(args.path, 0, lwo_test::picked_weight(args.layout));
        benchmark::DoNotOptimize(scan.layers.data());
        benchmark::DoNotOptimize(load.pairs.data());
    }
    set_bytes(state, args.path);
}

}  // namespace

// Every benchmark on every layout at 1M points, and on the first layout (weight map, then UV
// map) also at 10k and 100k; the fgetc baseline on the first layout only. Names read
// BM_ScanLoad/1M/uv_weight.
int main(int argc, char** argv)
{
    using Function = void (*)(benchmark::State&, const FileArgs&);
    struct Kind {
        const char* name;
        Function function;
        bool manual_time;
        bool every_layout;
    };
    const Kind kinds[] = {{"BM_WholeFileRead", BM_WholeFileRead, false, true},
        {"BM_RuleBytesRead", BM_RuleBytesRead, false, true}, {"BM_ScanLoad", BM_ScanLoad, true, true},
        {"BM_ModuleFileField", BM_ModuleFileField, true, true},
        {"BM_ModuleFileFieldEmitFrom", BM_ModuleFileFieldEmitFrom, true, true},
        {"BM_ScanLoadFgetc", BM_ScanLoadFgetc, false, false}};
    const std::pair<size_t, const char*> sizes[] = {{10000, "10k"}, {100000, "100k"}, {1000000, "1M"}};
    for (const Kind& kind : kinds)
        for (const auto& size : sizes)
            for (size_t layout = 0; layout < lwo_test::grid_layouts().size(); ++layout) {
                if (layout > 0 && (!kind.every_layout || size.first != 1000000))
                    continue;
                const std::string name = std::string(kind.name) + "/" + size.second + "/" +
                    lwo_test::layout_name(lwo_test::grid_layouts()[layout]);
                const Function function = kind.function;
                const size_t points = size.first;
                benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(
                    name.c_str(), [function, points, layout](benchmark::State& state) {
                        function(state, file_args(points, layout));
                    });
                registered->Unit(benchmark::kMillisecond);
                if (kind.manual_time)
                    registered->UseManualTime();
            }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
