// The LWO2 reader: scanning a file for its layers and weight maps, loading one map's values.
#pragma once

#include "../record/record.h"

// Rescans the record's file: layers, weight-map names, selection restore and popup refill.
void scan_lwo_file(LwoWeightData* record);

// Loads the selected weight map's (point, value) pairs, rebuilds the table, updates the host.
void load_weight_map(LwoWeightData* record);
