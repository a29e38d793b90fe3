// Entry counts and value ranges of a layer's weight maps, read with the module's own chunk
// readers and walking rules, for `lwo-weight info`.
#pragma once

#include <string>
#include <vector>

namespace lwo_tool {

struct MapStats {
    std::string stored_name;  // as the VMAP holds it: empty for an unnamed map
    int entries = 0;  // pairs the module loads for the map
    bool has_range = false;  // false for an empty map or one of NaN values only
    double low = 0.0, high = 0.0;  // the smallest and largest value that is not NaN
};

// The stats of every WGHT map of the layer at position layer, as the module's load would give
// them when each map is selected in turn: one walk that reads the VMAP chunks of that layer and
// seeks over everything else, ending with the layer.
std::vector<MapStats> layer_map_stats(const std::string& path, int layer);

// The stored names of the WGHT maps of the same layer, in the same order, from the VMAP heads
// alone: the entries are read through, not kept.
std::vector<std::string> layer_map_names(const std::string& path, int layer);

}  // namespace lwo_tool
