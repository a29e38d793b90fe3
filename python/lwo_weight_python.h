// What the Python module's files share: its errors, the conversions of names, paths and arrays at
// the edge, and the reading and evaluation they call (host-free, on the module's own reader, table
// and blend). The work runs without the interpreter's lock; only the conversions hold it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/tool.h"
#include "weight/blend.h"
#include "weight/value_mapping.h"

namespace lwo_python {

namespace py = pybind11;
using lwo_tool::Failure;
using lwo_tool::Source;

// A path that names nothing: FileNotFoundError (and lwo_weight.Error) in Python.
struct MissingFile {
    std::string text;
};

// An argument the call cannot take (a number, a name, an array): ValueError (and lwo_weight.Error).
struct BadArgument {
    std::string text;
};

// Everything else the tool refuses comes as lwo_tool::Failure: lwo_weight.Error.

// Registers lwo_weight.Error and its subclasses on m and translates the failures above into them.
void declare_errors(py::module_& m);

// The areas of the module, one file each.
void declare_read(py::module_& m);
void declare_weights(py::module_& m);
void declare_blend(py::module_& m);
void declare_write(py::module_& m);

// The tool's refusal of a path that names nothing, as a MissingFile (a FileNotFoundError).
void check_exists(const std::string& path);

// A path argument (str, bytes or os.PathLike) as the bytes the system takes.
std::string path_argument(py::handle path, const char* what);

// A name as Python text: UTF-8, any stray byte kept as a surrogate (surrogateescape), so that it
// goes back to the same bytes through name_argument.
py::str name_text(const std::string& name);
std::string name_argument(py::handle name, const char* what);

// Whether value is one integer, Python's or numpy's (a scalar, or an array of no dimensions): no
// bool, no float, no array of several.
bool is_integer(py::handle value);

// The value of such an integer; none when it lies beyond a long long.
std::optional<long long> integer_value(py::handle value);

// An index or a name (int or str) as the tool's command line gives it: digits are an index.
std::string index_or_name(py::handle value, const char* what);

// A number the module can take: finite and within a float's range, as the tool's options are.
double finite_float(py::handle value, const char* what);

// The thread count argument: None for the module's own choice, else 1 to kMaxThreads.
int32_t thread_argument(py::handle threads);

// A vector handed to numpy without a copy: the array owns it.
template <typename T> py::array_t<T> owned_array(std::vector<T>&& data, std::vector<py::ssize_t> shape)
{
    auto* owned = new std::vector<T>(std::move(data));
    py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(shape), owned->data(), free_when_done);
}

// A numeric array as C-contiguous doubles, converted once where it is of another dtype or layout.
// Throws BadArgument when numpy cannot convert it (the memory for the copy, say).
py::array_t<double, py::array::c_style> doubles_of(const py::array& array, const char* what);

// The points of an object file's layer (x, y, z per point) and where they came from.
struct LayerPoints {
    std::string path;
    int layer = 0;
    std::vector<float> xyz;
    size_t count() const { return xyz.size() / 3; }
};

// The points of every layer of an object file, in file order, read by the tool's rules (its own
// walk over the chunks, every PNTS chunk of a layer). Throws MissingFile or Failure.
std::vector<std::vector<float>> read_all_points(const std::string& path);

// The names an object file's popups list: its layers and each layer's weight maps.
struct ScanLists {
    std::vector<std::string> layers;
    std::vector<std::vector<std::string>> maps;
};

// The lists of path, after the checks the tool makes before the module scans a file (it exists, is
// a regular LWO2 file, and the module's scan completes). Throws MissingFile or Failure with the
// tool's message.
ScanLists scan_lists(const std::string& path);

// The (point, value) pairs the module's load keeps for the map at position map among the WGHT
// maps of the layer at position layer.
void load_map_pairs(
    const std::string& path, int layer, int map, std::vector<int32_t>* points, std::vector<double>* values);

// Blends positions over plans (one per table, all of the same spot points and channels) a slab of
// targets at a time on up to threads threads, checking between slabs for a signal (Ctrl-C) with the
// interpreter's lock held: a pending one ends the call with its Python exception. floats[k] gets
// table k's count floats, those of blend_floats over plans[k] alone. Called without the lock.
void blend_interruptibly(const std::vector<InterpolationPlan>& plans, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads);

// The inputs of one `lwo-weight weights` run, as the tool takes them.
struct WeightsRequest {
    std::string file;
    std::string layer_text = "0";
    std::string map_text = "0";
    std::optional<Source> target;  // FILE's selected layer when not given
    std::optional<Source> emit_from;  // none: the map applied point for point
    double intensity = 2.0;
    double smoothness = 0.001;
    ValueRange range{0.0, 1.0, false};
    int32_t threads = 0;  // 0: the module's own choice
    // What makes the weights meaningless though they can be computed (an "Emit from" layer without
    // points, map values that are not finite) is refused, as by transfer, unless allow_nonfinite
    // lets the values through.
    bool refuse_doubtful = false;
    bool allow_nonfinite = false;
};

// The arguments weights() and transfer() share, converted and checked.
WeightsRequest weights_request(py::handle file, py::handle layer, py::handle emit_from, py::handle intensity,
    py::handle smoothness, py::handle min, py::handle max, bool invert, py::handle threads);

// The layer and weight maps a call names in FILE, picked as the tool picks them: their indices,
// their names as the popups list them and as stored in the file.
struct MapChoice {
    int layer = 0;
    std::vector<int> maps;
    std::vector<std::string> display_names;
    std::vector<std::string> stored_names;
};

// Picks the layer and the maps texts name (every map of the layer when all is set) by index or
// stored name. Throws Failure with the candidates listed, as the tool does.
MapChoice select_maps(const WeightsRequest& request, const std::vector<std::string>& texts, bool all);

// The floats the host receives for each of maps of FILE's layer on the target's points (FILE's
// layer when the request names none): the map laid onto the "Emit from" points and blended, or
// applied point for point. Reads and checks every input first, as the tool does (with
// request.refuse_doubtful, as its transfer does); what the tool would warn of instead goes into
// doubts, to be given to warn. Throws MissingFile, Failure or a Python error (an interrupted blend).
// Called without the lock.
std::vector<std::vector<float>> evaluate_maps(const WeightsRequest& request, int layer,
    const std::vector<int>& maps, LayerPoints* target, std::vector<std::string>* doubts);

// Says each text as a RuntimeWarning, with the lock held; throws the Python error when warnings are
// made errors.
void warn(const std::vector<std::string>& texts);

// An object named by a path argument, with ":LAYER" read as the tool reads it, or a (path, layer)
// tuple. None gives nothing.
std::optional<Source> source_argument(py::handle value, const char* what);

}  // namespace lwo_python
