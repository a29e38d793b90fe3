// Writes the seed corpora of the fuzz targets: the kinds of file the tests build with the LWO2 and
// LWO3 writer, each followed by the choice bytes its target reads from the input's end.
//   make_corpus <folder>   writes <folder>/fuzz_lwo_file/*, <folder>/fuzz_lwo_item/* and
//                          <folder>/fuzz_lwo_transfer/*
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/lwo3_object.h"
#include "support/lwo_writer.h"

using namespace lwo_test;

namespace {

// A named file for the three targets' folders: main writes it under each target with that target's
// choice bytes appended, and the name becomes the file's name.
struct Seed {
    const char* name;
    Bytes file;
};

// Sets only the layer number and has_parent; every other field keeps the value a
// default-constructed LayerOptions gives it.
LayerOptions numbered(uint16_t number, bool parent = false)
{
    LayerOptions options;
    options.number = number;
    options.has_parent = parent;
    return options;
}

std::vector<Seed> seeds()
{
    std::vector<MapEntry> two_values = {{0, {0.5f, -2.0f}}, {1, {1.5f, 0.0f}, true}};
    // In LWO2 an index below 0xFF00 takes two bytes and any higher one takes four, so 40000 is
    // written short and 0x10000 long.
    std::vector<MapEntry> indices_only = {{0, {}}, {40000, {}}, {0x10000, {}, true}};
    // A LAYR body with a whole LAYR chunk after it, so the layer chunk in layer_tails holds bytes
    // past its own fields.
    Bytes layer_with_chunk = layr_body("A");
    append(layer_with_chunk, layr("B"));
    // One stray byte after the layer body gives layer_tails a LAYR chunk with a leftover tail.
    Bytes odd_tail = layr_body("A");
    put_u1(odd_tail, 7);
    Bytes huge_claim = vmap_body("WGHT", 1, "claim", {{0, {0.5f}}, {1, {0.25f}}});
    // An LWO3 object whose surfaces between the layers claim a size short of their end, and past
    // the end of the file.
    const Bytes lwo3 = lwo3_object({{"Hull", 4, {"Keel", ""}}, {"", 3, {}}, {"Mast", 3, {"Top"}}});
    // The scan starts at 12, past the outer FORM header (tag, size, type), and stops while 12
    // bytes remain so the tag at at and the type at at+8 can both be read.
    Bytes lying_forms = lwo3_object({{"A", 3, {"a"}}, {"B", 2, {"b"}}, {"C", 2, {"c"}}});
    int surfaces = 0;
    for (size_t at = 12; at + 12 <= lying_forms.size(); ++at)
        if (memcmp(lying_forms.data() + at, "FORM", 4) == 0 &&
            memcmp(lying_forms.data() + at + 8, "SURF", 4) == 0 && ++surfaces > 1) {
            // The first SURF form keeps its size, the second gets 6 and each later one gets
            // 0x7FFFFF00, stored big-endian at at+4: 6 becomes 00 00 00 06.
            const uint32_t size = surfaces == 2 ? 6 : 0x7FFFFF00;
            for (int k = 0; k < 4; ++k)
                lying_forms[at + 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (24 - 8 * k));
        }
    // main gives each seed its choices by position (round % list size), so reordering these
    // entries changes which choices each file is paired with.
    return {
        {"two_layers",
            form({layr("Body"), wght("Spine", {{0, 0.0f}, {2, 0.5f}}), wght("Arms", {{1, 1.0f}, {3, 0.25f}}),
                layr("Cap"), wght("Top", {{0, 1.0f}})})},
        {"slots",
            form({layr("", numbered(3)), wght("", {{0, 1.0f}}), wght("named", {{0, 1.0f}}),
                vmap("TXUV", 2, "", {{0, {0.0f, 0.0f}}}), wght("", {{0, 1.0f}}),
                layr("Second", numbered(3, true)), wght("", {{0, 1.0f}})})},
        {"select",
            form({wght("before any layer", {{99, 0.99f}}), layr("L0"), wght("l0", {{0, 0.0f}}), layr("L1"),
                wght("first", {{1, 0.1f}}), vmap("TXUV", 2, "uv", {{1, {0.5f, 0.5f}}}),
                wght("second", {{2, 0.2f}, {3, 0.3f}}), wght("third", {{4, 0.4f}}), layr("L2"),
                wght("l2", {{5, 0.5f}})})},
        {"wide_indices",
            form({layr("L"), wght("wide", {{0x010203, 0.5f}, {7, 0.25f}}, true),
                wght("after", {{1, 1.0f}, {0xFEFF, -3.25f}, {0xFFFFFF, 7.0f}})})},
        {"dimensions",
            form({chunk("TAGS", {'a', 'b', 0, 0}), layr("Base"), pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                vmap("WGHT", 2, "two", two_values), vmap("PICK", 0, "", indices_only), pols({{0, 1, 2}}),
                chunk("ZERO", {}), wght("last", {{2, 1.0f}})})},
        {"empty_form", form({})},
        {"no_layers", form({chunk("TAGS", {'a', 0}), pnts({{0, 0, 0}}), chunk("SURF", {1, 2, 3})})},
        {"layer_tails", form({chunk("LAYR", layer_with_chunk), chunk("LAYR", odd_tail), layr("C")})},
        {"huge_claims",
            form({layr("L"), chunk("VMAP", huge_claim, 0xFFFFFFF0), chunk("XXXX", {}, 0x80000000)},
                0xFFFFFFFF)},
        {"lwob", form({layr("A"), wght("w", {{1, 1.0f}})}, -1, "LWOB")},
        {"no_layer_maps", form({layr("L"), vmap("TXUV", 2, "uv", {{0, {0.5f, 0.5f}}}), layr("M")})},
        {"lwo3", lwo3},
        {"lwo3_lying_forms", lying_forms},
        {"lwo3_wide_indices",
            form({surface_form("S"), layr("L"), wght("wide", {{0x010203, 0.5f}, {7, 0.25f}}, true),
                     surface_form("T"), wght("after", {{1, 1.0f}, {0xFFFFFF, 7.0f}})},
                -1, "LWO3")},
    };
}

// Files the LWO2 editor takes, and one it must refuse, for fuzz_lwo_transfer, each with its
// choices: the layer; the name (low three bits: "fuzz", "w", "Spine", "Top", ...) and --replace
// (8); the weights' seed (its top bit for any bit pattern).
struct TransferSeed {
    const char* name;
    Bytes file;
    // The four bytes fuzz_lwo_transfer reads: the layer, then the name and --replace byte, then
    // the two bytes of the weight seed, high byte first.
    Bytes choices;
};

std::vector<TransferSeed> transfer_seeds()
{
    const std::vector<Point> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<Point> five = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}};
    // With {0, 2 | 8, 0x80, 0x07}, byte 10 picks name 10 & 7 = 2, "Spine", which already exists
    // here, with --replace set; the second map gets name 10 >> 4 = 0, "fuzz"; seed 0x8007 has its
    // top bit, so the weights are raw bit patterns.
    const Bytes maps = form({chunk("TAGS", {'s', 0}), layr("Body"), pnts(five), pols({{0, 1, 2}, {1, 3, 2}}),
        wght("Spine", {{0, 0.0f}, {4, 0.5f}}), vmap("TXUV", 2, "uv", {{1, {0.5f, 0.5f}}}),
        chunk("PTAG", {'S', 'U', 'R', 'F', 0, 0, 0, 0})});
    // Two layers numbered 0 and 1. The second-layer seeds choose layer 1, and 3 | 8 names "Top",
    // which is a map of Cap, with --replace and seed 0xC001.
    const Bytes layers = form({layr("Body", numbered(0, true)), pnts(three), wght("w", {{2, 1.0f}}),
        layr("Cap", numbered(1, true)), vmap("PICK", 0, "", {{0, {}}}), pnts(five),
        wght("Top", {{0xFF00, 1.0f}}, true), wght("", {{3, 0.25f}})});
    return {
        {"points_only", form({layr("Body"), pnts(three)}), {0, 0, 0, 1}},
        {"maps_and_polygons", maps, {0, 0, 0x12, 0x34}},
        {"replace_in_place", maps, {0, 2 | 8, 0x80, 0x07}},
        {"second_layer", layers, {1, 1, 0x00, 0x05}},
        {"second_layer_replace", layers, {1, 3 | 8, 0xC0, 0x01}},
        {"odd_with_pad", form({layr("Body"), pnts(three), chunk("ICON", {1, 2, 3}), Bytes{0}}), {0, 0, 0, 0}},
        {"lwo3_second_layer", lwo3_object({{"Hull", 3, {"Keel"}}, {"Mast", 2, {"Top", ""}}}),
            {1, 1 | 8, 0x40, 0x09}},
    };
}

