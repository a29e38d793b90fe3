// The item keeps its last interpolated request: a request with the same inputs, bit for bit,
// hands out the kept floats, and any change of any input computes afresh. To tell the two apart
// the tests overwrite the kept floats with a sentinel: a request that hands the sentinel out
// reused them; one that must compute afresh and hands it out gave a stale answer.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "panel_fixture.h"
#include "support/lwo_writer.h"
#include "support/weight_scene.h"
#include "weight/weight.h"

using refhost::Vec3;

namespace {

constexpr float kSentinel = -777.0f;
constexpr int32_t kSpotPoints = 60;

// One layer with two weight maps over the spot object's points, their values multiplied by scale.
lwo_test::Bytes memo_file(float scale)
{
    std::vector<std::pair<uint32_t, float>> a, b;
    for (uint32_t j = 0; j < kSpotPoints; ++j) {
        a.emplace_back(j, scale * static_cast<float>(j) / kSpotPoints);
        b.emplace_back(j, scale * (1.0f - static_cast<float>(j % 7) / 7));
    }
    return lwo_test::form({lwo_test::layr("Body"), lwo_test::wght("A", a), lwo_test::wght("B", b)});
}

class WeightMemo : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        ASSERT_EQ(host.open_interface(item), 0);
        file = work_file(
            "memo_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".lwo");
        ASSERT_TRUE(lwo_test::write_file(file, memo_file(1.0f)));
        ASSERT_EQ(host.user_set_string(id("File"), file), 0);
        spot = host.add_object("spot.lwo", weight_test::random_points(kSpotPoints, 111, 2.0));
        ASSERT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
        target = host.add_object("target.lwo", weight_test::random_points(45, 112, 2.5));
        ASSERT_EQ(record->table_valid, 1);
    }

    // A code-1 request for item on target: the floats handed out, in point order.
    std::vector<float> evaluate(uint32_t on_item, uint32_t on_target)
    {
        EXPECT_EQ(host.evaluate(on_item, on_target), 0);
        return host.weight_tool.final_values(host.object(on_target)->points.size());
    }

    // What a request of item on target must hand out: the straightforward blend of its inputs now.
    std::vector<float> expected(uint32_t on_item, uint32_t on_target)
    {
        const LwoWeightData* r = record_of(host, on_item);
        const std::vector<Vec3>& spot_points = host.object(r->spot)->points;
        const std::vector<double> table(r->point_weights, r->point_weights + r->point_count);
        const double intensity = host.item(on_item)->channel(kIntensityChannel)->value_at(host.time);
        const double smoothness = host.item(on_item)->channel(kSmoothnessChannel)->value_at(host.time);
        std::vector<float> weights;
        for (const Vec3& p : host.object(on_target)->points)
            weights.push_back(static_cast<float>(
                weight_test::straightforward_weight(spot_points, table, intensity, smoothness, p)));
        return weights;
    }

    // The straightforward blend of item's inputs now at the given positions.
    std::vector<float> expected_at(uint32_t on_item, const std::vector<Vec3>& at)
    {
        const LwoWeightData* r = record_of(host, on_item);
        const std::vector<Vec3>& spot_points = host.object(r->spot)->points;
        const std::vector<double> table(r->point_weights, r->point_weights + r->point_count);
        std::vector<float> weights;
        for (const Vec3& p : at)
            weights.push_back(static_cast<float>(weight_test::straightforward_weight(spot_points, table,
                host.item(on_item)->channel(kIntensityChannel)->value_at(host.time),
                host.item(on_item)->channel(kSmoothnessChannel)->value_at(host.time), p)));
        return weights;
    }

    // Overwrites the floats item keeps with the sentinel.
    void poison(uint32_t on_item)
    {
        BlendMemo* memo = record_of(host, on_item)->memo;
        ASSERT_NE(memo, nullptr);
        for (int32_t i = 0; i < memo->target_count; ++i)
            memo->floats[i] = kSentinel;
    }

