// A weight map laid onto points: the table the blend reads, and the floats of a map applied point
// for point.
#include "value_mapping.h"

#include <stdlib.h>

#include "../weight/blend.h"

void lay_map_values(const int32_t* points, const double* values, int32_t count, const ValueRange& range,
    double* table, int32_t n)
{
    // The pairs are laid first, marking their points, so that the base goes only where no pair
    // went: one write per entry of a map that names every point, instead of a fill and then the map.
    // Everything read is in locals, which the stores to the table cannot change.
    const ValueRange r = range;
    const double base = base_weight(r);
    const size_t words = (static_cast<size_t>(n > 0 ? n : 0) + 63) / 64;
    uint64_t* named = static_cast<uint64_t*>(calloc(words ? words : 1, sizeof(uint64_t)));
    if (!named) {
        for (int32_t k = 0; k < n; ++k)
            table[k] = base;
    }
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = points[j];
        if (k < 0 || k >= n)
            continue;
        table[k] = scaled_weight(r, values[j]);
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

bool direct_floats(const int32_t* points, const double* values, int32_t count, const ValueRange& range,
    float* floats, int32_t n)
{
    double* table = static_cast<double*>(malloc((n > 0 ? static_cast<size_t>(n) : 1) * sizeof(double)));
    if (!table)
        return false;
    lay_map_values(points, values, count, range, table, n);
    for (int32_t k = 0; k < n; ++k)
        floats[k] = host_weight(table[k]);
    free(table);
    return true;
}
