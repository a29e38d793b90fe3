// lwo-weight: runs the real module in the reference host and shows what it makes of LWO2 files:
// the layers and weight maps its popups list, and the weights the host's weight tool receives.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "executable_path.h"
#include "host/ref_host.h"
#include "lwo_points.h"
#include "map_stats.h"
#include "record/record.h"
#include "terminal.h"
#include "tool.h"
#include "transfer.h"
#include "weight_png.h"

using lwo_tool::Evaluation;
using lwo_tool::Failure;
using lwo_tool::Source;
using lwo_tool::WeightsOptions;

namespace {

using refhost::Vec3;

// The module to run: LWO_WEIGHT_MODULE when set, else the one installed with the tool, else the
// one built beside it, both found from the tool's own place. When neither is there, the installed
// place is named in the error.
std::string find_module()
{
    const char* override_path = getenv("LWO_WEIGHT_MODULE");
    if (override_path && *override_path)
        return override_path;
    const std::filesystem::path tool_dir = std::filesystem::path(executable_path()).parent_path();
    for (const char* relative : {LWO_INSTALLED_MODULE, LWO_BUILT_MODULE}) {
        const std::filesystem::path candidate = (tool_dir / relative).lexically_normal();
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored))
            return candidate.string();
    }
    return (tool_dir / LWO_INSTALLED_MODULE).lexically_normal().string();
}

const std::string& module_file()
{
    static const std::string path = find_module();
    return path;
}

// One item of the LwoWeight class with its panel built, driven as a user would drive it.
struct Session {
    refhost::Host host;
    uint32_t item = 0;

    void start()
    {
        if (!host.load(module_file()))
            throw Failure{"cannot load the module " + module_file() + ": " + host.module.error};
        const int32_t status = host.enter();
        if (status != 0)
            throw Failure{"the module refused to start (status " + std::to_string(status) + ")"};
        item = host.create_item();
        if (!record())
            throw Failure{"the module made no record for its item"};
        host.build_interface(item);
    }

    LwoWeightData* record()
    {
        refhost::Item* target = host.item(item);
        if (!target)
            return nullptr;
        auto found = target->data.find("lwo_weight_data_key");
        return found == target->data.end() ? nullptr : static_cast<LwoWeightData*>(found->second);
    }

    uint32_t control(const char* label)
    {
        refhost::Control* found = host.control_labelled(label);
        if (!found)
            throw Failure{std::string("the module's panel has no \"") + label + "\" control"};
        return found->id;
    }

    // Types the path into the "File" field, which rescans the file.
    bool open(const std::string& path)
    {
        host.user_set_int(control("Weight from"), 0);
        host.user_set_string(control("File"), path);
        return record()->scanned != 0;
    }

    std::vector<std::string> popup(const char* label)
    {
        refhost::Control* found = host.control_labelled(label);
        return found ? found->popup_entries() : std::vector<std::string>();
    }

    // The popup lists "(none)" when there is nothing to choose; the record tells the two apart.
    std::vector<std::string> layer_names()
    {
        return record()->layer_count > 0 ? popup("Layer") : std::vector<std::string>();
    }

    std::vector<std::string> map_names()
    {
        const LwoWeightData* r = record();
        if (r->layer < 0 || r->layer >= r->layer_count || r->layers[r->layer].map_count == 0)
            return {};
        return popup("Weight");
    }

    void pick_layer(int layer) { host.user_set_int(control("Layer"), layer); }
    void pick_map(int map) { host.user_set_int(control("Weight"), map); }
};

}  // namespace

Source lwo_tool::parse_source(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && colon + 1 < text.size() &&
        text.find_first_not_of("0123456789", colon + 1) == std::string::npos && colon > 0) {
        const std::string digits = text.substr(colon + 1);
        if (digits.size() > 9)
            throw Failure{"layer number too large in " + text};
        return {text.substr(0, colon), std::stoi(digits)};
    }
    return {text, std::nullopt};
}