    std::string file;
    uint32_t spot = 0;
    uint32_t target = 0;
};

}  // namespace

TEST_F(WeightMemo, UnchangedInputsHandOutTheKeptFloats)
{
    const std::vector<float> first = evaluate(item, target);
    EXPECT_EQ(first, expected(item, target));
    poison(item);
    EXPECT_EQ(evaluate(item, target), std::vector<float>(first.size(), kSentinel));
    // The same inputs a frame later: the channels are read again and are the same.
    host.time = 3.0;
    EXPECT_EQ(evaluate(item, target), std::vector<float>(first.size(), kSentinel));
}

TEST_F(WeightMemo, AnyChangedInputComputesAfresh)
{
    const auto next_up = [](double& value) { value = nextafter(value, INFINITY); };
    uint32_t asked = target;  // the target of the request after the change
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"spot point moved by one unit in the last place", [&] { next_up(host.object(spot)->points[17].y); }},
        {"Intensity", [&] { host.set_channel(item, kIntensityChannel, 1.7); }},
        {"Smoothness", [&] { host.set_channel(item, kSmoothnessChannel, 0.01); }},
        {"Min", [&] { host.user_set_double(id("Min"), 0.25); }},
        {"Max", [&] { host.user_set_double(id("Max"), 0.75); }},
        {"Invert", [&] { host.user_set_int(id("Invert"), 1); }},
        {"another map picked", [&] { host.user_set_int(id("Weight"), 1); }},
        {"the file changed on disk by one unit in the last place, and reloaded",
            [&] {
                lwo_test::write_file(file, memo_file(nextafterf(1.0f, 2.0f)));
                host.user_set_string(id("File"), file);
            }},
        // The same points and so the same table: only the object differs.
        {"another \"Emit from\" object with the same points",
            [&] {
                spot = host.add_object("spot2.lwo", host.object(spot)->points);
                host.user_set_obj(id("Emit from"), spot);
            }},
        {"another target object with the same points",
            [&] { asked = host.add_object("target2.lwo", host.object(target)->points); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        evaluate(item, target);
        poison(item);
        c.change();
        const std::vector<float> got = evaluate(item, asked);
        EXPECT_EQ(got, expected(item, asked));
        for (float weight : got)
            ASSERT_NE(weight, kSentinel);
    }
}

// Targets that moved while every other input stayed are blended again alone: the others hand out
// their kept floats.
TEST_F(WeightMemo, MovedTargetsAloneAreBlendedAgain)
{
    evaluate(item, target);
    poison(item);
    std::vector<Vec3>& points = host.object(target)->points;
    points[3].z = nextafter(points[3].z, INFINITY);
    points[44].x = -points[44].x;
    const std::vector<float> got = evaluate(item, target);
    const std::vector<float> now = expected(item, target);
    for (size_t i = 0; i < got.size(); ++i) {
        if (i == 3 || i == 44)
            EXPECT_EQ(got[i], now[i]) << i;
        else
            EXPECT_EQ(got[i], kSentinel) << i;
    }
}

TEST_F(WeightMemo, TwoItemsAlternatingKeepTheirOwnRequests)
{
    const uint32_t other = host.create_item();
    ASSERT_EQ(host.build_interface(other), 0);
    LwoWeightData* other_record = record_of(host, other);
    ASSERT_NE(other_record, nullptr);
    weight_test::set_table(other_record, spot, weight_test::random_weights(kSpotPoints, 113));
    const std::vector<float> sentinels(45, kSentinel);

    // Each item's first request is computed: the other's kept floats never show.
    EXPECT_EQ(evaluate(item, target), expected(item, target));
    poison(item);
    const std::vector<float> theirs = evaluate(other, target);
    EXPECT_EQ(theirs, expected(other, target));
    EXPECT_NE(theirs, expected(item, target));
    poison(other);
    // Alternating, each hands out its own kept floats.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(evaluate(item, target), sentinels);
        EXPECT_EQ(evaluate(other, target), sentinels);
    }
    // A change to one item computes that item afresh and leaves the other's request kept.
    host.set_channel(item, kSmoothnessChannel, 0.002);
    EXPECT_EQ(evaluate(item, target), expected(item, target));
    EXPECT_EQ(evaluate(other, target), sentinels);
}

