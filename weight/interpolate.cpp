// Inverse-distance blending of the spot points' table weights: the arithmetic alone, no host.
#include <float.h>
#include <math.h>

#include "weight.h"

namespace {

// Exponents whose pow has an exact equivalent: pow(d, 0) is 1 for every d (NaN included),
// pow(d, 1) is d, and d * d is the correctly rounded square. Other exponents go to pow itself.
enum class Power { kZero, kOne, kTwo, kAny };

// The weight of one position from its terms, where the straightforward blend has broken down.
double mended_weight(const double* terms, int32_t stride, const double* weights, int32_t count)
{
    double infinite_sum = 0.0;
    int32_t infinite_count = 0;
    double largest = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        const double term = terms[j * stride];
        if (isinf(term)) {
            infinite_sum += weights[j];
            ++infinite_count;
        } else if (fabs(term) > largest) {
            largest = fabs(term);
        }
    }
    if (infinite_count > 0)
        return infinite_sum / infinite_count;
    if (!(largest > 0.0))
        return 0.0;
    double sum = 0.0;
    for (int32_t j = 0; j < count; ++j)
        sum += terms[j * stride] / largest;
    if (!isfinite(sum) || sum == 0.0)
        return 0.0;
    const double r = 1.0 / sum;
    double weight = 0.0;
    for (int32_t j = 0; j < count; ++j)
        weight += ((terms[j * stride] / largest) * weights[j]) * r;
    return weight;
}

// Blends kLanes positions at once. Each lane keeps its own sums and adds its terms in spot
// order, so a lane's result is bit for bit that of the position evaluated alone; the lanes only
// let the compiler run the sqrt, the divide and the sums of several positions in one vector.
// terms: count * kLanes doubles, spot point j's terms at j * kLanes.
template <Power kPower, int32_t kLanes>
void blend(const SpotPoints& spot, double intensity, double smoothness, const double* px, const double* py,
    const double* pz, double* terms, double* weights)
{
    double sum[kLanes] = {};
    for (int32_t j = 0; j < spot.count; ++j) {
        const double qx = spot.x[j];
        const double qy = spot.y[j];
        const double qz = spot.z[j];
        double powered[kLanes];
        for (int32_t b = 0; b < kLanes; ++b) {
            if constexpr (kPower == Power::kZero) {
                powered[b] = 1.0;
            } else {
                const double dx = qx - px[b];
                const double dy = qy - py[b];
                const double dz = qz - pz[b];
                const double d = sqrt((dx * dx + dy * dy) + dz * dz);
                powered[b] = kPower == Power::kTwo ? d * d : d;
            }
        }
        if constexpr (kPower == Power::kAny)
            for (int32_t b = 0; b < kLanes; ++b)
                powered[b] = pow(powered[b], intensity);
        double* column = terms + j * kLanes;
        for (int32_t b = 0; b < kLanes; ++b) {
            const double term = 1.0 / (powered[b] + smoothness);
            column[b] = term;
            sum[b] += term;
        }
    }
    double r[kLanes];
    for (int32_t b = 0; b < kLanes; ++b)
        r[b] = 1.0 / sum[b];
    double weight[kLanes] = {};
    for (int32_t j = 0; j < spot.count; ++j) {
        const double w = spot.weights[j];
        const double* column = terms + j * kLanes;
        for (int32_t b = 0; b < kLanes; ++b)
            weight[b] += (column[b] * w) * r[b];
    }
    for (int32_t b = 0; b < kLanes; ++b) {
        const bool sound = isfinite(sum[b]) && sum[b] != 0.0 && isfinite(weight[b]);
        weights[b] = sound ? weight[b] : mended_weight(terms + b, kLanes, spot.weights, spot.count);
    }
}

template <Power kPower>
void blend_all(const SpotPoints& spot, double intensity, double smoothness, const double* x, const double* y,
    const double* z, int32_t count, double* scratch, double* weights)
{
    int32_t i = 0;
    for (; i + kTargetLanes <= count; i += kTargetLanes)
        blend<kPower, kTargetLanes>(spot, intensity, smoothness, x + i, y + i, z + i, scratch, weights + i);
    // The last few positions one at a time, rather than padding a block with repeats.
    for (; i < count; ++i)
        blend<kPower, 1>(spot, intensity, smoothness, x + i, y + i, z + i, scratch, weights + i);
}

}  // namespace

size_t interpolation_scratch_size(int32_t spot_count)
{
    return static_cast<size_t>(kTargetLanes) * static_cast<size_t>(spot_count > 0 ? spot_count : 1);
}

void interpolate_weights(const SpotPoints& spot, double intensity, double smoothness, const double* x,
    const double* y, const double* z, int32_t count, double* scratch, double* weights)
{
    if (spot.count <= 0) {
        for (int32_t i = 0; i < count; ++i)
            weights[i] = 0.0;
        return;
    }
    if (intensity == 0.0)
        blend_all<Power::kZero>(spot, intensity, smoothness, x, y, z, count, scratch, weights);
    else if (intensity == 1.0)
        blend_all<Power::kOne>(spot, intensity, smoothness, x, y, z, count, scratch, weights);
    else if (intensity == 2.0)
        blend_all<Power::kTwo>(spot, intensity, smoothness, x, y, z, count, scratch, weights);
    else
        blend_all<Power::kAny>(spot, intensity, smoothness, x, y, z, count, scratch, weights);
}

float host_weight(double weight)
{
    if (isnan(weight))
        return 0.0f;
    if (weight > FLT_MAX)
        return FLT_MAX;
    if (weight < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(weight);
}
