// The per-point weight table: the loaded map laid onto the "Emit from" object's points.
#include <stdlib.h>

#include "../plugin/host_api.h"
#include "weight.h"

// Without a table no request is blended, and the one kept is of no more use.
static void free_table(LwoWeightData* record)
{
    free_blend_memo(record);
    record->table_valid = 0;
    free(record->point_weights);
    record->point_weights = nullptr;
    record->point_count = 0;
}

void build_point_weights(LwoWeightData* record)
{
    if (record->spot == 0) {
        free_table(record);
        return;
    }
    int32_t n = 0;
    host_api.fxMeshNumPoints(record->spot, &n, 0);
    if (n < 0)
        n = 0;
    if (n != record->point_count || !record->point_weights) {
        double* table = static_cast<double*>(realloc(record->point_weights, (n ? n : 1) * sizeof(double)));
        if (!table) {
            // Never mark a table valid over a buffer of the wrong size.
            free_table(record);
            return;
        }
        record->point_weights = table;
        record->point_count = n;
    }
    lay_map_values(record->value_points, record->values, record->value_count, value_range(*record),
        record->point_weights, n);
    record->table_valid = 1;
}