// What an item keeps is bounded: a request whose inputs and floats pass 64 MiB is blended a slab
// of targets at a time, handed out and dropped.
TEST_F(WeightMemo, RequestsTooLargeToKeepAreBlendedBySlabsAndNotKept)
{
    const std::vector<Vec3> spot_points = {{0.5, 0.5, 0.5}, {-1, 0, 2}, {3, -2, 0.25}};
    ASSERT_EQ(host.user_set_obj(id("Emit from"), host.add_object("three.lwo", spot_points)), 0);
    const std::vector<double> table(record->point_weights, record->point_weights + 3);
    ASSERT_NE(table[0], table[1]);
    // Points that differ from one to the next, so that a slab blended at the wrong targets shows.
    const auto points = [](size_t count) {
        std::vector<Vec3> made(count);
        for (size_t i = 0; i < count; ++i)
            made[i] = {static_cast<double>(i % 1000) * 0.004, static_cast<double>(i / 1000 % 1000) * 0.004,
                static_cast<double>(i) * 1e-6};
        return made;
    };
    const auto check = [&](uint32_t object, const std::vector<float>& weights) {
        const std::vector<Vec3>& at = host.object(object)->points;
        ASSERT_EQ(weights.size(), at.size());
        const size_t slab = size_t(1) << 20;
        for (size_t i :
            {size_t(0), size_t(1), slab - 1, slab, slab + 1, 2 * slab, at.size() / 2, at.size() - 1}) {
            if (i >= at.size())
                continue;
            const double expected =
                weight_test::straightforward_weight(spot_points, table, 2.0, 0.001, at[i]);
            EXPECT_EQ(weights[i], static_cast<float>(expected)) << i;
        }
    };
    // 2,000,000 targets: 48 MB of positions and 8 MB of floats, kept.
    const uint32_t kept = host.add_object("kept.lwo", points(2000000));
    check(kept, evaluate(item, kept));
    EXPECT_NE(record->memo, nullptr);
    // 2,500,000 targets: 60 MB of positions and 10 MB of floats.
    const uint32_t large = host.add_object("large.lwo", points(2500000));
    check(large, evaluate(item, large));
    EXPECT_EQ(record->memo, nullptr);
}

