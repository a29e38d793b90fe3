// The LWO2 reader: scanning a file for its layers and weight maps, loading one map's values.
#pragma once

#include <stdint.h>

#include "../record/record.h"
#include "lwo_reader.h"

// read_form_header statuses.
constexpr int kFormValid = 0;
constexpr int kFormNotForm = 1;  // the file does not start with "FORM"
constexpr int kFormNotLwo = 2;  // the FORM type is neither "LWO2" nor "LWO3"

// The FORM types read: LWO2, and LWO3, which LightWave writes since 2018. The chunks read here
// (LAYR, PNTS, VMAP) are laid out alike in both; LWO3 nests its surfaces and node graphs as FORM
// chunks of their own at the top level, which are skipped by their size like any other chunk.
inline bool is_lwo_form_type(uint32_t type)
{
    return type == four_cc("LWO2") || type == four_cc("LWO3");
}

// The most layers and WGHT maps, together, that one scan lists: each keeps a 1024-byte name in the
// record plus a 1024-byte copy in a popup list, so a file of tiny chunks (a LAYR in 26 bytes, an
// empty VMAP in 16) would otherwise cost up to ~200 bytes of memory per byte of file.
constexpr int32_t kMaxListedNames = 16384;

// Reads the 12-byte file header: "FORM", the U4 FORM size into *form_size, and the FORM type,
// "LWO2" or "LWO3", into *form_type when that is not null (0 for kFormNotForm). Returns one of the
// statuses above; *consumed becomes the FORM bytes read (0 for kFormNotForm, else 4).
int read_form_header(
    LwoReader* reader, uint32_t* form_size, uint32_t* consumed, uint32_t* form_type = nullptr);

// Opens path (zero-terminating it first) and reads the header. False, with nothing left open,
// when the file cannot be opened or is not an LWO2 or LWO3 FORM.
bool open_lwo_file(LwoReader* reader, char (&path)[kPathSize], uint32_t* form_size, uint32_t* consumed,
    uint32_t* form_type = nullptr);

// Reads the head of a LAYR body: the number U2, flags and pivot (dropped) and the name S0.
// Returns the bytes read.
uint32_t read_layer_head(LwoReader* reader, uint32_t* number, char (&name)[kStringSize]);

// Reads one LAYR body (number, flags, pivot, name, and the parent U2 only when exactly 2 body
// bytes remain after the name) and writes the layer's display name. Returns the body bytes
// consumed; the rest of the body, if any, is left unread.
uint32_t read_layer_chunk(uint32_t body_size, LwoReader* reader, LwoLayer* layer);

// Reads the head of a VMAP body: the type (*is_weight becomes 1 for "WGHT"), the dimension U2
// and the name S0. Returns the bytes read.
uint32_t read_vmap_header(
    LwoReader* reader, int32_t* is_weight, uint32_t* dimension, char (&name)[kStringSize]);

// Reads one VMAP body through its last entry and writes its display name into name ("WeightMap
// %s", or "WeightMap %d" with number for an unnamed map). *is_weight becomes 1 for type "WGHT".
// Returns the body bytes consumed.
uint32_t scan_vmap_chunk(
    uint32_t body_size, LwoReader* reader, char (&name)[kPathSize], int32_t* is_weight, int32_t number);

// Reads one VMAP body through its last entry; value_count becomes 0. For a WGHT map it sizes
// values and value_points for the map's capacity and stores its (point, value) pairs; the slots
// past them are left as they are. A map of another type leaves the blocks alone. Returns the body
// bytes consumed. name receives the map's name as stored (S0, empty for an unnamed map).
uint32_t load_vmap_chunk(uint32_t body_size, LwoReader* reader, LwoWeightData* record, int32_t* is_weight,
    char (&name)[kStringSize]);

