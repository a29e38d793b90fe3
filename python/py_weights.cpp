// lwo_weight.weights: what `lwo-weight weights` gives the target object, computed from the file with
// the module's own load, table and blend rather than through the host.
#include <algorithm>
#include <memory>

#include "lwo_weight_python.h"
#include "tools/map_stats.h"
#include "tools/naming.h"

namespace lwo_python {

namespace {

// Only `file` and `layer` are set; `default_layer` reads them to choose a source's layer the way
// the tool does, and every other option keeps its default.
lwo_tool::WeightsOptions tool_options(const std::string& file, int layer)
{
    lwo_tool::WeightsOptions options;
    options.file = file;
    options.layer = layer;
    return options;
}

// The points of the object's layer: by default layer 0, or FILE's layer when the object is FILE.
LayerPoints object_points(Source source, const std::string& file, int file_layer)
{
    // `settle_layer` must leave `source.layer` holding a value, because it is dereferenced two
    // lines below.
    lwo_tool::settle_layer(source, lwo_tool::default_layer(source.path, tool_options(file, file_layer)));
    // Every layer's points are read as flat x, y, z floats, and only the one chosen layer is kept.
    std::vector<std::vector<float>> layers = read_all_points(source.path);
    const int layer = *source.layer;
    // Negative indices are refused as well as ones past the end. For example, layer 3 of a
    // two-layer file throws `missing_layer` with the count 2.
    if (layer < 0 || static_cast<size_t>(layer) >= layers.size())
        throw lwo_tool::missing_layer(source.path, layer, layers.size());
    // The chosen layer's floats are moved out rather than copied, since `layers` is dropped on
    // return.
    return LayerPoints{source.path, layer, std::move(layers[static_cast<size_t>(layer)])};
}

// Positions as the blend takes them: three coordinate arrays of doubles.
struct Coordinates {
    std::vector<double> x, y, z;
    // Splits interleaved x, y, z triples into three parallel arrays, widening each float to
    // double.
    explicit Coordinates(const std::vector<float>& xyz)
    {
        // The integer division ignores one or two trailing floats that do not make a whole point;
        // for example, 7 floats give 2 points.
        const size_t count = xyz.size() / 3;
        x.resize(count);
        y.resize(count);
        z.resize(count);
        for (size_t i = 0; i < count; ++i) {
            x[i] = xyz[3 * i];
            y[i] = xyz[3 * i + 1];
            z[i] = xyz[3 * i + 2];
        }
    }
};

}  // namespace

// Resolves `layer_text` to a layer index, then resolves `texts` (or every map, when `all` is set)
// to map indices within that layer, returning the indices with their display and stored names.
MapChoice select_maps(const WeightsRequest& request, const std::vector<std::string>& texts, bool all)
{
    const ScanLists lists = scan_lists(request.file);
    // Layers by their stored names, as many as the module lists.
    std::vector<std::string> layers = lwo_tool::layer_names(request.file);
    // Trimming the names to the layers the module lists keeps `pick_by_name` within `lists.maps`,
    // which is indexed right after. For example, 3 stored names but 2 listed layers leave 2
    // candidates.
    layers.resize(std::min(layers.size(), lists.layers.size()));
    const int layer = lwo_tool::pick_by_name(request.layer_text, layers, "layer", request.file);
    const lwo_tool::MapSelection picked = lwo_tool::pick_maps(request.file, layer,
        lists.maps[static_cast<size_t>(layer)], lwo_tool::layer_map_names(request.file, layer), texts, all);
    return MapChoice{layer, picked.indices, picked.display_names, picked.stored_names};
}

// Returns one float vector per entry of `maps`, each sized to the target's point count, fills
// `*target` with the target layer's points, and appends warning texts to `*doubts` instead of
// refusing when `refuse_doubtful` is off.
std::vector<std::vector<float>> evaluate_maps(const WeightsRequest& request, int layer,
    const std::vector<int>& maps, LayerPoints* target, std::vector<std::string>* doubts)
{
    // The checks and reads in the order the tool makes them: FILE, its layer and map, the target, the
    // "Emit from" object; nothing is evaluated before all of them are read.
    const ScanLists lists = scan_lists(request.file);
    // Index-only requests from `weights()` skip `select_maps`, so this is where their layer is
    // range-checked.
    if (layer < 0 || static_cast<size_t>(layer) >= lists.layers.size())
        throw lwo_tool::layer_refusal(request.file, request.layer_text, layer, lists.layers.size());
    // The map indices are validated against this layer's list of map names.
    const std::vector<std::string>& names = lists.maps[static_cast<size_t>(layer)];
    for (int map : maps)
        if (map < 0 || static_cast<size_t>(map) >= names.size())
            throw lwo_tool::map_refusal(request.file, layer, request.map_text, map);
    *target = object_points(
        request.target.value_or(Source{request.file, layer, std::string()}), request.file, layer);
    // Stays empty without `emit_from`, which selects the point-for-point path below.
    std::optional<LayerPoints> emit;
    if (request.emit_from)
        emit = object_points(*request.emit_from, request.file, layer);
    // Counts are later cast to `int32_t` for the module, so anything above `INT32_MAX` is refused
    // here rather than truncated.
    if (target->count() > INT32_MAX || (emit && emit->count() > INT32_MAX))
        throw Failure{"more points than the module takes"};
    // What makes the weights meaningless though they can be computed: refused for a transfer, as
    // by the tool's, else given back to be said as warnings.
    if (emit && emit->count() == 0) {
        const std::string text = lwo_tool::empty_emit_text(emit->path, emit->layer);
        // `refuse_doubtful` is set only by `transfer`; `weights()` leaves it off and turns the
        // same text into a warning.
        if (request.refuse_doubtful)
            throw Failure{text};
        doubts->push_back(text);
    }
    // Map statistics are used only to detect NaN or infinite values, one entry per map of the
    // layer.
    const std::vector<lwo_tool::MapStats> stats = lwo_tool::layer_map_stats(request.file, layer);
    for (int map : maps) {
        // A map index beyond the statistics yields an empty text, which counts as no doubt.
        const std::string text = static_cast<size_t>(map) < stats.size()
            ? lwo_tool::nonfinite_values_text(request.file, layer, map, stats[static_cast<size_t>(map)])
            : std::string();
        if (text.empty())
            continue;
        // A transfer refuses non-finite maps unless `allow_nonfinite` is set; with it, or in
        // `weights()`, they become warnings.
        if (request.refuse_doubtful && !request.allow_nonfinite)
            throw Failure{text + ": allow_nonfinite=True writes them anyway"};
        doubts->push_back(text);
    }

    // The cast keeps the count because of the `INT32_MAX` check above.
    const auto target_count = static_cast<int32_t>(target->count());
    // Every output buffer is sized one float per target point before either path writes into it
    // through raw pointers.
    std::vector<std::vector<float>> floats(maps.size(), std::vector<float>(target->count()));
    std::vector<std::vector<int32_t>> points(maps.size());
    std::vector<std::vector<double>> values(maps.size());
    // Each map's stored entries are loaded as parallel arrays of point index and value.
    for (size_t k = 0; k < maps.size(); ++k)
        load_map_pairs(request.file, layer, maps[k], &points[k], &values[k]);
    // Without an "Emit from" object, values go to target points by index, and points the map does
    // not name get the base weight.
    if (!emit) {
        // Applied point for point: the base weight, then each pair in order.
        for (size_t k = 0; k < maps.size(); ++k)
            if (!direct_floats(points[k].data(), values[k].data(), static_cast<int32_t>(values[k].size()),
                    request.range, floats[k].data(), target_count))
                throw std::bad_alloc();
        // `floats` is returned whole; callers index it in the order of `maps`.
        return floats;
    }
    // Laid onto the "Emit from" points as the module lays them, then blended.
    const auto spot_count = static_cast<int32_t>(emit->count());
    // `spot` and `tables` are handed to the plans as raw pointers; they stay in scope and are
    // never resized until the blend below has run.
    const Coordinates spot(emit->xyz);
    const Coordinates targets(target->xyz);
    // One table per map, holding the map's value at each "Emit from" point.
    std::vector<std::vector<double>> tables(maps.size(), std::vector<double>(emit->count()));
    std::vector<InterpolationPlan> plans;
    std::vector<float*> outputs;
    for (size_t k = 0; k < maps.size(); ++k) {
        // Fills `tables[k]` with the ranged value for every "Emit from" point, using the same
        // range as the direct path.
        lay_map_values(points[k].data(), values[k].data(), static_cast<int32_t>(values[k].size()),
            request.range, tables[k].data(), spot_count);
        // Each map gets its own plan over the shared spot coordinates, with the request's
        // intensity and smoothness.
        plans.push_back(plan_interpolation(
            SpotPoints{spot.x.data(), spot.y.data(), spot.z.data(), tables[k].data(), spot_count},
            request.intensity, request.smoothness));
        // Output pointers aim into `floats`, whose inner vectors are not resized afterwards, so
        // they remain valid through the blend.
        outputs.push_back(floats[k].data());
    }
    // All maps are blended in one call over the same target coordinates, with `request.threads`
    // capping the threads.
    blend_interruptibly(plans, targets.x.data(), targets.y.data(), targets.z.data(), target_count,
        outputs.data(), request.threads);
    return floats;
}

// Parses the arguments that `weights` and `transfer` share; each caller then sets its own map and
// target fields. Every number goes through `finite_float`, so NaN, infinity or out-of-range values
// raise before any file is read.
WeightsRequest weights_request(py::handle file, py::handle layer, py::handle emit_from, py::handle intensity,
    py::handle smoothness, py::handle min, py::handle max, bool invert, py::handle threads)
{
    WeightsRequest request;
    request.file = path_argument(file, "file");
    request.layer_text = index_or_name(layer, "layer");
    request.emit_from = source_argument(emit_from, "emit_from");
    request.intensity = finite_float(intensity, "intensity");
    request.smoothness = finite_float(smoothness, "smoothness");
    // `invert` is a plain bool from pybind11, so it needs no check.
    request.range = ValueRange{finite_float(min, "min"), finite_float(max, "max"), invert};
    request.threads = thread_argument(threads);
    return request;
}

void declare_weights(py::module_& m)
{
    m.def(
        "weights",
        [](py::handle file, py::handle map, py::handle layer, py::handle target, py::handle emit_from,
            py::handle intensity, py::handle smoothness, py::handle min, py::handle max, bool invert,
            py::handle threads) {
            // The shared parse comes first, then the two fields only `weights()` has.
            WeightsRequest request =
                weights_request(file, layer, emit_from, intensity, smoothness, min, max, invert, threads);
            request.map_text = index_or_name(map, "map");
            request.target = source_argument(target, "target");
            std::vector<float> floats;
            std::vector<std::string> doubts;
            {
                // Inside this block only C++ data is used, so other Python threads run while files
                // are read and the blend works.
                py::gil_scoped_release unlocked;
                // Indices need no scan of their own, as with the tool: they are checked where FILE is
                // read. A name is picked first.
                const auto index = [](const std::string& text) {
                    // At most nine digits keeps `std::stoi` within `int`: 999999999 fits, while
                    // ten digits could exceed 2147483647.
                    return lwo_tool::all_digits(text) && text.size() <= 9;
                };
                int layer_index, map_index;
                // When both are plain indices, no name lookup is needed; `evaluate_maps`
                // range-checks them. If either is a name, `select_maps` resolves both.
                if (index(request.layer_text) && index(request.map_text)) {
                    layer_index = std::stoi(request.layer_text);
                    map_index = std::stoi(request.map_text);
                } else {
                    // A single text with `all` off, so the one picked map is `maps[0]`.
                    const MapChoice choice = select_maps(request, {request.map_text}, false);
                    layer_index = choice.layer;
                    map_index = choice.maps[0];
                }
                // The target's points are filled but only the floats are returned.
                LayerPoints target_points;
                // `[0]` is the single requested map, moved out of the returned vector.
                floats =
                    std::move(evaluate_maps(request, layer_index, {map_index}, &target_points, &doubts)[0]);
            }
            // Warnings are raised after the block, once the GIL is held again, since they go
            // through Python.
            warn(doubts);
            const auto count = static_cast<py::ssize_t>(floats.size());
            // Hands the vector to a 1-D float32 array of one value per target point.
            return owned_array(std::move(floats), {count});
        },
        py::arg("file"), py::kw_only(), py::arg("map") = 0, py::arg("layer") = 0,
        py::arg("target") = py::none(), py::arg("emit_from") = py::none(), py::arg("intensity") = 2.0,
        py::arg("smoothness") = 0.001, py::arg("min") = 0.0, py::arg("max") = 1.0, py::arg("invert") = false,
        py::arg("threads") = py::none(),
        R"(weights(file, *, map=0, layer=0, target=None, emit_from=None, intensity=2.0, smoothness=0.001,
        min=0.0, max=1.0, invert=False, threads=None) -> numpy.ndarray

The weights the host's weight tool gets for every point of the target object, as a float32 array:
exactly the floats `lwo-weight weights FILE --csv` writes for the same arguments.

layer and map name FILE's layer and one of its weight maps, by index (from 0, in file order) or
by the name stored in the file. target and emit_from name an object file's layer:
"OBJ.lwo:LAYER", a path alone (layer 0, or FILE's layer when the path is FILE itself), or a
(path, layer) pair, its layer an index or a stored name. target defaults to FILE's layer. Without emit_from the map's values go to the
target's points by index; with it the map is laid onto emit_from's points and blended onto the
target by inverse distance, with Intensity (the distance exponent) and Smoothness. A map value v
becomes min + (max - min) * v, with 1 - v when invert is set; points the map does not name get min
(max when inverted). threads caps the blend's threads (None: every processor, or
LWO_WEIGHT_THREADS).

Raises MissingFileError for a missing file, ArgumentError (a ValueError) for a number that is not
finite or beyond a float's range, and Error for every other refusal of the tool, with its
message: a file that is not LWO2 or LWO3, no such layer or map. Warns (RuntimeWarning) where the
tool warns: a map holding NaN or infinite values, an "Emit from" layer without points.)");
}

}  // namespace lwo_python
