// lwo_weight.read: an object file's layers, their points and their weight maps, as the module reads
// them.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "lwo/lwo.h"
#include "lwo_weight_python.h"
#include "tools/lwo_points.h"
#include "tools/naming.h"
#include "tools/text.h"

namespace lwo_python {

namespace {

// A record that only the host-free scan and load fill, freed with what they gave it.
struct ScanRecord {
    // The record starts zeroed, so pointers the scan or load never set are null, and free on them
    // does nothing.
    LwoWeightData record = {};
    explicit ScanRecord(const std::string& path)
    {
        // snprintf truncates the path to the record's buffer and always ends it with a zero byte.
        snprintf(record.path, sizeof record.path, "%s", path.c_str());
    }
    ~ScanRecord()
    {
        free_layers(&record);
        free(record.values);
        free(record.value_points);
    }
    // Not copyable, so each record's buffers are freed exactly once.
    ScanRecord(const ScanRecord&) = delete;
    ScanRecord& operator=(const ScanRecord&) = delete;
};

// One weight map as the load keeps it.
struct MapRead {
    std::string name;  // as stored; empty for an unnamed map
    std::string display_name;  // as the Weight popup lists it
    // Parallel to values: pair i is (points[i], values[i]).
    std::vector<int32_t> points;
    std::vector<double> values;
};

struct LayerRead {
    std::string name;
    std::string display_name;
    // The layer's points as flat x, y, z triples.
    std::vector<float> xyz;
    std::vector<MapRead> maps;
};

// The pairs the load keeps for the map at weight among the WGHT maps of layer: the module's load
// itself, for a map that the walk over the layer's maps did not find where the scan listed it.
void load_one(const std::string& path, int32_t layer, int32_t weight, MapRead* map)
{
    // A fresh record per load, so nothing is left over from an earlier map.
    ScanRecord loaded(path);
    loaded.record.layer = layer;
    loaded.record.weight = weight;
    load_lwo_path(&loaded.record);
    const LwoWeightData& r = loaded.record;
    // A map with no pairs leaves both vectors empty.
    if (r.values && r.value_count > 0) {
        map->points.assign(r.value_points, r.value_points + r.value_count);
        map->values.assign(r.values, r.values + r.value_count);
    }
}

// The stored names and pairs of the layer's WGHT maps in one walk, each as the module's load of
// that map keeps it (the maps before it are read the same way).
void read_layer_maps(const std::string& path, int32_t layer, std::vector<MapRead>* maps)
{
    // The record is scratch space: load_vmap_chunk refills its values and value_points for each
    // chunk it loads.
    ScanRecord loading(path);
    auto walk = std::make_unique<LwoChunkWalk>();
    // Where the walk cannot be opened, the maps keep their display names with no names or pairs
    // filled in.
    if (!open_layer_maps(walk.get(), loading.record.path, layer))
        return;
    uint32_t size;
    size_t found = 0;
    // The walk stops once as many weight maps have been found as the scan listed, maps->size() of
    // them.
    while (found < maps->size() && next_layer_map(walk.get(), &size)) {
        int32_t is_weight = 0;
        char name[kStringSize];
        load_vmap_chunk(size, &walk->reader, &loading.record, &is_weight, name);
        // Non-WGHT VMAPs are skipped without taking a slot.
        if (!is_weight)
            continue;
        // The found-th weight map in the walk fills the found-th slot, matching the scan's order.
        MapRead& map = (*maps)[found++];
        map.name = name;
        const LwoWeightData& r = loading.record;
        if (r.values && r.value_count > 0) {
            map.points.assign(r.value_points, r.value_points + r.value_count);
            map.values.assign(r.values, r.values + r.value_count);
        }
    }
    reader_close(&walk->reader);
    // Slots the walk did not reach are loaded one by one by their index: with 3 maps listed and 2
    // found, load_one reads map 2.
    for (size_t j = found; j < maps->size(); ++j)
        load_one(path, layer, static_cast<int32_t>(j), &(*maps)[j]);
}

// The stored names of the layers, from their LAYR heads, along the load's walk.
std::vector<std::string> layer_stored_names(const std::string& path, size_t count)
{
    std::vector<std::string> names;
    // Copied into a fixed buffer because open_layer_maps takes a char path.
    char walk_path[kPathSize];
    snprintf(walk_path, sizeof walk_path, "%s", path.c_str());
    auto walk = std::make_unique<LwoChunkWalk>();
    if (!open_layer_maps(walk.get(), walk_path, -1))
        return names;
    uint32_t id;
    uint32_t size;
    while (names.size() < count && next_chunk(walk.get(), &id, &size)) {
        if (id == four_cc("LAYR")) {
            // The body's start is recorded, so that after the head is read the reader goes back
            // there and skip_chunk_body can skip the whole body.
            const uint64_t body = reader_position(&walk->reader);
            uint32_t number;
            char name[kStringSize];
            read_layer_head(&walk->reader, &number, name);
            names.emplace_back(name);
            reader_return(&walk->reader, body);
            // An ended reader means the file ran out while reading the head, so the walk stops
            // there.
            if (walk->reader.ended)
                break;
        }
        skip_chunk_body(walk.get(), size);
    }
    reader_close(&walk->reader);
    return names;
}

// The checks the tool makes of a file before the module scans it, and the scan: the points of its
// layers, read on the way, into points. Throws MissingFile or Failure with the tool's message.
void scan_checked(const std::string& path, ScanRecord* scanned, std::vector<std::vector<float>>* points)
{
    // The existence check comes first, so a path that names nothing raises MissingFile and not a
    // read failure.
    check_exists(path);
    std::string error;
    if (!lwo_tool::read_lwo_point_floats(path, *points, error))
        throw Failure{error};
    if (!scan_lwo_path(&scanned->record))
        throw Failure{"the module cannot scan " + path +
            " (a VMAP chunk before the first LAYR chunk, or an unreadable file)"};
}

std::vector<LayerRead> read_object(const std::string& path)
{
    std::vector<std::vector<float>> points;
    ScanRecord scanned(path);
    scan_checked(path, &scanned, &points);
    const LwoWeightData& r = scanned.record;
    // Stored names are read for at most the layers the scan counted.
    const std::vector<std::string> stored = layer_stored_names(path, static_cast<size_t>(r.layer_count));
    std::vector<LayerRead> layers(static_cast<size_t>(r.layer_count));
    for (int32_t i = 0; i < r.layer_count; ++i) {
        LayerRead& layer = layers[static_cast<size_t>(i)];
        const LwoLayer& listed = r.layers[i];
        layer.display_name = listed.name;
        // A layer without a stored name read from its head gets an empty name.
        layer.name = static_cast<size_t>(i) < stored.size() ? stored[static_cast<size_t>(i)] : std::string();
        // A layer without points read for it keeps an empty xyz.
        if (static_cast<size_t>(i) < points.size())
            layer.xyz = std::move(points[static_cast<size_t>(i)]);
        // The scan's list sets the number and display names of the maps; read_layer_maps fills
        // their stored names and pairs.
        layer.maps.resize(static_cast<size_t>(listed.map_count));
        for (int32_t j = 0; j < listed.map_count; ++j)
            layer.maps[static_cast<size_t>(j)].display_name = listed.map_names[j];
        if (listed.map_count > 0)
            read_layer_maps(path, i, &layer.maps);
    }
    return layers;
}

// What Python sees: plain objects with numpy arrays.
struct WeightMap {
    int index;
    py::str name;
    py::str display_name;
    py::array_t<int32_t> points;
    py::array_t<double> values;
};

// A layer's weight maps in file order, also found by stored name.
struct WeightMaps {
    std::string where;  // "layer 0 of FILE", for a name that fits no map
    std::vector<WeightMap> maps;

