// Adding a weight map to an existing LWO2 or LWO3 file: every byte of the file is kept, one VMAP
// chunk is inserted (or one replaced) and the FORM size follows, so an LWO3 file stays LWO3 with its
// nested surface FORMs as they were.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lwo/lwo_encode.h"

namespace lwo_tool {

using lwo_encode::Bytes;

// Where the new map goes, as plan_weight_map found it.
struct WeightMapPlan {
    std::string name;
    int32_t layer = 0;
    size_t at = 0;  // byte offset of the new chunk
    size_t replaced = 0;  // bytes of the chunk it replaces, its header included; 0 for an insertion
    uint32_t point_count = 0;  // points of the layer's PNTS chunk, one map entry each
    int32_t map_index = 0;  // the new map's position among the layer's WGHT maps
    uint32_t form_size = 0;  // the new file's FORM size
};

// Checks that file is an LWO2 or LWO3 file whose chunks everyone reads alike and finds where a WGHT map
// named name goes in the layer at position layer (counted from 0 among the LAYR chunks): right
// after the later of the layer's PNTS chunk and its last VMAP chunk, or, with replace, in place
// of the layer's WGHT map of that name. The file is accepted only when
//  - the FORM size is the file's length less 8 and the chunks fill the FORM exactly;
//  - every chunk has an even size (a pad byte after an odd one is skipped by most readers and
//    taken as the next chunk's first byte by the plug-in, so no file could be right for both);
//  - every LAYR and VMAP body ends where its fields do, as the plug-in reads them field by field;
//  - no VMAP chunk comes before the first LAYR chunk;
//  - the layer has exactly one PNTS chunk, holding at least one and at most 2^24 points;
//  - the plug-in lists every layer and weight map of the result.
// False with *error set to a reason that reads after the file's name ("has no layer 3 (it has 2)").
bool plan_weight_map(const Bytes& file, int32_t layer, const std::string& name, bool replace,
    WeightMapPlan* plan, std::string* error);

// The file with the planned map: weights[i] is the F4 value of point i, written with a 2-byte VX
// below 0xFF00 and a 4-byte one from there on. Needs weights.size() == plan.point_count.
Bytes write_weight_map(const Bytes& file, const WeightMapPlan& plan, const std::vector<float>& weights);

// Why the first size bytes of a file (12 are enough) are not the header of a file the plug-in
// reads, as words that follow the file's name: "is not an LWO2 or LWO3 file", or for the older
// LWOB format that it has no weight maps and must be saved again. Empty for an LWO2 or LWO3 header.
std::string lwo_header_problem(const uint8_t* head, size_t size);

// A name the plug-in lists as it stands and other programs read alike: 1 to 255 bytes of UTF-8,
// none of them a control character.
bool weight_map_name_ok(const std::string& name, std::string* error);

}  // namespace lwo_tool
