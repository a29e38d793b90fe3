// A bare record for the host-free scan and load, owning what they allocate.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "lwo/lwo.h"
#include "record/record.h"

namespace lwo_test {

// A record as create_record leaves it, without a host: for the host-free scan and load.
struct BareRecord {
    // The record is owned by this object: the constructor allocates it and the destructor frees
    // it, and copying is deleted so two owners never free it twice.
    LwoWeightData* record;

    // Sets only create_record's non-zero defaults (layer_names and max) and does no channel setup
    // or attaching; min stays 0 from calloc.
    BareRecord()
        : record(static_cast<LwoWeightData*>(calloc(1, sizeof(LwoWeightData))))
    {
        record->layer_names = none_list;
        record->max = 1.0;
    }
    ~BareRecord()
    {
        // Frees everything a scan or load can leave behind: the layers, the value pairs and
        // point_weights.
        free_layers(record);
        free(record->values);
        free(record->value_points);
        free(record->point_weights);
        free(record);
    }
    BareRecord(const BareRecord&) = delete;
    BareRecord& operator=(const BareRecord&) = delete;
    LwoWeightData* operator->() { return record; }

    int scan(const std::string& path)
    {
        // snprintf cuts a path longer than kPathSize - 1 characters to fit and always ends the
        // string.
        snprintf(record->path, kPathSize, "%s", path.c_str());
        return scan_lwo_path(record);
    }
    int load(const std::string& path, int32_t layer, int32_t weight)
    {
        // The path, layer index and weight index are set before load_lwo_path runs, and its result
        // is returned unchanged.
        snprintf(record->path, kPathSize, "%s", path.c_str());
        record->layer = layer;
        record->weight = weight;
        return load_lwo_path(record);
    }
    std::vector<std::string> layer_names() const
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < record->layer_count; ++i)
            names.emplace_back(record->layers[i].name);
        return names;
    }
    // Expects layer to lie in [0, layer_count).
    std::vector<std::string> map_names(int32_t layer) const
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < record->layers[layer].map_count; ++i)
            names.emplace_back(record->layers[layer].map_names[i]);
        return names;
    }
    // Zips the parallel arrays into pairs: value_points {3, 7} and values {0.5, 1} give (3, 0.5)
    // and (7, 1).
    std::vector<std::pair<int32_t, double>> pairs() const
    {
        std::vector<std::pair<int32_t, double>> loaded;
        for (int32_t i = 0; i < record->value_count; ++i)
            loaded.emplace_back(record->value_points[i], record->values[i]);
        return loaded;
    }
};

}  // namespace lwo_test
