// Scanning LWO2 files: layers, weight-map names, the chunk walk, the selection restore, and the
// scan as the module runs it through the reference host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"
#include "support/module_heap.h"

using namespace lwo_test;

namespace {

using Names = std::vector<std::string>;

LayerOptions numbered(uint16_t number)
{
    LayerOptions options;
    options.number = number;
    return options;
}

}  // namespace

TEST(Scan, NamesLayersAndWeightMapsBySlot)
{
    const Bytes bytes = form({
        layr("", numbered(3)),
        wght("", {{0, 1.0f}}),
        wght("named", {{0, 1.0f}}),
        vmap("TXUV", 2, "", {{0, {0.0f, 0.0f}}}),  // read through, neither listed nor counted
        wght("", {{0, 1.0f}}),
        layr("Second", numbered(3)),
        wght("", {{0, 1.0f}}),
    });
    BareRecord record;
    EXPECT_EQ(record.scan(fixture(bytes)), 1);
    EXPECT_EQ(record.layer_names(), (Names{"Layer 3", "Layer Second"}));
    EXPECT_EQ(record.map_names(0), (Names{"WeightMap 0", "WeightMap named", "WeightMap 2"}));
    EXPECT_EQ(record.map_names(1), (Names{"WeightMap 0"}));
}

TEST(Scan, ManyLayersAndMapsKeepTheirOrder)
{
    std::vector<Bytes> chunks;
    for (int layer = 0; layer < 300; ++layer) {
        chunks.push_back(layr("L" + std::to_string(layer)));
        for (int map = 0; map < layer % 7; ++map)
            chunks.push_back(wght(std::to_string(layer) + "." + std::to_string(map), {{0, 1.0f}}));
    }
    BareRecord record;
    EXPECT_EQ(record.scan(fixture(form(chunks))), 1);
    ASSERT_EQ(record->layer_count, 300);
    for (int layer = 0; layer < 300; ++layer) {
        EXPECT_EQ(std::string(record->layers[layer].name), "Layer L" + std::to_string(layer));
        Names maps;
        for (int map = 0; map < layer % 7; ++map)
            maps.push_back("WeightMap " + std::to_string(layer) + "." + std::to_string(map));
        EXPECT_EQ(record.map_names(layer), maps);
    }
}

TEST(Scan, FilesWithoutLayersCompleteEmpty)
{
    const std::vector<Bytes> files = {
        form({}),  // FORM size 4
        form({chunk("TAGS", {'a', 0}), pnts({{0, 0, 0}}), chunk("SURF", {1, 2, 3})}),
    };
    int i = 0;
    for (const Bytes& bytes : files) {
        BareRecord record;
        record->layer = 1;
        record->weight = 1;
        EXPECT_EQ(record.scan(fixture(bytes, std::to_string(i++))), 1);
        EXPECT_EQ(record->scanned, 1);
        EXPECT_EQ(record->layer_count, 0);
        EXPECT_EQ(record->layer, 0);
        EXPECT_EQ(record->weight, 0);
    }
}

TEST(Scan, VmapBeforeAnyLayerGivesUp)
{
    for (const char* type : {"WGHT", "TXUV"}) {
        const Bytes bytes =
            form({vmap(type, 1, "early", {{0, {1.0f}}}), layr("Late"), wght("w", {{0, 1.0f}})});
        BareRecord record;
        record->layer = 1;
        record->weight = 1;
        const std::string path = fixture(bytes, type);
        EXPECT_EQ(record.scan(path), 0);
        EXPECT_EQ(record->scanned, 0);
        EXPECT_EQ(record->layer_count, 0);
        EXPECT_EQ(record->layers, nullptr);
        EXPECT_STREQ(record->path, "");
        EXPECT_EQ(record->layer, 0);
        EXPECT_EQ(record->weight, 0);
    }
}

