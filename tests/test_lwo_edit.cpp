// The LWO2 and LWO3 editor behind `lwo-weight transfer`: where the new weight map goes, how its entries are
// written, replacing a map, the files it refuses, and what the module's scan and load make of
// every file it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/edit_check.h"
#include "support/lwo3_object.h"
#include "support/lwo_files.h"
#include "tools/lwo_edit.h"
#include "tools/text.h"

namespace {

using namespace lwo_test;
using lwo_tool::WeightMapPlan;

// Point i is (i, i % 7, -i), so the points differ from one another; with i = 8 it is (8, 1, -8).
std::vector<Point> points(size_t count)
{
    std::vector<Point> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back({float(i), float(i % 7), -float(i)});
    return out;
}

// Weight i is scale * i / 3 - 1, so count 4 at scale 1 gives -1, -2/3, -1/3, 0. The same count
// always gives the same weights, so a test can rebuild the expected chunk, and scale changes the
// values without changing the count.
std::vector<float> weights_for(uint32_t count, float scale = 1.0f)
{
    std::vector<float> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(scale * float(i) / 3.0f - 1.0f);
    return out;
}

// Pairs each weight with its index 0..n-1, the entry form wght() takes, so the expected map has an
// entry for every point.
std::vector<std::pair<uint32_t, float>> pairs_of(const std::vector<float>& weights)
{
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = 0; i < weights.size(); ++i)
        pairs.emplace_back(i, weights[i]);
    return pairs;
}

// Inserts the chunk before chunks[index], or appends it when index equals the size, then wraps the
// list in a FORM. The list is taken by value, so the caller's chunks stay as they were.
Bytes with_chunk_at(std::vector<Bytes> chunks, size_t index, const Bytes& chunk)
{
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(index), chunk);
    return form(chunks);
}

// Plans, writes and checks the output against the module's reading of it. The plan and output.
struct Edit {
    // False when plan_weight_map refused; then error holds the message, and plan and out are not
    // to be used.
    bool planned = false;
    std::string error;
    WeightMapPlan plan;
    // Stays empty unless planning succeeded.
    Bytes out;
};

// Plans the map, and only when that succeeds writes weights_for(point_count, scale). It then
// checks the output two ways: against the target byte by byte given the plan, and against the
// module's reading of both files. Each check is expected to give an empty string, so any text it
// returns shows up in the failure.
Edit edit(
    const Bytes& target, int32_t layer, const std::string& name, bool replace = false, float scale = 1.0f)
{
    Edit result;
    // Replace is passed through, so an existing map of the name is refused unless the caller asks
    // for replacement.
    result.planned = lwo_tool::plan_weight_map(target, layer, name, replace, &result.plan, &result.error);
    if (!result.planned)
        return result;
    // The count comes from the plan, so the map has one weight for each point of the chosen layer
    // and for no others.
    const std::vector<float> weights = weights_for(result.plan.point_count, scale);
    result.out = lwo_tool::write_weight_map(target, result.plan, weights);
    EXPECT_EQ(byte_difference(target, result.out, result.plan), "");
    // Both files are written out as fixtures under different suffixes, so the module reads the
    // file before and after the edit side by side.
    EXPECT_EQ(
        module_difference(fixture(target, "_target"), fixture(result.out, "_out"), result.plan, weights, 64),
        "");
    return result;
}

struct PlaceCase {
    const char* what;
    std::vector<Bytes> chunks;
    int32_t layer;
    size_t index;  // where the new chunk goes in chunks
    // The expected plan.map_index: how many weight maps of the layer come ahead of the new one. UV
    // and PICK maps and other layers' maps are not counted.
    int32_t map_index;
};

