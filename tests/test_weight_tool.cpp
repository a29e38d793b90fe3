// Weight-tool requests through the module: direct weights from the map, weights blended from the
// "Emit from" table by inverse distance, single positions, and the sums that break down.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "support/weight_scene.h"

using refhost::Vec3;
using weight_test::record_of;
using weight_test::set_map;
using weight_test::set_table;
using weight_test::straightforward_weight;

namespace {

class WeightTool : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        item = host.create_item();
        record = record_of(host, item);
        ASSERT_NE(record, nullptr);
    }

    // Intensity and Smoothness for every time.
    void set_channels(double intensity, double smoothness)
    {
        host.set_channel(item, kIntensityChannel, intensity);
        host.set_channel(item, kSmoothnessChannel, smoothness);
    }

    // Runs a code-1 request on the target; checks that one value was set per point, in point
    // order, and gives them.
    std::vector<float> evaluate(uint32_t target)
    {
        EXPECT_EQ(host.evaluate(item, target), 0);
        const size_t count = host.object(target)->points.size();
        std::vector<float> weights;
        EXPECT_EQ(host.weight_tool.values.size(), count);
        for (size_t i = 0; i < host.weight_tool.values.size(); ++i) {
            EXPECT_EQ(host.weight_tool.values[i].first, static_cast<int32_t>(i));
            weights.push_back(host.weight_tool.values[i].second);
        }
        return weights;
    }

    // Asks for the weight at one position; checks that it was answered exactly once.
    float ask(const Vec3& position)
    {
        refhost::SpotRequest request;
        EXPECT_EQ(host.ask_position(item, position, &request), 0);
        EXPECT_EQ(request.answers, 1);
        return request.weight;
    }

    // The straightforward weights of the targets, as floats.
    static std::vector<float> expected_weights(const std::vector<Vec3>& spot,
        const std::vector<double>& table, double intensity, double smoothness,
        const std::vector<Vec3>& targets)
    {
        std::vector<float> weights;
        for (const Vec3& p : targets)
            weights.push_back(
                static_cast<float>(straightforward_weight(spot, table, intensity, smoothness, p)));
        return weights;
    }

    uint32_t item = 0;
    LwoWeightData* record = nullptr;
};

struct DirectCase {
    const char* name;
    double min, max;
    int32_t invert;
    std::vector<std::pair<int32_t, double>> map;
    size_t target_points;
};

}  // namespace

// The direct way: a base fill for every point, then one call per map entry that names a target
// point, in map order.
TEST_F(WeightTool, DirectWeightsFillTheBaseThenSetEachNamedPoint)
{
    const std::vector<DirectCase> cases = {
        {"default range", 0.0, 1.0, 0, {{1, 0.5}, {7, 1.0}}, 4},
        {"inverted", 0.2, 0.8, 1, {{2, 1.0}, {0, 0.25}}, 3},
        {"falling range", 0.5, 0.1, 0, {{0, 1.0}, {1, 0.0}, {-1, 0.3}}, 2},
        {"named twice", 0.0, 2.0, 0, {{1, 0.25}, {1, 0.75}}, 2},
        {"no map", 0.3, 0.9, 0, {}, 3},
        {"empty target", 0.0, 1.0, 0, {{0, 1.0}}, 0},
    };
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        record->min = c.min;
        record->max = c.max;
        record->invert = c.invert;
        set_map(record, c.map);
        const uint32_t target = host.add_object("target.lwo", std::vector<Vec3>(c.target_points, {0, 0, 0}));
        ASSERT_EQ(host.evaluate(item, target), 0);

        std::vector<std::pair<int32_t, float>> expected;
        const float base = static_cast<float>(c.invert ? c.max : c.min);
        for (size_t i = 0; i < c.target_points; ++i)
            expected.emplace_back(static_cast<int32_t>(i), base);
        for (const auto& entry : c.map) {
            if (entry.first < 0 || static_cast<size_t>(entry.first) >= c.target_points)
                continue;
            const double v = c.invert ? 1.0 - entry.second : entry.second;
            expected.emplace_back(entry.first, static_cast<float>(c.min + (c.max - c.min) * v));
        }
        EXPECT_EQ(host.weight_tool.values, expected);
    }
    // The first case by value: 0, 0.5, 0, 0.
    record->min = 0.0;
    record->max = 1.0;
    record->invert = 0;
    set_map(record, {{1, 0.5}, {7, 1.0}});
    const uint32_t target = host.add_object("target.lwo", std::vector<Vec3>(4, {0, 0, 0}));
    ASSERT_EQ(host.evaluate(item, target), 0);
    EXPECT_EQ(host.weight_tool.final_values(4), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
}