TEST(Scan, UnreadableFilesLeaveTheResetRecord)
{
    const Bytes lwob = form({layr("A")}, -1, "LWOB");
    Bytes not_form = form({layr("A")});
    not_form[0] = 'X';
    const std::vector<std::string> paths = {
        fixture(lwob, "lwob"), fixture(not_form, "xorm"), work_file("no_such_file.lwo"), "", work_file("")};
    for (const std::string& path : paths) {
        BareRecord record;
        ASSERT_EQ(record.scan(fixture(form({layr("Old"), wght("w", {{0, 1.0f}})}), "old")), 1);
        EXPECT_EQ(record.scan(path), 0) << path;
        EXPECT_EQ(record->scanned, 0);
        EXPECT_EQ(record->layer_count, 0);
        EXPECT_EQ(record->layers, nullptr);
        EXPECT_EQ(std::string(record->path), path);  // the path that was tried stays
    }
}

TEST(Scan, RestoresTheSelectionWhereTheFileStillHasIt)
{
    auto layer_with = [](int maps) {
        std::vector<Bytes> chunks = {layr("")};
        for (int i = 0; i < maps; ++i)
            chunks.push_back(wght("m", {{0, 1.0f}}));
        return chunks;
    };
    auto file = [&](std::vector<int> maps_per_layer) {
        std::vector<Bytes> chunks;
        for (int maps : maps_per_layer)
            for (Bytes& c : layer_with(maps))
                chunks.push_back(c);
        return form(chunks);
    };
    struct Case {
        std::vector<int> maps_per_layer;
        int32_t saved_layer, saved_weight;
        int32_t layer, weight;
    };
    const std::vector<Case> cases = {
        {{0, 0, 2}, 2, 1, 2, 1},  // a third layer with two maps keeps both
        {{2, 0}, 2, 1, 0, 1},  // two layers: the layer falls back to 0, whose two maps keep weight 1
        {{1, 0}, 2, 1, 0, 0},  // and with one map there, weight falls back too
        {{0, 0, 1}, 2, 1, 2, 0},  // the third layer has one map: the layer stays, the weight goes
        {{3, 3}, -1, -2, 0, 0},
        {{}, 1, 1, 0, 0},
    };
    int i = 0;
    for (const Case& test : cases) {
        BareRecord record;
        record->layer = test.saved_layer;
        record->weight = test.saved_weight;
        EXPECT_EQ(record.scan(fixture(file(test.maps_per_layer), std::to_string(i++))), 1);
        EXPECT_EQ(record->layer, test.layer) << i;
        EXPECT_EQ(record->weight, test.weight) << i;
    }
}

TEST(Scan, ChunkSizesMoveTheRunningCountAsWritten)
{
    // A chunk of size 0 adds 8 and is not sought over. A size with the top bit set is not
    // sought over either: the next chunk ID is read from its body, while 8 + 0xFFFFFFF8 wraps
    // the count back to where it was.
    Bytes top_bit = chunk("XXXX", {});
    top_bit[4] = top_bit[5] = top_bit[6] = 0xFF;
    top_bit[7] = 0xF8;
    const Bytes inner = layr("Inner");
    struct Case {
        std::vector<Bytes> chunks;
        Names layers;
    };
    const std::vector<Case> cases = {
        {{chunk("XXXX", {}), layr("A")}, {"Layer A"}},
        {{chunk("XXXX", {}), chunk("XXXX", {}), layr("A"), chunk("XXXX", {})}, {"Layer A"}},
        {{top_bit, inner}, {"Layer Inner"}},
        {{layr("A"), top_bit, inner, layr("B")}, {"Layer A", "Layer Inner", "Layer B"}},
    };
    int i = 0;
    for (const Case& test : cases) {
        BareRecord record;
        EXPECT_EQ(record.scan(fixture(form(test.chunks), std::to_string(i++))), 1);
        EXPECT_EQ(record.layer_names(), test.layers) << i;
    }
}