// The index is the position right after the later of two chunks: the layer's PNTS or its last VMAP
// of any type. In "after the last map of any type", TAGS, LAYR, PNTS, WGHT, POLS and TXUV fill
// positions 0 to 5, so the new map goes at 6, after the UV map and ahead of PTAG.
TEST(LwoEdit, PlacesTheMapAfterTheLayersPointsAndMaps)
{
    // The layers have three and five points, so the expected entry count follows the chosen layer
    // and not the file.
    const std::vector<Point> three = points(3), five = points(5);
    // A layer with a parent must take the map in the same place as one without.
    LayerOptions with_parent;
    with_parent.has_parent = true;
    const std::vector<PlaceCase> cases = {
        {"points only", {layr("L"), pnts(three)}, 0, 2, 0},
        {"points, polygons, tags",
            {layr("L"), pnts(three), pols({{0, 1, 2}}), chunk("PTAG", {'S', 'U', 'R', 'F'})}, 0, 2, 0},
        {"after the last map of any type",
            {chunk("TAGS", {'a', 0}), layr("L"), pnts(three), wght("A", {{0, 1.0f}}), pols({{0, 1, 2}}),
                vmap("TXUV", 2, "uv", {{1, {0.5f, 0.5f}}}), chunk("PTAG", {'S', 'U', 'R', 'F'})},
            0, 6, 1},
        {"a map ahead of the points", {layr("L"), vmap("TXUV", 2, "uv", {}), pnts(three), pols({{0, 1, 2}})},
            0, 3, 0},
        {"first of two layers",
            {layr("A", with_parent), pnts(three), wght("a", {{0, 0.5f}}), layr("B"), pnts(five)}, 0, 3, 1},
        {"second of two layers",
            {layr("A"), pnts(three), wght("a", {{0, 0.5f}}), layr("B", with_parent), pnts(five),
                pols({{0, 1, 4}})},
            1, 5, 0},
        {"maps of another layer do not count",
            {layr("A"), pnts(five), layr("B"), pnts(three), wght("b1", {}), wght("", {{2, 1.0f}}),
                vmap("PICK", 0, "p", {{1, {}}}), layr("C"), wght("c", {})},
            1, 7, 2},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case asks for a map named "New", and no case already has a weight map of that name.
        const Edit result = edit(form(c.chunks), c.layer, "New");
        ASSERT_TRUE(result.planned) << result.error;
        EXPECT_EQ(result.plan.map_index, c.map_index);
        // No map named "New" exists, so nothing is replaced.
        EXPECT_EQ(result.plan.replaced, 0u);
        const uint32_t count = result.plan.point_count;
        // The whole output must equal the case's chunks with the new WGHT inserted, carrying an
        // entry for each index from 0 to count - 1.
        EXPECT_EQ(result.out, with_chunk_at(c.chunks, c.index, wght("New", pairs_of(weights_for(count)))));
    }
}

TEST(LwoEdit, WritesTwoByteIndicesBelow0xFF00AndFourFromThere)
{
    // 0xFF02 points give indices 0 to 0xFF01, so the last two entries, 0xFF00 and 0xFF01, need the
    // 4-byte index form.
    const uint32_t count = 0xFF02;
    const Bytes target = form({layr("Big"), pnts(points(count))});
    const Edit result = edit(target, 0, "abc");
    ASSERT_TRUE(result.planned) << result.error;
    // The layer has only points, so the new chunk is appended; its 8-byte header starts at
    // target.size() and its body 8 bytes later.
    const size_t body = target.size() + 8;
    // Head: "WGHT", dimension 1, "abc\0"; then 6 bytes an entry up to index 0xFEFF, 8 from 0xFF00.
    ASSERT_EQ(result.out.size(), body + 10 + 0xFF00 * 6 + 2 * 8);
    // The chunk size field is 10 + 65280 * 6 + 16 = 391706.
    EXPECT_EQ(be32_at(result.out, target.size() + 4), 10u + 0xFF00 * 6 + 2 * 8);
    const Bytes head(result.out.begin() + static_cast<std::ptrdiff_t>(body),
        result.out.begin() + static_cast<std::ptrdiff_t>(body + 10));
    EXPECT_EQ(head, (Bytes{'W', 'G', 'H', 'T', 0, 1, 'a', 'b', 'c', 0}));
    // The entry for index 0xFEFF, the last one written with 2 index bytes.
    const size_t last_narrow = body + 10 + 0xFEFF * 6;
    const size_t first_wide = last_narrow + 6;
    EXPECT_EQ(Bytes(result.out.begin() + static_cast<std::ptrdiff_t>(last_narrow),
                  result.out.begin() + static_cast<std::ptrdiff_t>(last_narrow + 2)),
        (Bytes{0xFE, 0xFF}));
    // Index 0xFF00 is written as FF 00 FF 00: the leading 0xFF byte marks the 4-byte form.
    EXPECT_EQ(Bytes(result.out.begin() + static_cast<std::ptrdiff_t>(first_wide),
                  result.out.begin() + static_cast<std::ptrdiff_t>(first_wide + 4)),
        (Bytes{0xFF, 0x00, 0xFF, 0x00}));
    // The next entry starts 8 bytes later, 4 index bytes plus a 4-byte float, and holds index
    // 0xFF01.
    EXPECT_EQ(Bytes(result.out.begin() + static_cast<std::ptrdiff_t>(first_wide + 8),
                  result.out.begin() + static_cast<std::ptrdiff_t>(first_wide + 12)),
        (Bytes{0xFF, 0x00, 0xFF, 0x01}));
}

