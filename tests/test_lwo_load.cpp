// Loading the selected weight map: capacity, index widths, values, which map stands, and the
// load as the module runs it through the reference host.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"
#include "support/lwo_model.h"

using namespace lwo_test;

namespace {

using Pairs = std::vector<std::pair<int32_t, double>>;

std::vector<std::pair<uint32_t, float>> hundred_pairs()
{
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = 0; i < 100; ++i)
        pairs.push_back({i * 3, static_cast<float>(i) / 100.0f});
    return pairs;
}

}  // namespace

TEST(Load, CapacityComesFromTheBodySize)
{
    struct Case {
        bool wide;
        size_t body;
        int32_t capacity;
    };
    for (const Case& test : {Case{false, 614, 100}, Case{true, 814, 133}}) {
        const Bytes map = wght("Weight", hundred_pairs(), test.wide);  // a six-character name
        ASSERT_EQ(map.size(), 8 + test.body);
        BareRecord record;
        EXPECT_EQ(record.load(fixture(form({layr("L"), map}), std::to_string(test.body)), 0, 0), 1);
        EXPECT_EQ(record->value_capacity, test.capacity);
        ASSERT_EQ(record->value_count, 100);
        for (int32_t i = 0; i < 100; ++i) {
            EXPECT_EQ(record->value_points[i], i * 3);
            EXPECT_EQ(record->values[i], static_cast<double>(static_cast<float>(i) / 100.0f));
        }
    }
}

TEST(Load, IndicesOfBothWidthsAndExactValues)
{
    // 0xFF 0x01 0x02 0x03 is point 0x010203; 0x12 0x34 is point 0x1234.
    const Bytes map = vmap("WGHT", 1, "w",
        {{0x010203, {0.5f}}, {0x1234, {-3.25f}}, {5, {7.0f}, true}, {0xFEFF, {1e-40f}}, {0xFFFFFF, {1.0f}}});
    BareRecord record;
    EXPECT_EQ(record.load(fixture(form({layr("L"), map})), 0, 0), 1);
    EXPECT_EQ(record.pairs(),
        (Pairs{{0x010203, 0.5}, {0x1234, -3.25}, {5, 7.0}, {0xFEFF, static_cast<double>(1e-40f)},
            {0xFFFFFF, 1.0}}));
}

TEST(Load, StopsAtTheSelectedMapOfTheSelectedLayer)
{
    const Bytes bytes = form({
        wght("before any layer", {{99, 0.99f}}),
        layr("L0"),
        wght("l0", {{0, 0.0f}}),
        layr("L1"),
        wght("first", {{1, 0.1f}}),
        vmap("TXUV", 2, "uv", {{1, {0.5f, 0.5f}}}),  // read through, not counted
        wght("second", {{2, 0.2f}, {3, 0.3f}}),
        wght("third", {{4, 0.4f}}),
        layr("L2"),
        wght("l2", {{5, 0.5f}}),
    });
    struct Case {
        int32_t layer, weight;
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {1, 0, {{1, static_cast<double>(0.1f)}}},
        {1, 1, {{2, static_cast<double>(0.2f)}, {3, static_cast<double>(0.3f)}}},
        {1, 2, {{4, static_cast<double>(0.4f)}}},
        {0, 0, {{0, 0.0}}},  // a VMAP ahead of the first LAYR is sought over
        {2, 0, {{5, 0.5}}},
        {1, 3, {{4, static_cast<double>(0.4f)}}},  // no such map: the layer's last VMAP stands
        {1, -1, {{4, static_cast<double>(0.4f)}}},
        {3, 0, {}},  // no such layer
        {-1, 0, {}},
    };
    const std::string path = fixture(bytes);
    for (const Case& test : cases) {
        BareRecord record;
        EXPECT_EQ(record.load(path, test.layer, test.weight), 1);
        EXPECT_EQ(record.pairs(), test.pairs) << test.layer << "," << test.weight;
    }
}

