// One walk per layer over the module's VMAP loading, for the stats of all the layer's maps.
#include "map_stats.h"

#include <stdio.h>
#include <stdlib.h>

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

}  // namespace lwo_tool