    const WeightMap& by_name(const std::string& name) const
    {
        // Names are compared as bytes: name_argument turns each stored str back through
        // surrogateescape, so names that are not UTF-8 match exactly.
        const WeightMap* found = nullptr;
        int matches = 0;
        for (const WeightMap& map : maps)
            if (name_argument(map.name, "name") == name) {
                found = &map;
                ++matches;
            }
        // Only a single match is returned; no match and duplicate names both raise KeyError,
        // listing the stored names.
        if (matches == 1)
            return *found;
        // Listed by their stored names, which a name given is compared with, as the tool lists them.
        std::vector<std::string> stored;
        for (const WeightMap& map : maps)
            stored.push_back(name_argument(map.name, "name"));
        throw py::key_error(lwo_tool::shown(where + (matches == 0 ? " has no " : " has more than one ") +
            "weight map named \"" + name + "\"; pick one by index: " + lwo_tool::listed(stored)));
    }
};

struct Layer {
    int index;
    py::str name;
    py::str display_name;
    py::array_t<float> points;
    WeightMaps maps;
};

}  // namespace

ScanLists scan_lists(const std::string& path)
{
    std::vector<std::vector<float>> points;
    ScanRecord scanned(path);
    scan_checked(path, &scanned, &points);
    ScanLists lists;
    const LwoWeightData& r = scanned.record;
    for (int32_t i = 0; i < r.layer_count; ++i) {
        // The names the scan lists, with the maps of each layer in the same order.
        lists.layers.emplace_back(r.layers[i].name);
        lists.maps.emplace_back();
        for (int32_t j = 0; j < r.layers[i].map_count; ++j)
            lists.maps.back().emplace_back(r.layers[i].map_names[j]);
    }
    return lists;
}

void load_map_pairs(
    const std::string& path, int layer, int map, std::vector<int32_t>* points, std::vector<double>* values)
{
    MapRead read;
    // The same single-map load that read uses for a map its walk did not reach.
    load_one(path, layer, map, &read);
    *points = std::move(read.points);
    *values = std::move(read.values);
}

void check_exists(const std::string& path)
{
    std::error_code error;
    (void)std::filesystem::status(path, error);
    if (error == std::errc::no_such_file_or_directory)
        throw MissingFile{"cannot open " + path + ": " + error.message()};
}

std::vector<std::vector<float>> read_all_points(const std::string& path)
{
    check_exists(path);
    std::vector<std::vector<float>> points;
    std::string error;
    if (!lwo_tool::read_lwo_point_floats(path, points, error))
        throw Failure{error};
    return points;
}

namespace {

py::list stored_names(const WeightMaps& maps)
{
    py::list names;
    for (const WeightMap& map : maps.maps)
        names.append(map.name);
    return names;
}

}  // namespace

void declare_read(py::module_& m)
{
    py::class_<WeightMap>(m, "WeightMap",
        "One weight map (a VMAP chunk of type WGHT) as the module loads it: the (point, value) pairs in "
        "file order.")
        .def_readonly("index", &WeightMap::index, "Position among the layer's weight maps, from 0.")
        .def_readonly("name", &WeightMap::name, "The name stored in the file; empty for an unnamed map.")
        .def_readonly("display_name", &WeightMap::display_name,
            "The name the Weight popup lists: \"WeightMap \" and the name, or the index when unnamed.")
        .def_readonly("points", &WeightMap::points, "Point index of each pair (int32).")
        .def_readonly("values", &WeightMap::values, "Value of each pair, the file's float widened (float64).")
        .def("__len__", [](const WeightMap& map) { return map.values.size(); })
        .def("__repr__", [](const WeightMap& map) {
            return "<WeightMap " + std::to_string(map.index) + " " + py::repr(map.name).cast<std::string>() +
                ": " + std::to_string(map.values.size()) + " entries>";
        });

    py::class_<WeightMaps>(m, "WeightMaps",
        "A layer's weight maps in file order: maps[0] by index, maps[\"Shoulder\"] by stored name.")
        .def("__len__", [](const WeightMaps& maps) { return maps.maps.size(); })
        .def(
            "__iter__",
            [](const WeightMaps& maps) { return py::make_iterator(maps.maps.begin(), maps.maps.end()); },
            py::keep_alive<0, 1>())
        .def(
            "__getitem__",
            [](const WeightMaps& maps, py::handle key) -> const WeightMap& {
                // Any integer, numpy's among them, as a list takes.
                if (is_integer(key)) {
                    const std::optional<long long> given = integer_value(key);
                    if (!given)
                        throw py::index_error("index out of range");
                    long long index = *given;
                    const long long count = static_cast<long long>(maps.maps.size());
                    // Negative indices count from the end, as in a list: -1 with 3 maps gives 2.
                    if (index < 0)
                        index += count;
                    if (index < 0 || index >= count)
                        throw py::index_error(maps.where + " has " + std::to_string(count) + " weight maps");
                    return maps.maps[static_cast<size_t>(index)];
                }
                // Any other key is taken as a name; one that is neither str nor bytes raises
                // ArgumentError from name_argument.
                return maps.by_name(name_argument(key, "map"));
            },
            py::return_value_policy::reference_internal)
        .def("__contains__",
            [](const WeightMaps& maps, py::handle key) {
                // Keys that are not names give False instead of raising, so integers are never
                // found.
                if (!PyUnicode_Check(key.ptr()) && !PyBytes_Check(key.ptr()))
                    return false;
                const std::string name = name_argument(key, "map");
                for (const WeightMap& map : maps.maps)
                    if (name_argument(map.name, "name") == name)
                        return true;
                return false;
            })
        .def("names", &stored_names, "The stored names in file order.")
        .def("__repr__", [](const WeightMaps& maps) {
            return "<WeightMaps " + py::repr(stored_names(maps)).cast<std::string>() + ">";
        });

    py::class_<Layer>(m, "Layer", "One layer of an object file (a LAYR chunk and the chunks after it).")
        .def_readonly("index", &Layer::index, "Position among the file's layers, from 0.")
        .def_readonly("name", &Layer::name, "The name stored in the file; empty for an unnamed layer.")
        .def_readonly("display_name", &Layer::display_name,
            "The name the Layer popup lists: \"Layer \" and the name, or the layer's number when unnamed.")
        .def_readonly("points", &Layer::points, "The points of its PNTS chunks, an (N, 3) float32 array.")
        .def_readonly("maps", &Layer::maps, "Its weight maps (WeightMaps).")
        .def("__repr__", [](const Layer& layer) {
            return "<Layer " + std::to_string(layer.index) + " " + py::repr(layer.name).cast<std::string>() +
                ": " + std::to_string(layer.points.shape(0)) + " points, " +
                std::to_string(layer.maps.maps.size()) + " weight maps>";
        });

    m.def(
        "read",
        [](py::handle path_object) {
            // The path is converted while the lock is held, because os.fsencode is Python.
            const std::string path = path_argument(path_object, "path");
            std::vector<LayerRead> read;
            {
                // Reading the file makes no Python calls, so it runs without the lock; Python
                // objects are built only after it is taken again.
                py::gil_scoped_release unlocked;
                read = read_object(path);
            }
            py::list layers;
            for (size_t i = 0; i < read.size(); ++i) {
                LayerRead& source = read[i];
                Layer layer{static_cast<int>(i), name_text(source.name), name_text(source.display_name),
                    py::array_t<float>(), WeightMaps{"layer " + std::to_string(i) + " of " + path, {}}};
                // xyz holds triples, so its size over 3 is the point count.
                const auto count = static_cast<py::ssize_t>(source.xyz.size() / 3);
                // owned_array takes the vector by move and gives it the (N, 3) shape.
                layer.points = owned_array(std::move(source.xyz), {count, 3});
                for (size_t j = 0; j < source.maps.size(); ++j) {
                    MapRead& map = source.maps[j];
                    const auto pairs = static_cast<py::ssize_t>(map.values.size());
                    layer.maps.maps.push_back(WeightMap{static_cast<int>(j), name_text(map.name),
                        name_text(map.display_name), owned_array(std::move(map.points), {pairs}),
                        owned_array(std::move(map.values), {pairs})});
                }
                // py::cast moves the Layer into a new Python object.
                layers.append(py::cast(std::move(layer)));
            }
            return layers;
        },
        py::arg("path"),
        R"(read(path) -> list[Layer]

The layers of an LWO2 or LWO3 object file in file order, as the plug-in lists them (the Layer and
Weight popups), each with its points as an (N, 3) float32 array and its weight maps, whose (point,
value) pairs are those the plug-in loads for that map.

Raises MissingFileError (a FileNotFoundError) for a path that names nothing, and Error for a file
that is not LWO2 or LWO3 (an LWOB file, which has no weight maps, among them), that the plug-in
cannot scan (a VMAP chunk before the first LAYR chunk), a folder, a FIFO or a device.)");
}

}  // namespace lwo_python
