// lwo-weight: runs the real module in the reference host and shows what it makes of LWO2 and LWO3
// files:
// the layers and weight maps its popups list, and the weights the host's weight tool receives.
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "executable_path.h"
#include "files.h"
#include "host/module_loader.h"
#include "host/ref_host.h"
#include "lwo/lwo.h"
#include "lwo_points.h"
#include "map_stats.h"
#include "naming.h"
#include "record/record.h"
#include "terminal.h"
#include "text.h"
#include "tool.h"
#include "transfer.h"
#include "weight/blend.h"
#include "weight_png.h"

using lwo_tool::all_digits;
using lwo_tool::Evaluation;
using lwo_tool::Failure;
using lwo_tool::pick_by_name;
using lwo_tool::shown;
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

std::vector<std::vector<Vec3>> read_points(const std::string& path)
{
    std::vector<std::vector<Vec3>> layers;
    std::string error;
    if (!lwo_tool::read_lwo_points(path, layers, error))
        throw Failure{error};
    return layers;
}

// The file must exist and be LWO2 or LWO3 before the module is asked to scan it, so the error says
// why.
void check_scannable(Session& session, const std::string& path)
{
    read_points(path);
    if (!session.open(path))
        throw Failure{"the module cannot scan " + path +
            " (a VMAP chunk before the first LAYR chunk, or an unreadable file)"};
}

// A name or path in JSON: as it is when it is UTF-8; otherwise with U+FFFD for each stray byte,
// and its exact bytes in hexadecimal under key + "_hex".
void put_text(nlohmann::json& object, const std::string& key, const std::string& text)
{
    if (lwo_tool::valid_utf8(text)) {
        object[key] = text;
        return;
    }
    object[key] = lwo_tool::utf8_or_replaced(text);
    object[key + "_hex"] = lwo_tool::hex_bytes(text);
}

// Reading the stats of a layer's maps is one walk of the file; a file with more layers than
// this that have weight maps lists the rest by name only, so `info` stays linear in its size.
constexpr int kLayersWithStats = 1024;

int run_info(const std::string& path, bool as_json)
{
    Session session;
    session.start();
    const std::string format = lwo_tool::lwo_format(path);
    check_scannable(session, path);
    // One scan gives every name the popups can list: the Layer popup lists the layers' names and
    // the Weight popup the picked layer's map names, copied from the record.
    const LwoWeightData* record = session.record();
    // The layers' names as stored, which --layer and OBJ.lwo:LAYER take, beside the popup's.
    const std::vector<std::string> stored_layers = lwo_tool::layer_names(path);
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
            nlohmann::json map = {{"index", j}};
            put_text(map, "name", layer.map_names[j]);
            if (static_cast<size_t>(j) < stats.size()) {
                put_text(map, "stored_name", stats[static_cast<size_t>(j)].stored_name);
                const lwo_tool::MapStats& found = stats[static_cast<size_t>(j)];
                map["entries"] = found.entries;
                if (found.has_range) {
                    map["min"] = found.low;
                    map["max"] = found.high;
                }
                map["nan"] = found.nan_values;
                map["infinite"] = found.infinite_values;
                if (found.first_nonfinite_point >= 0)
                    map["first_nonfinite_point"] = found.first_nonfinite_point;
            }
            maps.push_back(map);
        }
        nlohmann::json entry = {{"index", i}};
        put_text(entry, "name", layer.name);
        if (static_cast<size_t>(i) < stored_layers.size())
            put_text(entry, "stored_name", stored_layers[static_cast<size_t>(i)]);
        entry["weight_maps"] = maps;
        layers.push_back(entry);
    }
    if (stats_cut)
        fprintf(stderr, "lwo-weight: entry counts read for the first %d layers with weight maps only\n",
            kLayersWithStats);
    // The module lists so many names and no more: the rest of the file is counted and said.
    int64_t listed_maps = 0;
    for (int32_t i = 0; i < record->layer_count; ++i)
        listed_maps += record->layers[i].map_count;
    nlohmann::json left_out;
    if (record->layer_count + listed_maps >= kMaxListedNames) {
        const lwo_tool::NameCount count = lwo_tool::count_names(path);
        const int64_t layers_left = count.layers - record->layer_count;
        const int64_t maps_left = count.weight_maps - listed_maps;
        if (layers_left > 0 || maps_left > 0) {
            left_out = {{"layers", layers_left}, {"weight_maps", maps_left}};
            fprintf(stderr,
                "lwo-weight: the module lists at most %d layers and weight maps together: %lld more layers "
                "and %lld more weight maps of %s are left out\n",
                kMaxListedNames, static_cast<long long>(layers_left), static_cast<long long>(maps_left),
                shown(path).c_str());
        }
    }
    if (as_json) {
        nlohmann::json out = nlohmann::json::object();
        put_text(out, "file", path);
        out["format"] = format;
        out["layers"] = layers;
        if (!left_out.is_null())
            out["left_out"] = left_out;
        printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    printf("%s: %s, %zu layer%s\n", shown(path).c_str(), format.c_str(), layers.size(),
        layers.size() == 1 ? "" : "s");
    for (int32_t i = 0; i < record->layer_count; ++i) {
        const nlohmann::json& layer = layers[static_cast<size_t>(i)];
        printf("  [%d] %s\n", i, shown(record->layers[i].name).c_str());
        if (layer["weight_maps"].empty())
            printf("        (no weight maps)\n");
        for (const auto& map : layer["weight_maps"]) {
            const int j = map["index"].get<int>();
            printf("        [%d] %s", j, shown(record->layers[i].map_names[j]).c_str());
            if (map.contains("entries"))
                printf(": %d entries", map["entries"].get<int>());
            if (map.contains("min"))
                printf(", values %g .. %g", map["min"].get<double>(), map["max"].get<double>());
            if (map.value("nan", 0) > 0)
                printf(", %d NaN", map["nan"].get<int>());
            if (map.value("infinite", 0) > 0)
                printf(", %d infinite", map["infinite"].get<int>());
            printf("\n");
        }
    }
    return 0;
}

