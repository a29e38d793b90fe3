// The record the module attached to an item, read through the reference host's attached data.
#pragma once

#include <stdint.h>

#include "host/ref_host.h"
#include "record/record.h"

// The item's record, or null when the item has none.
inline LwoWeightData* record_of(refhost::Host& host, uint32_t item)
{
    refhost::Item* target = host.item(item);
    if (!target)
        return nullptr;
    auto found = target->data.find("lwo_weight_data_key");
    return found == target->data.end() ? nullptr : static_cast<LwoWeightData*>(found->second);
}