TEST_F(WeightTool, DirectWayIsTakenUnlessBothSpotAndTableAreThere)
{
    const std::vector<Vec3> spot_points = {{0, 0, 0}, {1, 0, 0}};
    const uint32_t spot = host.add_object("spot.lwo", spot_points);
    const uint32_t target = host.add_object("target.lwo", {{0.25, 0, 0}, {3, 1, 0}});
    set_map(record, {{0, 0.5}});
    const std::vector<float> direct = {0.5f, 0.0f};

    set_table(record, spot, {1.0, 0.0});
    record->table_valid = 0;
    ASSERT_EQ(host.evaluate(item, target), 0);
    EXPECT_EQ(host.weight_tool.final_values(2), direct);

    record->table_valid = 1;
    record->spot = 0;
    ASSERT_EQ(host.evaluate(item, target), 0);
    EXPECT_EQ(host.weight_tool.final_values(2), direct);

    record->spot = spot;
    const std::vector<float> blended = evaluate(target);
    EXPECT_EQ(blended, expected_weights(spot_points, {1.0, 0.0}, 2.0, 0.001, host.object(target)->points));
    EXPECT_NE(blended, direct);
}

// Every intensity kind (the exact shortcuts 0, 1 and 2 and pow itself, negative included) and
// target counts that fill whole blocks of positions and leave some over.
TEST_F(WeightTool, InterpolatedWeightsEqualTheStraightforwardFloats)
{
    const std::vector<Vec3> spot_points = weight_test::random_points(37, 11, 2.0);
    const std::vector<double> table = weight_test::random_weights(37, 12);
    const uint32_t spot = host.add_object("spot.lwo", spot_points);
    set_table(record, spot, table);
    const struct {
        double intensity, smoothness;
    } channels[] = {
        {2.0, 0.001}, {1.0, 0.001}, {0.0, 0.5}, {1.7, 0.001}, {3.3, 0.1}, {-1.0, 0.2}, {2.0, 0.0}};
    for (size_t targets : {1u, 8u, 29u}) {
        const uint32_t target =
            host.add_object("target.lwo", weight_test::random_points(targets, targets, 2.5));
        for (const auto& c : channels) {
            SCOPED_TRACE(
                testing::Message() << targets << " targets, I " << c.intensity << ", M " << c.smoothness);
            set_channels(c.intensity, c.smoothness);
            EXPECT_EQ(evaluate(target),
                expected_weights(spot_points, table, c.intensity, c.smoothness, host.object(target)->points));
        }
    }
}

// A large random case: the shortcuts (d * d for pow(d, 2) in particular, which differ in the last
// bit for a small share of distances) and the blocked evaluation hand the host the same floats.
TEST_F(WeightTool, LargeRandomCaseGivesTheSameFloats)
{
    const size_t count = 1500;
    const std::vector<Vec3> spot_points = weight_test::random_points(count, 21, 3.0);
    const std::vector<double> table = weight_test::random_weights(count, 22);
    const uint32_t spot = host.add_object("spot.lwo", spot_points);
    const uint32_t target = host.add_object("target.lwo", weight_test::random_points(count, 23, 3.0));
    set_table(record, spot, table);
    for (double intensity : {2.0, 1.0, 0.0, 1.7}) {
        set_channels(intensity, 0.001);
        const std::vector<float> got = evaluate(target);
        const std::vector<float> expected =
            expected_weights(spot_points, table, intensity, 0.001, host.object(target)->points);
        ASSERT_EQ(got.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i)
            differing += got[i] != expected[i];
        EXPECT_EQ(differing, 0u) << "intensity " << intensity;
    }
}

TEST_F(WeightTool, SpotPositionsAreAskedOncePerRequest)
{
    const uint32_t spot = host.add_object("spot.lwo", weight_test::random_points(50, 31));
    const uint32_t target = host.add_object("target.lwo", weight_test::random_points(20, 32));
    set_table(record, spot, weight_test::random_weights(50, 33));
    host.time = 2.5;
    const size_t calls = host.calls.size();
    host.mesh_point_queries = 0;
    evaluate(target);
    EXPECT_EQ(host.mesh_point_queries, 70u);
    const std::string id = std::to_string(item);
    const std::vector<std::string> expected = {
        "fxDataGet(" + id + ", \"lwo_weight_data_key\", 0)",
        "fxWeightToolData(0)",
        "fxMeshNumPoints(" + std::to_string(target) + ", 0)",
        "fxMeshNumPoints(" + std::to_string(spot) + ", 0)",
        "fxChannelsGet(" + id + ", 0, 2.5, 0)",
        "fxChannelsGet(" + id + ", 1, 2.5, 0)",
    };
    EXPECT_EQ(
        std::vector<std::string>(host.calls.begin() + static_cast<long>(calls), host.calls.end()), expected);
}