// A walk over the chunks of an LWO2 file by the load's rules: each chunk's ID and body size read
// as written, the FORM's bytes counted by those sizes, a body not read by the caller sought over
// by its size (a size with the top bit set is not sought over: the next ID is read from the body),
// and the LAYR chunks counted in file order. The scan and the load (each reading the bodies it
// wants by its own rules), and the tools that read a layer's maps or points, go through it, so
// that layer N is the same layer for all of them.
struct LwoChunkWalk {
    LwoReader reader;
    uint32_t form_type;  // four_cc("LWO2") or four_cc("LWO3")
    uint32_t form_size;
    uint32_t count;  // FORM bytes walked, the chunk handed out last included
    int64_t layer;
    int64_t layers_seen;  // LAYR chunks handed out so far
    bool in_layer;
};

// Opens path for a walk over the VMAP chunks of the layer at position `layer` among the LAYR
// chunks (-1 for none: a walk over all chunks with next_chunk). False when the file cannot be opened or is
// not an LWO2 or LWO3 FORM; the walk is then closed already.
bool open_layer_maps(LwoChunkWalk* walk, char (&path)[kPathSize], int64_t layer);

// The next chunk, whatever it is: true with its ID and body size and the stream at its body, which
// the caller reads as far as it likes or leaves to skip_chunk_body; false at the end of the FORM
// or of the file.
bool next_chunk(LwoChunkWalk* walk, uint32_t* id, uint32_t* body_size);
void skip_chunk_body(LwoChunkWalk* walk, uint32_t body_size);

// Moves to the next VMAP chunk of the layer, past the body of the one handed out before (which
// the caller reads as far as it likes). True with the stream at its body and *body_size set;
// false at the end of the layer, of the FORM or of the file.
bool next_layer_map(LwoChunkWalk* walk, uint32_t* body_size);

// Reads VMAP entries (a VX index, then dimension F4 values) without keeping them while count,
// the body bytes consumed so far, is below body_size. Returns the new count.
uint32_t skip_vmap_entries(LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension);

// The same walk, storing each value as a pair (the entry's index, the value) at value_count
// while value_count is below value_capacity; later values are read and dropped. A value cut
// short by the end of the file is not stored. Returns the new count.
uint32_t store_vmap_entries(
    LwoReader* reader, uint32_t body_size, uint32_t count, uint32_t dimension, LwoWeightData* record);

// Reads the points of a PNTS body, 12 bytes each (x, y, z as F4), into xyz, three floats per
// point: body_size / 12 points, but no more than capacity, which the caller holds to what the rest
// of the file can carry (reader_bytes_left / 12). A point cut short by the end of the file is not
// stored, and the end of the file is met (`ended` set) when capacity is below body_size / 12.
// Returns the points stored; the rest of the body is left to the caller.
uint32_t read_pnts_points(LwoReader* reader, uint32_t body_size, float* xyz, uint32_t capacity);

// The host-free scan of record->path: remembers the selection, frees the old layers, walks the
// file and, once the walk completes, restores the selection and sets `scanned`. The walk ends,
// keeping what it gathered, at the layer or WGHT map that would be name kMaxListedNames + 1. The
// popup lists are left to the caller. A VMAP chunk ahead of every LAYR chunk gives up: no
// layers, `scanned` 0, `path` emptied. Returns `scanned`.
int scan_lwo_path(LwoWeightData* record);

// The host-free load of record->path: releases `values`, then loads the map at `weight` among
// the WGHT maps of the layer at `layer`. When a map of another type stands (the layer has no
// WGHT map at `weight`), `values` stays released. Returns 1 when the file was read (it opened and
// has an LWO2 header), 0 otherwise.
int load_lwo_path(LwoWeightData* record);

// The path rule: File copies `file` into `path`; Scene with an object asks the host for the
// object's file path; otherwise `path` keeps what it holds.
void resolve_lwo_path(LwoWeightData* record);

// Rescans the record's file: layers, weight-map names, selection restore and popup refill.
void scan_lwo_file(LwoWeightData* record);

// Loads the selected weight map's (point, value) pairs, rebuilds the table, updates the host.
void load_weight_map(LwoWeightData* record);