std::vector<Vec3> layer_points(const Source& source)
{
    const auto layers = read_points(source.path);
    const int layer = source.layer.value_or(0);
    if (layer < 0 || static_cast<size_t>(layer) >= layers.size())
        throw lwo_tool::missing_layer(source.path, layer, layers.size());
    return layers[static_cast<size_t>(layer)];
}

std::string csv_text(const std::vector<Vec3>& points, const std::vector<float>& weights)
{
    std::string text = "index,x,y,z,weight\n";
    char line[160];
    for (size_t i = 0; i < points.size(); ++i) {
        const int length = snprintf(line, sizeof line, "%zu,%.9g,%.9g,%.9g,%.9g\n", i, points[i].x,
            points[i].y, points[i].z, static_cast<double>(weights[i]));
        text.append(line, static_cast<size_t>(length));
    }
    return text;
}

// Says, or refuses for transfer, what makes the weights meaningless though they can be computed.
void doubt(bool refuse, const std::string& text, const char* way_out = nullptr)
{
    if (refuse)
        throw Failure{text + (way_out ? std::string(": ") + way_out : std::string())};
    fprintf(stderr, "lwo-weight: warning: %s\n", shown(text).c_str());
}

// Maps whose values are not all finite spoil every weight they give by interpolation (a NaN makes
// the sums NaN, which the module hands out as 0; an infinity makes them the largest float).
void check_map_values(const WeightsOptions& options, const std::vector<int>& maps)
{
    const std::vector<lwo_tool::MapStats> stats = lwo_tool::layer_map_stats(options.file, options.layer);
    for (int map : maps) {
        if (map < 0 || static_cast<size_t>(map) >= stats.size())
            continue;
        const std::string text = lwo_tool::nonfinite_values_text(
            options.file, options.layer, map, stats[static_cast<size_t>(map)]);
        if (text.empty())
            continue;
        doubt(options.refuse_doubtful && !options.allow_nonfinite, text,
            "--allow-nonfinite writes them anyway");
    }
}

// A session with FILE scanned and its layer picked.
void open_layer(Session& session, const WeightsOptions& options)
{
    session.start();
    check_scannable(session, options.file);
    const std::vector<std::string> layers = session.layer_names();
    if (options.layer < 0 || static_cast<size_t>(options.layer) >= layers.size())
        throw lwo_tool::layer_refusal(options.file, options.layer_text, options.layer, layers.size());
    session.pick_layer(options.layer);
}

