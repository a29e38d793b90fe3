// The control handlers of the "LWO Weight" block: mode 0 takes the user's change into the record,
// mode 1 brings the control up to date from it.
//
// The host may call a handler from inside fxConUpdate, so every handler fetches the record anew
// and reads a record field only after the host calls that could have changed it.
#include "../lwo/lwo.h"
#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "../weight/weight.h"
#include "panel.h"

namespace {

// One mode of one control: the record and the control's id.
typedef void (*ModeStep)(LwoWeightData* record, uint32_t control);

// What every handler shares: the record fetched by key (1 when the item has none), then the
// step of mode 0 or mode 1; any other mode does nothing.
int32_t dispatch(uint32_t control, uint32_t item, uint64_t mode, ModeStep changed, ModeStep refresh)
{
    LwoWeightData* record = get_record(item);
    if (!record)
        return 1;
    if (mode == kModeChanged)
        changed(record, control);
    else if (mode == kModeRefresh)
        refresh(record, control);
    return 0;
}

// Rescans the file, refreshes both popups through the Layer popup and reloads the map.
void rescan(LwoWeightData* record)
{
    scan_lwo_file(record);
    host_api.fxConUpdate(layer_control);
    if (record->scanned)
        load_weight_map(record);
}

void show_if(uint32_t control, bool shown)
{
    if (shown)
        host_api.fxConShow(control);
    else
        host_api.fxConHide(control);
}

// Rebuilds the per-point table after a change of Invert, Min, Max or Emit from.
void rebuild_table(LwoWeightData* record, bool update_interface)
{
    build_point_weights(record);
    if (update_interface)
        host_api.fxInterfaceUpdate(kRedrawInterface, 0);
}

// Takes the user's pick in a popup: 0 while it shows the none list, else the index read from the
// host kept within 0..count-1 (0 when count is 0).
void pick_index(uint32_t control, char** names, int32_t* index, int32_t count)
{
    if (names == none_list) {
        *index = 0;
        return;
    }
    host_api.fxConGetInt(control, index);
    if (*index >= count)
        *index = count - 1;
    if (*index < 0)
        *index = 0;
}

// Enables a popup while the record is scanned, refills it and selects the record's index (0
// while not scanned). The index is read after the fill, which may have reset it.
void refresh_popup(
    uint32_t control, LwoWeightData* record, void (*fill)(LwoWeightData*), const int32_t* index)
{
    if (record->scanned)
        host_api.fxConEnable(control);
    else
        host_api.fxConDisable(control);
    fill(record);
    host_api.fxConSetInt(control, record->scanned ? *index : 0);
}

int32_t selected_map_count(const LwoWeightData* record)
{
    if (!record->layers || record->layer < 0 || record->layer >= record->layer_count)
        return 0;
    return record->layers[record->layer].map_count;
}

}  // namespace

int32_t weight_from_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetInt(self, &record->from);
            host_api.fxConUpdate(file_control);
            host_api.fxConUpdate(load_control);
            host_api.fxConUpdate(object_control);
            rescan(record);
        },
        [](LwoWeightData* record, uint32_t self) { host_api.fxConSetInt(self, record->from); });
}

int32_t file_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetString(self, record->file, kPathSize);
            // A host that fills the whole buffer need not end it.
            record->file[kPathSize - 1] = '\0';
            rescan(record);
        },
        [](LwoWeightData* record, uint32_t self) {
            show_if(self, record->from == 0);
            if (record->from == 0)
                host_api.fxConSetString(self, record->file);
        });
}

int32_t load_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t) {
            pick_lwo_file(record);
            // Also after a cancel: the file on disk may have changed since the last scan.
            rescan(record);
        },
        [](LwoWeightData* record, uint32_t self) { show_if(self, record->from == 0); });
}

int32_t object_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetObj(self, &record->object);
            rescan(record);
        },
        [](LwoWeightData* record, uint32_t self) {
            show_if(self, record->from == 1);
            if (record->from == 1)
                host_api.fxConSetObj(self, record->object);
        });
}

int32_t layer_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            pick_index(self, record->layer_names, &record->layer, record->layer_count);
            // The Weight popup's refresh refills it for the new layer; weight itself is kept.
            host_api.fxConUpdate(weight_control);
            if (record->scanned)
                load_weight_map(record);
        },
        [](LwoWeightData* record, uint32_t self) {
            refresh_popup(self, record, fill_layer_list, &record->layer);
            host_api.fxConUpdate(weight_control);
        });
}

int32_t weight_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            pick_index(self, record->weight_names, &record->weight, selected_map_count(record));
            // load_weight_map updates the interface itself.
            if (record->scanned)
                load_weight_map(record);
        },
        [](LwoWeightData* record, uint32_t self) {
            refresh_popup(self, record, fill_weight_list, &record->weight);
        });
}

// Invert, Min and Max are stored as read: Min may exceed Max, any nonzero Invert counts as set.
int32_t invert_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetInt(self, &record->invert);
            rebuild_table(record, true);
        },
        [](LwoWeightData* record, uint32_t self) { host_api.fxConSetInt(self, record->invert); });
}

int32_t min_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetDouble(self, &record->min);
            rebuild_table(record, true);
        },
        [](LwoWeightData* record, uint32_t self) { host_api.fxConSetDouble(self, record->min); });
}

int32_t max_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetDouble(self, &record->max);
            rebuild_table(record, true);
        },
        [](LwoWeightData* record, uint32_t self) { host_api.fxConSetDouble(self, record->max); });
}

int32_t emit_from_handler(uint32_t control, uint32_t item, void*, uint64_t mode)
{
    return dispatch(
        control, item, mode,
        [](LwoWeightData* record, uint32_t self) {
            host_api.fxConGetObj(self, &record->spot);
            rebuild_table(record, false);
        },
        [](LwoWeightData* record, uint32_t self) { host_api.fxConSetObj(self, record->spot); });
}
