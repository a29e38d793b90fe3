// The buffered reader against the byte-at-a-time model on truncated, mutated and hostile files:
// the same layers, names and pairs for every input, bounded allocations, no hang.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/lwo3_object.h"
#include "support/lwo_files.h"
#include "support/lwo_layouts.h"
#include "support/lwo_model.h"

using namespace lwo_test;

namespace {

std::vector<std::pair<uint32_t, float>> pairs_for(std::mt19937& random, size_t count, uint32_t wide_from)
{
    std::vector<std::pair<uint32_t, float>> pairs;
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    for (size_t i = 0; i < count; ++i) {
        // Mixed widths break up the runs the reader decodes together.
        const uint32_t point = random() % 3 == 0 ? wide_from + static_cast<uint32_t>(random() % 0x100000)
                                                 : static_cast<uint32_t>(random() % 0xFF00);
        pairs.push_back({point, value(random)});
    }
    return pairs;
}

std::vector<MapEntry> uv_entries(size_t count)
{
    std::vector<MapEntry> entries;
    for (size_t i = 0; i < count; ++i)
        entries.push_back({static_cast<uint32_t>(i * 977), {0.25f, 0.75f}, i % 2 == 0});
    return entries;
}

// Three layers with weight maps of both index widths, maps of other types and dimensions, an
// unnamed map, a weight map of dimension 2 and chunks the reader skips; entries scales the maps.
Bytes rich_file(uint32_t seed, size_t entries)
{
    std::mt19937 random(seed);
    LayerOptions numbered;
    numbered.number = 3;
    numbered.has_parent = true;
    std::vector<MapEntry> two_values;
    for (size_t i = 0; i < entries / 4 + 1; ++i)
        two_values.push_back({static_cast<uint32_t>(i), {0.5f, -2.0f}, i % 3 == 0});
    std::vector<MapEntry> indices_only;
    for (size_t i = 0; i < 9; ++i)
        indices_only.push_back({static_cast<uint32_t>(i * 40000), {}});
    return form({
        chunk("TAGS", {'a', 'b', 0, 0}),
        layr("Base"),
        pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
        wght("Weight", pairs_for(random, entries, 0)),
        vmap("TXUV", 2, "uv", uv_entries(entries / 2 + 1)),
        wght("", pairs_for(random, entries / 3 + 1, 0xFF00), true),
        pols({{0, 1, 2}}),
        layr("", numbered),
        vmap("PICK", 0, "", indices_only),
        wght("second", pairs_for(random, entries, 0)),
        layr("Third"),
        vmap("WGHT", 2, "two", two_values),
        chunk("ZERO", {}),
        wght("last", pairs_for(random, entries / 2 + 1, 0x10000)),
    });
}

using lwo_model::bits_of;

const std::vector<std::pair<int32_t, int32_t>> kSelections = {
    {0, 0}, {0, 1}, {0, 5}, {1, 0}, {2, 0}, {2, 1}, {-1, 0}};

// Scans and loads path with the reader and with the model and expects the same outcome. With
// whole, the file is well formed and each map's capacity is the one its body size gives.
void expect_same_as_model(const std::string& path, uint64_t file_size, bool whole, const std::string& what)
{
    SCOPED_TRACE(what);
    const lwo_model::Scan model = lwo_model::scan(path);
    BareRecord record;
    const int scanned = record.scan(path);
    EXPECT_EQ(scanned, model.status == 0 ? 1 : 0);
    std::vector<lwo_model::Layer> layers;
    for (int32_t i = 0; i < record->layer_count; ++i)
        layers.push_back({record->layers[i].name, record.map_names(i)});
    EXPECT_EQ(layers, model.layers);
    if (model.status == 3) {
        EXPECT_STREQ(record->path, "");
    }

    for (const auto& selection : kSelections) {
        const lwo_model::Load expected = lwo_model::load(path, selection.first, selection.second);
        EXPECT_EQ(record.load(path, selection.first, selection.second), expected.read ? 1 : 0);
        EXPECT_EQ(bits_of(record.pairs()), bits_of(expected.pairs))
            << selection.first << "," << selection.second;
        EXPECT_LE(record->value_count, record->value_capacity);
        // The blocks never outgrow what the file can carry.
        EXPECT_LE(static_cast<uint64_t>(record->value_capacity), file_size / 4 + 1);
        if (whole && record->values) {
            EXPECT_EQ(static_cast<uint64_t>(record->value_capacity), expected.capacity);
        }
    }
}

}  // namespace

