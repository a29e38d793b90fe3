// Blends shaped like the ones people make: a gently curved sheet of spot points carrying weight
// tables as maps are painted (mostly 0 with a painted region, one point far above the rest, one
// value everywhere, alternating signs, or uniformly random), and targets either between the spot
// points or exactly on some of them. For the tests that compare the floats and the benchmark that
// times the blend on them.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

namespace weight_test {

enum class TableShape {
    kUniform,  // uniformly random in [0, 1)
    kFalloff,  // 0 everywhere but a disk whose weight falls off smoothly from 1 at its centre
    kRegionInverted,  // a map naming only that disk, inverted: 1 everywhere, falling to 0 inside
    kOneHigh,  // 1e-3 everywhere, one point at 1
    kAlternating,  // random magnitudes in [0.2, 1) with signs alternating from point to point
    kConstant,  // 0.7 everywhere
};

constexpr TableShape kTableShapes[] = {TableShape::kUniform, TableShape::kFalloff,
    TableShape::kRegionInverted, TableShape::kOneHigh, TableShape::kAlternating, TableShape::kConstant};

inline const char* shape_name(TableShape shape)
{
    switch (shape) {
    case TableShape::kUniform:
        return "uniform";
    case TableShape::kFalloff:
        return "falloff";
    case TableShape::kRegionInverted:
        return "region_inverted";
    case TableShape::kOneHigh:
        return "one_high";
    case TableShape::kAlternating:
        return "alternating";
    case TableShape::kConstant:
        return "constant";
    }
    return "?";
}

// Spot positions and table weights, and target positions, as coordinate arrays.
struct ShapedBlend {
    std::vector<double> sx, sy, sz, weights;
    std::vector<double> tx, ty, tz;
};

// The sheet's height over (x, y) in [-1, 1]^2.
inline double sheet_height(double x, double y)
{
    return 0.2 * sin(3.0 * x) * cos(2.0 * y);
}

// spot_count points on an n x n grid of the sheet (n the smallest with n^2 >= spot_count, row by
// row), the table of the given shape, and target_count targets: grid points shifted by half a cell
// (off the spot points), or spot points themselves (on them), spread evenly over the sheet.
inline ShapedBlend shaped_blend(
    TableShape shape, bool targets_on_spot, int32_t spot_count, int32_t target_count, uint64_t seed = 1)
{
    ShapedBlend blend;
    int32_t n = 1;
    while (static_cast<int64_t>(n) * n < spot_count)
        ++n;
    const double cell = 2.0 / n;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The painted disk, and the point of kOneHigh near its centre.
    const double cx = 0.3, cy = -0.2, radius = 0.35;
    double nearest = 1e300;
    size_t high = 0;
    for (int32_t j = 0; j < spot_count; ++j) {
        const double x = -1.0 + cell * (j % n);
        const double y = -1.0 + cell * (j / n);
        blend.sx.push_back(x);
        blend.sy.push_back(y);
        blend.sz.push_back(sheet_height(x, y));
        const double r = sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        const double f = r < radius ? 1.0 - r / radius : 0.0;
        const double falloff = f * f * (3.0 - 2.0 * f);
        if (r < nearest) {
            nearest = r;
            high = static_cast<size_t>(j);
        }
        double w = 0.0;
        switch (shape) {
        case TableShape::kUniform:
            w = unit(random);
            break;
        case TableShape::kFalloff:
            w = falloff;
            break;
        case TableShape::kRegionInverted:
            w = 1.0 - falloff;
            break;
        case TableShape::kOneHigh:
            w = 1e-3;
            break;
        case TableShape::kAlternating:
            w = (j % 2 ? -1.0 : 1.0) * (0.2 + 0.8 * unit(random));
            break;
        case TableShape::kConstant:
            w = 0.7;
            break;
        }
        blend.weights.push_back(w);
    }
    if (shape == TableShape::kOneHigh && spot_count > 0)
        blend.weights[high] = 1.0;
    // Targets spread evenly: every (count / target_count)-th of the candidates, from a random start.
    const int64_t candidates = spot_count;
    const double stride = target_count > 0 ? static_cast<double>(candidates) / target_count : 1.0;
    const double start = unit(random) * stride;
    for (int32_t i = 0; i < target_count; ++i) {
        const int64_t k = std::min<int64_t>(candidates - 1, static_cast<int64_t>(start + i * stride));
        if (targets_on_spot) {
            blend.tx.push_back(blend.sx[static_cast<size_t>(k)]);
            blend.ty.push_back(blend.sy[static_cast<size_t>(k)]);
            blend.tz.push_back(blend.sz[static_cast<size_t>(k)]);
        } else {
            const double x = -1.0 + cell * (static_cast<double>(k % n) + 0.5);
            const double y = -1.0 + cell * (static_cast<double>(k / n) + 0.5);
            blend.tx.push_back(x);
            blend.ty.push_back(y);
            blend.tz.push_back(sheet_height(x, y));
        }
    }
    return blend;
}

}  // namespace weight_test