// The choices go after the file because every target reads them from the input's last bytes. The
// result is whatever write_file returns.
bool write_seed(const std::filesystem::path& path, const Bytes& file, const Bytes& choices)
{
    Bytes bytes = file;
    append(bytes, choices);
    return write_file(path.string(), bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    // These overloads take no error_code, so a folder that cannot be made throws
    // std::filesystem::filesystem_error instead of returning.
    fs::create_directories(root / "fuzz_lwo_file");
    fs::create_directories(root / "fuzz_lwo_item");
    fs::create_directories(root / "fuzz_lwo_transfer");
    // fuzz_lwo_file: the layer and the map to select.
    const std::vector<Bytes> selections = {{0, 0}, {1, 1}, {2, 0xFF}};
    // fuzz_lwo_item: source and flags, layer, weight, spot points and Intensity, target points and
    // Smoothness, Min and Max as F4, a seed, the second layer and weight.
    const std::vector<Bytes> item_choices = {
        {0x00, 0, 0, 4, 8, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 1, 0, 0},
        {0x15, 1, 1, 0x25, 0x4C, 0xBF, 0x80, 0, 0, 0x40, 0, 0, 0, 7, 0, 0},
        {0x2A, 0, 0, 0x07, 0x06, 0x7F, 0xC0, 0, 0, 0x7F, 0x80, 0, 0, 3, 1, 0xFF},
        {0xC7, 0xFF, 2, 0xE3, 0x85, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 9, 2, 1},
    };
    // Counts the files written: two per seed here, then one per seed and one per transfer seed, 14
    // × 2 + 14 + 7 = 49 with the lists above.
    size_t written = 0;
    size_t round = 0;
    for (const Seed& seed : seeds()) {
        // The fifth seed, dimensions (round 4), gets selections[4 % 3] = {1, 1} and item_choices[4
        // % 4], the first item choice.
        const Bytes& selection = selections[round % selections.size()];
        const Bytes& choices = item_choices[round % item_choices.size()];
        ++round;
        if (!write_seed(root / "fuzz_lwo_file" / seed.name, seed.file, selection) ||
            !write_seed(root / "fuzz_lwo_item" / seed.name, seed.file, choices)) {
            fprintf(stderr, "cannot write the seeds of %s\n", seed.name);
            return 1;
        }
        written += 2;
    }
    // fuzz_lwo_transfer: the seeds above, and the others with choices in turn.
    const std::vector<Bytes> transfer_choices = {{0, 0, 0, 1}, {1, 1, 0x80, 7}, {0, 4 | 8, 0x12, 0x34}};
    // Restarts at zero so the first seed, two_layers, gets {0, 0, 0, 1}, slots gets {1, 1, 0x80,
    // 7}, and so on in turn.
    round = 0;
    for (const Seed& seed : seeds()) {
        if (!write_seed(root / "fuzz_lwo_transfer" / seed.name, seed.file,
                transfer_choices[round++ % transfer_choices.size()])) {
            fprintf(stderr, "cannot write the seed %s\n", seed.name);
            return 1;
        }
        ++written;
    }
    // These share a folder with the seeds above, so a name used in both lists would overwrite the
    // earlier file; none of the present names repeat.
    for (const TransferSeed& seed : transfer_seeds()) {
        if (!write_seed(root / "fuzz_lwo_transfer" / seed.name, seed.file, seed.choices)) {
            fprintf(stderr, "cannot write the seed %s\n", seed.name);
            return 1;
        }
        ++written;
    }
    printf("%zu seeds written under %s\n", written, root.string().c_str());
    return 0;
}
