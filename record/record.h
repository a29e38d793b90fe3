// The per-item LwoWeightData record: layout, creation, lookup, release and scene persistence.
#pragma once

#include <stdint.h>

constexpr int kPathSize = 1024;  // paths and display names live in 1024-byte buffers

struct BlendMemo;

// One layer of the scanned file: its display name and the display names of its weight maps.
struct LwoLayer {
    char name[kPathSize];
    int32_t map_count;
    char (*map_names)[kPathSize];  // map_count slots, or null
    int32_t map_capacity;  // slots allocated in map_names
};

// A popup list is null, the none list, or an owned array of 1024-byte names ended by null.
struct LwoWeightData {
    uint32_t owner_id;
    int32_t from;  // 0 = File, 1 = Scene
    char file[kPathSize];
    uint32_t object;
    char path[kPathSize];
    uint8_t scanned;
    int32_t layer_count;
    LwoLayer* layers;
    int32_t layer;
    char** layer_names;
    int32_t weight;
    char** weight_names;
    int32_t value_count;
    double* values;
    int32_t* value_points;
    int32_t invert;
    double min;
    double max;
    uint32_t spot;
    int32_t table_valid;
    double* point_weights;
    // Bookkeeping beyond the saved and shown state.
    int32_t layer_capacity;  // LwoLayer elements allocated in layers
    int32_t value_capacity;  // pairs the values and value_points blocks hold
    int32_t point_count;  // entries in point_weights (the spot's points at the last build)
    BlendMemo* memo;  // the inputs and floats of the last interpolated request, or null
};

extern const char kRecordKey[];  // "lwo_weight_data_key"

// The static list {"(none)", null}: recognised by address, never written or freed.
extern char* none_list[2];

// True for a list the record owns (neither null nor the none list).
bool is_owned_list(char** list);

// Frees every layer's map names and the layers array; layers = null, layer_count = 0.
void free_layers(LwoWeightData* record);

// Allocates a record with its defaults, sets up the channels "Intensity" (0, 2.0) and
// "Smoothness" (1, 0.001) and attaches it to the item. Null when the allocation fails.
LwoWeightData* create_record(uint32_t item);

// The record attached to the item, or null after sending "lwo weight data not found!".
LwoWeightData* get_record(uint32_t item);

// Releases everything the item's record owns, detaches it and frees it.
void release_record(uint32_t item);

// Item messages: create, destroy, load, save and the two presence checks (host_codes.h).
// Returns 0 when done, 1 on a missing record.
int32_t handle_item_message(void* handle, uint32_t item, uint64_t code);

// Writes the nine settings into a saved block, in their order.
void save_settings(const LwoWeightData* record, void* format);

// Reads the nine settings back, then rescans the file and reloads the selected map.
void load_settings(LwoWeightData* record, void* format);
