// Entry counts, value ranges and values that are not finite of a layer's weight maps, and the
// stored names of layers and maps, read with the module's own chunk readers and walking rules.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace lwo_tool {

struct MapStats {
    std::string stored_name;  // as the VMAP holds it: empty for an unnamed map
    int entries = 0;  // pairs the module loads for the map
    bool has_range = false;  // false for an empty map or one without a finite value
    double low = 0.0, high = 0.0;  // the smallest and largest finite value
    int nan_values = 0, infinite_values = 0;  // values that are NaN, and +-infinity
    int64_t first_nonfinite_point = -1;  // the point of the first of those, or -1
};

// The stats of every WGHT map of the layer at position layer, as the module's load would give
// them when each map is selected in turn: one walk that reads the VMAP chunks of that layer and
// seeks over everything else, ending with the layer, or with a map cut short by the end of the
// file, which the scan does not list.
std::vector<MapStats> layer_map_stats(const std::string& path, int layer);

// The stored names of the WGHT maps of the same layer, in the same order, from the VMAP heads
// alone: the entries are read through, not kept. A map cut short by the end of the file ends them.
std::vector<std::string> layer_map_names(const std::string& path, int layer);

// The names of the file's layers as their LAYR chunks hold them (empty for an unnamed layer), in
// file order as the module counts them.
std::vector<std::string> layer_names(const std::string& path);

// How many layers and WGHT maps (in a layer) the whole file holds, walked as the load walks it.
struct NameCount {
    int64_t layers = 0, weight_maps = 0;
};
NameCount count_names(const std::string& path);

// Why the weights map gives by interpolation are spoilt, for the map at position map of FILE's
// layer with these stats: "weight map 2 ("Bad") of layer 0 of FILE holds values that are not finite
// (1 NaN; the first at point 5), ...". Empty when every value of the map is finite.
std::string nonfinite_values_text(const std::string& file, int layer, int map, const MapStats& stats);

// Why every weight blended from an "Emit from" layer without points is 0.
std::string empty_emit_text(const std::string& path, int layer);

}  // namespace lwo_tool
