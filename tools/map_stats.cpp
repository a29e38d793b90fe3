// One walk per layer over the module's VMAP loading, for the stats of all the layer's maps, and
// walks over the LAYR and VMAP heads for names.
#include "map_stats.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "lwo/lwo.h"

namespace lwo_tool {

// The range leaves out values that are not finite wherever they sit, so it is the same whichever
// entry holds one; they are counted instead.
static MapStats stats_of(const LwoWeightData& record)
{
    MapStats stats;
    stats.entries = record.value_count;
    for (int32_t i = 0; i < record.value_count; ++i) {
        const double v = record.values[i];
        if (!std::isfinite(v)) {
            ++(std::isnan(v) ? stats.nan_values : stats.infinite_values);
            if (stats.first_nonfinite_point < 0)
                stats.first_nonfinite_point = record.value_points[i];
            continue;
        }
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
        // A map cut short by the end of the file is not listed by the scan, nor any after it.
        if (walk.reader.ended)
            break;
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
        // A map cut short by the end of the file is not listed by the scan, nor any after it.
        if (walk->reader.ended)
            break;
        if (is_weight)
            names.emplace_back(name);
    }
    reader_close(&walk->reader);
    return names;
}

// Every chunk of the file, by the load's walk, each head read by visit(id, size, reader) and its
// body then sought over by its size from where it started.
template <typename Visit> static void walk_heads(const std::string& path, Visit visit)
{
    char walk_path[kPathSize];
    snprintf(walk_path, sizeof walk_path, "%s", path.c_str());
    auto walk = std::make_unique<LwoChunkWalk>();
    if (!open_layer_maps(walk.get(), walk_path, -1))
        return;
    uint32_t id;
    uint32_t size;
    while (next_chunk(walk.get(), &id, &size)) {
        const uint64_t body = reader_position(&walk->reader);
        if (visit(id, size, &walk->reader))
            reader_return(&walk->reader, body);
        skip_chunk_body(walk.get(), size);
    }
    reader_close(&walk->reader);
}

std::vector<std::string> layer_names(const std::string& path)
{
    std::vector<std::string> names;
    walk_heads(path, [&](uint32_t id, uint32_t, LwoReader* reader) {
        if (id != four_cc("LAYR"))
            return false;
        // LAYR: number U2, flags U2, pivot VEC12, name S0.
        reader_discard(reader, 2 + 2 + 12);
        char name[kStringSize];
        read_s0(reader, name);
        names.emplace_back(name);
        return true;
    });
    return names;
}

NameCount count_names(const std::string& path)
{
    NameCount count;
    walk_heads(path, [&](uint32_t id, uint32_t, LwoReader* reader) {
        if (id == four_cc("LAYR"))
            ++count.layers;
        if (id != four_cc("VMAP") || count.layers == 0)
            return false;
        count.weight_maps += read_u4(reader) == four_cc("WGHT");
        return true;
    });
    return count;
}

std::string nonfinite_values_text(const std::string& file, int layer, int map, const MapStats& stats)
{
    if (stats.nan_values == 0 && stats.infinite_values == 0)
        return std::string();
    std::string counts;
    if (stats.nan_values)
        counts = std::to_string(stats.nan_values) + " NaN";
    if (stats.infinite_values)
        counts += (counts.empty() ? "" : " and ") + std::to_string(stats.infinite_values) + " infinite";
    const std::string name = stats.stored_name.empty() ? "" : " (\"" + stats.stored_name + "\")";
    return "weight map " + std::to_string(map) + name + " of layer " + std::to_string(layer) + " of " + file +
        " holds values that are not finite (" + counts + "; the first at point " +
        std::to_string(stats.first_nonfinite_point) + "), which spoil the weights it gives";
}

std::string empty_emit_text(const std::string& path, int layer)
{
    return "the \"Emit from\" object " + path + " has no points in layer " + std::to_string(layer) +
        ", which makes every weight 0, whatever --min says";
}

}  // namespace lwo_tool
