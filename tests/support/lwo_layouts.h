// Generated grid objects in the map layouts that the reader's speed is measured on: one layer of
// points, triangles, a UV map and one or two weight maps in different orders. The benchmark and
// the tests that check the load against the model share them.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "support/lwo_writer.h"

namespace lwo_test {

// The order of the layer's VMAP chunks; the weight map the user picks is "Weight" in each.
enum class MapOrder {
    kWeightThenUv,  // Weight, UV: the load stops before the UV map
    kUvThenWeight,  // UV, Weight: the load reads the UV map through first
    kTwoWeights,  // Rough, Weight, UV: the second weight map is picked
};

struct GridLayout {
    MapOrder order;
    // Every point index in two bytes: the maps name point i mod 0xFF00, so on grids of more than
    // 0xFF00 points a point is named more than once. Otherwise indices from 0xFF00 up take four.
    bool narrow;
};

inline const std::vector<GridLayout>& grid_layouts()
{
    static const std::vector<GridLayout> layouts = {{MapOrder::kWeightThenUv, false},
        {MapOrder::kUvThenWeight, false}, {MapOrder::kTwoWeights, false}, {MapOrder::kWeightThenUv, true},
        {MapOrder::kUvThenWeight, true}, {MapOrder::kTwoWeights, true}};
    return layouts;
}

inline std::string layout_name(const GridLayout& layout)
{
    const char* order = layout.order == MapOrder::kWeightThenUv ? "weight_uv"
        : layout.order == MapOrder::kUvThenWeight               ? "uv_weight"
                                                                : "two_weights";
    return std::string(order) + (layout.narrow ? "_narrow" : "");
}

// The position of "Weight" among the layer's weight maps.
inline int32_t picked_weight(const GridLayout& layout)
{
    return layout.order == MapOrder::kTwoWeights ? 1 : 0;
}

// The side of the largest square grid of at most `points` points (at least 1).
inline uint32_t grid_side(size_t points)
{
    uint32_t side = 1;
    while (static_cast<size_t>(side + 1) * (side + 1) <= points)
        ++side;
    return side;
}

// Point i of a grid of side x side points: (i % side, 0, i / side).
struct GridPoint {
    float x, y, z;
};
inline GridPoint grid_point(uint32_t i, uint32_t side)
{
    return {static_cast<float>(i % side), 0.0f, static_cast<float>(i / side)};
}

// A square grid of about `points` points, two triangles per cell, a UV pair per point and one
// or two weights per point, in one layer.
inline Bytes grid_file(size_t points, const GridLayout& layout)
{
    const uint32_t side = grid_side(points);
    const uint32_t n = side * side;
    const auto index = [&](uint32_t i) { return layout.narrow ? i % 0xFF00 : i; };

    Bytes positions;
    for (uint32_t i = 0; i < n; ++i) {
        const GridPoint p = grid_point(i, side);
        put_f4(positions, p.x);
        put_f4(positions, p.y);
        put_f4(positions, p.z);
    }
    Bytes triangles;
    put_id(triangles, "FACE");
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = y * side + x;
            const uint32_t b = a + 1;
            const uint32_t c = a + side;
            const uint32_t faces[2][3] = {{a, b, c}, {b, c + 1, c}};
            for (const auto& face : faces) {
                put_u2(triangles, 3);
                for (uint32_t corner : face)
                    put_vx(triangles, corner);
            }
        }
    std::vector<std::pair<uint32_t, float>> weights, rough;
    weights.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        weights.push_back({index(i), static_cast<float>(i % 1000) / 1000.0f});
    if (layout.order == MapOrder::kTwoWeights)
        for (uint32_t i = 0; i < n; ++i)
            rough.push_back({index(i), static_cast<float>(i % 7) / 7.0f});
    Bytes uv = vmap_body("TXUV", 2, "UV", {});
    for (uint32_t i = 0; i < n; ++i) {
        put_vx(uv, index(i));
        put_f4(uv, static_cast<float>(i % side) / static_cast<float>(side));
        put_f4(uv, static_cast<float>(i / side) / static_cast<float>(side));
    }

    std::vector<Bytes> chunks = {layr("Grid"), chunk("PNTS", positions), chunk("POLS", triangles)};
    switch (layout.order) {
    case MapOrder::kWeightThenUv:
        chunks.push_back(wght("Weight", weights));
        chunks.push_back(chunk("VMAP", uv));
        break;
    case MapOrder::kUvThenWeight:
        chunks.push_back(chunk("VMAP", uv));
        chunks.push_back(wght("Weight", weights));
        break;
    case MapOrder::kTwoWeights:
        chunks.push_back(wght("Rough", rough));
        chunks.push_back(wght("Weight", weights));
        chunks.push_back(chunk("VMAP", uv));
        break;
    }
    return form(chunks);
}

}  // namespace lwo_test