TEST_F(WeightTool, ChannelsAreReadAtTheCalculationTime)
{
    const std::vector<Vec3> spot_points = weight_test::random_points(9, 41);
    const std::vector<double> table = weight_test::random_weights(9, 42);
    set_table(record, host.add_object("spot.lwo", spot_points), table);
    const uint32_t target = host.add_object("target.lwo", weight_test::random_points(5, 43));
    host.set_channel_at(item, kIntensityChannel, 4.0, 1.25);
    host.set_channel_at(item, kSmoothnessChannel, 4.0, 0.75);
    host.time = 4.0;
    EXPECT_EQ(
        evaluate(target), expected_weights(spot_points, table, 1.25, 0.75, host.object(target)->points));
    host.time = 0.0;
    EXPECT_EQ(
        evaluate(target), expected_weights(spot_points, table, 2.0, 0.001, host.object(target)->points));
}

TEST_F(WeightTool, AWeightDoesNotDependOnTheOtherTargetPoints)
{
    const std::vector<Vec3> spot_points = weight_test::random_points(40, 51);
    set_table(record, host.add_object("spot.lwo", spot_points), weight_test::random_weights(40, 52));
    const std::vector<Vec3> points = weight_test::random_points(19, 53);
    std::vector<Vec3> reversed(points.rbegin(), points.rend());
    for (double intensity : {2.0, 1.7}) {
        set_channels(intensity, 0.01);
        const std::vector<float> forward = evaluate(host.add_object("a.lwo", points));
        const std::vector<float> backward = evaluate(host.add_object("b.lwo", reversed));
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(forward[i], backward[points.size() - 1 - i]) << i;
            EXPECT_EQ(forward[i], ask(points[i])) << i;
        }
    }
}

TEST_F(WeightTool, BlendLimits)
{
    const std::vector<Vec3> spot_points = {{0, 0, 0}, {2, 0, 0}, {0, 3, 1}, {-1, -1, 4}};
    const std::vector<double> table = {0.1, 0.9, 0.4, 0.6};
    set_table(record, host.add_object("spot.lwo", spot_points), table);
    const std::vector<Vec3> targets = {{0.5, 0.5, 0.5}, {10, -4, 2}, {0, 0, 0}};
    const uint32_t target = host.add_object("target.lwo", targets);

    // Intensity 0: every term is the same and the weight is the plain mean of the table.
    set_channels(0.0, 0.001);
    for (float weight : evaluate(target))
        EXPECT_NEAR(weight, 0.5, 1e-6);

    // On a spot point with a positive Intensity its term 1 / M dominates.
    set_channels(2.0, 0.001);
    EXPECT_NEAR(evaluate(target)[2], 0.1, 0.01);
    EXPECT_NEAR(ask({2, 0, 0}), 0.9, 0.01);

    // A single spot point gives its weight everywhere.
    set_table(record, host.add_object("one.lwo", {{1, 2, 3}}), {0.7});
    for (double intensity : {0.0, 1.0, 2.0, 1.7})
        for (double smoothness : {0.001, 2.0}) {
            set_channels(intensity, smoothness);
            for (float weight : evaluate(target))
                EXPECT_FLOAT_EQ(weight, 0.7f);
            EXPECT_FLOAT_EQ(ask({5, 5, 5}), 0.7f);
        }
}