namespace {

std::vector<std::vector<Vec3>> read_points(const std::string& path)
{
    std::vector<std::vector<Vec3>> layers;
    std::string error;
    if (!lwo_tool::read_lwo_points(path, layers, error))
        throw Failure{error};
    return layers;
}

// The file must exist and be LWO2 before the module is asked to scan it, so the error says why.
void check_scannable(Session& session, const std::string& path)
{
    read_points(path);
    if (!session.open(path))
        throw Failure{"the module cannot scan " + path +
            " (a VMAP chunk before the first LAYR chunk, or an unreadable file)"};
}

// Reading the stats of a layer's maps is one walk of the file; a file with more layers than
// this that have weight maps lists the rest by name only, so `info` stays linear in its size.
constexpr int kLayersWithStats = 1024;

int run_info(const std::string& path, bool as_json)
{
    Session session;
    session.start();
    check_scannable(session, path);
    // One scan gives every name the popups can list: the Layer popup lists the layers' names and
    // the Weight popup the picked layer's map names, copied from the record.
    const LwoWeightData* record = session.record();
    nlohmann::json layers = nlohmann::json::array();
    int layers_read = 0;
    bool stats_cut = false;
    for (int32_t i = 0; i < record->layer_count; ++i) {
        const LwoLayer& layer = record->layers[i];
        std::vector<lwo_tool::MapStats> stats;
        if (layer.map_count > 0) {
            if (layers_read < kLayersWithStats) {
                stats = lwo_tool::layer_map_stats(path, i);
                ++layers_read;
            } else {
                stats_cut = true;
            }
        }
        nlohmann::json maps = nlohmann::json::array();
        for (int32_t j = 0; j < layer.map_count; ++j) {
            nlohmann::json map = {{"index", j}, {"name", layer.map_names[j]}};
            if (static_cast<size_t>(j) < stats.size()) {
                map["entries"] = stats[static_cast<size_t>(j)].entries;
                if (stats[static_cast<size_t>(j)].entries > 0) {
                    map["min"] = stats[static_cast<size_t>(j)].low;
                    map["max"] = stats[static_cast<size_t>(j)].high;
                }
            }
            maps.push_back(map);
        }
        layers.push_back({{"index", i}, {"name", layer.name}, {"weight_maps", maps}});
    }
    if (stats_cut)
        fprintf(stderr, "lwo-weight: entry counts read for the first %d layers with weight maps only\n",
            kLayersWithStats);
    if (as_json) {
        const nlohmann::json out = {{"file", path}, {"layers", layers}};
        printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    printf("%s: %zu layer%s\n", path.c_str(), layers.size(), layers.size() == 1 ? "" : "s");
    for (const auto& layer : layers) {
        printf("  [%d] %s\n", layer["index"].get<int>(), layer["name"].get<std::string>().c_str());
        if (layer["weight_maps"].empty())
            printf("        (no weight maps)\n");
        for (const auto& map : layer["weight_maps"]) {
            printf("        [%d] %s", map["index"].get<int>(), map["name"].get<std::string>().c_str());
            if (map.contains("entries"))
                printf(": %d entries", map["entries"].get<int>());
            if (map.contains("min"))
                printf(", values %g .. %g", map["min"].get<double>(), map["max"].get<double>());
            printf("\n");
        }
    }
    return 0;
}

std::vector<Vec3> layer_points(const Source& source, int default_layer)
{
    const auto layers = read_points(source.path);
    const int layer = source.layer.value_or(default_layer);
    if (layer < 0 || static_cast<size_t>(layer) >= layers.size())
        throw Failure{source.path + " has no layer " + std::to_string(layer) + " (it has " +
            std::to_string(layers.size()) + ")"};
    return layers[static_cast<size_t>(layer)];
}

bool write_csv(const std::string& path, const std::vector<Vec3>& points, const std::vector<float>& weights,
    std::string& error)
{
    FILE* out = fopen(path.c_str(), "w");
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    fprintf(out, "index,x,y,z,weight\n");
    for (size_t i = 0; i < points.size(); ++i)
        fprintf(out, "%zu,%.9g,%.9g,%.9g,%.9g\n", i, points[i].x, points[i].y, points[i].z,
            static_cast<double>(weights[i]));
    const bool ok = !ferror(out);
    if (fclose(out) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

Evaluation lwo_tool::evaluate_weights(const WeightsOptions& options)
{
    Session session;
    session.start();
    check_scannable(session, options.file);

    const std::vector<std::string> layers = session.layer_names();
    if (options.layer < 0 || static_cast<size_t>(options.layer) >= layers.size())
        throw Failure{options.file + " has no layer " + std::to_string(options.layer) + " (it has " +
            std::to_string(layers.size()) + ")"};
    session.pick_layer(options.layer);
    const std::vector<std::string> maps = session.map_names();
    if (options.map < 0 || static_cast<size_t>(options.map) >= maps.size())
        throw Failure{"layer " + std::to_string(options.layer) + " of " + options.file +
            " has no weight map " + std::to_string(options.map) + " (it has " + std::to_string(maps.size()) +
            ")"};
    session.pick_map(options.map);

    // Every input is read before anything is evaluated or written.
    const Source target =
        options.target.empty() ? Source{options.file, options.layer} : parse_source(options.target);
    std::vector<Vec3> target_points = layer_points(target, 0);
    std::optional<Source> emit;
    std::vector<Vec3> emit_points;
    if (!options.emit_from.empty()) {
        emit = parse_source(options.emit_from);
        emit_points = layer_points(*emit, 0);
    }

    refhost::Host& host = session.host;
    const uint32_t target_id = host.add_object(target.path, target_points);
    if (options.invert)
        host.user_set_int(session.control("Invert"), 1);
    if (options.min)
        host.user_set_double(session.control("Min"), *options.min);
    if (options.max)
        host.user_set_double(session.control("Max"), *options.max);
    if (emit)
        host.user_set_obj(session.control("Emit from"), host.add_object(emit->path, emit_points));
    if (options.intensity)
        host.set_channel(session.item, kIntensityChannel, *options.intensity);
    if (options.smoothness)
        host.set_channel(session.item, kSmoothnessChannel, *options.smoothness);

    // Progress for long evaluations, only on a terminal.
    const bool terminal = stderr_is_terminal();
    const auto started = std::chrono::steady_clock::now();
    auto last_shown = started;
    bool shown = false;
    const size_t total = target_points.size();
    host.weight_tool.progress = [&](size_t done) {
        const auto now = std::chrono::steady_clock::now();
        if (!terminal || now - started < std::chrono::seconds(1) ||
            now - last_shown < std::chrono::milliseconds(100))
            return;
        last_shown = now;
        shown = true;
        fprintf(stderr, "\revaluating: %3d%%", total ? static_cast<int>(100.0 * done / total) : 100);
        fflush(stderr);
    };
    const int32_t status = host.evaluate(session.item, target_id);
    host.weight_tool.progress = nullptr;
    if (shown)
        fprintf(stderr, "\revaluating: 100%%\n");
    if (status != 0)
        throw Failure{"the weight tool request failed (status " + std::to_string(status) + ")"};

    Evaluation evaluation;
    evaluation.layer_name = layers[static_cast<size_t>(options.layer)];
    evaluation.map_name = maps[static_cast<size_t>(options.map)];
    evaluation.target = target;
    evaluation.emit = emit;
    evaluation.emit_point_count = emit_points.size();
    const LwoWeightData* record = session.record();
    evaluation.interpolated = record->spot != 0 && record->table_valid;
    evaluation.weights = host.weight_tool.final_values(target_points.size());
    std::vector<bool> set(target_points.size());
    for (const auto& value : host.weight_tool.values)
        if (value.first >= 0 && static_cast<size_t>(value.first) < set.size())
            set[static_cast<size_t>(value.first)] = true;
    for (bool point_set : set)
        evaluation.unset += !point_set;
    evaluation.target_points = std::move(target_points);
    return evaluation;
}

void lwo_tool::print_evaluation(const WeightsOptions& options, const Evaluation& evaluation)
{
    const std::vector<float>& weights = evaluation.weights;
    double low = INFINITY, high = -INFINITY, sum = 0.0;
    size_t missing = 0;
    for (float w : weights) {
        if (!std::isfinite(w)) {
            ++missing;
            continue;
        }
        low = std::min(low, static_cast<double>(w));
        high = std::max(high, static_cast<double>(w));
        sum += w;
    }
    const size_t counted = weights.size() - missing;
    printf("file: %s, layer %d (%s), weight map %d (%s)\n", options.file.c_str(), options.layer,
        evaluation.layer_name.c_str(), options.map, evaluation.map_name.c_str());
    printf("target: %s, %zu points\n", evaluation.target.path.c_str(), evaluation.target_points.size());
    if (evaluation.interpolated)
        printf("emit from: %s, %zu points (interpolated)\n", evaluation.emit->path.c_str(),
            evaluation.emit_point_count);
    else
        printf("applied point for point\n");
    if (counted)
        printf("weights: min %.6g, mean %.6g, max %.6g\n", low, sum / counted, high);
    else
        printf("weights: none\n");
}

namespace {

int run_weights(const WeightsOptions& options)
{
    const Evaluation evaluation = lwo_tool::evaluate_weights(options);
    lwo_tool::print_evaluation(options, evaluation);
    const std::vector<Vec3>& target_points = evaluation.target_points;
    const std::vector<float>& weights = evaluation.weights;
    if (!options.csv.empty()) {
        lwo_tool::write_atomically(options.csv, [&](const std::string& path, std::string& error) {
            return write_csv(path, target_points, weights, error);
        });
        printf("wrote the weights to %s\n", options.csv.c_str());
    }
    if (!options.png.empty()) {
        const std::string title =
            std::filesystem::path(options.file).filename().string() + ": " + evaluation.map_name;
        lwo_tool::write_atomically(options.png, [&](const std::string& path, std::string& error) {
            return lwo_tool::write_weight_png(path, target_points, weights, title, error);
        });
        printf("wrote the picture to %s\n", options.png.c_str());
    }
    return 0;
}

int run_module()
{
    refhost::Host host;
    if (!host.load(module_file()))
        throw Failure{"cannot load the module " + module_file() + ": " + host.module.error};
    const int32_t version = host.api_version();
    const int32_t status = host.enter();
    if (status != 0)
        throw Failure{"the module refused to start (status " + std::to_string(status) + ")"};
    printf("module: %s\n", module_file().c_str());
    printf("interface version: 0x%X\n", static_cast<unsigned>(version));
    printf("name: %s\n", host.name_buffer);
    printf("host functions looked up: %zu\n", host.lookups.size());
    for (const auto& registration : host.registrations)
        printf("class: %s (kind %d, flags %d)\n", registration.name.c_str(), registration.kind,
            registration.flags);
    for (const auto& access : host.accesses)
        printf("message class %d, codes 0x%llX\n", access.message_class,
            static_cast<unsigned long long>(access.codes));
    return 0;
}

}  // namespace

void lwo_tool::add_map_options(CLI::App* command, WeightsOptions& options)
{
    command->add_option("FILE", options.file, "LWO2 object file with the weight map")->required();
    command->add_option("--layer", options.layer, "Layer, counted from 0 in file order (default 0)");
    command->add_option("--map", options.map, "Weight map of that layer, counted from 0 (default 0)");
    command->add_option("--min", options.min, "Weight of map value 0 (default 0)");
    command->add_option("--max", options.max, "Weight of map value 1 (default 1)");
    command->add_flag("--invert", options.invert, "Use 1 - v for each map value v");
}

void lwo_tool::add_blend_options(CLI::App* command, WeightsOptions& options)
{
    command->add_option("--intensity", options.intensity, "Distance exponent (default 2)");
    command->add_option(
        "--smoothness", options.smoothness, "Term added to the powered distance (default 0.001)");
}

int main(int argc, char** argv)
{
    CLI::App app{"lwo-weight: what the Lwo Weight plug-in makes of an LWO2 file", "lwo-weight"};
    app.set_version_flag("--version", std::string("lwo-weight ") + LWO_VERSION);
    app.require_subcommand(1);

    std::string info_file;
    bool as_json = false;
    CLI::App* info =
        app.add_subcommand("info", "List the layers and weight maps as the plug-in's popups list them");
    info->add_option("FILE", info_file, "LWO2 object file")->required();
    info->add_flag("--json", as_json, "Print JSON for scripts");

    WeightsOptions options;
    CLI::App* weights = app.add_subcommand("weights", "Evaluate the weight tool on a target object");
    lwo_tool::add_map_options(weights, options);
    weights->add_option(
        "--target", options.target, "OBJ.lwo[:LAYER] to weight (default: FILE's selected layer)");
    weights->add_option("--emit-from", options.emit_from, "OBJ.lwo[:LAYER] whose points carry the map");
    lwo_tool::add_blend_options(weights, options);
    weights->add_option("--csv", options.csv, "Write index,x,y,z,weight per target point");
    weights->add_option("--png", options.png, "Draw the target's points coloured by weight");

    lwo_tool::TransferOptions transfer_options;
    CLI::App* transfer = lwo_tool::add_transfer_command(app, transfer_options);

    app.add_subcommand("module", "Show what the module registers with the host");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "lwo-weight: %s\n", e.what());
        return 2;
    }

    try {
        if (*info)
            return run_info(info_file, as_json);
        if (*weights)
            return run_weights(options);
        if (*transfer)
            return lwo_tool::run_transfer(transfer_options);
        return run_module();
    } catch (const Failure& failure) {
        fprintf(stderr, "lwo-weight: %s\n", failure.text.c_str());
        return 1;
    }
}
