// The per-point weight table over the "Emit from" object, built by the module after each load.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"

using namespace lwo_test;

namespace {

class PointTable : public ItemTest {
protected:
    uint32_t object_with(size_t points)
    {
        // Every point sits at the origin: the table depends only on how many points the spot has,
        // not where they are.
        return host.add_object("spot", std::vector<refhost::Vec3>(points, refhost::Vec3{0, 0, 0}));
    }

    // Loads a one-layer file with the map's pairs onto a spot object of n points.
    std::vector<double> table_for(
        const std::vector<std::pair<uint32_t, float>>& pairs, size_t points, Settings settings = {})
    {
        // The counter gives each call its own fixture tag, so each load reads a file of its own
        // instead of one written by an earlier call.
        settings.file = fixture(form({layr("L"), wght("w", pairs)}), std::to_string(++files));
        settings.spot = object_with(points);
        EXPECT_EQ(host.load_item(item, settings.saved()), 0);
        EXPECT_EQ(record()->table_valid, 1);
        // The table is copied for exactly point_count entries.
        return std::vector<double>(record()->point_weights, record()->point_weights + record()->point_count);
    }

    int files = 0;
};

}  // namespace

TEST_F(PointTable, MapsValuesIntoTheRangeOverTheBaseValue)
{
    struct Case {
        std::vector<std::pair<uint32_t, float>> pairs;
        int32_t invert;
        double min, max;
        std::vector<double> table;
    };
    // Min 0.5, Max 0.1 and v = 1 give 0.5 + (−0.4) × 1; the expected value is written as the same
    // double expression so that it rounds the same way as the computation it is compared with.
    const double falling_one = 0.5 + (0.1 - 0.5) * 1.0;  // min + (max - min) x v, in double precision
    // Unnamed points take the base (Min, or Max when inverted); e.g. invert with 0..1 turns 0.25
    // into 0.75. Point numbers past the spot's four are ignored, a repeated point takes its later
    // value (0.5 × 2 = 1.0), and values outside 0..1 pass through unclamped.
    const std::vector<Case> cases = {
        {{{2, 0.25f}}, 0, 0.0, 1.0, {0, 0, 0.25, 0}},
        {{{2, 0.25f}}, 1, 0.0, 1.0, {1, 1, 0.75, 1}},
        {{{0, 1.0f}, {1, 0.0f}}, 0, 0.5, 0.1, {falling_one, 0.5, 0.5, 0.5}},  // a falling range
        {{{0, 1.0f}, {1, 0.0f}}, 1, 0.5, 0.1, {0.5, falling_one, 0.1, 0.1}},
        {{{10, 1.0f}, {4, 1.0f}}, 0, 0.2, 0.8, {0.2, 0.2, 0.2, 0.2}},  // points the spot lacks
        {{{3, 0.25f}, {3, 0.5f}}, 0, 0.0, 2.0, {0, 0, 0, 1.0}},  // the later entry wins
        {{{1, -1.0f}, {2, 2.0f}}, 0, 0.0, 1.0, {0, -1.0, 2.0, 0}},
    };
    // Each case loads into the same item again, replacing the previous case's table.
    for (const Case& test : cases) {
        Settings settings;
        settings.invert = test.invert;
        settings.min = test.min;
        settings.max = test.max;
        EXPECT_EQ(table_for(test.pairs, 4, settings), test.table);
    }
}

TEST_F(PointTable, LayerWithoutWeightMapGivesTheBaseValueEverywhere)
{
    Settings settings;
    // The only map in the layer is a UV map, so no weight values load and every point gets the
    // base, Min, 0.3, with Invert off.
    settings.file = fixture(form({layr("L"), vmap("TXUV", 2, "uv", {{0, {0.5f, 0.5f}}})}));
    settings.spot = object_with(3);
    settings.min = 0.3;
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_EQ(record()->value_count, 0);
    EXPECT_EQ(record()->table_valid, 1);
    EXPECT_EQ(std::vector<double>(record()->point_weights, record()->point_weights + 3),
        (std::vector<double>{0.3, 0.3, 0.3}));
}

TEST_F(PointTable, EmptySpotGivesAnEmptyValidTableAndNoSpotFreesIt)
{
    // The table's size follows the spot's point count, including an empty table that is still
    // valid for a spot with no points.
    EXPECT_TRUE(table_for({{0, 1.0f}}, 0).empty());
    EXPECT_EQ(table_for({{0, 1.0f}}, 5).size(), 5u);
    EXPECT_EQ(table_for({{0, 1.0f}}, 2).size(), 2u);

    Settings settings;
    settings.file = fixture(form({layr("L"), wght("w", {{0, 1.0f}})}), "nospot");
    // With no spot object there is no table: table_valid is 0 and the weights buffer is null.
    settings.spot = 0;
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_EQ(record()->table_valid, 0);
    EXPECT_EQ(record()->point_weights, nullptr);
}