// FILE's layer and map picked on the panel, the target and "Emit from" objects added to the scene,
// the range and channels set: everything a request needs but the request.
struct Scene {
    std::string layer_name;
    std::vector<std::string> map_names;
    Source target;
    std::shared_ptr<const std::vector<Vec3>> target_points;  // shared by the evaluations of every map
    uint32_t target_id = 0;
    std::optional<Source> emit;
    std::vector<Vec3> emit_points;
};

Scene set_up_scene(Session& session, const WeightsOptions& options, int map)
{
    open_layer(session, options);
    Scene scene;
    scene.layer_name = session.layer_names()[static_cast<size_t>(options.layer)];
    scene.map_names = session.map_names();
    if (map < 0 || static_cast<size_t>(map) >= scene.map_names.size())
        throw lwo_tool::map_refusal(options.file, options.layer, options.map_text, map);
    session.pick_map(map);

    // Every input is read before anything is evaluated or written. An object named without a
    // layer is taken from layer 0, or from FILE's --layer when it is FILE itself, as by default.
    scene.target = options.target.empty() ? Source{options.file, options.layer, std::string()}
                                          : lwo_tool::parse_source(options.target);
    lwo_tool::settle_layer(scene.target, lwo_tool::default_layer(scene.target.path, options));
    scene.target_points = std::make_shared<const std::vector<Vec3>>(layer_points(scene.target));
    if (!options.emit_from.empty()) {
        scene.emit = lwo_tool::parse_source(options.emit_from);
        lwo_tool::settle_layer(*scene.emit, lwo_tool::default_layer(scene.emit->path, options));
        scene.emit_points = layer_points(*scene.emit);
        if (scene.emit_points.empty())
            doubt(options.refuse_doubtful, lwo_tool::empty_emit_text(scene.emit->path, *scene.emit->layer));
    }

    refhost::Host& host = session.host;
    scene.target_id = host.add_object(scene.target.path, *scene.target_points);
    if (options.invert)
        host.user_set_int(session.control("Invert"), 1);
    if (options.min)
        host.user_set_double(session.control("Min"), *options.min);
    if (options.max)
        host.user_set_double(session.control("Max"), *options.max);
    if (scene.emit)
        host.user_set_obj(session.control("Emit from"), host.add_object(scene.emit->path, scene.emit_points));
    if (options.intensity)
        host.set_channel(session.item, kIntensityChannel, *options.intensity);
    if (options.smoothness)
        host.set_channel(session.item, kSmoothnessChannel, *options.smoothness);
    return scene;
}

// What an evaluation of the scene's map reports besides its weights.
Evaluation scene_evaluation(const Scene& scene, int map)
{
    Evaluation evaluation;
    evaluation.layer_name = scene.layer_name;
    evaluation.map_name = scene.map_names[static_cast<size_t>(map)];
    evaluation.target = scene.target;
    evaluation.emit = scene.emit;
    evaluation.emit_point_count = scene.emit_points.size();
    evaluation.target_points = scene.target_points;
    return evaluation;
}

// "evaluating: 42%" on stderr while a long evaluation runs, when stderr is a terminal: from a
// second in, at most ten times a second, and "100%" at the end when anything was shown. Called
// from one thread at a time.
// How long an evaluation runs before its progress shows: a second, or for the tests the
// milliseconds LWO_WEIGHT_TEST_PROGRESS_AFTER says, so that they need not run that long.
std::chrono::milliseconds progress_after()
{
    const char* asked = getenv("LWO_WEIGHT_TEST_PROGRESS_AFTER");
    if (!asked || !*asked || strspn(asked, "0123456789") != strlen(asked) || strlen(asked) > 6)
        return std::chrono::milliseconds(1000);
    return std::chrono::milliseconds(atoi(asked));
}