TEST(Scan, LayerTailLeftUnreadIsReadAsTheNextChunk)
{
    // The tail after A's name holds a whole LAYR chunk: the walk reads it as the next chunk, and
    // the running count, advanced by A's full body size and then by the inner chunk again, reaches
    // the exact FORM size before C. With room in the FORM size, C is read too. A 2-byte tail is
    // the parent and leaves the walk in step.
    Bytes a_with_chunk = layr_body("A");
    append(a_with_chunk, layr("B"));
    Bytes a_with_parent = layr_body("A");
    put_u2(a_with_parent, 0);
    struct Case {
        Bytes layer_a;
        int64_t form_size;
        Names layers;
    };
    const Bytes tail_file = form({chunk("LAYR", a_with_chunk), layr("C")});
    const std::vector<Case> cases = {
        {a_with_chunk, -1, {"Layer A", "Layer B"}},
        {a_with_chunk, static_cast<int64_t>(tail_file.size()) + 100, {"Layer A", "Layer B", "Layer C"}},
        {a_with_parent, -1, {"Layer A", "Layer C"}},
    };
    int i = 0;
    for (const Case& test : cases) {
        BareRecord record;
        EXPECT_EQ(record.scan(fixture(
                      form({chunk("LAYR", test.layer_a), layr("C")}, test.form_size), std::to_string(i++))),
            1);
        EXPECT_EQ(record.layer_names(), test.layers) << i;
    }
}

TEST(Scan, LongNamesAreCutAndTheWalkStaysInStep)
{
    const std::string name(400, 'x');
    BareRecord record;
    EXPECT_EQ(record.scan(fixture(form({layr(name), wght(name, {{0, 1.0f}}), layr("next")}))), 1);
    EXPECT_EQ(record.layer_names(), (Names{"Layer " + name.substr(0, 255), "Layer next"}));
    EXPECT_EQ(record.map_names(0), (Names{"WeightMap " + name.substr(0, 255)}));
}

TEST(Scan, MapsWithFourByteIndicesAreReadThrough)
{
    const Bytes bytes =
        form({layr("L"), wght("wide", {{0x010203, 0.5f}, {7, 0.25f}}, true), wght("after", {{1, 1.0f}})});
    BareRecord record;
    EXPECT_EQ(record.scan(fixture(bytes)), 1);
    EXPECT_EQ(record.map_names(0), (Names{"WeightMap wide", "WeightMap after"}));
}

TEST(Scan, EndOfTheFileKeepsWhatWasGathered)
{
    const Bytes a = layr("A");
    const Bytes a1 = wght("a1", {{0, 1.0f}, {1, 1.0f}});
    const Bytes whole = form({a, a1, layr("Bee", numbered(0x0102)), wght("b1", {{0, 1.0f}})});
    const size_t b_layer = 12 + a.size() + a1.size();
    struct Case {
        size_t length;
        Names layers;
        Names maps_of_first;
        Names maps_of_last;
    };
    const std::vector<Case> cases = {
        {whole.size(), {"Layer A", "Layer Bee"}, {"WeightMap a1"}, {"WeightMap b1"}},
        {whole.size() - 1, {"Layer A", "Layer Bee"}, {"WeightMap a1"}, {}},  // a map cut short is not listed
        {b_layer + 8 + 16 + 2, {"Layer A", "Layer Be"}, {"WeightMap a1"}, {}},  // inside B's name
        // Inside B's number: the layer is kept and the missing byte reads as 0.
        {b_layer + 8 + 1, {"Layer A", "Layer 256"}, {"WeightMap a1"}, {}},
        {b_layer + 8, {"Layer A", "Layer 0"}, {"WeightMap a1"}, {}},
        {b_layer + 6, {"Layer A"}, {"WeightMap a1"}, {"WeightMap a1"}},  // inside a chunk header
        {b_layer - 3, {"Layer A"}, {}, {}},
    };
    for (const Case& test : cases) {
        BareRecord record;
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(test.length));
        EXPECT_EQ(record.scan(fixture(cut, std::to_string(test.length))), 1);
        EXPECT_EQ(record.layer_names(), test.layers) << test.length;
        if (record->layer_count == 0)
            continue;
        EXPECT_EQ(record.map_names(0), test.maps_of_first) << test.length;
        EXPECT_EQ(record.map_names(record->layer_count - 1), test.maps_of_last) << test.length;
    }
}

// --- the scan as the module runs it, through the reference host ---

namespace {

class ModuleScan : public ItemTest { };

const Bytes kTwoLayers =
    form({layr("A"), wght("a0", {{0, 0.5f}}), wght("a1", {{1, 0.25f}}), layr("B"), wght("b0", {{2, 1.0f}})});

}  // namespace

