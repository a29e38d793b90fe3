// Scanning an LWO2 file for its layers and the names of their weight maps.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../panel/panel.h"
#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "lwo.h"

namespace {

// Grows a block of element_size-byte elements geometrically so that it holds count + 1 of them.
// False, with the block unchanged, when the size would overflow or the allocation fails.
bool make_room(void** block, int32_t* capacity, int32_t count, size_t element_size)
{
    if (count < *capacity)
        return true;
    if (*capacity > INT32_MAX / 2)
        return false;
    const int32_t grown = *capacity ? *capacity * 2 : 4;
    if (static_cast<size_t>(grown) > SIZE_MAX / element_size)
        return false;
    void* moved = realloc(*block, static_cast<size_t>(grown) * element_size);
    if (!moved)
        return false;
    *block = moved;
    *capacity = grown;
    return true;
}

LwoLayer* append_layer(LwoWeightData* record)
{
    void* block = record->layers;
    if (!make_room(&block, &record->layer_capacity, record->layer_count, sizeof(LwoLayer)))
        return nullptr;
    record->layers = static_cast<LwoLayer*>(block);
    LwoLayer* layer = &record->layers[record->layer_count++];
    layer->name[0] = 0;
    layer->map_count = 0;
    layer->map_names = nullptr;
    layer->map_capacity = 0;
    return layer;
}

bool append_map_name(LwoLayer* layer, const char (&name)[kPathSize])
{
    void* block = layer->map_names;
    if (!make_room(&block, &layer->map_capacity, layer->map_count, kPathSize))
        return false;
    layer->map_names = static_cast<char(*)[kPathSize]>(block);
    memcpy(layer->map_names[layer->map_count++], name, kPathSize);
    return true;
}

// Walks the chunks after the header. False when a VMAP chunk comes before any LAYR chunk.
// The walk also ends, keeping what it gathered, when the file ends, the lists cannot grow or
// they hold kMaxListedNames names and another layer or weight map comes. A LAYR body is read field
// by field, a VMAP body through its last entry; the next chunk is read from where they end.
bool walk_chunks(LwoChunkWalk* walk, LwoWeightData* record)
{
    LwoReader* reader = &walk->reader;
    int32_t current = -1;  // the layer that VMAP chunks belong to
    int32_t names = 0;  // layers and WGHT maps listed
    uint32_t id;
    uint32_t size;
    while (next_chunk(walk, &id, &size)) {
        if (id == four_cc("LAYR")) {
            LwoLayer* layer = names < kMaxListedNames ? append_layer(record) : nullptr;
            if (!layer)
                break;
            ++names;
            current = record->layer_count - 1;
            read_layer_chunk(size, reader, layer);
        } else if (id == four_cc("VMAP")) {
            if (current < 0)
                return false;
            LwoLayer* layer = &record->layers[current];
            char name[kPathSize];
            int32_t is_weight = 0;
            scan_vmap_chunk(size, reader, name, &is_weight, layer->map_count);
            // A map cut short by the end of the file is not listed.
            if (reader->ended)
                break;
            if (is_weight) {
                if (names == kMaxListedNames || !append_map_name(layer, name))
                    break;
                ++names;
            }
        } else {
            skip_chunk_body(walk, size);
        }
    }
    return true;
}

}  // namespace

int scan_lwo_path(LwoWeightData* record)
{
    const int32_t saved_layer = record->layer;
    const int32_t saved_weight = record->weight;
    record->scanned = 0;
    record->layer = 0;
    record->weight = 0;
    free_layers(record);

    LwoChunkWalk walk;
    if (!open_layer_maps(&walk, record->path, -1))
        return 0;
    const bool complete = walk_chunks(&walk, record);
    reader_close(&walk.reader);
    if (!complete) {
        free_layers(record);
        record->path[0] = 0;
        return 0;
    }

    if (saved_layer >= 0 && saved_layer < record->layer_count)
        record->layer = saved_layer;
    if (record->layer_count > 0 && saved_weight >= 0 &&
        saved_weight < record->layers[record->layer].map_count)
        record->weight = saved_weight;
    record->scanned = 1;
    return 1;
}

void resolve_lwo_path(LwoWeightData* record)
{
    if (record->from == 0) {
        const void* zero = memchr(record->file, 0, kPathSize - 1);
        const size_t length =
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - record->file) : kPathSize - 1;
        memcpy(record->path, record->file, length);
        record->path[length] = 0;
    } else if (record->from == 1 && record->object != 0) {
        host_api.fxObjectGetPath(record->object, record->path, kPathSize, kObjectPathFlags);
        record->path[kPathSize - 1] = 0;
    }
}

void scan_lwo_file(LwoWeightData* record)
{
    if (!record)
        return;
    reset_popup_lists(record);
    record->path[0] = 0;
    resolve_lwo_path(record);
    if (scan_lwo_path(record)) {
        fill_layer_list(record);
        fill_weight_list(record);
    }
}