TEST(Load, MapsOfOtherTypesLeaveNoPairs)
{
    // A large UV map before the weight map, and one after it that stands when the pick is missing.
    std::vector<MapEntry> uv;
    for (uint32_t i = 0; i < 5000; ++i)
        uv.push_back({i, {0.25f, 0.75f}});
    const Bytes bytes = form(
        {layr("L"), vmap("TXUV", 2, "uv", uv), wght("w", {{1, 1.0f}, {2, 0.5f}}), vmap("TXUV", 2, "uv", uv)});
    const std::string path = fixture(bytes);
    BareRecord record;
    // The blocks are sized by the weight map alone, not by the maps read through before it.
    EXPECT_EQ(record.load(path, 0, 0), 1);
    EXPECT_EQ(record.pairs(), (Pairs{{1, 1.0}, {2, 0.5}}));
    EXPECT_EQ(record->value_capacity, 2);
    // The UV map after it stands: no pairs and no values, also after a load that had some.
    EXPECT_EQ(record.load(path, 0, 1), 1);
    EXPECT_EQ(record->value_count, 0);
    EXPECT_EQ(record->values, nullptr);
    EXPECT_EQ(record->value_capacity, 0);
    // The next load of the weight map finds the blocks again.
    EXPECT_EQ(record.load(path, 0, 0), 1);
    EXPECT_EQ(record.pairs(), (Pairs{{1, 1.0}, {2, 0.5}}));
}

TEST(Load, WeightMapAheadOfAMissingPickStandsWhereverTheWalkEnds)
{
    // A weight map larger than the reader's buffer, of both index widths, after a smaller one.
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = 0; i < 40000; ++i)
        pairs.push_back({i * 37 % 0x30000, static_cast<float>(i) / 40000.0f});
    const Bytes head = form({layr("L"), wght("small", {{7, 0.75f}}), wght("large", pairs)});
    const std::vector<Bytes> both_layers = {
        layr("L"), wght("small", {{7, 0.75f}}), wght("large", pairs), layr("M"), wght("other", {{1, 1.0f}})};
    const Bytes next_layer = form(both_layers);
    // The FORM size ends the walk at the second LAYR.
    const Bytes form_ends = form(both_layers, static_cast<int64_t>(head.size() - 8));
    struct Case {
        const char* what;
        Bytes bytes;
        bool whole;  // the map is whole, and its capacity the one its body size gives
    };
    const std::vector<Case> cases = {
        {"the next layer", next_layer, true},
        {"the end of the FORM", form_ends, true},
        {"the end of the file", head, true},
        {"the end of the file in the next chunk's header",
            Bytes(next_layer.begin(), next_layer.begin() + static_cast<long>(head.size()) + 5), true},
        {"the end of the file inside the map", Bytes(head.begin(), head.end() - 70001), false},
    };
    for (const Case& test : cases) {
        const std::string path = fixture(test.bytes, test.what);
        const lwo_model::Load expected = lwo_model::load(path, 0, 2);
        ASSERT_GT(expected.pairs.size(), 1u) << test.what;
        BareRecord record;
        EXPECT_EQ(record.load(path, 0, 2), 1);
        EXPECT_EQ(lwo_model::bits_of(record.pairs()), lwo_model::bits_of(expected.pairs)) << test.what;
        if (test.whole) {
            EXPECT_EQ(static_cast<uint64_t>(record->value_capacity), expected.capacity) << test.what;
        }
        // The same pairs as when the map is picked.
        BareRecord picked;
        EXPECT_EQ(picked.load(path, 0, 1), 1);
        EXPECT_EQ(lwo_model::bits_of(record.pairs()), lwo_model::bits_of(picked.pairs())) << test.what;
    }
}

TEST(Load, ValuesPastTheCapacityAreReadButNotStored)
{
    // Dimension 2, three entries: body 10 + 30 bytes, capacity 5 of the 6 values.
    const Bytes map = vmap("WGHT", 2, "ab", {{1, {0.1f, 0.2f}}, {2, {0.3f, 0.4f}}, {3, {0.5f, 0.6f}}});
    BareRecord record;
    EXPECT_EQ(record.load(fixture(form({layr("L"), map, wght("next", {{9, 1.0f}})})), 0, 0), 1);
    EXPECT_EQ(record->value_capacity, 5);
    EXPECT_EQ(record.pairs(),
        (Pairs{{1, static_cast<double>(0.1f)}, {1, static_cast<double>(0.2f)}, {2, static_cast<double>(0.3f)},
            {2, static_cast<double>(0.4f)}, {3, static_cast<double>(0.5f)}}));
    // The walk stayed in step: the next map loads whole.
    EXPECT_EQ(record.load(record->path, 0, 1), 1);
    EXPECT_EQ(record.pairs(), (Pairs{{9, 1.0}}));
}