TEST_F(WeightTool, SpotObjectWithoutPointsGivesZero)
{
    set_table(record, host.add_object("empty.lwo", {}), {});
    const uint32_t target = host.add_object("target.lwo", {{0, 0, 0}, {1, 1, 1}});
    EXPECT_EQ(evaluate(target), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(ask({0, 0, 0}), 0.0f);
}

TEST_F(WeightTool, SinglePositionsEqualTheStraightforwardFloats)
{
    const std::vector<Vec3> spot_points = weight_test::random_points(23, 61);
    const std::vector<double> table = weight_test::random_weights(23, 62);
    set_table(record, host.add_object("spot.lwo", spot_points), table);
    for (double intensity : {2.0, 1.0, 0.0, 2.6})
        for (const Vec3& p : weight_test::random_points(6, 63, 1.5)) {
            set_channels(intensity, 0.01);
            EXPECT_EQ(
                ask(p), static_cast<float>(straightforward_weight(spot_points, table, intensity, 0.01, p)));
        }
}

// Where terms become infinite the blend would be NaN; the weight is then the mean of the table
// weights of the spot points whose term is infinite.
TEST_F(WeightTool, InfiniteTermsGiveTheMeanOfTheirSpotWeights)
{
    // Two spot points at the same place; Smoothness 0 makes a target there meet two 1 / 0 terms.
    const std::vector<Vec3> spot_points = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {4, 0, 0}};
    const std::vector<double> table = {0.2, 0.9, 0.6, 0.3};
    set_table(record, host.add_object("spot.lwo", spot_points), table);
    const uint32_t target = host.add_object("target.lwo", {{1, 1, 1}, {0, 0, 0}, {2, 2, 2}});
    for (double intensity : {2.0, 1.0, 1.7}) {
        set_channels(intensity, 0.0);
        const std::vector<float> weights = evaluate(target);
        EXPECT_EQ(weights[0], static_cast<float>((0.2 + 0.6) / 2));
        EXPECT_EQ(weights[1], 0.9f);
        EXPECT_EQ(weights[2],
            static_cast<float>(straightforward_weight(spot_points, table, intensity, 0.0, {2, 2, 2})));
        EXPECT_EQ(ask({1, 1, 1}), static_cast<float>((0.2 + 0.6) / 2));
        EXPECT_EQ(ask({0, 0, 0}), 0.9f);
    }
    // Away from the spot points: pow(d, I) + M is 0 at distance 1 for Smoothness -1.
    set_channels(1.0, -1.0);
    EXPECT_EQ(ask({5, 0, 0}), 0.3f);
    // The straightforward blend is NaN in all these places.
    EXPECT_TRUE(isnan(straightforward_weight(spot_points, table, 1.0, -1.0, {5, 0, 0})));
    EXPECT_TRUE(isnan(straightforward_weight(spot_points, table, 2.0, 0.0, {1, 1, 1})));
}

// Sums that are zero or not finite without an infinite term, and results beyond the float range:
// the host still gets a finite float.
TEST_F(WeightTool, BrokenSumsNeverHandNaNOrInfinity)
{
    struct Case {
        const char* name;
        std::vector<Vec3> spot;
        std::vector<double> table;
        double intensity, smoothness;
        Vec3 position;
        float expected;
    };
    const double tiny = 1e-154;  // d * d is about 1e-308, so 1 / (d * d) is near the top of double
    const std::vector<Case> cases = {
        // Terms 1 / (3 - 2) and 1 / (1 - 2) cancel: the sum is 0.
        {"sum zero", {{3, 0, 0}, {1, 0, 0}}, {0.4, 0.8}, 1.0, -2.0, {0, 0, 0}, 0.0f},
        // Every term is 0: pow overflows at these distances.
        {"all terms zero", {{1e200, 0, 0}, {0, 1e200, 0}}, {0.4, 0.8}, 2.0, 0.001, {0, 0, 0}, 0.0f},
        {"NaN intensity", {{1, 0, 0}, {0, 2, 0}}, {0.4, 0.8}, NAN, 0.001, {0, 0, 0}, 0.0f},
        {"NaN smoothness", {{1, 0, 0}, {0, 2, 0}}, {0.4, 0.8}, 2.0, NAN, {0, 0, 0}, 0.0f},
        // Two finite terms near 1e308 overflow the sum: the blend is redone with the terms scaled.
        {"sum overflows", {{tiny, 0, 0}, {-tiny, 0, 0}}, {0.2, 0.6}, 2.0, 0.0, {0, 0, 0},
            static_cast<float>(0.2 * 0.5 + 0.6 * 0.5)},
        {"NaN table weight", {{1, 0, 0}, {0, 2, 0}}, {NAN, 0.8}, 2.0, 0.001, {0, 0, 0}, 0.0f},
        {"weights beyond float", {{1, 0, 0}, {0, 2, 0}}, {1e300, 1e300}, 2.0, 0.001, {0, 0, 0}, FLT_MAX},
        {"negative beyond float", {{1, 0, 0}, {0, 2, 0}}, {-1e300, -1e300}, 2.0, 0.001, {0, 0, 0}, -FLT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double straightforward =
            straightforward_weight(c.spot, c.table, c.intensity, c.smoothness, c.position);
        // As written, the formula gives NaN, an infinity, or 0 for the overflowing sum.
        EXPECT_NE(static_cast<float>(straightforward), c.expected);
        set_table(record, host.add_object("spot.lwo", c.spot), c.table);
        set_channels(c.intensity, c.smoothness);
        EXPECT_EQ(ask(c.position), c.expected);
        const std::vector<float> weights = evaluate(host.add_object("target.lwo", {c.position}));
        ASSERT_EQ(weights.size(), 1u);
        EXPECT_EQ(weights[0], c.expected);
    }
}

TEST_F(WeightTool, DirectWeightsBeyondTheFloatRangeAreClamped)
{
    record->min = -1e300;
    record->max = 1e300;
    set_map(record, {{0, 1.0}, {1, NAN}, {2, 0.5}});
    const uint32_t target = host.add_object("target.lwo", std::vector<Vec3>(4, {0, 0, 0}));
    ASSERT_EQ(host.evaluate(item, target), 0);
    EXPECT_EQ(host.weight_tool.final_values(4), (std::vector<float>{FLT_MAX, 0.0f, 0.0f, -FLT_MAX}));
}

// The spot object's point count can change after the table was built: only points that have a
// table entry take part, in both sums.
TEST_F(WeightTool, SpotPointsBeyondTheTableAreLeftOut)
{
    const std::vector<Vec3> grown = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0.2}, {5, 5, 5}};
    const std::vector<double> table = {0.1, 0.5, 0.9};
    const uint32_t spot = host.add_object("spot.lwo", grown);
    set_table(record, spot, table);
    const std::vector<Vec3> targets = weight_test::random_points(11, 71);
    const uint32_t target = host.add_object("target.lwo", targets);
    const std::vector<Vec3> known(grown.begin(), grown.begin() + 3);
    for (double intensity : {2.0, 1.7}) {
        set_channels(intensity, 0.001);
        EXPECT_EQ(evaluate(target), expected_weights(known, table, intensity, 0.001, targets));
        EXPECT_EQ(ask(targets[0]), expected_weights(known, table, intensity, 0.001, {targets[0]})[0]);
    }
    // Shrunk below the table: the object's current points with their table entries.
    host.object(spot)->points.resize(2);
    const std::vector<Vec3> shrunk(grown.begin(), grown.begin() + 2);
    set_channels(2.0, 0.001);
    EXPECT_EQ(evaluate(target), expected_weights(shrunk, {0.1, 0.5}, 2.0, 0.001, targets));
    EXPECT_EQ(record->point_count, 3);
}

