// Weight-tool scenes for tests and benchmarks: a record's table set from outside, random point
// clouds, and the inverse-distance weight computed straightforwardly, one spot point at a time.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "host/ref_host.h"
#include "record/record.h"
#include "support/item_record.h"

namespace weight_test {

using ::record_of;  // support/item_record.h

// Gives the record a spot object and a built table with these weights (malloc'd, so the module
// frees it with the record).
inline void set_table(LwoWeightData* record, uint32_t spot, const std::vector<double>& weights)
{
    free(record->point_weights);
    record->point_weights =
        static_cast<double*>(malloc((weights.empty() ? 1 : weights.size()) * sizeof(double)));
    if (!weights.empty())
        memcpy(record->point_weights, weights.data(), weights.size() * sizeof(double));
    record->point_count = static_cast<int32_t>(weights.size());
    record->spot = spot;
    record->table_valid = 1;
}

// Gives the record a loaded map of (point, value) pairs (malloc'd, freed with the record).
inline void set_map(LwoWeightData* record, const std::vector<std::pair<int32_t, double>>& pairs)
{
    free(record->values);
    free(record->value_points);
    const size_t size = pairs.empty() ? 1 : pairs.size();
    record->values = static_cast<double*>(malloc(size * sizeof(double)));
    record->value_points = static_cast<int32_t*>(malloc(size * sizeof(int32_t)));
    for (size_t j = 0; j < pairs.size(); ++j) {
        record->value_points[j] = pairs[j].first;
        record->values[j] = pairs[j].second;
    }
    record->value_count = static_cast<int32_t>(pairs.size());
    record->value_capacity = static_cast<int32_t>(size);
}

inline std::vector<refhost::Vec3> random_points(size_t count, uint64_t seed, double extent = 1.0)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(-extent, extent);
    std::vector<refhost::Vec3> points(count);
    for (auto& point : points)
        point = {coordinate(random), coordinate(random), coordinate(random)};
    return points;
}

inline std::vector<double> random_weights(size_t count, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> weight(0.0, 1.0);
    std::vector<double> weights(count);
    for (double& w : weights)
        w = weight(random);
    return weights;
}

// The inverse-distance weight of position p, exactly as written: spot point j (asked of
// position(j) each time) gives t_j = 1 / (pow(d, I) + M), the terms are summed in order, and the
// weight is the sum in order of (t_j * w_j) * (1 / sum). No guard against a sum that is zero or
// not finite.
template <typename Position>
double straightforward_weight(int32_t spot_count, Position position, const double* weights, double intensity,
    double smoothness, const refhost::Vec3& p, std::vector<double>& terms)
{
    if (spot_count <= 0)
        return 0.0;
    terms.resize(static_cast<size_t>(spot_count));
    double sum = 0.0;
    for (int32_t j = 0; j < spot_count; ++j) {
        const refhost::Vec3 q = position(j);
        const double dx = q.x - p.x;
        const double dy = q.y - p.y;
        const double dz = q.z - p.z;
        const double d = sqrt((dx * dx + dy * dy) + dz * dz);
        terms[static_cast<size_t>(j)] = 1.0 / (pow(d, intensity) + smoothness);
        sum += terms[static_cast<size_t>(j)];
    }
    const double r = 1.0 / sum;
    double weight = 0.0;
    for (int32_t j = 0; j < spot_count; ++j)
        weight += (terms[static_cast<size_t>(j)] * weights[j]) * r;
    return weight;
}

// The same over points held in memory.
inline double straightforward_weight(const std::vector<refhost::Vec3>& spot,
    const std::vector<double>& weights, double intensity, double smoothness, const refhost::Vec3& p)
{
    std::vector<double> terms;
    return straightforward_weight(
        static_cast<int32_t>(spot.size()), [&](int32_t j) { return spot[static_cast<size_t>(j)]; },
        weights.data(), intensity, smoothness, p, terms);
}

}  // namespace weight_test
