// The item messages: creation, release, and the scene's load and save of the item's settings.
// Above the scan, the popups and the table, which a release empties.
#include <stdlib.h>

#include "../panel/panel.h"
#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "../weight/weight.h"
#include "record.h"

void release_record(uint32_t item)
{
    LwoWeightData* record = get_record(item);
    if (!record)
        return;
    record->scanned = 0;
    fill_layer_list(record);
    fill_weight_list(record);
    free(record->values);
    record->values = nullptr;
    free(record->value_points);
    record->value_points = nullptr;
    record->value_count = 0;
    record->value_capacity = 0;
    record->spot = 0;
    build_point_weights(record);  // without a spot object: frees the table and the kept request
    forget_blend_requests(record);
    free_layers(record);
    host_api.fxDataFree(item, kRecordKey, 0);
    free(record);
}

int32_t handle_item_message(void* handle, uint32_t item, uint64_t code)
{
    switch (code) {
    case kItemCreate:
        return create_record(item) ? 0 : 1;
    case kItemDestroy:
    case kItemLoad:
    case kItemSave:
    case kItemCheckBit27:
    case kItemCheckBit28:
        break;
    default:
        return 0;
    }
    LwoWeightData* record = get_record(item);
    if (!record)
        return 1;
    if (code == kItemDestroy)
        release_record(item);
    else if (code == kItemLoad)
        load_settings(record, host_api.fxFormatGet(handle, "LwoWeightData"));
    else if (code == kItemSave)
        save_settings(record, host_api.fxFormatNew(handle, "LwoWeightData", 0));
    return 0;
}
