// Loading the selected weight map's (point, value) pairs.
#include <stdlib.h>

#include "../plugin/host_api.h"
#include "../plugin/host_codes.h"
#include "../weight/weight.h"
#include "lwo.h"

namespace {

// Resizes values and value_points to capacity pairs. When either allocation fails both blocks
// are released and the capacity is 0, so that nothing is stored.
void size_value_blocks(LwoWeightData* record, int32_t capacity)
{
    // One slot at least: realloc to 0 bytes may free the block.
    const size_t slots = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    double* values = static_cast<double*>(realloc(record->values, slots * sizeof(double)));
    if (values) {
        record->values = values;
        int32_t* points = static_cast<int32_t*>(realloc(record->value_points, slots * sizeof(int32_t)));
        if (points) {
            record->value_points = points;
            record->value_capacity = capacity;
            return;
        }
    }
    free(record->values);
    record->values = nullptr;
    free(record->value_points);
    record->value_points = nullptr;
    record->value_capacity = 0;
}

// For a WGHT map whose head, the first count bytes of its body, is read: sizes the value blocks
// for its capacity and stores its pairs. Returns the body bytes consumed.
uint32_t store_weight_map(
    uint32_t body_size, uint32_t count, uint32_t dimension, LwoReader* reader, LwoWeightData* record)
{
    // Six body bytes per pair: one value and a 2-byte index. A body size that claims more than the
    // file holds is held to what the rest of the file can carry: an entry takes more than four
    // bytes per value, so no pair that is really there is dropped.
    uint64_t capacity = count < body_size ? (body_size - count) / 6 : 0;
    const uint64_t carried = reader_bytes_left(reader) / 4;
    if (capacity > carried)
        capacity = carried;
    record->value_count = 0;
    // Slots past the pairs mean nothing, so they are neither cleared nor kept.
    size_value_blocks(record, static_cast<int32_t>(capacity));
    return store_vmap_entries(reader, body_size, count, dimension, record);
}

}  // namespace

uint32_t load_vmap_chunk(uint32_t body_size, LwoReader* reader, LwoWeightData* record, int32_t* is_weight,
    char (&name)[kStringSize])
{
    uint32_t dimension;
    const uint32_t count = read_vmap_header(reader, is_weight, &dimension, name);
    record->value_count = 0;
    // The entries of a map of another type are no pairs: they are read through, and the blocks
    // are left as they are for the next weight map.
    if (!*is_weight)
        return skip_vmap_entries(reader, body_size, count, dimension);
    return store_weight_map(body_size, count, dimension, reader, record);
}

int load_lwo_path(LwoWeightData* record)
{
    // The old values are released; their block is only kept aside for the next resize, so that a
    // map of about the same size reuses its pages instead of faulting in fresh ones.
    double* spare = record->values;
    record->values = nullptr;
    record->value_count = 0;
    record->value_capacity = 0;  // value_points keeps its block until the next resize

    LwoChunkWalk walk;
    if (!open_layer_maps(&walk, record->path, record->layer)) {
        free(spare);
        return 0;
    }
    LwoReader* reader = &walk.reader;
    // Every VMAP chunk of the layer replaces the pairs of the one before, so the pairs of a WGHT
    // map ahead of the selected one stand only when the walk ends after it. Such a map is read
    // through like any other; when it stands, its entries are read again from the first.
    struct {
        bool stands = false;
        uint64_t entries;  // file offset of its first entry
        uint32_t body_size, count, dimension;
    } passed;
    int64_t maps_seen = 0;  // WGHT maps seen in the selected layer
    uint32_t size;
    while (next_layer_map(&walk, &size)) {
        int32_t is_weight;
        uint32_t dimension;
        char name[kStringSize];
        const uint32_t count = read_vmap_header(reader, &is_weight, &dimension, name);
        passed.stands = false;
        if (is_weight && maps_seen++ == record->weight) {
            record->values = spare;
            spare = nullptr;
            store_weight_map(size, count, dimension, reader, record);
            // Once the selected map is loaded nothing more is read.
            break;
        }
        if (is_weight)
            passed = {true, reader_position(reader), size, count, dimension};
        skip_vmap_entries(reader, size, count, dimension);
    }
    if (passed.stands) {
        reader_return(reader, passed.entries);
        record->values = spare;
        spare = nullptr;
        store_weight_map(passed.body_size, passed.count, passed.dimension, reader, record);
    }
    reader_close(reader);
    free(spare);
    return 1;
}

void load_weight_map(LwoWeightData* record)
{
    if (!record)
        return;
    resolve_lwo_path(record);
    if (!load_lwo_path(record))
        return;
    build_point_weights(record);
    host_api.fxInterfaceUpdate(kRedrawInterface, 0);
}
