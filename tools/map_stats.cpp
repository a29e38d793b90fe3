// One walk per layer over the module's VMAP loading, for the stats of all the layer's maps.
#include "map_stats.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "lwo/lwo.h"

namespace lwo_tool {

// The range leaves NaN values out wherever they sit, so it is the same whichever entry holds one.
static MapStats stats_of(const LwoWeightData& record)
{
    MapStats stats;
    stats.entries = record.value_count;
    for (int32_t i = 0; i < record.value_count; ++i) {
        const double v = record.values[i];
        if (v != v)
            continue;
        if (!stats.has_range || v < stats.low)
            stats.low = v;
        if (!stats.has_range || v > stats.high)
            stats.high = v;
        stats.has_range = true;
    }
    return stats;
}

std::vector<MapStats> layer_map_stats(const std::string& path, int layer)
{
    std::vector<MapStats> maps;
    LwoWeightData record = {};
    snprintf(record.path, sizeof record.path, "%s", path.c_str());
    LwoChunkWalk walk;
    if (!open_layer_maps(&walk, record.path, layer))
        return maps;
    // Loading map j of the layer walks exactly this far: the maps before it are read the same way.
    uint32_t size;
    while (next_layer_map(&walk, &size)) {
        int32_t is_weight = 0;
        char name[kStringSize];
        load_vmap_chunk(size, &walk.reader, &record, &is_weight, name);
        if (is_weight) {
            maps.push_back(stats_of(record));
            maps.back().stored_name = name;
        }
    }
    reader_close(&walk.reader);
    free(record.values);
    free(record.value_points);
    return maps;
}

std::vector<std::string> layer_map_names(const std::string& path, int layer)
{
    std::vector<std::string> names;
    char walk_path[kPathSize];
    snprintf(walk_path, sizeof walk_path, "%s", path.c_str());
    auto walk = std::make_unique<LwoChunkWalk>();
    if (!open_layer_maps(walk.get(), walk_path, layer))
        return names;
    uint32_t size;
    while (next_layer_map(walk.get(), &size)) {
        int32_t is_weight = 0;
        uint32_t dimension = 0;
        char name[kStringSize];
        const uint32_t count = read_vmap_header(&walk->reader, &is_weight, &dimension, name);
        // Read through as the load reads a map, so that the walk goes on where the load's would.
        skip_vmap_entries(&walk->reader, size, count, dimension);
        if (is_weight)
            names.emplace_back(name);
    }
    reader_close(&walk->reader);
    return names;
}

}  // namespace lwo_tool