TEST_F(ModuleScan, SceneObjectGivesThePathThroughTheHost)
{
    const std::string path = fixture(kTwoLayers);
    const uint32_t object = host.add_object(path);
    Settings settings;
    settings.from = 1;
    settings.object = object;
    settings.file = "ignored.lwo";
    const size_t start = host.calls.size();
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    const auto calls = calls_since(host, start, {"fxObjectGetPath"});
    // Once for the scan, once for the load.
    EXPECT_EQ(calls, (Names(2, "fxObjectGetPath(" + std::to_string(object) + ", 1024, 1)")));
    EXPECT_EQ(std::string(record()->path), path);
    EXPECT_EQ(record()->scanned, 1);
    EXPECT_EQ(record()->layer_count, 2);
}

TEST_F(ModuleScan, NoPathFailsWithoutRefillingThePopups)
{
    const std::string path = fixture(kTwoLayers);
    Settings from_scene_without_object;
    from_scene_without_object.from = 1;
    from_scene_without_object.file = path;
    Settings other_source;
    other_source.from = 2;
    other_source.file = path;
    Settings missing_file;
    missing_file.file = work_file("missing.lwo");
    for (const Settings& settings : {from_scene_without_object, other_source, missing_file}) {
        const size_t start = host.calls.size();
        ASSERT_EQ(host.load_item(item, settings.saved()), 0);
        EXPECT_EQ(record()->scanned, 0);
        EXPECT_EQ(std::string(record()->path), settings.from == 0 ? settings.file : "");
        EXPECT_TRUE(calls_since(host, start, {"fxCR_PopupList", "fxConSetInt", "fxInterfaceUpdate"}).empty());
    }
}

TEST_F(ModuleScan, SuccessfulScanRefillsBothPopupsOnControlZero)
{
    Settings settings;
    settings.file = fixture(kTwoLayers);
    settings.layer = 1;
    const size_t start = host.calls.size();
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    // No panel has been built: the popups are addressed as control 0.
    EXPECT_EQ(calls_since(host, start, {"fxCR_PopupList", "fxConSetInt"}),
        (Names{
            "fxConSetInt(0, 0)",
            "fxCR_PopupList(0, 2, 150, \"(none)\", 0)",
            "fxCR_PopupList(0, 2, 150, \"Layer A\", 0)",
            "fxConSetInt(0, 1)",
            "fxConSetInt(0, 0)",
            "fxCR_PopupList(0, 2, 150, \"(none)\", 0)",
            "fxCR_PopupList(0, 2, 150, \"WeightMap b0\", 0)",
            "fxConSetInt(0, 0)",
        }));
    EXPECT_EQ(names_of(record()->layer_names), (Names{"Layer A", "Layer B"}));
    EXPECT_EQ(names_of(record()->weight_names), (Names{"WeightMap b0"}));
}

TEST_F(ModuleScan, RescanSwitchesThePopupsBeforeFreeingTheOldLists)
{
    Settings settings;
    settings.file = fixture(kTwoLayers, "first");
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    char** old_layers = record()->layer_names;
    settings.file = fixture(form({layr("Only")}), "second");
    const size_t start = host.calls.size();
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_NE(record()->layer_names, old_layers);
    EXPECT_EQ(names_of(record()->layer_names), (Names{"Layer Only"}));
    EXPECT_EQ(names_of(record()->weight_names), (Names{"(none)"}));
    // The reset switches each popup to the none list before it frees the list it showed.
    const Names calls = calls_since(host, start, {"fxCR_PopupList", "fxConSetInt"});
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "fxConSetInt(0, 0)");
    EXPECT_EQ(calls[1], "fxCR_PopupList(0, 2, 150, \"(none)\", 0)");
    host.check_shown_lists();
    EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults[0];
}

