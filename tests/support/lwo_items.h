// Helpers for tests that drive items of the module through the reference host: the item's
// record, and saved settings whose loading makes the module scan a file and load a map.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "record/record.h"
#include "support/item_record.h"

namespace lwo_test {

// A host with the module entered and one item of the class.
class ItemTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        item = host.create_item();
    }
    LwoWeightData* record() { return record_of(host, item); }

    uint32_t item = 0;
};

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

// The module's host calls from index start on, whose text begins with one of the prefixes.
inline std::vector<std::string> calls_since(
    const refhost::Host& host, size_t start, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> calls;
    for (size_t i = start; i < host.calls.size(); ++i)
        for (const std::string& prefix : prefixes)
            if (host.calls[i].compare(0, prefix.size(), prefix) == 0) {
                calls.push_back(host.calls[i]);
                break;
            }
    return calls;
}

inline std::vector<std::string> names_of(char** list)
{
    std::vector<std::string> names;
    for (char** entry = list; entry && *entry; ++entry)
        names.emplace_back(*entry);
    return names;
}

}  // namespace lwo_test