TEST(LwoEdit, ReplacesAMapOfTheNameInPlaceOnlyWhenAsked)
{
    const std::vector<Point> four = points(4);
    // Layer A holds the weight maps Keep, Old and Last, plus a UV map named New; layer B has its
    // own Old.
    const std::vector<Bytes> chunks = {layr("A"), pnts(four), wght("Keep", {{0, 1.0f}}),
        wght("Old", {{1, 0.5f}, {2, 0.25f}}), vmap("TXUV", 2, "New", {}), wght("Last", {}), layr("B"),
        pnts(four), wght("Old", {})};
    const Bytes target = form(chunks);

    // Without replace, an existing weight map of the name in the layer is an error.
    Edit refused = edit(target, 0, "Old");
    EXPECT_FALSE(refused.planned);
    EXPECT_EQ(refused.error, "already has a weight map named \"Old\" in layer 0 (--replace replaces it)");

    // Old is layer A's second weight map, so map_index is 1. Its chunk at position 3 is rewritten
    // in place with four entries, one per point, and layer B's Old is left alone.
    const Edit replaced = edit(target, 0, "Old", true);
    ASSERT_TRUE(replaced.planned) << replaced.error;
    EXPECT_EQ(replaced.plan.map_index, 1);
    std::vector<Bytes> expected = chunks;
    expected[3] = wght("Old", pairs_of(weights_for(4)));
    EXPECT_EQ(replaced.out, form(expected));

    // A map of another type, or in another layer, is not one of that name: the new one is added.
    for (const char* name : {"New", "Nowhere"}) {
        // The new map follows Keep, Old and Last, so map_index is 3.
        const Edit added = edit(target, 0, name, true);
        ASSERT_TRUE(added.planned) << added.error;
        EXPECT_EQ(added.plan.replaced, 0u);
        EXPECT_EQ(added.plan.map_index, 3);
    }
    // Keep lives only in layer 0, so layer 1 takes a new Keep with no replace flag.
    const Edit other_layer = edit(target, 1, "Keep");
    EXPECT_TRUE(other_layer.planned) << other_layer.error;

    // Replacing the map the editor wrote gives the file it would have written with these weights.
    const Edit first = edit(target, 1, "Baked");
    ASSERT_TRUE(first.planned);
    // Rewriting the map the editor wrote at scale 2 must keep its offset. It must also match a
    // fresh write at scale 2, so no trace of the first weights is left.
    const Edit again = edit(first.out, 1, "Baked", true, 2.0f);
    ASSERT_TRUE(again.planned) << again.error;
    EXPECT_EQ(again.plan.at, first.plan.at);
    EXPECT_EQ(again.out, edit(target, 1, "Baked", false, 2.0f).out);

    const Bytes twice = form({layr("A"), pnts(four), wght("Old", {}), wght("Old", {})});
    // Two maps of one name in the layer are refused even with replace, since the target is
    // ambiguous.
    const Edit ambiguous = edit(twice, 0, "Old", true);
    EXPECT_FALSE(ambiguous.planned);
    EXPECT_EQ(ambiguous.error, "has 2 weight maps named \"Old\" in layer 0, so which to replace is unclear");
}

