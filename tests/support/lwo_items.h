// Helpers for tests that drive items of the module through the reference host: the item's
// record, and saved settings whose loading makes the module scan a file and load a map.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "record/record.h"
#include "support/item_record.h"
#include "support/saved_settings.h"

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
