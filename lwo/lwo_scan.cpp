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

int read_form_header(LwoReader* reader, uint32_t* form_size, uint32_t* consumed)
{
    *form_size = 0;
    *consumed = 0;
    if (read_u4(reader) != four_cc("FORM"))
        return kFormNotForm;
    *form_size = read_u4(reader);
    *consumed = 4;  // "LWO2" counts as the first bytes of the FORM
    return read_u4(reader) == four_cc("LWO2") ? kFormValid : kFormNotLwo2;
}

bool open_lwo_file(LwoReader* reader, char (&path)[kPathSize], uint32_t* form_size, uint32_t* consumed)
{
    path[kPathSize - 1] = 0;
    if (!reader_open(reader, path))
        return false;
    if (read_form_header(reader, form_size, consumed) != kFormValid) {
        reader_close(reader);
        return false;
    }
    return true;
}

uint32_t read_layer_chunk(uint32_t body_size, LwoReader* reader, LwoLayer* layer)
{
    const uint32_t number = read_u2(reader);
    reader_discard(reader, 2 + 12);  // flags, pivot
    char name[kStringSize];
    uint32_t count = 16 + read_s0(reader, name);
    if (name[0])
        snprintf(layer->name, kPathSize, "Layer %s", name);
    else
        snprintf(layer->name, kPathSize, "Layer %d", static_cast<int>(number));
    // The parent is there only when exactly its two bytes remain; any other tail stays unread.
    if (body_size - count == 2) {
        read_u2(reader);
        count += 2;
    }
    return count;
}

uint32_t read_vmap_header(
    LwoReader* reader, int32_t* is_weight, uint32_t* dimension, char (&name)[kStringSize])
{
    *is_weight = read_u4(reader) == four_cc("WGHT");
    *dimension = read_u2(reader);
    return 6 + read_s0(reader, name);
}

uint32_t scan_vmap_chunk(
    uint32_t body_size, LwoReader* reader, char (&name)[kPathSize], int32_t* is_weight, int32_t number)
{
    uint32_t dimension;
    char map_name[kStringSize];
    const uint32_t count = read_vmap_header(reader, is_weight, &dimension, map_name);
    if (map_name[0])
        snprintf(name, kPathSize, "WeightMap %s", map_name);
    else
        snprintf(name, kPathSize, "WeightMap %d", static_cast<int>(number));
    // The entries are read through, not sought over: an entry that runs past the body size
    // leaves the stream inside the next chunk.
    return skip_vmap_entries(reader, body_size, count, dimension);
}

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