struct RefusedCase {
    const char* what;
    Bytes file;
    int32_t layer;
    std::string name;
    std::string error;  // the start of the message
};

// Adds delta to the big-endian FORM size at bytes 4 to 7. A negative delta wraps through uint32_t,
// so the sum still comes out right: good's 74 with delta -8 gives 66.
Bytes with_form_size(Bytes file, int64_t delta)
{
    const uint32_t size = be32_at(file, 4) + static_cast<uint32_t>(delta);
    file[4] = uint8_t(size >> 24);
    file[5] = uint8_t(size >> 16);
    file[6] = uint8_t(size >> 8);
    file[7] = uint8_t(size);
    return file;
}

// The FORM size is left as it was, so the file's length and its size field disagree unless
// with_form_size follows.
Bytes plus(Bytes file, const Bytes& more)
{
    append(file, more);
    return file;
}

TEST(LwoEdit, RefusesFilesThatOtherReadersAndTheModuleWouldReadApart)
{
    const Bytes three = pnts(points(3));
    // The layer chunk starts at byte 12 and takes 26 bytes; the points take 44 more, so good is 82
    // bytes long with a FORM size of 74, and 82 is where any chunk appended to it starts.
    const Bytes good = form({layr("L"), three});
    Bytes not_form = good;
    not_form[0] = 'X';
    Bytes layer_tail = layr_body("L");
    // Four zero bytes follow the layer's name inside its body.
    put_u4(layer_tail, 0);
    Bytes unterminated_layer = layr_body("");
    // The body is brought to 16 bytes, and two nonzero bytes end it, giving the "layer name past
    // its chunk" case below.
    unterminated_layer.resize(16);
    put_u2(unterminated_layer, 0x4142);
    // A well-formed WGHT body followed by 2 bytes, which read as a 2-byte index with no float
    // after it.
    const Bytes entry_over = plus(vmap_body("WGHT", 1, "w", {{0, {1.0f}}}), {0, 1});
    // 0xFF starts a 4-byte index; the two bytes left after it cannot hold the float.
    const Bytes wide_over = plus(vmap_body("WGHT", 1, "w", {{0, {1.0f}}}), {0xFF, 1, 0, 0, 0, 0});
    const std::string long_name(256, 'n');
    Bytes surface_past_end = surface_form("S");
    // Raises the low byte of the nested FORM's size by 2, so it claims 2 bytes beyond the end of
    // the file.
    surface_past_end[7] += 2;
    const std::vector<RefusedCase> cases = {
        {"not a FORM", not_form, 0, "w", "is not an LWO2 or LWO3 file"},
        {"LWOB", form({layr("L"), three}, -1, "LWOB"), 0, "w",
            "is an LWOB file, LightWave's format before 6.0, which has no weight maps: save it as LWO2 or "
            "LWO3"},
        {"Modo's LXOB", form({layr("L"), three}, -1, "LXOB"), 0, "w", "is not an LWO2 or LWO3 file"},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 11), 0, "w",
            "is not an LWO2 or LWO3 file"},
        {"an LWO3 surface FORM of odd size",
            form({layr("L"), three, form({Bytes{'x'}}, -1, "SURF")}, -1, "LWO3"), 0, "w",
            "has a FORM chunk at byte 82 of odd size (5)"},
        {"an LWO3 surface FORM past the end", form({layr("L"), three, surface_past_end}, -1, "LWO3"), 0, "w",
            "has a FORM chunk at byte 82 whose size (18) runs past the end of the file"},
        {"FORM size too large", with_form_size(good, 2), 0, "w",
            "has a FORM size of 76 but is 82 bytes long"},
        {"FORM size too small", with_form_size(good, -8), 0, "w",
            "has a FORM size of 66 but is 82 bytes long"},
        {"bytes after the FORM", plus(good, {0, 0}), 0, "w", "has a FORM size of 74 but is 84 bytes long"},
        {"a chunk header cut short", with_form_size(plus(good, {'P', 'T', 'A', 'G'}), 4), 0, "w",
            "ends inside a chunk header at byte 82"},
        {"a chunk past the end", form({layr("L"), three, chunk("TAGS", {'a', 0}, 4)}), 0, "w",
            "has a TAGS chunk at byte 82 whose size (4) runs past the end of the file"},
        {"an odd chunk with its pad byte", form({layr("L"), three, chunk("ICON", {1, 2, 3}), Bytes{0}}), 0,
            "w", "has a ICON chunk at byte 82 of odd size (3)"},
        {"an odd chunk without a pad byte", form({layr("L"), chunk("TEXT", {'x'}), three}), 0, "w",
            "has a TEXT chunk at byte 38 of odd size (1)"},
        {"an unprintable chunk ID", form({layr("L"), chunk("\x01XY\xFF", {1})}), 0, "w",
            "has a \\x01XY\\xFF chunk at byte 38 of odd size (1)"},
        {"a layer tail", form({chunk("LAYR", layer_tail), three}), 0, "w",
            "has a LAYR chunk at byte 12 that has 4 bytes after its name"},
        {"a layer name past its chunk", form({chunk("LAYR", unterminated_layer), three}), 0, "w",
            "has a LAYR chunk at byte 12 that is too short"},
        {"a layer too short", form({chunk("LAYR", {0, 1, 0, 0}), three}), 0, "w",
            "has a LAYR chunk at byte 12 that is too short"},
        {"a map entry past its chunk", form({layr("L"), three, chunk("VMAP", entry_over)}), 0, "w",
            "has a VMAP chunk at byte 82 that has an entry at byte 104 that runs past its end"},
        {"a 4-byte index past its chunk", form({layr("L"), three, chunk("VMAP", wide_over)}), 0, "w",
            "has a VMAP chunk at byte 82 that has an entry at byte 104 that runs past its end"},
        {"a map head past its chunk", form({layr("L"), three, chunk("VMAP", {'W', 'G', 'H', 'T', 0, 1})}), 0,
            "w", "has a VMAP chunk at byte 82 that is too short"},
        {"a map before any layer", form({wght("w", {}), layr("L"), three}), 0, "x",
            "has a VMAP chunk at byte 12 before its first LAYR chunk"},
        {"no such layer", good, 1, "w", "has no layer 1 (it has 1)"},
        {"a negative layer", good, -1, "w", "has no layer -1 (it has 1)"},
        {"no layers", form({three}), 0, "w", "has no layer 0 (it has 0)"},
        {"a layer without points", form({layr("L"), layr("M"), three}), 0, "w", "has no points in layer 0"},
        {"empty points", form({layr("L"), pnts({})}), 0, "w", "has no points in layer 0"},
        {"two point chunks", form({layr("L"), three, wght("w", {}), three}), 0, "v",
            "has 2 PNTS chunks in layer 0"},
        {"an empty name", good, 0, "", "cannot take that map: a weight map name may not be empty"},
        {"a long name", good, 0, long_name, "cannot take that map: a weight map name may have at most 255"},
        {"a control character", good, 0, "a\nb",
            "cannot take that map: a weight map name may not hold control"},
    };
    // Only the start of each message is compared, so any detail after it may change. Every case is
    // planned without replace.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        WeightMapPlan plan;
        std::string error;
        EXPECT_FALSE(lwo_tool::plan_weight_map(c.file, c.layer, c.name, false, &plan, &error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
    // The longest name goes in.
    EXPECT_TRUE(edit(good, 0, std::string(255, 'n')).planned);
}

// An LWO3 file takes the map among its layer's chunks as an LWO2 file does: after the layer's last
// VMAP (a UV map behind its VMPA here), ahead of its polygons, with every surface FORM, BBOX, VMPA and
// OTAG kept byte for byte, and stays LWO3.
TEST(LwoEdit, WritesIntoLwo3FilesAroundTheirNestedForms)
{
    // Layer 0's new map lands at map_index 2 and layer 1's at 0.
    const Bytes target = lwo3_object({{"Hull", 5, {"Keel", ""}}, {"Mast", 3, {}}});
    for (int32_t layer : {0, 1}) {
        SCOPED_TRACE(layer);
        const Edit result = edit(target, layer, "New");
        ASSERT_TRUE(result.planned) << result.error;
        EXPECT_EQ(result.plan.map_index, layer == 0 ? 2 : 0);
        // Bytes 8 to 11 still name the LWO3 form type.
        EXPECT_EQ(memcmp(result.out.data() + 8, "LWO3", 4), 0);
        // The chunk before the new one is the layer's last VMAP; POLS follows it.
        std::vector<std::pair<size_t, std::string>> chunks;
        // Walks the top-level chunks from byte 12, stepping over each 8-byte header and its size,
        // so a nested FORM counts as one chunk here.
        for (size_t at = 12; at + 8 <= result.out.size(); at += 8 + be32_at(result.out, at + 4))
            chunks.emplace_back(at, std::string(reinterpret_cast<const char*>(result.out.data() + at), 4));
        size_t index = 0;
        // plan.at is the offset of the new chunk, which the walk must reach exactly.
        while (index < chunks.size() && chunks[index].first != result.plan.at)
            ++index;
        // The new chunk needs a neighbour on each side for the checks that follow.
        ASSERT_TRUE(index > 0 && index + 1 < chunks.size());
        EXPECT_EQ(chunks[index - 1].second, "VMAP");
        EXPECT_EQ(chunks[index + 1].second, "POLS");
    }
}

// The module lists 16384 layers and weight maps at most: a file that would hold more is refused.
TEST(LwoEdit, KeepsEveryNameListed)
{
    // 16383 layers plus the new map make exactly 16384 names; 16384 layers plus the map would make
    // one too many.
    for (int layers : {16383, 16384}) {
        SCOPED_TRACE(layers);
        // All layers but the last are unnamed and hold no points; the last has points, so the edit
        // targets layer index layers - 1.
        std::vector<Bytes> chunks(static_cast<size_t>(layers - 1), layr(""));
        chunks.push_back(layr("Last"));
        chunks.push_back(pnts(points(2)));
        const Edit result = edit(form(chunks), layers - 1, "w");
        EXPECT_EQ(result.planned, layers == 16383) << result.error;
        if (!result.planned) {
            EXPECT_EQ(result.error,
                "would hold more than 16384 layers and weight maps, more than the plug-in lists");
        }
    }
}

// Names a user may type for the new map: UTF-8 without control characters, 1 to 255 bytes.
TEST(LwoEdit, TakesOnlyNamesEveryReaderListsAlike)
{
    const struct {
        std::string name;
        const char* error;  // null when taken
    } cases[] = {
        {"Ridge", nullptr},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80",
            nullptr},
        {std::string(255, 'n'), nullptr}, {"", "a weight map name may not be empty"},
        {std::string(256, 'n'), "a weight map name may have at most 255 bytes"},
        {"A\x1B[2J", "a weight map name may not hold control characters"},
        {"tab\t", "a weight map name may not hold control characters"},
        {"Caf\xE9", "a weight map name must be UTF-8"},  // Latin-1
        {"\xC0\xAF", "a weight map name must be UTF-8"},  // overlong '/'
        {"\xED\xA0\x80", "a weight map name must be UTF-8"},  // a surrogate
        {"\xF4\x90\x80\x80", "a weight map name must be UTF-8"},  // past U+10FFFF
        {"\xE2\x82", "a weight map name must be UTF-8"},  // cut short
    };
    // Error must stay empty when the name is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(lwo_tool::weight_map_name_ok(c.name, &error), c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
    }
}