struct Progress {
    bool terminal = stderr_is_terminal();
    std::chrono::milliseconds after = progress_after();
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), last_shown = started;
    bool shown = false;

    void update(int64_t done, int64_t total)
    {
        const auto now = std::chrono::steady_clock::now();
        // At most ten times a second, and not at all for a short evaluation.
        if (!terminal || now - started < after ||
            (shown && now - last_shown < std::chrono::milliseconds(100)))
            return;
        last_shown = now;
        shown = true;
        lwo_tool::set_progress_line(true);
        fprintf(stderr, "\revaluating: %3d%%", total ? static_cast<int>(100.0 * done / total) : 100);
        fflush(stderr);
    }

    void finish()
    {
        if (shown)
            fprintf(stderr, "\revaluating: 100%%\n");
        lwo_tool::set_progress_line(false);
        shown = false;
    }
};

// One weight-tool request on the scene's target through the module, with progress on a terminal.
Evaluation request_weights(Session& session, const Scene& scene, int map)
{
    refhost::Host& host = session.host;
    Progress progress;
    const size_t total = scene.target_points->size();
    host.weight_tool.progress = [&](size_t done) {
        progress.update(static_cast<int64_t>(done), static_cast<int64_t>(total));
    };
    const int32_t status = host.evaluate(session.item, scene.target_id);
    host.weight_tool.progress = nullptr;
    progress.finish();
    if (status != 0)
        throw Failure{"the weight tool request failed (status " + std::to_string(status) + ")"};

    Evaluation evaluation = scene_evaluation(scene, map);
    const LwoWeightData* record = session.record();
    evaluation.interpolated = record->spot != 0 && record->table_valid;
    evaluation.weights = host.weight_tool.final_values(total);
    std::vector<bool> set(total);
    for (const auto& value : host.weight_tool.values)
        if (value.first >= 0 && static_cast<size_t>(value.first) < set.size())
            set[static_cast<size_t>(value.first)] = true;
    for (bool point_set : set)
        evaluation.unset += !point_set;
    return evaluation;
}

}  // namespace

lwo_tool::MapSelection lwo_tool::select_maps(
    WeightsOptions& options, const std::vector<std::string>& texts, bool all)
{
    // One scan of FILE lists what the popups list; walks over its LAYR heads and over the picked
    // layer's VMAP heads give the names as stored, which a name given is compared with.
    Session session;
    session.start();
    check_scannable(session, options.file);
    std::vector<std::string> layers = layer_names(options.file);
    // The module lists so many names and no more: a layer it leaves out cannot be picked.
    layers.resize(std::min(layers.size(), session.layer_names().size()));
    options.layer = lwo_tool::pick_by_name(options.layer_text, layers, "layer", options.file);
    session.pick_layer(options.layer);

    return lwo_tool::pick_maps(options.file, options.layer, session.map_names(),
        layer_map_names(options.file, options.layer), texts, all);
}

Evaluation lwo_tool::evaluate_weights(const WeightsOptions& options)
{
    Session session;
    const Scene scene = set_up_scene(session, options, options.map);
    check_map_values(options, {options.map});
    lwo_tool::set_activity("evaluating the weights");
    lwo_tool::pause_point("evaluating");
    return request_weights(session, scene, options.map);
}

