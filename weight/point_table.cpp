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

// Writes the table's n entries: the mapped weight of each pair whose point the table has (a later
// pair over an earlier one for the same point) and the base weight everywhere else. The pairs are
// laid first, marking their points, so that the base goes only where no pair went: one write per
// entry of a map that names every point, instead of a fill and then the map. Everything it reads
// is in locals, which the stores to the table cannot change.
static void lay_pairs(const LwoWeightData& record, double* table, int32_t n)
{
    const int32_t* points = record.value_points;
    const double* values = record.values;
    const int32_t count = record.value_count;
    const double min = record.min;
    const double max = record.max;
    const bool invert = record.invert != 0;
    const double base = base_weight(record);
    const size_t words = (static_cast<size_t>(n) + 63) / 64;
    uint64_t* named = static_cast<uint64_t*>(calloc(words ? words : 1, sizeof(uint64_t)));
    if (!named) {
        for (int32_t k = 0; k < n; ++k)
            table[k] = base;
    }
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = points[j];
        if (k < 0 || k >= n)
            continue;
        table[k] = scaled_weight(min, max, invert, values[j]);
        if (named)
            named[k >> 6] |= uint64_t(1) << (k & 63);
    }
    if (!named)
        return;
    for (size_t w = 0; w < words; ++w) {
        const uint64_t bits = named[w];
        if (bits == ~uint64_t(0))
            continue;
        const size_t first = w * 64;
        const size_t last = first + 64 < static_cast<size_t>(n) ? first + 64 : static_cast<size_t>(n);
        for (size_t k = first; k < last; ++k)
            if (!((bits >> (k - first)) & 1))
                table[k] = base;
    }
    free(named);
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
    lay_pairs(*record, record->point_weights, n);
    record->table_valid = 1;
}
