// Inserting or replacing one weight map in an LWO2 or LWO3 file after walking its chunks the way
// the plug-in's scan and load walk them, and refusing any file where that walk and an IFF reader's
// would part.
#include "lwo_edit.h"

#include <stdio.h>
#include <string.h>

#include "lwo/lwo.h"
#include "text.h"

namespace lwo_tool {

using lwo_encode::kFirstWideIndex;
using lwo_encode::kLargestIndex;
using lwo_encode::put_chunk_header;
using lwo_encode::put_f4;
using lwo_encode::put_u4;
using lwo_encode::put_vmap_head;
using lwo_encode::put_vx;
using lwo_encode::s0_size;

namespace {

constexpr size_t kFileHeaderSize = 12;  // "FORM", the FORM size, "LWO2" or "LWO3"
constexpr size_t kChunkHeaderSize = 8;
constexpr uint32_t kLayerFieldsSize = 16;  // number, flags, pivot: the LAYR fields before the name

std::string id_text(const uint8_t* id)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (id[i] >= 0x20 && id[i] < 0x7F) {
            text += static_cast<char>(id[i]);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", id[i]);
            text += hex;
        }
    }
    return text;
}

}  // namespace

std::string lwo_header_problem(const uint8_t* head, size_t size)
{
    if (size >= kFileHeaderSize && memcmp(head, "FORM", 4) == 0) {
        const uint32_t type = load_u4(head + 8);
        if (is_lwo_form_type(type))
            return "";
        if (type == four_cc("LWOB") || type == four_cc("LWLO"))
            return "is an " + id_text(head + 8) +
                " file, LightWave's format before 6.0, which has no weight maps: save it as LWO2 or LWO3";
    }
    return "is not an LWO2 or LWO3 file";
}

namespace {

// The bytes an S0 starting at from takes, its pad byte included, or 0 when it does not end
// (zero byte and pad) before end.
size_t s0_within(const Bytes& file, size_t from, size_t end)
{
    const void* zero = memchr(file.data() + from, 0, end - from);
    if (!zero)
        return 0;
    size_t size = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (file.data() + from)) + 1;
    size += size % 2;
    return size <= end - from ? size : 0;
}

// A LAYR body read field by field ends at its name or 2 bytes later, after the parent.
bool layer_body_ok(const Bytes& file, size_t body, size_t end, std::string* error)
{
    const size_t name = end - body >= kLayerFieldsSize ? s0_within(file, body + kLayerFieldsSize, end) : 0;
    if (name == 0) {
        *error = "is too short for its fields or name";
        return false;
    }
    const size_t tail = end - body - kLayerFieldsSize - name;
    if (tail != 0 && tail != 2) {
        *error = "has " + std::to_string(tail) + " bytes after its name, where only a 2-byte parent is read";
        return false;
    }
    return true;
}

struct VmapHead {
    bool is_weight;
    std::string name;
};

// A VMAP body read field by field: type, dimension, name, then entries of a VX and dimension F4
// values each, the last of them ending with the body.
bool vmap_body_ok(const Bytes& file, size_t body, size_t end, VmapHead* head, std::string* error)
{
    const size_t name = end - body >= 6 ? s0_within(file, body + 6, end) : 0;
    if (name == 0) {
        *error = "is too short for its type, dimension or name";
        return false;
    }
    head->is_weight = load_u4(file.data() + body) == four_cc("WGHT");
    head->name.assign(reinterpret_cast<const char*>(file.data() + body + 6));
    const size_t values_size = 4 * static_cast<size_t>(load_u2(file.data() + body + 4));
    for (size_t at = body + 6 + name; at < end;) {
        const size_t entry = (file[at] == 0xFF ? 4 : 2) + values_size;
        if (entry > end - at) {
            *error = "has an entry at byte " + std::to_string(at) + " that runs past its end";
            return false;
        }
        at += entry;
    }
    return true;
}

// A WGHT map of one dimension: a VX and an F4 per point.
uint64_t weight_map_body_size(const std::string& name, uint64_t points)
{
    const uint64_t narrow = points < kFirstWideIndex ? points : kFirstWideIndex;
    return 6 + s0_size(name) + narrow * 6 + (points - narrow) * 8;
}

}  // namespace

