// Creation, lookup and release of the per-item record, and the item messages.
#include "record.h"

#include <stdlib.h>

#include "../lwo/lwo.h"
#include "../panel/panel.h"
#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "../weight/weight.h"

const char kRecordKey[] = "lwo_weight_data_key";

static char kNoneEntry[] = "(none)";
char* none_list[2] = {kNoneEntry, nullptr};

bool is_owned_list(char** list)
{
    return list && list != none_list;
}

void free_layers(LwoWeightData* record)
{
    for (int32_t i = 0; i < record->layer_count; ++i)
        free(record->layers[i].map_names);
    free(record->layers);
    record->layers = nullptr;
    record->layer_count = 0;
    record->layer_capacity = 0;
}

LwoWeightData* create_record(uint32_t item)
{
    LwoWeightData* record = static_cast<LwoWeightData*>(calloc(1, sizeof(LwoWeightData)));
    if (!record)
        return nullptr;
    record->owner_id = item;
    record->layer_names = none_list;
    record->min = 0.0;
    record->max = 1.0;
    host_api.fxChannelSetup(item, "Intensity", kIntensityChannel, kChannelKind, 2.0, 0, 0, 0);
    host_api.fxChannelSetup(record->owner_id, "Smoothness", kSmoothnessChannel, kChannelKind, 0.001, 0, 0, 0);
    host_api.fxDataSet(item, kRecordKey, 0, record);
    return record;
}

LwoWeightData* get_record(uint32_t item)
{
    void* data = host_api.fxDataGet(item, kRecordKey, 0);
    if (!data) {
        host_api.fxMessageSend(
            item, "lwo_weight.tvx", kMissingRecordFlags, "lwo weight data not found!", "Error");
        return nullptr;
    }
    return static_cast<LwoWeightData*>(data);
}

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