TEST_F(WeightTool, MissingRecordFailsBothCodesAndTellsTheUser)
{
    const uint32_t orphan = 4242;
    const uint32_t target = host.add_object("target.lwo", {{0, 0, 0}});
    host.weight_tool.target = target;
    EXPECT_EQ(host.send(orphan, kClassWeightTool, kWeightToolSetAll), 1);
    EXPECT_TRUE(host.weight_tool.values.empty());
    refhost::SpotRequest request;
    EXPECT_EQ(host.ask_position(orphan, {0, 0, 0}, &request), 1);
    EXPECT_FALSE(request.answered);
    ASSERT_EQ(host.messages.size(), 2u);
    for (const auto& message : host.messages) {
        EXPECT_EQ(message.item, orphan);
        EXPECT_EQ(message.source, "lwo_weight.tvx");
        EXPECT_EQ(message.flags, kMissingRecordFlags);
        EXPECT_EQ(message.text, "lwo weight data not found!");
        EXPECT_EQ(message.title, "Error");
    }
}

TEST_F(WeightTool, PositionRequestWithoutTableFailsSilently)
{
    const uint32_t spot = host.add_object("spot.lwo", {{0, 0, 0}});
    refhost::SpotRequest request;
    // No spot object at all.
    EXPECT_EQ(host.ask_position(item, {0, 0, 0}, &request), 1);
    // A spot object but no table.
    record->spot = spot;
    EXPECT_EQ(host.ask_position(item, {0, 0, 0}, &request), 1);
    // A table but no spot object.
    set_table(record, spot, {0.5});
    record->spot = 0;
    EXPECT_EQ(host.ask_position(item, {0, 0, 0}, &request), 1);
    EXPECT_FALSE(request.answered);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(WeightTool, OtherCodesAreIgnored)
{
    set_map(record, {{0, 1.0}});
    host.weight_tool.target = host.add_object("target.lwo", {{0, 0, 0}});
    const size_t calls = host.calls.size();
    for (uint64_t code : {0ull, 2ull, 16ull, 33ull, 64ull}) {
        EXPECT_EQ(host.send(item, kClassWeightTool, code), 0) << code;
        EXPECT_EQ(host.send(4242, kClassWeightTool, code), 0) << code;
    }
    EXPECT_TRUE(host.weight_tool.values.empty());
    EXPECT_EQ(host.calls.size(), calls);
}
