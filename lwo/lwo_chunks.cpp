// The chunks of an LWO2 or LWO3 file as the module reads them: the header, the walk over the chunks, and
// the heads of LAYR and VMAP bodies. Below the scan and the load, which both walk through here.
#include <stdio.h>

#include "lwo.h"

int read_form_header(LwoReader* reader, uint32_t* form_size, uint32_t* consumed, uint32_t* form_type)
{
    *form_size = 0;
    *consumed = 0;
    if (form_type)
        *form_type = 0;
    if (read_u4(reader) != four_cc("FORM"))
        return kFormNotForm;
    *form_size = read_u4(reader);
    *consumed = 4;  // the FORM type counts as the first bytes of the FORM
    const uint32_t type = read_u4(reader);
    if (form_type)
        *form_type = type;
    return is_lwo_form_type(type) ? kFormValid : kFormNotLwo;
}

bool open_lwo_file(
    LwoReader* reader, char (&path)[kPathSize], uint32_t* form_size, uint32_t* consumed, uint32_t* form_type)
{
    path[kPathSize - 1] = 0;
    if (!reader_open(reader, path))
        return false;
    if (read_form_header(reader, form_size, consumed, form_type) != kFormValid) {
        reader_close(reader);
        return false;
    }
    return true;
}

uint32_t read_layer_head(LwoReader* reader, uint32_t* number, char (&name)[kStringSize])
{
    *number = read_u2(reader);
    reader_discard(reader, 2 + 12);  // flags, pivot
    return 16 + read_s0(reader, name);
}

uint32_t read_layer_chunk(uint32_t body_size, LwoReader* reader, LwoLayer* layer)
{
    uint32_t number;
    char name[kStringSize];
    uint32_t count = read_layer_head(reader, &number, name);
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

bool open_layer_maps(LwoChunkWalk* walk, char (&path)[kPathSize], int64_t layer)
{
    walk->layer = layer;
    walk->layers_seen = 0;
    walk->in_layer = false;
    return open_lwo_file(&walk->reader, path, &walk->form_size, &walk->count, &walk->form_type);
}

bool next_chunk(LwoChunkWalk* walk, uint32_t* id, uint32_t* body_size)
{
    LwoReader* reader = &walk->reader;
    if (walk->count >= walk->form_size || reader->ended)
        return false;
    *id = read_u4(reader);
    *body_size = read_u4(reader);
    if (reader->ended)
        return false;
    // The running count takes the body size as written, whatever its reader consumes.
    walk->count += 8 + *body_size;
    if (*id == four_cc("LAYR"))
        ++walk->layers_seen;
    return true;
}

void skip_chunk_body(LwoChunkWalk* walk, uint32_t body_size)
{
    // A size with the top bit set is not sought over: the next ID is read from the body.
    if (static_cast<int32_t>(body_size) > 0)
        reader_seek(&walk->reader, body_size);
}

bool next_layer_map(LwoChunkWalk* walk, uint32_t* body_size)
{
    uint32_t id;
    uint32_t size;
    while (next_chunk(walk, &id, &size)) {
        if (id == four_cc("VMAP") && walk->in_layer) {
            *body_size = size;
            return true;
        }
        if (id == four_cc("LAYR")) {
            // Past the layer no map is read: the walk is over.
            if (walk->in_layer)
                return false;
            walk->in_layer = walk->layers_seen - 1 == walk->layer;
        }
        skip_chunk_body(walk, size);
    }
    return false;
}
