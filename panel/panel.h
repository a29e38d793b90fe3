// The "LWO Weight" interface block: layout, control handlers, popup lists and the file dialog.
#pragma once

#include <stdint.h>

#include "../record/record.h"

// Ids of the controls that code outside their own handlers must reach; the latest build wins.
extern uint32_t file_control;
extern uint32_t load_control;
extern uint32_t object_control;
extern uint32_t layer_control;
extern uint32_t weight_control;

// Rebuild the record's Layer / Weight names and refill the popup. The popup is switched to the
// none list before the old list is freed; a new list is built only while the record is scanned.
void fill_layer_list(LwoWeightData* record);
void fill_weight_list(LwoWeightData* record);

// Points layer_names and weight_names at the none list. An owned list is freed, but only after
// its popup has been switched to the none list at selection 0; other lists make no host call.
void reset_popup_lists(LwoWeightData* record);

// The interface class: builds the block and its thirteen controls when asked to build.
int32_t build_panel(void* handle, uint32_t item, uint64_t code);

// Control handlers: 1 when the item has no record, else 0.
int32_t weight_from_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t file_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t load_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t object_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t layer_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t weight_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t invert_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t min_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t max_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t emit_from_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);
int32_t debug_handler(uint32_t control, uint32_t item, void* unused, uint64_t mode);

// The open-file dialog behind "Load": copies the confirmed path into file, else leaves it.
void pick_lwo_file(LwoWeightData* record);
