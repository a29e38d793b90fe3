// LWO3 objects shaped as LightWave writes them today: TAGS, surfaces as FORMs at the top level (one
// ahead of the layers, one between every two layers, one after the last, each holding a node graph
// FORM), and per layer LAYR, PNTS, BBOX, a UV map behind its VMPA, the weight maps, POLS, PTAG and
// an OTAG. The module reads LAYR, PNTS and VMAP chunks and must pass over all the rest by their sizes.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "support/lwo_writer.h"

namespace lwo_test {

struct Lwo3Layer {
    std::string name;
    uint32_t side;  // the layer's points are a side x side grid
    std::vector<std::string> maps;  // its weight maps in file order, "" for an unnamed one
};

// The grid of layer number `layer`: side x side points one unit wide, raised by a tenth per layer.
inline std::vector<Point> lwo3_points(uint32_t side, size_t layer)
{
    std::vector<Point> points;
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i)
            points.push_back({float(i) / float(side - 1), 0.1f * float(layer), float(j) / float(side - 1)});
    return points;
}

// The pairs of weight map `map` of a layer of `points` points: map k names every (k + 1)-th point,
// so maps have different lengths, with values from 0 to 1 that vary along the points.
inline std::vector<std::pair<uint32_t, float>> lwo3_pairs(size_t map, uint32_t points)
{
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = static_cast<uint32_t>(map); i < points; i += static_cast<uint32_t>(map) + 1)
        pairs.emplace_back(i, float((i * 7 + map * 13) % 101) / 100.0f);
    return pairs;
}

inline Bytes lwo3_surface(const std::string& name)
{
    Bytes side;
    put_u2(side, 1);
    Bytes angle;
    put_f4(angle, 1.56f);
    Bytes version;
    put_u4(version, 1);
    return surface_form(name,
        {chunk("SIDE", side), chunk("SMAN", angle),
            form({chunk("NVER", version), form({}, -1, "NROT")}, -1, "NODS")});
}

inline Bytes lwo3_object(const std::vector<Lwo3Layer>& layers)
{
    std::vector<std::string> surfaces;
    for (size_t k = 0; k <= layers.size(); ++k)
        surfaces.push_back("Surface " + std::to_string(k));
    std::vector<Bytes> chunks = {tags(surfaces), lwo3_surface(surfaces[0])};
    for (size_t k = 0; k < layers.size(); ++k) {
        const Lwo3Layer& layer = layers[k];
        LayerOptions options;
        options.number = static_cast<uint16_t>(k + 1);
        if (k > 0) {
            options.has_parent = true;
            options.parent = 1;
        }
        const std::vector<Point> points = lwo3_points(layer.side, k);
        const uint32_t count = static_cast<uint32_t>(points.size());
        std::vector<MapEntry> uvs;
        for (uint32_t i = 0; i < count; ++i)
            uvs.push_back({i, {points[i].x, points[i].z}});
        std::vector<std::vector<uint32_t>> quads;
        std::vector<std::pair<uint32_t, uint16_t>> quad_surfaces;
        for (uint32_t j = 0; j + 1 < layer.side; ++j)
            for (uint32_t i = 0; i + 1 < layer.side; ++i) {
                const uint32_t a = j * layer.side + i;
                quad_surfaces.emplace_back(static_cast<uint32_t>(quads.size()), static_cast<uint16_t>(k));
                quads.push_back({a, a + 1, a + layer.side + 1, a + layer.side});
            }
        Bytes vmpa;
        put_u4(vmpa, 0);  // UV subdivision type
        put_u4(vmpa, 0);  // sketch colour
        Bytes otag;
        put_id(otag, "TEXT");
        put_s0(otag, layer.name + " notes");
        for (Bytes& c : std::vector<Bytes>{layr(layer.name, options), pnts(points), bbox(points),
                 chunk("VMPA", vmpa), vmap("TXUV", 2, "UV", uvs)})
            chunks.push_back(std::move(c));
        for (size_t m = 0; m < layer.maps.size(); ++m)
            chunks.push_back(wght(layer.maps[m], lwo3_pairs(m, count)));
        chunks.push_back(pols(quads));
        chunks.push_back(ptag("SURF", quad_surfaces));
        chunks.push_back(chunk("OTAG", otag));
        chunks.push_back(lwo3_surface(surfaces[k + 1]));
    }
    return form(chunks, -1, "LWO3");
}

// The same file labelled LWO2: every chunk where it was, so the module must read both alike.
inline Bytes labelled_lwo2(Bytes bytes)
{
    bytes[11] = '2';
    return bytes;
}

}  // namespace lwo_test