TEST_F(ModuleScan, ListsAtMost16384NamesAndRescansFlat)
{
    // Two layers and their 8000 + 8382 weight maps are 16384 names; the walk ends at layer C.
    // Each map has one entry, at point 10000 × its layer + its slot.
    std::vector<Bytes> chunks;
    const std::pair<const char*, uint32_t> layers[] = {{"A", 8000}, {"B", 8382}, {"C", 1}};
    for (uint32_t layer = 0; layer < 3; ++layer) {
        chunks.push_back(layr(layers[layer].first));
        for (uint32_t map = 0; map < layers[layer].second; ++map)
            chunks.push_back(vmap("WGHT", 1, "", {{10000 * layer + map, {0.5f}}}));
    }
    Settings settings;
    settings.file = fixture(form(chunks));
    settings.weight = 7999;
    const HeapGauge gauge = heap_gauge(reinterpret_cast<const void*>(host.module.api));
    if (module_heap_available()) {
        ASSERT_NE(gauge.in_use, nullptr);
    }
    ASSERT_EQ(host.build_interface(item), 0);
    const refhost::Control* layer_popup = host.control_labelled("Layer");
    const refhost::Control* weight_popup = host.control_labelled("Weight");
    ASSERT_NE(layer_popup, nullptr);
    ASSERT_NE(weight_popup, nullptr);

    // Scans with each layer selected, then with layer C, which is not listed: the selection falls
    // back to A. Returns the entries the popups showed: the layers, and each listed layer's maps.
    auto scan_each_layer = [&] {
        size_t shown = 0;
        for (int32_t layer : {0, 1, 2}) {
            SCOPED_TRACE(layer);
            // The host's logs would grow the process's heap, which is what the sanitizer reads.
            host.calls.clear();
            host.interface_updates.clear();
            settings.layer = layer;
            EXPECT_EQ(host.load_item(item, settings.saved()), 0);
            const int32_t kept = layer == 1 ? 1 : 0;
            EXPECT_EQ(record()->scanned, 1);
            EXPECT_EQ(record()->layer, kept);
            EXPECT_EQ(record()->weight, 7999);
            EXPECT_EQ(record()->value_count, 1);
            EXPECT_EQ(record()->value_points[0], 10000 * kept + 7999);
            const Names names = layer_popup->popup_entries();
            const Names maps = weight_popup->popup_entries();
            EXPECT_EQ(names, (Names{"Layer A", "Layer B"}));
            EXPECT_EQ(maps.size(), layers[kept].second);
            EXPECT_EQ(maps.back(), "WeightMap " + std::to_string(layers[kept].second - 1));
            if (layer == 0)
                shown += names.size();
            if (layer < 2)
                shown += maps.size();
        }
        return shown;
    };
    EXPECT_EQ(scan_each_layer(), 16384u);
    const size_t held = gauge.in_use ? gauge.in_use() : 0;
    EXPECT_EQ(scan_each_layer(), 16384u);
    if (gauge.in_use) {
        EXPECT_LE(gauge.in_use(), held + gauge.slack);
        EXPECT_GE(gauge.in_use() + gauge.slack, held);
    }
    host.check_shown_lists();
    EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults.front();
}

TEST_F(ModuleScan, HierarchyFileFromAssimpTestModels)
{
    const std::string path = "/usr/share/assimp/models/LWO/LWO2/hierarchy.lwo";
    FILE* probe = fopen(path.c_str(), "rb");
    if (!probe)
        GTEST_SKIP() << path << " is missing: scripts/setup.sh installs assimp-testmodels";
    fclose(probe);
    Settings settings;
    settings.file = path;
    settings.layer = 1;
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    LwoWeightData* scanned = record();
    EXPECT_EQ(scanned->scanned, 1);
    EXPECT_EQ(names_of(scanned->layer_names),
        (Names{
            "Layer ChildOfRoot0", "Layer RootOfHierarchy", "Layer GrandChildOfRoot0", "Layer ChildOfRoot1"}));
    EXPECT_EQ(names_of(scanned->weight_names), (Names{"WeightMap Weight=", "WeightMap Weight0"}));
    EXPECT_EQ(scanned->value_count, 266);
    settings.weight = 1;
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_EQ(record()->weight, 1);
    EXPECT_EQ(record()->value_count, 266);
    for (int32_t i : {0, 1, 2})
        EXPECT_EQ(record()->value_points[i], i);
}