std::vector<Evaluation> lwo_tool::evaluate_maps(const WeightsOptions& options, const std::vector<int>& maps)
{
    std::vector<Evaluation> evaluations;
    if (maps.empty())
        return evaluations;
    Session session;
    const Scene scene = set_up_scene(session, options, maps[0]);
    check_map_values(options, maps);
    lwo_tool::set_activity("evaluating the weights");
    lwo_tool::pause_point("evaluating");
    refhost::Host& host = session.host;
    // The tables the module lays onto the "Emit from" object, one per map, picked in turn.
    const size_t spot_count = scene.emit_points.size();
    std::vector<std::vector<double>> tables;
    bool one_pass = scene.emit.has_value();
    for (int map : maps) {
        if (!one_pass)
            break;
        session.pick_map(map);
        const LwoWeightData* record = session.record();
        one_pass = record->spot != 0 && record->table_valid && record->point_weights &&
            static_cast<size_t>(record->point_count) == spot_count;
        if (one_pass)
            tables.emplace_back(record->point_weights, record->point_weights + spot_count);
    }
    if (!one_pass) {
        // Weights straight from the maps: each is the module's own request.
        for (int map : maps) {
            session.pick_map(map);
            evaluations.push_back(request_weights(session, scene, map));
        }
        return evaluations;
    }
    // The channels as the module reads them for a request now.
    const refhost::Item* item = host.item(session.item);
    const double intensity = item->channel(kIntensityChannel)->value_at(host.time);
    const double smoothness = item->channel(kSmoothnessChannel)->value_at(host.time);
    std::vector<double> sx, sy, sz, tx, ty, tz;
    for (const Vec3& p : scene.emit_points) {
        sx.push_back(p.x);
        sy.push_back(p.y);
        sz.push_back(p.z);
    }
    for (const Vec3& p : *scene.target_points) {
        tx.push_back(p.x);
        ty.push_back(p.y);
        tz.push_back(p.z);
    }
    const int32_t spots = static_cast<int32_t>(spot_count);
    const int32_t targets = static_cast<int32_t>(scene.target_points->size());
    std::vector<InterpolationPlan> plans;
    for (const std::vector<double>& table : tables)
        plans.push_back(plan_interpolation(
            SpotPoints{sx.data(), sy.data(), sz.data(), table.data(), spots}, intensity, smoothness));
    std::vector<std::vector<float>> floats(maps.size(), std::vector<float>(scene.target_points->size()));
    std::vector<float*> outputs;
    for (std::vector<float>& f : floats)
        outputs.push_back(f.data());
    Progress progress;
    const BlendProgress report{[](void* context, int64_t done, int64_t total) {
                                   static_cast<Progress*>(context)->update(done, total);
                               },
        &progress};
    if (!blend_tables(plans.data(), static_cast<int32_t>(plans.size()), tx.data(), ty.data(), tz.data(),
            targets, outputs.data(), blend_thread_count(plans[0], targets), nullptr, &report))
        throw Failure{"out of memory"};
    progress.finish();
    for (size_t k = 0; k < maps.size(); ++k) {
        Evaluation evaluation = scene_evaluation(scene, maps[k]);
        evaluation.interpolated = true;
        evaluation.weights = std::move(floats[k]);
        evaluations.push_back(std::move(evaluation));
    }
    return evaluations;
}

void lwo_tool::print_evaluation(FILE* to, const WeightsOptions& options, const Evaluation& evaluation)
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
    fprintf(to, "file: %s, layer %d (%s), weight map %d (%s)\n", shown(options.file).c_str(), options.layer,
        shown(evaluation.layer_name).c_str(), options.map, shown(evaluation.map_name).c_str());
    fprintf(to, "target: %s, %zu points\n", shown(evaluation.target.path).c_str(),
        evaluation.target_points->size());
    if (evaluation.interpolated)
        fprintf(to, "emit from: %s, %zu points (interpolated)\n", shown(evaluation.emit->path).c_str(),
            evaluation.emit_point_count);
    else
        fprintf(to, "applied point for point\n");
    if (counted)
        fprintf(to, "weights: min %.6g, mean %.6g, max %.6g\n", low, sum / counted, high);
    else
        fprintf(to, "weights: none\n");
}