TEST(Load, EndOfTheFileKeepsThePairsReadInFull)
{
    const Bytes whole = form({layr("L"), wght("w", {{1, 0.5f}, {0x20000, 0.25f}, {3, 1.0f}}, false)});
    struct Case {
        size_t cut;  // bytes missing at the end
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {0, {{1, 0.5}, {0x20000, 0.25}, {3, 1.0}}},
        {1, {{1, 0.5}, {0x20000, 0.25}}},
        {5, {{1, 0.5}, {0x20000, 0.25}}},
        {6, {{1, 0.5}, {0x20000, 0.25}}},
        {7, {{1, 0.5}}},  // inside the 4-byte index's value
        {14, {{1, 0.5}}},
        {15, {}},
    };
    for (const Case& test : cases) {
        BareRecord record;
        const Bytes cut(whole.begin(), whole.end() - static_cast<long>(test.cut));
        EXPECT_EQ(record.load(fixture(cut, std::to_string(test.cut)), 0, 0), 1);
        EXPECT_EQ(record.pairs(), test.pairs) << test.cut;
    }
}

TEST(Load, UnreadableFilesLoadNothing)
{
    Bytes not_form = form({layr("L"), wght("w", {{1, 1.0f}})});
    not_form[1] = 'X';
    const std::vector<std::string> paths = {
        fixture(form({layr("L"), wght("w", {{1, 1.0f}})}, -1, "LWOB"), "lwob"), fixture(not_form, "xorm"),
        work_file("missing.lwo")};
    for (const std::string& path : paths) {
        BareRecord record;
        EXPECT_EQ(record.load(path, 0, 0), 0) << path;
        EXPECT_EQ(record->value_count, 0);
        EXPECT_EQ(record->values, nullptr);
    }
}

// --- the load as the module runs it, through the reference host ---

namespace {

class ModuleLoad : public ItemTest { };

}  // namespace

TEST_F(ModuleLoad, RebuildsTheTableThenUpdatesTheInterfaceOnlyAfterAReadFile)
{
    const uint32_t spot = host.add_object("spot.lwo", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    Settings settings;
    settings.file = fixture(form({layr("L"), wght("w", {{1, 0.5f}})}));
    settings.spot = spot;
    size_t start = host.calls.size();
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_EQ(calls_since(host, start, {"fxMeshNumPoints", "fxInterfaceUpdate"}),
        (std::vector<std::string>{
            "fxMeshNumPoints(" + std::to_string(spot) + ", 0)", "fxInterfaceUpdate(34, 0)"}));
    ASSERT_EQ(record()->table_valid, 1);
    EXPECT_EQ(record()->point_weights[1], 0.5);

    // A file that cannot be read: no rebuild and no update; the table keeps what it had.
    for (const std::string& bad : {work_file("missing.lwo"), fixture(form({}, -1, "LWOB"), "lwob")}) {
        settings.file = bad;
        start = host.calls.size();
        ASSERT_EQ(host.load_item(item, settings.saved()), 0);
        EXPECT_TRUE(calls_since(host, start, {"fxMeshNumPoints", "fxInterfaceUpdate"}).empty()) << bad;
        EXPECT_EQ(record()->value_count, 0);
        EXPECT_EQ(record()->table_valid, 1);
        EXPECT_EQ(record()->point_weights[1], 0.5);
    }
}

TEST_F(ModuleLoad, FileWhoseScanGivesUpStillLoadsFromItsLayers)
{
    Settings settings;
    settings.file = fixture(form({wght("early", {{9, 0.9f}}), layr("L"), wght("w", {{1, 0.5f}})}));
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_EQ(record()->scanned, 0);
    EXPECT_EQ(record()->value_count, 1);
    EXPECT_EQ(record()->value_points[0], 1);
    EXPECT_EQ(host.interface_updates.size(), 1u);
}
