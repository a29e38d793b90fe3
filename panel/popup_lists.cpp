// The Layer and Weight popup lists and the module-level control ids.
#include <stdio.h>
#include <stdlib.h>

#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "panel.h"

uint32_t file_control = 0;
uint32_t load_control = 0;
uint32_t object_control = 0;
uint32_t layer_control = 0;
uint32_t weight_control = 0;

static void free_list(char*** list)
{
    if (!is_owned_list(*list))
        return;
    for (char** entry = *list; *entry; ++entry) {
        free(*entry);
        *entry = nullptr;
    }
    free(*list);
    *list = nullptr;
}

// An owned list of copies of count 1024-byte names, or null when an allocation fails.
static char** make_list(
    int32_t count, const char* (*name_of)(const LwoWeightData*, int32_t), const LwoWeightData* record)
{
    char** list = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (!list)
        return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        list[i] = static_cast<char*>(calloc(1, kPathSize));
        if (!list[i]) {
            free_list(&list);
            return nullptr;
        }
        snprintf(list[i], kPathSize, "%s", name_of(record, i));
    }
    return list;
}

// Shows the none list at selection 0, then frees the names the popup no longer reads.
static void release_list(uint32_t control, char*** names)
{
    host_api.fxConSetInt(control, 0);
    host_api.fxCR_PopupList(control, kPopupRefillMode, kPopupRefillWidth, none_list, 0);
    free_list(names);
}

// The steps both popups share: switch to the none list, free the old names, build anew.
static void fill_list(uint32_t control, char*** names, int32_t* selection, int32_t count,
    const char* (*name_of)(const LwoWeightData*, int32_t), LwoWeightData* record)
{
    release_list(control, names);
    if (!record->scanned)
        return;
    char** list = count > 0 ? make_list(count, name_of, record) : nullptr;
    if (!list) {
        // No entries (or no memory for them): nothing to choose.
        *selection = 0;
        *names = none_list;
    } else {
        *names = list;
    }
    host_api.fxCR_PopupList(control, kPopupRefillMode, kPopupRefillWidth, *names, 0);
    host_api.fxConSetInt(control, *selection);
}

static const char* layer_name(const LwoWeightData* record, int32_t i)
{
    return record->layers[i].name;
}

static const LwoLayer* selected_layer(const LwoWeightData* record)
{
    if (record->layer < 0 || record->layer >= record->layer_count)
        return nullptr;
    return &record->layers[record->layer];
}

static const char* map_name(const LwoWeightData* record, int32_t i)
{
    return selected_layer(record)->map_names[i];
}

void fill_layer_list(LwoWeightData* record)
{
    fill_list(layer_control, &record->layer_names, &record->layer, record->layer_count, layer_name, record);
}

void fill_weight_list(LwoWeightData* record)
{
    const LwoLayer* layer = selected_layer(record);
    fill_list(weight_control, &record->weight_names, &record->weight, layer ? layer->map_count : 0, map_name,
        record);
}

void reset_popup_lists(LwoWeightData* record)
{
    if (is_owned_list(record->layer_names))
        release_list(layer_control, &record->layer_names);
    record->layer_names = none_list;
    if (is_owned_list(record->weight_names))
        release_list(weight_control, &record->weight_names);
    record->weight_names = none_list;
}