namespace {

int run_weights(WeightsOptions options)
{
    // Where the outputs go is settled, and checked against the inputs, before anything is read.
    std::optional<lwo_tool::Output> csv, png;
    std::vector<std::pair<std::string, const lwo_tool::Output*>> outputs;
    if (!options.csv.empty()) {
        csv = lwo_tool::resolve_output(options.csv);
        outputs.emplace_back("--csv", &*csv);
    }
    if (!options.png.empty()) {
        if (!lwo_tool::draws_pictures())
            throw Failure{"this build of lwo-weight draws no pictures: --png is for the Linux build"};
        png = lwo_tool::resolve_output(options.png);
        outputs.emplace_back("--png", &*png);
    }
    std::vector<std::pair<std::string, std::string>> inputs = {{"FILE", options.file}};
    if (!options.target.empty())
        inputs.emplace_back("the target", lwo_tool::parse_source(options.target).path);
    if (!options.emit_from.empty())
        inputs.emplace_back("the \"Emit from\" object", lwo_tool::parse_source(options.emit_from).path);
    lwo_tool::check_outputs(outputs, inputs);
    // With an output on standard output, what the tool says goes to standard error.
    bool to_stdout = false;
    for (const auto& output : outputs)
        to_stdout |= output.second->kind == lwo_tool::Output::Kind::kStandardOutput;
    FILE* report = to_stdout ? stderr : stdout;

    // Indices need no scan of their own: they are checked where FILE is read.
    const auto index = [](const std::string& text) { return all_digits(text) && text.size() <= 9; };
    if (index(options.layer_text) && index(options.map_text)) {
        options.layer = std::stoi(options.layer_text);
        options.map = std::stoi(options.map_text);
    } else {
        options.map = lwo_tool::select_maps(options, {options.map_text}, false).indices[0];
    }
    const Evaluation evaluation = lwo_tool::evaluate_weights(options);
    lwo_tool::print_evaluation(report, options, evaluation);
    const std::vector<Vec3>& target_points = *evaluation.target_points;
    const std::vector<float>& weights = evaluation.weights;
    lwo_tool::OutputSet set;
    if (csv)
        set.add(*csv, csv_text(target_points, weights));
    if (png) {
        const std::string title =
            std::filesystem::path(options.file).filename().string() + ": " + evaluation.map_name;
        std::string bytes, error;
        if (!lwo_tool::draw_weight_png(target_points, weights, shown(title), bytes, error))
            throw Failure{"cannot write " + options.png + ": " + error};
        set.add(*png, std::move(bytes));
    }
    set.write();
    if (csv)
        fprintf(report, "wrote the weights to %s\n", shown(options.csv).c_str());
    if (png)
        fprintf(report, "wrote the picture to %s\n", shown(options.png).c_str());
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

// A number the module can take: finite and within a float's range (a weight is a float). nan, inf
// and 1e308 parse as doubles but are refused here.
const CLI::Validator kFiniteFloat(
    [](const std::string& text) -> std::string {
        char* end = nullptr;
        const double value = strtod(text.c_str(), &end);
        // The numbers are read as C reads them, whatever the user's language writes.
        std::string dotted = text;
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        char* dotted_end = nullptr;
        if (dotted != text && (strtod(dotted.c_str(), &dotted_end), *dotted_end == '\0'))
            return text + " is not a number here: the decimal mark is a point (" + dotted + ")";
        if (end == text.c_str())
            return std::string();  // not a number at all: CLI11's conversion says so
        if (!std::isfinite(value) || fabs(value) > FLT_MAX)
            return "not a finite number within +-3.4e38: " + text;
        return std::string();
    },
    "NUMBER", "FiniteFloat");

void lwo_tool::add_map_options(CLI::App* command, WeightsOptions& options)
{
    command->add_option("FILE", options.file, "LWO2 or LWO3 object file with the weight map")->required();
    command->add_option("--layer", options.layer_text,
        "Layer: its index, counted from 0 in file order, or its name as stored (default 0)");
    command->add_option("--min", options.min, "Weight of map value 0 (default 0)")->check(kFiniteFloat);
    command->add_option("--max", options.max, "Weight of map value 1 (default 1)")->check(kFiniteFloat);
    command->add_flag("--invert", options.invert, "Use 1 - v for each map value v");
}

void lwo_tool::add_blend_options(CLI::App* command, WeightsOptions& options)
{
    command->add_option("--intensity", options.intensity, "Distance exponent (default 2)")
        ->check(kFiniteFloat);
    command
        ->add_option("--smoothness", options.smoothness, "Term added to the powered distance (default 0.001)")
        ->check(kFiniteFloat);
}

namespace {

// An option given an empty text ("--emit-from "$EMIT"" with EMIT unset) would read as one left out:
// the map applied point for point instead of blended, no CSV written. Refused instead; --prefix
// alone means the same empty or left out.
std::string empty_option_error(const CLI::App* command)
{
    for (const CLI::Option* option : command->get_options()) {
        if (!option->nonpositional() || option->get_expected_max() == 0 || option->get_name() == "--prefix")
            continue;
        for (const std::string& given : option->results())
            if (given.empty())
                return option->get_name() + ": the text is empty (leave the option out for its default)";
    }
    return std::string();
}

// A colon in the object files' paths, for the commands that take them.
constexpr const char* kColonNote =
    "OBJ.lwo:LAYER is split at the last colon (unless a / or \\ follows it): a file whose name holds a "
    "colon is named with its layer, take:1:0 for layer 0 of the file take:1. A layer or map whose name "
    "is digits is named name:TEXT (--map name:007), since digits are an index.";

int run(int argc, char** argv)
{
    CLI::App app{"lwo-weight: what the Lwo Weight plug-in makes of an LWO2 or LWO3 file", "lwo-weight"};
    app.set_version_flag("--version", std::string("lwo-weight ") + LWO_VERSION);
    app.require_subcommand(1);

    std::string info_file;
    bool as_json = false;
    CLI::App* info =
        app.add_subcommand("info", "List the layers and weight maps as the plug-in's popups list them");
    info->add_option("FILE", info_file, "LWO2 or LWO3 object file")->required();
    info->add_flag("--json", as_json, "Print JSON for scripts");

    WeightsOptions options;
    CLI::App* weights = app.add_subcommand("weights", "Evaluate the weight tool on a target object");
    lwo_tool::add_map_options(weights, options);
    weights->add_option("--map", options.map_text,
        "Weight map of that layer: its index, counted from 0, or its name as stored (default 0)");
    weights->add_option("--target", options.target,
        "OBJ.lwo[:LAYER] to weight, LAYER an index or a name (default: FILE's selected layer; without "
        ":LAYER, layer 0, or FILE's --layer when OBJ.lwo is FILE)");
    weights->add_option("--emit-from", options.emit_from,
        "OBJ.lwo[:LAYER] whose points carry the map (without :LAYER, layer 0, or FILE's --layer when OBJ.lwo "
        "is FILE)");
    lwo_tool::add_blend_options(weights, options);
    weights->add_option(
        "--csv", options.csv, "Write index,x,y,z,weight per target point (- for standard output)");
    weights->add_option(
        "--png", options.png, "Draw the target's points coloured by weight (- for standard output)");
    weights->footer(kColonNote);

    lwo_tool::TransferOptions transfer_options;
    CLI::App* transfer = lwo_tool::add_transfer_command(app, transfer_options);
    transfer->footer(kColonNote);

    CLI::App* module = app.add_subcommand("module", "Show what the module registers with the host");

    // A word that names no command is said to be one, with the commands listed.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (const CLI::App* command : {info, weights, transfer, module}) {
            known |= command->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        if (!known) {
            fprintf(stderr,
                "lwo-weight: there is no command \"%s\"; the commands are %s (--help says more)\n",
                shown(argv[1]).c_str(), names.c_str());
            return 2;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "lwo-weight: %s\n", shown(e.what()).c_str());
        return 2;
    }

    for (const CLI::App* command : {info, weights, transfer}) {
        const std::string empty = *command ? empty_option_error(command) : std::string();
        if (!empty.empty()) {
            fprintf(stderr, "lwo-weight: %s\n", empty.c_str());
            return 2;
        }
    }
    if (*transfer) {
        const std::string usage = lwo_tool::transfer_usage_error(transfer_options);
        if (!usage.empty()) {
            fprintf(stderr, "lwo-weight: %s\n", usage.c_str());
            return 2;
        }
    }

    // Whatever goes wrong ends in one line on stderr and a non-zero status, never an abort.
    try {
        lwo_tool::pause_point("reading");
        if (*info)
            return run_info(info_file, as_json);
        if (*weights)
            return run_weights(options);
        if (*transfer)
            return lwo_tool::run_transfer(transfer_options);
        return run_module();
    } catch (const Failure& failure) {
        fprintf(stderr, "lwo-weight: %s\n", shown(failure.text).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "lwo-weight: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "lwo-weight: %s\n", shown(e.what()).c_str());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Started by a run that was interrupted, to remove its copy of the module once it has ended.
    if (module_remove_copies_if_asked())
        return 0;
    // Before any thread starts: the module's blend threads take the signals' mask from this one.
    lwo_tool::watch_interruptions();
    lwo_tool::set_before_end(module_remove_copies_when_gone);
    const int status = run(argc, argv);
    // What was printed reached standard output, or the run failed with the system's reason.
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "lwo-weight: cannot write standard output: %s\n",
            errno ? strerror(errno) : "a write failed");
        return status != 0 ? status : 1;
    }
    return status;
}
