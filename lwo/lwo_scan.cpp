// Scanning an LWO2 file for its layers and weight maps.
#include "lwo.h"

void scan_lwo_file(LwoWeightData* record)
{
    (void)record;
}

void load_weight_map(LwoWeightData* record)
{
    (void)record;
}
