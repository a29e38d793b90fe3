// What a weight map's values become: the value mapping into Min..Max, the base value of the points
// a map does not name, and the map laid onto a set of points. It knows no record and no host, so
// the module, the tools and the Python module compute these alike.
#pragma once

#include <stdint.h>

// The user's range: map value v becomes min + (max - min) * v, or * (1 - v) when inverted.
struct ValueRange {
    double min;
    double max;
    bool invert;
};

// Map value v scaled into the range, in double precision.
inline double scaled_weight(const ValueRange& range, double v)
{
    return range.min + (range.max - range.min) * (range.invert ? 1.0 - v : v);
}

// The weight of points the map does not name: max when inverted, else min.
inline double base_weight(const ValueRange& range)
{
    return range.invert ? range.max : range.min;
}

// Lays count (point, value) pairs onto a table of n points: entry k gets the scaled value of the
// last pair naming point k, and the base weight where no pair names it. Pairs whose point is
// negative or not below n are skipped.
void lay_map_values(const int32_t* points, const double* values, int32_t count, const ValueRange& range,
    double* table, int32_t n);

// The floats the host ends up with when the pairs are handed out point for point onto n points
// (the base weight to every point first, then each pair in order): host_weight of the table
// lay_map_values makes. False, with nothing written, when its scratch cannot be had.
bool direct_floats(const int32_t* points, const double* values, int32_t count, const ValueRange& range,
    float* floats, int32_t n);