TEST(Hostile, WellFormedFilesMatchTheModel)
{
    for (size_t entries : {0, 1, 40, 3000, 30000}) {
        const Bytes bytes = rich_file(static_cast<uint32_t>(entries), entries);
        const std::string path = fixture(bytes, std::to_string(entries));
        expect_same_as_model(path, bytes.size(), true, std::to_string(entries) + " entries");
    }
}

// The reader passes over and decodes runs of entries of one index width together. Maps of one
// width with a single entry of the other width at each place in and around a run, for every
// small dimension and one past the largest checked a run at a time: a run taken for whole when
// it is not would leave the walk out of step with the entries, and with the next chunk.
TEST(Hostile, RunsOfOneWidthBrokenAnywhereMatchTheModel)
{
    const std::vector<int> odd_places = {-1, 0, 1, 7, 15, 16, 17, 31, 47};
    for (uint16_t dimension : {0, 1, 2, 3, 7, 8}) {
        for (bool wide : {false, true}) {
            for (int odd : odd_places) {
                std::vector<MapEntry> entries;
                for (int i = 0; i < 48; ++i) {
                    const bool entry_wide = (i == odd) != wide;
                    entries.push_back({static_cast<uint32_t>(i * 1021),
                        std::vector<float>(dimension, 0.5f + i), entry_wide});
                }
                // Read through as a map of another type, and as the weight map the load stores.
                const Bytes bytes = form({layr("L"), vmap("MNVW", dimension, "through", entries),
                    vmap("WGHT", dimension, "runs", entries), wght("after", {{1, 0.25f}, {2, 0.75f}})});
                const std::string what = "dimension " + std::to_string(dimension) +
                    (wide ? " wide" : " narrow") + ", odd entry " + std::to_string(odd);
                expect_same_as_model(fixture(bytes), bytes.size(), true, what);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Weight maps larger than the reader's buffer, their entries shifted two bytes at a time by the
// map's name: runs of either index width then end at every place before the end of a full
// buffer, where the decoders' loads that reach past a run must stay inside it.
TEST(Hostile, RunsAtEveryPlaceBeforeTheBufferEndMatchTheModel)
{
    for (bool wide : {false, true}) {
        std::vector<MapEntry> entries;
        for (uint32_t i = 0; i < 12000; ++i)
            entries.push_back({i, {static_cast<float>(i) / 12000.0f}, wide});
        for (size_t name_length = 0; name_length < 100; name_length += 2) {
            const Bytes bytes = form({layr("L"), vmap("WGHT", 1, std::string(name_length, 'n'), entries),
                wght("after", {{1, 0.5f}})});
            expect_same_as_model(fixture(bytes), bytes.size(), true,
                std::string(wide ? "wide" : "narrow") + " entries, name of " + std::to_string(name_length));
            if (HasFailure())
                return;
        }
    }
}

// The layouts the reader's speed is measured on: a UV map before or after the weight map, two
// weight maps with the second picked, on a grid of more than 0xFF00 points so that both index
// widths come, and with every index in two bytes. The selections include the picked map and a
// missing one, where the layer's last map stands (the UV map after the weight maps, or a weight map).
TEST(Hostile, BenchmarkLayoutsMatchTheModel)
{
    for (const GridLayout& layout : grid_layouts()) {
        const Bytes bytes = grid_file(90000, layout);
        expect_same_as_model(fixture(bytes, layout_name(layout)), bytes.size(), true, layout_name(layout));
        if (HasFailure())
            return;
    }
}

TEST(Hostile, EveryTruncationMatchesTheModel)
{
    const Bytes bytes = rich_file(1, 12);
    for (size_t length = 0; length <= bytes.size(); ++length) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        const std::string path = fixture(cut);
        expect_same_as_model(path, cut.size(), length == bytes.size(), "length " + std::to_string(length));
        if (HasFailure())
            return;
    }
}

TEST(Hostile, TruncationsAcrossBufferLoadsMatchTheModel)
{
    const Bytes bytes = rich_file(2, 12000);
    ASSERT_GT(bytes.size(), 4 * kReaderBufferSize);
    std::mt19937 random(7);
    std::vector<size_t> lengths;
    for (size_t load = 1; load * kReaderBufferSize < bytes.size(); ++load)
        for (size_t delta = 0; delta < 9; ++delta)
            lengths.push_back(load * kReaderBufferSize + delta - 4);
    for (int i = 0; i < 20; ++i)
        lengths.push_back(random() % bytes.size());
    for (size_t length : lengths) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        expect_same_as_model(fixture(cut), cut.size(), false, "length " + std::to_string(length));
        if (HasFailure())
            return;
    }
}

TEST(Hostile, MutatedFilesMatchTheModel)
{
    const Bytes original = rich_file(3, 30);
    const uint32_t hostile[] = {0, 1, 2, 5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFF};
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        Bytes bytes = original;
        const int mutations = 1 + static_cast<int>(random() % 4);
        for (int m = 0; m < mutations; ++m) {
            const size_t at = random() % (bytes.size() - 3);
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<uint8_t>(random());
                break;
            case 1:
                bytes[at] = 0xFF;
                break;
            case 2: {
                const uint32_t value = hostile[random() % (sizeof hostile / sizeof hostile[0])];
                for (int k = 0; k < 4; ++k)
                    bytes[at + static_cast<size_t>(k)] = static_cast<uint8_t>(value >> (24 - 8 * k));
                break;
            }
            default:
                bytes.resize(12 + random() % (bytes.size() - 11));
                break;
            }
        }
        expect_same_as_model(fixture(bytes), bytes.size(), false, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

TEST(Hostile, HugeBodyClaimAllocatesByTheFileNotTheClaim)
{
    // A weight map of 50 entries whose body size claims about 4 GiB: the capacity is held to what
    // the few hundred bytes of the file can carry, and the 50 pairs that are there still load.
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = 0; i < 50; ++i)
        pairs.push_back({i, 0.5f});
    const Bytes body = vmap_body("WGHT", 1, "Weight", {});
    Bytes map_body = body;
    for (const auto& pair : pairs) {
        put_vx(map_body, pair.first);
        put_f4(map_body, pair.second);
    }
    for (uint32_t claim : {0xFFFFFFF0u, 0x7FFFFFFFu, 0x80000000u}) {
        const Bytes bytes = form({layr("L"), chunk("VMAP", map_body, claim)}, 0xFFFFFFFF);
        const std::string path = fixture(bytes, std::to_string(claim));
        BareRecord record;
        EXPECT_EQ(record.scan(path), 1);
        ASSERT_EQ(record->layer_count, 1);
        EXPECT_EQ(record->layers[0].map_count, 0);  // the file ends inside the map: not listed
        EXPECT_EQ(record.load(path, 0, 0), 1);
        EXPECT_EQ(record->value_count, 50);
        EXPECT_LE(static_cast<size_t>(record->value_capacity), bytes.size() / 4);
        EXPECT_EQ(bits_of(record.pairs()), bits_of(lwo_model::load(path, 0, 0).pairs));
    }
}

TEST(Hostile, SizesThatWrapTheRunningCountEndAtTheEndOfTheFile)
{
    // 8 + 0xFFFFFFF8 wraps to 0: the count never moves, and a size with the top bit set is not
    // sought over, so the walk reads on header by header until the file ends.
    Bytes chunks;
    for (int i = 0; i < 5000; ++i) {
        put_id(chunks, i % 2 ? "XXXX" : "LAYR");
        put_u4(chunks, 0xFFFFFFF8);
    }
    Bytes bytes;
    put_id(bytes, "FORM");
    put_u4(bytes, 0xFFFFFFFF);
    put_id(bytes, "LWO2");
    append(bytes, chunks);
    const std::string path = fixture(bytes);
    expect_same_as_model(path, bytes.size(), false, "wrapping");
    BareRecord record;
    EXPECT_EQ(record.scan(path), 1);
    EXPECT_GT(record->layer_count, 0);
}

TEST(Hostile, EntriesLargerThanTheBufferAreReadThrough)
{
    // Dimension 65535: each entry is 262142 bytes, four buffer loads.
    std::vector<MapEntry> entries;
    for (uint32_t i = 0; i < 3; ++i)
        entries.push_back({i, std::vector<float>(65535, 0.25f * static_cast<float>(i)), i == 1});
    const Bytes bytes = form({layr("L"), vmap("WGHT", 65535, "big", entries), wght("after", {{7, 1.0f}})});
    const std::string path = fixture(bytes);
    expect_same_as_model(path, bytes.size(), true, "whole");
    BareRecord record;
    EXPECT_EQ(record.scan(path), 1);
    EXPECT_EQ(record.map_names(0), (std::vector<std::string>{"WeightMap big", "WeightMap after"}));
    EXPECT_EQ(record.load(path, 0, 0), 1);
    // The capacity, a sixth of the body, holds the first values; the rest are read and dropped.
    EXPECT_EQ(record->value_count, record->value_capacity);
    EXPECT_EQ(record->value_points[65535], 1);
    EXPECT_EQ(record->values[65535], 0.25);
    for (size_t length : {bytes.size() - 1, bytes.size() - 100000, bytes.size() - 300000})
        expect_same_as_model(fixture(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)), "cut"),
            length, false, "length " + std::to_string(length));
}

