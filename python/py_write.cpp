// lwo_weight.write_maps and lwo_weight.transfer: weight maps kept in a layer of an LWO2 or LWO3
// object, with the LWO2 and LWO3 editor and the safe writes of `lwo-weight transfer`.
#include <math.h>

#include "lwo_weight_python.h"
#include "tools/files.h"
#include "tools/lwo_edit.h"
#include "tools/lwo_points.h"

namespace lwo_python {

namespace {

using lwo_tool::Bytes;
using lwo_tool::Output;

// Where the result goes: over the target in place, else to out, which may be none of the inputs.
Output settle_output(const std::string& target, const std::string& out, bool in_place,
    const std::vector<std::pair<std::string, std::string>>& inputs)
{
    // In place, the target is the output; otherwise `out` is.
    const Output output = lwo_tool::resolve_output(in_place ? target : out);
    // Over the target itself, no overlap check applies; the checks below are for a separate `out`.
    if (in_place)
        return output;
    lwo_tool::FileIdentity target_identity;
    std::string reason;
    // `kReplaced` with the target's file identity catches `out` naming the target under another
    // path, such as `./a.lwo` for `a.lwo`, and points the caller to `in_place`.
    if (output.kind == Output::Kind::kReplaced &&
        lwo_tool::file_identity(target, &target_identity, &reason) && target_identity == output.identity)
        throw Failure{"out " + out + " is the target " + target + "; in_place=True writes over the target"};
    // `out` must also be none of the named inputs, each paired with the label used in messages.
    lwo_tool::check_outputs({{"out", &output}}, inputs);
    return output;
}

// The out and in_place arguments: one of them, and not standard output.
std::string out_argument(py::handle out, bool in_place, const char* call)
{
    // Exactly one destination is required: neither of them is refused here, both of them on the
    // next check.
    if (out.is_none() && !in_place)
        throw BadArgument{std::string(call) + " needs out=PATH, or in_place=True to write over the target"};
    if (!out.is_none() && in_place)
        throw BadArgument{"out and in_place=True exclude each other"};
    // In place, the empty string is returned; `settle_output` then uses the target and ignores
    // `out`.
    if (out.is_none())
        return std::string();
    const std::string path = path_argument(out, "out");
    // `"-"` is refused, because the tool reads it as standard output.
    if (path == "-")
        throw BadArgument{"out: \"-\" (standard output) is for the command-line tool; give a file"};
    return path;
}

// What each written map became, for the caller.
struct Written {
    std::string name;
    // The target layer the map went into.
    int32_t layer;
    // The map's index among the layer's weight maps, as planned by `plan_weight_map`.
    int32_t index;
    // One entry per point of the layer, taken from the plan's point count.
    uint32_t entries;
    bool replaced;
};

// Checks every name against the target and the others, then writes the maps into bytes in turn.
Bytes write_into(Bytes bytes, const std::string& target, int32_t layer, const std::vector<std::string>& names,
    const std::vector<std::vector<float>>& values, bool replace, std::vector<Written>* written)
{
    // The first loop plans every name against the unchanged bytes, so a refused name fails before
    // any map is written.
    std::string reason;
    for (size_t k = 0; k < names.size(); ++k) {
        lwo_tool::WeightMapPlan plan;
        if (!lwo_tool::plan_weight_map(bytes, layer, names[k], replace, &plan, &reason))
            throw Failure{target + " " + reason};
    }
    // The second loop plans again on the current bytes, which each earlier write has changed,
    // before writing.
    for (size_t k = 0; k < names.size(); ++k) {
        lwo_tool::WeightMapPlan plan;
        if (!lwo_tool::plan_weight_map(bytes, layer, names[k], replace, &plan, &reason))
            throw Failure{target + " " + reason};
        // Values must match the layer's points one for one; `transfer` relies on this being the
        // only `BadArgument` thrown here.
        if (values[k].size() != plan.point_count)
            throw BadArgument{"map \"" + names[k] + "\" has " + std::to_string(values[k].size()) +
                " values, but layer " + std::to_string(layer) + " of " + target + " has " +
                std::to_string(plan.point_count) + " points"};
        // `bytes` is replaced after each map, so the next plan sees the maps already written.
        bytes = lwo_tool::write_weight_map(bytes, plan, values[k]);
        // `replaced` is stored as nonzero-or-not in the plan and kept as a bool for the caller.
        written->push_back({names[k], layer, plan.map_index, plan.point_count, plan.replaced != 0});
    }
    return bytes;
}

// Validates each name's form and refuses duplicates by comparing it with every earlier name.
// `indices` parallels `names` and is used only in messages (empty from `write_maps`); `named` adds
// a hint when names came from stored names.
void check_names(const std::vector<std::string>& names, const std::vector<int>& indices, bool named)
{
    std::string reason;
    for (size_t k = 0; k < names.size(); ++k) {
        if (!lwo_tool::weight_map_name_ok(names[k], &reason)) {
            // When given, `indices[k]` is the source map's index, so the message says which map
            // gave the bad name.
            const std::string which = indices.empty() ? "" : " " + std::to_string(indices[k]);
            throw BadArgument{"cannot write map" + which + " as \"" + names[k] + "\": " + reason +
                (named ? "" : " (give name=, or another prefix=)")};
        }
        for (size_t j = 0; j < k; ++j)
            if (names[j] == names[k])
                throw BadArgument{"two maps would both be written as \"" + names[k] + "\""};
    }
}

// Converts the records into the list of dicts the Python calls return, with the name passed
// through `name_text`.
py::list written_list(const std::vector<Written>& written)
{
    py::list list;
    for (const Written& w : written) {
        py::dict entry;
        entry["name"] = name_text(w.name);
        entry["layer"] = w.layer;
        entry["index"] = w.index;
        entry["entries"] = w.entries;
        entry["replaced"] = w.replaced;
        list.append(entry);
    }
    return list;
}

// One map's values as the F4 values to write: finite numbers, one per point.
std::vector<float> map_values(py::handle value, const std::string& name)
{
    py::array array;
    try {
        // `numpy.asarray` accepts lists, tuples and arrays alike; anything it rejects becomes an
        // argument error carrying Python's message.
        array = py::module_::import("numpy").attr("asarray")(value);
    } catch (py::error_already_set& e) {
        throw BadArgument{"map \"" + name + "\": not an array of numbers (" + e.what() + ")"};
    }
    // Only float, signed and unsigned integer kinds pass, so bool, complex, string and object
    // arrays are refused, as is any shape other than 1-D.
    const char kind = array.dtype().kind();
    if ((kind != 'f' && kind != 'i' && kind != 'u') || array.ndim() != 1)
        throw BadArgument{"map \"" + name + "\": a 1-D array of real numbers is needed, one per point"};
    // The values come back as doubles, the name labelling any conversion error.
    const auto doubles = doubles_of(array, ("map \"" + name + "\"").c_str());
    std::vector<float> floats(static_cast<size_t>(doubles.shape(0)));
    const double* v = doubles.data();
    for (size_t i = 0; i < floats.size(); ++i) {
        // Narrowing to float turns magnitudes beyond float range into infinity, so for example
        // 1e39 is refused here along with NaN.
        const auto f = static_cast<float>(v[i]);
        if (!std::isfinite(f))
            throw BadArgument{"map \"" + name + "\": value " + std::to_string(i) +
                " is not a finite number within +-3.4e38"};
        floats[i] = f;
    }
    return floats;
}

}  // namespace

void declare_write(py::module_& m)
{
    m.def(
        "write_maps",
        [](py::handle path_object, py::handle maps_object, py::handle layer_object, py::handle out_object,
            bool in_place, bool replace) {
            const std::string target = path_argument(path_object, "path");
            const std::string out = out_argument(out_object, in_place, "write_maps");
            // `index_or_name` would accept a layer name, but `write_maps` takes only an int, so
            // text is refused first.
            if (PyUnicode_Check(layer_object.ptr()) || PyBytes_Check(layer_object.ptr()))
                throw BadArgument{"layer: an index (int) is needed"};
            const std::string layer_text = index_or_name(layer_object, "layer");
            // More than nine digits is refused so `std::stoi` stays within `int`; for example,
            // `"10000000000"` gives "no layer 10000000000".
            if (layer_text.size() > 9)
                throw BadArgument{"layer: no layer " + layer_text};
            const auto layer = static_cast<int32_t>(std::stoi(layer_text));
            // Built once and thrown from each malformed case below.
            const BadArgument not_maps{"maps: a dict of name -> values, or (name, values) pairs"};
            // A dict is iterated through `items()`, anything else as a sequence of pairs.
            py::object items = py::hasattr(maps_object, "items")
                ? maps_object.attr("items")()
                : py::reinterpret_borrow<py::object>(maps_object);
            // Strings and bytes are iterable but never a map list, so they are refused.
            if (!py::isinstance<py::iterable>(items) || PyUnicode_Check(items.ptr()) ||
                PyBytes_Check(items.ptr()))
                throw not_maps;
            std::vector<std::string> names;
            std::vector<std::vector<float>> values;
            for (py::handle item : py::iter(items)) {
                // A pair, not a text of two letters.
                if (!py::isinstance<py::tuple>(item) && !py::isinstance<py::list>(item))
                    throw not_maps;
                // Lists are cast to tuples so both pair forms read the same.
                py::tuple pair = py::cast<py::tuple>(item);
                if (pair.size() != 2)
                    throw not_maps;
                names.push_back(name_argument(pair[0], "map name"));
                // The name is parsed first so value errors can quote it.
                values.push_back(map_values(pair[1], names.back()));
            }
            // An empty dict or sequence would write nothing, so it is refused.
            if (names.empty())
                throw BadArgument{"maps: no map to write"};
            std::vector<Written> written;
            {
                // From here on only C++ data is used, so the GIL is released for the file work.
                py::gil_scoped_release unlocked;
                // Names are checked before any file is opened, so a bad or duplicate name fails
                // without I/O.
                check_names(names, {}, true);
                // The target is the only input that `out` must differ from.
                Output output = settle_output(target, out, in_place, {{"the target", target}});
                lwo_tool::FileStamp read_as;
                check_exists(target);
                // All maps are written into one in-memory copy of the file, which is written out
                // once.
                const Bytes bytes = write_into(lwo_tool::read_file_bytes(target, &read_as), target, layer,
                    names, values, replace, &written);
                // Written in place, the target must be the file read when it is replaced.
                if (in_place)
                    output.stamp = read_as;
                // `OutputSet` does the temporary-file, sync and rename write for the single
                // output.
                lwo_tool::OutputSet set;
                set.add(output, std::string(bytes.begin(), bytes.end()));
                set.write();
            }
            // Returns one dict per written map, in the order the maps were given.
            return written_list(written);
        },
        py::arg("path"), py::arg("maps"), py::kw_only(), py::arg("layer") = 0, py::arg("out") = py::none(),
        py::arg("in_place") = false, py::arg("replace") = false,
        R"(write_maps(path, maps, *, layer=0, out=None, in_place=False, replace=False) -> list[dict]

Writes weight maps into the layer of an LWO2 or LWO3 object (which stays LWO3): maps is a dict of name -> values (or
(name, values) pairs), one value per point of the layer's PNTS chunk, each written as the F4 of a
new WGHT map of dimension 1 after the layer's points and maps; every other byte of the file is kept.
The result goes to out, a new file or one that is none of the inputs, or with in_place=True over
path itself; it is written to a temporary beside it, synced and renamed, so that on any failure every
file stays as it was. A map of that name already in the layer is refused unless replace=True,
which replaces it where it stands. Returns, per map, its name, layer, index among the layer's
weight maps, entries and whether it replaced one.

Raises ArgumentError (a ValueError) for a bad name, two maps of one name, or values that are not
finite or not one per point, and Error for a file the plug-in and other readers would not read
alike (odd chunk sizes, a FORM size that is not the file's), a name the layer has, or a write the
system refuses.)");

    m.def(
        "transfer",
        [](py::handle file, py::handle to, py::handle maps, bool all_maps, py::handle layer,
            py::handle emit_from, py::handle intensity, py::handle smoothness, py::handle min, py::handle max,
            bool invert, py::handle name, py::handle prefix, py::handle out_object, bool in_place,
            bool replace, bool allow_nonfinite, py::handle threads) {
            WeightsRequest request =
                weights_request(file, layer, emit_from, intensity, smoothness, min, max, invert, threads);
            // Makes `evaluate_maps` throw on an empty "Emit from" layer, and on non-finite maps
            // unless `allow_nonfinite` is set.
            request.refuse_doubtful = true;
            request.allow_nonfinite = allow_nonfinite;
            // Unlike `weights()`, a transfer has no default target.
            const std::optional<Source> target = source_argument(to, "to");
            if (!target)
                throw BadArgument{"to: the target object is needed"};
            const std::string out = out_argument(out_object, in_place, "transfer");
            std::vector<std::string> texts;
            if (!maps.is_none()) {
                if (all_maps)
                    throw BadArgument{"maps and all_maps=True exclude each other"};
                // One index or name, or several: a list, a tuple or an array of them.
                if (PyUnicode_Check(maps.ptr()) || PyBytes_Check(maps.ptr()) || is_integer(maps))
                    texts.push_back(index_or_name(maps, "maps"));
                else
                    for (py::handle map : py::iter(maps))
                        texts.push_back(index_or_name(map, "maps"));
                // An empty list or tuple is refused rather than transferring nothing.
                if (texts.empty())
                    throw BadArgument{"maps: no map to transfer"};
            } else if (!all_maps) {
                // With neither `maps` nor `all_maps`, map 0 is transferred, matching the
                // documented default.
                texts.push_back("0");
            }
            const std::string new_name = name.is_none() ? std::string() : name_argument(name, "name");
            const std::string name_prefix = name_argument(prefix, "prefix");
            // `name` fits only one map; for example, `maps=[0, 1]` with `name="w"` is refused.
            if (!new_name.empty() && (all_maps || texts.size() > 1))
                throw BadArgument{"name= names one map; several keep their own names (after prefix=)"};
            if (!new_name.empty() && !name_prefix.empty())
                throw BadArgument{"prefix= goes before the maps' own names, which name= replaces"};
            std::vector<Written> written;
            std::vector<std::string> doubts;
            {
                py::gil_scoped_release unlocked;
                std::string reason;
                // An explicit name is checked here with its own reason; `check_names` later checks
                // every final name again.
                if (!name.is_none() && !lwo_tool::weight_map_name_ok(new_name, &reason))
                    throw BadArgument{reason};
                Source settled = *target;
                // The target's layer defaults to 0 when unset, even when the target path is FILE
                // itself.
                lwo_tool::settle_layer(settled, 0);
                const int32_t target_layer = *settled.layer;
                // Without `emit_from`, FILE is the "Emit from" object, so only it and FILE are
                // checked against `out`.
                const std::string emit_path = request.emit_from ? request.emit_from->path : request.file;
                Output output = settle_output(target->path, out, in_place,
                    {{"FILE", request.file}, {"the \"Emit from\" object", emit_path}});
                const MapChoice choice = select_maps(request, texts, all_maps);
                // With no "Emit from" object, FILE's chosen layer is used, so a transfer always
                // blends by distance rather than by point index.
                if (!request.emit_from)
                    request.emit_from = Source{request.file, choice.layer, std::string()};
                // The target is pinned to the settled layer so `evaluate_maps` reads the same
                // layer that gets written.
                request.target = Source{target->path, target_layer, std::string()};

                // Every name is checked against the target and the others before anything is evaluated.
                lwo_tool::FileStamp read_as;
                check_exists(target->path);
                // The stamp records the target as read, so an in-place write can require the same
                // file when replacing it.
                const Bytes bytes = lwo_tool::read_file_bytes(target->path, &read_as);
                // Written in place, the target must be the file read when it is replaced.
                if (in_place)
                    output.stamp = read_as;
                // Each name is `name` when given, else the prefix plus the stored name. For
                // example, prefix `"t_"` gives `"t_Weight"`, or `"t_map 2"` for unnamed map 2.
                std::vector<std::string> names;
                for (size_t k = 0; k < choice.maps.size(); ++k) {
                    const std::string& own = choice.stored_names[k];
                    names.push_back(!new_name.empty()
                            ? new_name
                            : name_prefix + (own.empty() ? "map " + std::to_string(choice.maps[k]) : own));
                }
                // Passing `choice.maps` lets an error name the source map; `named` adds the hint
                // only when names came from stored names.
                check_names(names, choice.maps, !new_name.empty());
                // Each name is planned against the target bytes before evaluation, so a clash with
                // an existing map fails before the blend.
                for (const std::string& each : names) {
                    lwo_tool::WeightMapPlan plan;
                    if (!lwo_tool::plan_weight_map(bytes, target_layer, each, replace, &plan, &reason))
                        throw Failure{target->path + " " + reason};
                }
                LayerPoints points;
                // The target's points are read again from its path here, apart from `bytes`.
                const std::vector<std::vector<float>> floats =
                    evaluate_maps(request, choice.layer, choice.maps, &points, &doubts);
                Bytes result;
                try {
                    // Names already passed `check_names` and planning, so a `BadArgument` from
                    // `write_into` can only be the values-per-point check.
                    result = write_into(bytes, target->path, target_layer, names, floats, replace, &written);
                } catch (const BadArgument&) {
                    // The points were read apart from the bytes: both must be of one file.
                    throw Failure{target->path + " changed while it was read"};
                }
                // The single output is written through the same temporary, sync and rename path as
                // `write_maps`.
                lwo_tool::OutputSet set;
                set.add(output, std::string(result.begin(), result.end()));
                set.write();
            }
            // Warnings are emitted only after a successful write, with the GIL held again.
            warn(doubts);
            return written_list(written);
        },
        py::arg("file"), py::kw_only(), py::arg("to"), py::arg("maps") = py::none(),
        py::arg("all_maps") = false, py::arg("layer") = 0, py::arg("emit_from") = py::none(),
        py::arg("intensity") = 2.0, py::arg("smoothness") = 0.001, py::arg("min") = 0.0, py::arg("max") = 1.0,
        py::arg("invert") = false, py::arg("name") = py::none(), py::arg("prefix") = "",
        py::arg("out") = py::none(), py::arg("in_place") = false, py::arg("replace") = false,
        py::arg("allow_nonfinite") = false, py::arg("threads") = py::none(),
        R"(transfer(file, *, to, maps=None, all_maps=False, layer=0, emit_from=None, intensity=2.0,
         smoothness=0.001, min=0.0, max=1.0, invert=False, name=None, prefix="", out=None,
         in_place=False, replace=False, allow_nonfinite=False, threads=None) -> list[dict]

What `lwo-weight transfer` does: FILE's maps (map 0 by default; maps: an index or stored name, or
a list of them; all_maps=True for every weight map of FILE's layer) evaluated onto the points of
the target layer `to` ("OBJ.lwo:LAYER", a path for layer 0, or a (path, layer) pair) as weights()
evaluates them, with the "Emit from" object by default FILE's own layer, all in one blend pass,
and each written into the target's layer as a WGHT map under name= (one map), or its own stored
name after prefix= ("map N" for an unnamed map). Every name is checked before anything is evaluated
or written. The result goes to out, which may be none of the inputs, or with in_place=True over
the target, FILE and the "Emit from" object then possibly being the target too. Writing is that of
write_maps. Returns what write_maps returns.

As the tool's transfer, it refuses what would bake meaningless weights: an "Emit from" layer
without points (every weight 0), and a map holding NaN or infinite values (every interpolated
weight 0 or the largest float) unless allow_nonfinite=True, which warns of them instead.)");
}

}  // namespace lwo_python
