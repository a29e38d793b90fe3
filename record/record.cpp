// Creation and lookup of the per-item record: below everything that works on it, which finds it
// through get_record. Its release and the item messages are in item_messages.cpp.
#include "record.h"

#include <stdlib.h>

#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"

const char kRecordKey[] = "lwo_weight_data_key";

// The entry lives in static storage, so none_list must never reach free; is_owned_list tells it
// apart by its address alone.
static char kNoneEntry[] = "(none)";
char* none_list[2] = {kNoneEntry, nullptr};

bool is_owned_list(char** list)
{
    // A fresh record has layer_names == none_list, so this returns false for it and nothing gets
    // freed.
    return list && list != none_list;
}

void free_layers(LwoWeightData* record)
{
    // Each layer's map_names is freed before the layers array that holds those pointers.
    for (int32_t i = 0; i < record->layer_count; ++i)
        free(record->layers[i].map_names);
    free(record->layers);
    record->layers = nullptr;
    record->layer_count = 0;
    record->layer_capacity = 0;
}

LwoWeightData* create_record(uint32_t item)
{
    // calloc zeroes every field, so the counts start at 0 and the other lists start null; only the
    // defaults that are not zero are set below.
    LwoWeightData* record = static_cast<LwoWeightData*>(calloc(1, sizeof(LwoWeightData)));
    if (!record)
        return nullptr;
    record->owner_id = item;
    record->layer_names = none_list;
    record->min = 0.0;
    record->max = 1.0;
    host_api.fxChannelSetup(item, "Intensity", kIntensityChannel, kChannelKind, 2.0, 0, 0, 0);
    host_api.fxChannelSetup(record->owner_id, "Smoothness", kSmoothnessChannel, kChannelKind, 0.001, 0, 0, 0);
    // The record is attached under kRecordKey, the key get_record later looks it up by.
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
