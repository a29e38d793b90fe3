// The settings a scene holds for an item of the module, as the reference host keeps them: loading
// them makes the module rescan the file and reload the map.
#pragma once

#include <stdint.h>

#include <string>

#include "host/ref_host.h"
#include "record/record.h"

namespace lwo_test {

// The settings a scene would hold for an item; loading them rescans the file and reloads the map.
struct Settings {
    int32_t from = 0;
    uint32_t object = 0;
    std::string file;
    int32_t layer = 0;
    int32_t weight = 0;
    int32_t invert = 0;
    double min = 0.0;
    double max = 1.0;
    uint32_t spot = 0;

    refhost::SavedItem saved() const
    {
        refhost::SavedBlock block;
        block.name = "LwoWeightData";
        auto add = [&block](const char* key, refhost::SavedValue::Kind kind, int64_t integer, double number,
                       const std::string& text) {
            refhost::SavedValue value;
            value.kind = kind;
            value.integer = integer;
            value.number = number;
            value.text = text;
            block.keys.emplace_back(key, value);
        };
        add("From", refhost::SavedValue::kInt, from, 0, "");
        add("Object", refhost::SavedValue::kObj, object, 0, "");
        add("File", refhost::SavedValue::kString, 0, 0, file);
        add("Layer", refhost::SavedValue::kInt, layer, 0, "");
        add("Weight", refhost::SavedValue::kInt, weight, 0, "");
        add("Invert", refhost::SavedValue::kInt, invert, 0, "");
        add("Min", refhost::SavedValue::kDouble, 0, min, "");
        add("Max", refhost::SavedValue::kDouble, 0, max, "");
        add("Spot", refhost::SavedValue::kObj, spot, 0, "");
        refhost::SavedItem item;
        item.blocks.push_back(block);
        return item;
    }
};

// The settings a save of the record would write.
inline Settings settings_of(const LwoWeightData* record)
{
    Settings settings;
    settings.from = record->from;
    settings.object = record->object;
    settings.file = record->file;
    settings.layer = record->layer;
    settings.weight = record->weight;
    settings.invert = record->invert;
    settings.min = record->min;
    settings.max = record->max;
    settings.spot = record->spot;
    return settings;
}

}  // namespace lwo_test