// What the tool prints of a name from a file: harmless on a terminal, and for JSON UTF-8 with the
// stray bytes replaced.
TEST(ToolText, EscapesControlsAndStrayBytes)
{
    // shown escapes control bytes, C1 controls encoded in UTF-8 (such as C2 9B), and bytes that
    // are not UTF-8, as \xHH, keeping other UTF-8 as it is. utf8_or_replaced keeps control
    // characters and replaces each stray byte with U+FFFD (EF BF BD), so the cut "\xE2\x82"
    // becomes two replacements.
    const struct {
        std::string text, shown, replaced;
    } cases[] = {
        {"Layer 1", "Layer 1", "Layer 1"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
            "Gr\xC3\xBC\xC3\x9F"
            "e",
            "Gr\xC3\xBC\xC3\x9F"
            "e"},
        {"Caf\xE9", "Caf\\xE9", "Caf\xEF\xBF\xBD"},
        {"\x1B[31mred\x07", "\\x1B[31mred\\x07", "\x1B[31mred\x07"},
        {"a\nb\x7F", "a\\x0Ab\\x7F", "a\nb\x7F"},
        {"\xC2\x9B"
         "2J",
            "\\xC2\\x9B"
            "2J",
            "\xC2\x9B"
            "2J"},  // C1 control sequence introducer
        {"\xE2\x82", "\\xE2\\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The trace prints the text as hex, because the text itself may hold terminal controls.
        SCOPED_TRACE(lwo_tool::hex_bytes(c.text));
        EXPECT_EQ(lwo_tool::shown(c.text), c.shown);
        EXPECT_EQ(lwo_tool::utf8_or_replaced(c.text), c.replaced);
        EXPECT_TRUE(lwo_tool::valid_utf8(c.replaced));
    }
    // The output is lower-case hex, and only two bytes reach the function.
    EXPECT_EQ(lwo_tool::hex_bytes("A\xE9\x00"), "41e9");  // a C string ends at the zero
}

// Every cut of a good file, its FORM size made to fit: refused, or read by the module as the
// cut file plus the new map.
TEST(LwoEdit, EveryCutOfAFileIsRefusedOrReadRight)
{
    // Layer B's weight map uses index 0x10000, which needs the 4-byte form, so cuts fall inside
    // wide entries too.
    const Bytes file = form({chunk("TAGS", {'a', 0}), layr("A"), pnts(points(3)),
        wght("a", {{0, 0.5f}, {2, 1.0f}}), vmap("TXUV", 2, "uv", {{1, {0.5f, 0.5f}}}), layr("B"),
        pnts(points(2)), wght("", {{0x10000, 1.0f}}, true)});
    int accepted = 0;
    // Every length from the bare 12-byte FORM header up to the whole file.
    for (size_t length = 12; length <= file.size(); ++length) {
        SCOPED_TRACE(length);
        // The delta length - file.size() sets the FORM size to length - 8, so the cut is not
        // refused for its size alone.
        const Bytes cut =
            with_form_size(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)),
                static_cast<int64_t>(length) - static_cast<int64_t>(file.size()));
        for (int32_t layer : {0, 1}) {
            const Edit result = edit(cut, layer, "n");
            // Both layers are tried at every cut, and each accepted plan has already passed edit's
            // byte and module checks.
            accepted += result.planned;
            if (!result.planned) {
                // A refusal must always come with a message.
                EXPECT_FALSE(result.error.empty());
            }
        }
    }
    // The cuts at the ends of chunks after a layer's points: four for the first layer, two more for both.
    EXPECT_EQ(accepted, 8);
}

// Real files from elsewhere (Debian's Assimp test models, where installed): every layer of each
// takes a map, and the module reads the result as the file plus the map.
TEST(LwoEdit, TakesRealFilesFromElsewhere)
{
    std::error_code error;
    int files = 0;
    // With the error_code overload, a missing directory yields an empty walk instead of throwing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LWO_ASSIMP_MODELS, error)) {
        if (entry.path().extension() != ".lwo")
            continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        const Bytes file = read_file(entry.path().string());
        BareRecord record;
        // The module's scan must accept the file before its layer count is trusted to bound the
        // loop.
        ASSERT_EQ(record.scan(entry.path().string()), 1);
        for (int32_t layer = 0; layer < record->layer_count; ++layer) {
            // Each layer gets its own edit of the untouched file, so edits never build on one
            // another.
            const Edit result = edit(file, layer, "Baked");
            EXPECT_TRUE(result.planned) << result.error;
        }
    }
    // Skipped only when no .lwo file was found, so a machine without the models still passes.
    if (files == 0)
        GTEST_SKIP() << "no LWO2 files under " LWO_ASSIMP_MODELS " (Debian: assimp-testmodels)";
}

}  // namespace
