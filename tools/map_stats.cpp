// One walk per layer over the module's VMAP loading, for the stats of all the layer's maps.
#include "map_stats.h"

#include <stdio.h>
#include <stdlib.h>

#include "lwo/lwo.h"

namespace lwo_tool {

static MapStats stats_of(const LwoWeightData& record)
{
    MapStats stats;
    stats.entries = record.value_count;
    for (int32_t i = 0; i < record.value_count; ++i) {
        const double v = record.values[i];
        if (i == 0 || v < stats.low)
            stats.low = v;
        if (i == 0 || v > stats.high)
            stats.high = v;
    }
    return stats;
}

std::vector<MapStats> layer_map_stats(const std::string& path, int layer)
{
    std::vector<MapStats> maps;
    LwoWeightData record = {};
    snprintf(record.path, sizeof record.path, "%s", path.c_str());
    LwoReader reader;
    uint32_t form_size;
    uint32_t count;
    if (!open_lwo_file(&reader, record.path, &form_size, &count))
        return maps;
    // Loading map j of the layer walks exactly this far: the maps before it are read the same way.
    int layers_seen = 0;
    bool in_layer = false;
    while (count < form_size && !reader.ended) {
        const uint32_t id = read_u4(&reader);
        const uint32_t size = read_u4(&reader);
        if (reader.ended)
            break;
        if (id == four_cc("VMAP") && in_layer) {
            int32_t is_weight = 0;
            load_vmap_chunk(size, &reader, &record, &is_weight);
            if (is_weight)
                maps.push_back(stats_of(record));
        } else {
            if (id == four_cc("LAYR")) {
                if (in_layer)
                    break;  // the layer is over
                in_layer = layers_seen++ == layer;
            }
            if (static_cast<int32_t>(size) > 0)
                reader_seek(&reader, size);
        }
        count += 8 + size;
    }
    reader_close(&reader);
    free(record.values);
    free(record.value_points);
    return maps;
}

}  // namespace lwo_tool