bool weight_map_name_ok(const std::string& name, std::string* error)
{
    if (name.empty()) {
        *error = "a weight map name may not be empty";
        return false;
    }
    if (name.size() > kStringSize - 1) {
        *error = "a weight map name may have at most " + std::to_string(kStringSize - 1) + " bytes";
        return false;
    }
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) {
            *error = "a weight map name may not hold control characters";
            return false;
        }
    if (!valid_utf8(name)) {
        *error = "a weight map name must be UTF-8";
        return false;
    }
    return true;
}

namespace {

// One chunk of a file that check_chunks took: where it is, and what the plug-in makes of it.
struct ChunkEntry {
    uint32_t id;
    size_t at;  // of its header
    uint32_t size;  // of its body
    int32_t layer;  // the LAYR chunk it follows, counted from 0
    VmapHead head;  // a VMAP chunk's type and name
};

// The file's chunks when every reader takes them alike (see plan_weight_map), with the number of
// layers and weight maps the plug-in would list; false with the reason otherwise.
bool check_chunks(const Bytes& file, std::vector<ChunkEntry>* chunks, int64_t* names, std::string* error)
{
    *error = lwo_header_problem(file.data(), file.size());
    if (!error->empty())
        return false;
    const uint64_t form_size = load_u4(file.data() + 4);
    if (form_size + 8 != file.size()) {
        *error = "has a FORM size of " + std::to_string(form_size) + " but is " +
            std::to_string(file.size()) + " bytes long (the FORM size counts all bytes after the first 8)";
        return false;
    }
    std::string reason;
    int32_t layers = 0;
    *names = 0;
    for (size_t at = kFileHeaderSize; at < file.size();) {
        const std::string where = " at byte " + std::to_string(at);
        if (file.size() - at < kChunkHeaderSize) {
            *error = "ends inside a chunk header" + where;
            return false;
        }
        const uint8_t* header = file.data() + at;
        ChunkEntry entry{load_u4(header), at, load_u4(header + 4), layers - 1, VmapHead{}};
        const std::string chunk = "has a " + id_text(header) + " chunk" + where;
        const size_t body = at + kChunkHeaderSize;
        if (entry.size > file.size() - body) {
            *error = chunk + " whose size (" + std::to_string(entry.size) + ") runs past the end of the file";
            return false;
        }
        if (entry.size % 2) {
            *error = chunk + " of odd size (" + std::to_string(entry.size) +
                "): a pad byte after it is skipped by other programs and read as the next chunk by " +
                "the plug-in, so no output could read alike in both";
            return false;
        }
        if (entry.size > INT32_MAX) {
            *error = chunk + " of 2 GiB or more, which the plug-in does not skip";
            return false;
        }
        const size_t end = body + entry.size;
        if (entry.id == four_cc("LAYR")) {
            if (!layer_body_ok(file, body, end, &reason)) {
                *error = chunk + " that " + reason;
                return false;
            }
            entry.layer = layers++;
            ++*names;
        } else if (entry.id == four_cc("VMAP")) {
            if (layers == 0) {
                *error = chunk + " before its first LAYR chunk, which the plug-in cannot scan";
                return false;
            }
            if (!vmap_body_ok(file, body, end, &entry.head, &reason)) {
                *error = chunk + " that " + reason;
                return false;
            }
            *names += entry.head.is_weight;
        }
        chunks->push_back(std::move(entry));
        at = end;
    }
    return true;
}

}  // namespace