TEST(Hostile, GarbageAfterAValidHeaderMatchesTheModel)
{
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        Bytes bytes;
        put_id(bytes, "FORM");
        put_u4(bytes, random() % 2 ? 0xFFFFFFFF : static_cast<uint32_t>(random() % 4000));
        put_id(bytes, "LWO2");
        const size_t length = random() % 3000;
        const char* ids[] = {"LAYR", "VMAP", "WGHT", "TXUV"};
        while (bytes.size() < length) {
            if (random() % 5 == 0)
                put_id(bytes, ids[random() % 4]);
            else
                bytes.push_back(static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random()));
        }
        expect_same_as_model(fixture(bytes), bytes.size(), false, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

// LWO3 files nest their surfaces as FORMs at the top level, which the walk passes over by their
// sizes like any chunk it does not read: with sizes that lie (short of the FORM's end, past it,
// past the end of the file, with the top bit set) and cut anywhere, the reader still reads what the
// byte-at-a-time model reads.
TEST(Hostile, Lwo3NestedFormsWithAnySizeMatchTheModel)
{
    const Bytes original = lwo3_object({{"A", 4, {"w1", ""}}, {"B", 3, {"w2"}}});
    std::vector<size_t> forms;  // the offsets of the nested FORM headers, node graphs included
    std::vector<size_t> surfaces;  // those of the surfaces: before, between and after the layers
    for (size_t at = 12; at + 12 <= original.size(); ++at)
        if (memcmp(original.data() + at, "FORM", 4) == 0) {
            forms.push_back(at);
            if (memcmp(original.data() + at + 8, "SURF", 4) == 0)
                surfaces.push_back(at);
        }
    ASSERT_EQ(surfaces.size(), 3u);
    const uint32_t true_size = load_u4(original.data() + surfaces[1] + 4);
    const uint32_t past_the_file = static_cast<uint32_t>(original.size());
    for (size_t form_at : forms) {
        for (uint32_t size : {0u, 2u, 4u, true_size - 2, true_size + 2, past_the_file, 0x7FFFFFFFu,
                 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
            Bytes bytes = original;
            for (int k = 0; k < 4; ++k)
                bytes[form_at + 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (24 - 8 * k));
            expect_same_as_model(fixture(bytes), bytes.size(), false,
                "FORM at " + std::to_string(form_at) + " of size " + std::to_string(size));
            if (HasFailure())
                return;
        }
    }
    // A surface between the layers that runs past the end of the file ends the walk there: the
    // first layer is listed, and the scan completes.
    Bytes bytes = original;
    const uint32_t huge = 0x7FFFFFF0u;
    for (int k = 0; k < 4; ++k)
        bytes[surfaces[1] + 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(huge >> (24 - 8 * k));
    BareRecord record;
    EXPECT_EQ(record.scan(fixture(bytes, "past")), 1);
    EXPECT_EQ(record.layer_names(), std::vector<std::string>{"Layer A"});
    EXPECT_EQ(record.map_names(0), (std::vector<std::string>{"WeightMap w1", "WeightMap 1"}));
}

TEST(Hostile, Lwo3EveryTruncationMatchesTheModel)
{
    const Bytes bytes = lwo3_object({{"A", 3, {"w1", ""}}, {"B", 2, {"w2"}}});
    for (size_t length = 0; length <= bytes.size(); ++length) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        expect_same_as_model(
            fixture(cut), cut.size(), length == bytes.size(), "length " + std::to_string(length));
        if (HasFailure())
            return;
    }
}