// All items together keep 256 MiB at most: with four items keeping 56 MB requests, a fifth item's
// request of the same size is blended and handed out but not kept, until one of the four lets
// its request go.
TEST_F(WeightMemo, AllItemsTogetherKeepABoundedAmount)
{
    std::vector<Vec3> many(2000000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {static_cast<double>(i % 1000) * 0.004, static_cast<double>(i / 1000) * 0.004, 0.0};
    const uint32_t large = host.add_object("large.lwo", many);
    std::vector<uint32_t> items = {item};
    for (int k = 0; k < 4; ++k) {
        items.push_back(host.create_item());
        ASSERT_EQ(host.build_interface(items.back()), 0);
        weight_test::set_table(
            record_of(host, items.back()), spot, weight_test::random_weights(kSpotPoints, 120 + k));
    }
    for (size_t k = 0; k < items.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<float> got = evaluate(items[k], large);
        ASSERT_EQ(got.size(), many.size());
        const std::vector<float> front = expected_at(items[k], {many[0], many[1999999]});
        EXPECT_EQ(got[0], front[0]);
        EXPECT_EQ(got[1999999], front[1]);
        EXPECT_EQ(record_of(host, items[k])->memo != nullptr, k < 4);
    }
    // The first item's smaller request frees room: the fifth keeps its next one.
    evaluate(items[0], target);
    evaluate(items[4], large);
    EXPECT_NE(record_of(host, items[4])->memo, nullptr);
}

// A request is handed out a slab of targets at a time: when the host sees the first floats, the
// targets of later slabs are not even gathered yet (a request too large to keep gathers its
// targets slab by slab), and every float is still right.
TEST_F(WeightMemo, FloatsAreHandedOutBeforeTheWholeRequestIsBlended)
{
    std::vector<Vec3> many(2500000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {static_cast<double>(i % 1000) * 0.004, static_cast<double>(i / 1000) * 0.004, 0.5};
    const uint32_t large = host.add_object("large.lwo", many);
    host.mesh_point_queries = 0;
    size_t queries_at_first = 0;
    host.weight_tool.progress = [&](size_t) {
        if (queries_at_first == 0)
            queries_at_first = host.mesh_point_queries;
    };
    const std::vector<float> got = evaluate(item, large);
    host.weight_tool.progress = nullptr;
    EXPECT_GT(queries_at_first, 0u);
    EXPECT_LT(queries_at_first, many.size() / 4);
    EXPECT_EQ(host.mesh_point_queries, many.size() + kSpotPoints);
    const std::vector<float> ends = expected_at(item, {many[0], many[1250000], many.back()});
    EXPECT_EQ(got[0], ends[0]);
    EXPECT_EQ(got[1250000], ends[1]);
    EXPECT_EQ(got.back(), ends[2]);
}

// The host may send the item messages while it takes a request's floats (a progress display that
// handles events): a request of its own, a change that rebuilds the table, the item's destruction.
// None of them frees or overwrites what the request is reading, for a request kept and one too
// large to keep, and afterwards the item blends as before (checked under the sanitizers).
TEST_F(WeightMemo, TheHostMayCallInWhileARequestHandsOutItsFloats)
{
    const auto grid = [](size_t count) {
        std::vector<Vec3> made(count);
        for (size_t i = 0; i < count; ++i)
            made[i] = {static_cast<double>(i % 1000) * 0.004, static_cast<double>(i / 1000) * 0.004, 0.5};
        return made;
    };
    const uint32_t other_spot = host.add_object("other_spot.lwo", weight_test::random_points(10, 120, 2.0));
    const struct {
        const char* name;
        std::function<void(uint32_t large)> call;
    } cases[] = {
        {"a request for another target", [&](uint32_t) { host.evaluate(item, target); }},
        {"the same request again", [&](uint32_t large) { host.evaluate(item, large); }},
        {"another \"Emit from\" object", [&](uint32_t) { host.user_set_obj(id("Emit from"), other_spot); }},
        {"Max changed", [&](uint32_t) { host.user_set_double(id("Max"), 0.5); }},
        {"the item destroyed", [&](uint32_t) { host.destroy_item(item); }},
    };
    for (const size_t points : {size_t(300000), size_t(2500000)}) {
        const uint32_t large = host.add_object("large.lwo", grid(points));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << points << " targets");
            ASSERT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
            ASSERT_EQ(host.user_set_double(id("Max"), 1.0), 0);
            bool called = false;
            host.weight_tool.progress = [&](size_t) {
                if (!called) {
                    called = true;
                    c.call(large);
                }
            };
            host.evaluate(item, large);
            host.weight_tool.progress = nullptr;
            EXPECT_TRUE(called);
            if (!record_of(host, item)) {
                // A new item for what follows.
                item = host.create_item();
                ASSERT_EQ(host.open_interface(item), 0);
                record = record_of(host, item);
                ASSERT_EQ(host.user_set_string(id("File"), file), 0);
                ASSERT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
            }
            EXPECT_EQ(evaluate(item, target), expected(item, target));
        }
    }
}

// Clearing "Emit from" frees the kept request with the table.
TEST_F(WeightMemo, NoEmitFromObjectKeepsNothing)
{
    evaluate(item, target);
    EXPECT_NE(record->memo, nullptr);
    ASSERT_EQ(host.user_set_obj(id("Emit from"), 0), 0);
    EXPECT_EQ(record->memo, nullptr);
}