bool plan_weight_map(const Bytes& file, int32_t layer, const std::string& name, bool replace,
    WeightMapPlan* plan, std::string* error)
{
    std::string reason;
    if (!weight_map_name_ok(name, &reason)) {
        *error = "cannot take that map: " + reason;
        return false;
    }
    std::vector<ChunkEntry> chunks;
    int64_t names = 0;
    if (!check_chunks(file, &chunks, &names, error))
        return false;

    // Where the map goes: the layer's PNTS chunk, its weight maps and one of the same name.
    int32_t layers = 0;
    int32_t points_chunks = 0;
    uint32_t point_count = 0;
    size_t points_end = 0;  // the end of the layer's PNTS chunk
    size_t maps_end = 0;  // the end of the layer's last VMAP chunk
    int32_t weight_maps = 0;  // WGHT maps of the layer
    int32_t same_name = 0;
    size_t same_at = 0, same_size = 0;
    int32_t same_index = 0;
    for (const ChunkEntry& chunk : chunks) {
        const size_t end = chunk.at + kChunkHeaderSize + chunk.size;
        if (chunk.id == four_cc("LAYR"))
            ++layers;
        if (chunk.layer != layer || chunk.id == four_cc("LAYR"))
            continue;
        if (chunk.id == four_cc("VMAP")) {
            maps_end = end;
            if (chunk.head.is_weight && chunk.head.name == name) {
                ++same_name;
                same_at = chunk.at;
                same_size = kChunkHeaderSize + chunk.size;
                same_index = weight_maps;
            }
            weight_maps += chunk.head.is_weight;
        } else if (chunk.id == four_cc("PNTS")) {
            ++points_chunks;
            point_count = chunk.size / 12;
            points_end = end;
        }
    }

    const std::string in_the_layer = " in layer " + std::to_string(layer);
    if (layer < 0 || layer >= layers) {
        *error = "has no layer " + std::to_string(layer) + " (it has " + std::to_string(layers) + ")";
        return false;
    }
    if (points_chunks > 1) {
        *error = "has " + std::to_string(points_chunks) + " PNTS chunks" + in_the_layer +
            ", so a map's point indices could mean either";
        return false;
    }
    if (point_count == 0) {
        *error = "has no points" + in_the_layer;
        return false;
    }
    if (point_count > kLargestIndex + 1) {
        *error = "has " + std::to_string(point_count) + " points" + in_the_layer +
            ", more than a VX index reaches";
        return false;
    }
    if (same_name > 0 && !replace) {
        *error =
            "already has a weight map named \"" + name + "\"" + in_the_layer + " (--replace replaces it)";
        return false;
    }
    if (same_name > 1) {
        *error = "has " + std::to_string(same_name) + " weight maps named \"" + name + "\"" + in_the_layer +
            ", so which to replace is unclear";
        return false;
    }
    const bool replacing = same_name == 1;
    if (names + (replacing ? 0 : 1) > kMaxListedNames) {
        *error = "would hold more than " + std::to_string(kMaxListedNames) +
            " layers and weight maps, more than the plug-in lists";
        return false;
    }
    const uint64_t new_form_size =
        load_u4(file.data() + 4) - same_size + kChunkHeaderSize + weight_map_body_size(name, point_count);
    if (new_form_size > UINT32_MAX) {
        *error = "would grow past the 4 GiB an LWO2 or LWO3 file can hold";
        return false;
    }

    plan->name = name;
    plan->layer = layer;
    plan->at = replacing ? same_at : (points_end > maps_end ? points_end : maps_end);
    plan->replaced = replacing ? same_size : 0;
    plan->point_count = point_count;
    plan->map_index = replacing ? same_index : weight_maps;
    plan->form_size = static_cast<uint32_t>(new_form_size);
    return true;
}

Bytes write_weight_map(const Bytes& file, const WeightMapPlan& plan, const std::vector<float>& weights)
{
    Bytes out;
    if (weights.size() != plan.point_count)
        return out;
    const uint64_t body_size = weight_map_body_size(plan.name, plan.point_count);
    out.reserve(file.size() - plan.replaced + kChunkHeaderSize + body_size);
    out.insert(out.end(), file.begin(), file.begin() + static_cast<ptrdiff_t>(plan.at));
    put_chunk_header(out, "VMAP", static_cast<uint32_t>(body_size));
    put_vmap_head(out, "WGHT", 1, plan.name);
    for (uint32_t i = 0; i < plan.point_count; ++i) {
        put_vx(out, i);
        put_f4(out, weights[i]);
    }
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(plan.at + plan.replaced), file.end());
    Bytes form_size;
    put_u4(form_size, plan.form_size);
    memcpy(out.data() + 4, form_size.data(), 4);
    return out;
}

}  // namespace lwo_tool
