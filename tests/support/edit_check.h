// What the module's own scan and load make of a file the LWO2 editor wrote, against the file it was
// made from: the check that the editor's tests and its fuzz target share.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "support/bare_record.h"
#include "support/lwo_model.h"
#include "tools/lwo_edit.h"

namespace lwo_test {

inline uint32_t be32_at(const lwo_tool::Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
        static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The bytes of out outside its new chunk: target's own, the FORM size aside, which counts out.
inline std::string byte_difference(
    const lwo_tool::Bytes& target, const lwo_tool::Bytes& out, const lwo_tool::WeightMapPlan& plan)
{
    if (out.size() < plan.at + 8 || memcmp(out.data() + plan.at, "VMAP", 4) != 0)
        return "no VMAP chunk at the planned place";
    const size_t chunk = 8 + static_cast<size_t>(be32_at(out, plan.at + 4));
    if (out.size() != target.size() - plan.replaced + chunk)
        return "the file's length does not add up to the target's and the new chunk's";
    if (be32_at(out, 4) != out.size() - 8)
        return "the FORM size is not the file's length less 8";
    if (memcmp(out.data(), target.data(), 4) != 0 ||
        memcmp(out.data() + 8, target.data() + 8, plan.at - 8) != 0)
        return "a byte before the new chunk changed";
    if (memcmp(out.data() + plan.at + chunk, target.data() + plan.at + plan.replaced,
            target.size() - plan.at - plan.replaced) != 0)
        return "a byte after the new chunk changed";
    return "";
}

// "" when the module reads out_path as target_path's layers and weight maps with the planned map
// at its slot, holding exactly the pairs (i, weights[i]), and loads each other map (the first
// max_loads of them) as it loads it from target_path. Otherwise the first difference found.
inline std::string module_difference(const std::string& target_path, const std::string& out_path,
    const lwo_tool::WeightMapPlan& plan, const std::vector<float>& weights, int max_loads)
{
    BareRecord target, out;
    if (target.scan(target_path) != 1)
        return "the module does not scan the target";
    if (out.scan(out_path) != 1)
        return "the module does not scan the output";
    if (out.layer_names() != target.layer_names())
        return "the layers differ";
    for (int32_t layer = 0; layer < target->layer_count; ++layer) {
        std::vector<std::string> maps = target.map_names(layer);
        if (layer == plan.layer) {
            const std::string name = "WeightMap " + plan.name;
            if (plan.replaced == 0 && static_cast<size_t>(plan.map_index) != maps.size())
                return "the new map is not the layer's last";
            if (plan.replaced == 0)
                maps.push_back(name);
            else if (plan.map_index >= static_cast<int32_t>(maps.size()) || maps[plan.map_index] != name)
                return "the replaced map is not where the plan says";
        }
        if (out.map_names(layer) != maps)
            return "the weight maps of layer " + std::to_string(layer) + " differ";
    }

    std::vector<std::pair<int32_t, double>> written;
    for (size_t i = 0; i < weights.size(); ++i)
        written.emplace_back(static_cast<int32_t>(i), static_cast<double>(weights[i]));
    if (out.load(out_path, plan.layer, plan.map_index) != 1 ||
        lwo_model::bits_of(out.pairs()) != lwo_model::bits_of(written))
        return "the new map does not load as the pairs written";

    int loads = 0;
    for (int32_t layer = 0; layer < target->layer_count; ++layer)
        for (int32_t map = 0; map < target->layers[layer].map_count && loads < max_loads; ++map) {
            if (layer == plan.layer && map == plan.map_index)
                continue;
            ++loads;
            target.load(target_path, layer, map);
            out.load(out_path, layer, map);
            if (lwo_model::bits_of(out.pairs()) != lwo_model::bits_of(target.pairs()))
                return "map " + std::to_string(map) + " of layer " + std::to_string(layer) +
                    " loads otherwise";
        }
    return "";
}

}  // namespace lwo_test
