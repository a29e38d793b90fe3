// The control handlers: refresh by mode 1, the user's changes by mode 0, show and hide by
// "Weight from", enable and disable by the scan, clamping of the popups' picks, the table
// rebuilds of Invert, Min, Max and "Emit from", and the modes and items that do nothing.
#include <gtest/gtest.h>

#include <functional>

#include "panel_fixture.h"

namespace {

// Exercises the panel's control handlers through the fixture's host: refresh runs a control's
// handler to update it from the record, the user_set_* calls store a value on a control and run
// its handler, and host.calls logs each host function called as text that calls_since filters by
// prefix. PanelHandlers adds helpers that give the record three scanned layers, add a four-point
// spot object with a loaded map, and read the record's point table as a vector. The tests check
// what each handler stores, which controls it shows, enables or refreshes and in what order, how
// popup picks are clamped, when the point table is rebuilt, and that handlers return 1 with one
// message once the item's record is gone.
class PanelHandlers : public PanelTest {
protected:
    // Three layers: three maps, none, one.
    void give_three_layers()
    {
        // Layer 1 has no maps and layer 2 has exactly one, which the popup tests use for the empty
        // list and for clamping.
        give_layers({{"Body", {"Spine", "Arms", "Legs"}}, {"Empty", {}}, {"Cap", {"Top"}}});
    }

    // A spot object with four points and a loaded map naming points 1 and 3.
    uint32_t give_spot_and_values()
    {
        const uint32_t spot =
            host.add_object("/scene/spot.lwo", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
        // Only points 1 and 3 get values, so the table shows points 0 and 2 at the low end of the
        // range.
        give_values({{1, 0.25}, {3, 1.0}});
        return spot;
    }

    std::vector<double> table() const
    {
        // An empty vector stands both for a table marked invalid and for one with no array.
        if (!record->table_valid || !record->point_weights)
            return {};
        return std::vector<double>(record->point_weights, record->point_weights + record->point_count);
    }

    bool shown(const std::string& label) { return control(label).shown; }
};

}  // namespace

TEST_F(PanelHandlers, RefreshShowsTheSourceControlsThatFitFrom)
{
    struct Case {
        int32_t from;
        bool file, load, object;
    };
    // Only 0 shows the file controls and only 1 the object popup; 2 and -1 hide all three.
    const Case cases[] = {
        {0, true, true, false},
        {1, false, false, true},
        {2, false, false, false},
        {-1, false, false, false},
    };
    strcpy(record->file, "/models/arm.lwo");
    record->object = host.add_object("/models/leg.lwo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        record->from = c.from;
        // Reset each pass so that a value seen after the refresh must come from this pass.
        control("File").string_value = "stale";
        control("Object").obj_value = 0;
        for (const char* label : {"File", "Load", "Object"})
            ASSERT_EQ(host.refresh(id(label)), 0);
        EXPECT_EQ(shown("File"), c.file);
        EXPECT_EQ(shown("Load"), c.load);
        EXPECT_EQ(shown("Object"), c.object);
        // A hidden control is not given a value.
        EXPECT_EQ(control("File").string_value, c.file ? "/models/arm.lwo" : "stale");
        EXPECT_EQ(control("Object").obj_value, c.object ? record->object : 0u);
    }
}

TEST_F(PanelHandlers, RefreshShowsTheRecordsValues)
{
    struct Case {
        const char* label;
        std::function<void(LwoWeightData*)> set;
        std::function<void(const refhost::Control&)> check;
    };
    const Case cases[] = {
        {"Weight from", [](LwoWeightData* r) { r->from = 1; },
            [](const refhost::Control& c) { EXPECT_EQ(c.int_value, 1); }},
        {"Invert", [](LwoWeightData* r) { r->invert = 5; },
            [](const refhost::Control& c) { EXPECT_EQ(c.int_value, 5); }},
        {"Min", [](LwoWeightData* r) { r->min = -0.75; },
            [](const refhost::Control& c) { EXPECT_EQ(c.double_value, -0.75); }},
        {"Max", [](LwoWeightData* r) { r->max = 3.5; },
            [](const refhost::Control& c) { EXPECT_EQ(c.double_value, 3.5); }},
        {"Emit from", [](LwoWeightData* r) { r->spot = 42; },
            [](const refhost::Control& c) { EXPECT_EQ(c.obj_value, 42u); }},
    };
    // The record is not reset between cases; each case sets its own field, so earlier cases do not
    // change later checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.set(record);
        ASSERT_EQ(host.refresh(id(c.label)), 0);
        c.check(control(c.label));
    }
}

TEST_F(PanelHandlers, ValuesAreStoredAsReadWithoutClamping)
{
    struct Case {
        const char* label;
        std::function<void(uint32_t)> change;
        std::function<void(const LwoWeightData*)> check;
    };
    // Min above Max, a negative Max and a from of 3 are all stored as given.
    const Case cases[] = {
        {"Invert", [&](uint32_t c) { host.user_set_int(c, 7); },
            [](const LwoWeightData* r) { EXPECT_EQ(r->invert, 7); }},
        {"Min", [&](uint32_t c) { host.user_set_double(c, 4.0); },
            [](const LwoWeightData* r) { EXPECT_EQ(r->min, 4.0); }},
        {"Max", [&](uint32_t c) { host.user_set_double(c, -2.0); },
            [](const LwoWeightData* r) { EXPECT_EQ(r->max, -2.0); }},
        {"Weight from", [&](uint32_t c) { host.user_set_int(c, 3); },
            [](const LwoWeightData* r) { EXPECT_EQ(r->from, 3); }},
        {"Object", [&](uint32_t c) { host.user_set_obj(c, 77); },
            [](const LwoWeightData* r) { EXPECT_EQ(r->object, 77u); }},
        {"File", [&](uint32_t c) { host.user_set_string(c, "/no/such/dir/x.lwo"); },
            [](const LwoWeightData* r) { EXPECT_STREQ(r->file, "/no/such/dir/x.lwo"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change(id(c.label));
        c.check(record);
    }
}

TEST_F(PanelHandlers, FileFieldKeepsAtMost1023Characters)
{
    // 2000 characters go in, and the record keeps 1023 of them.
    ASSERT_EQ(host.user_set_string(id("File"), std::string(2000, 'a')), 0);
    EXPECT_EQ(strlen(record->file), 1023u);
}

// "Weight from" refreshes the three source controls, so exactly those that fit are visible, and
// switching back shows the path that file still holds.
TEST_F(PanelHandlers, SwitchingWeightFromShowsTheFittingSourceControls)
{
    ASSERT_EQ(host.user_set_string(id("File"), "/models/kept.lwo"), 0);
    // Emptying the control's text shows that the path seen at the end comes from record->file
    // through the refresh, not from the control's old text.
    control("File").string_value = "";
    ASSERT_EQ(host.user_set_int(id("Weight from"), 1), 0);
    EXPECT_FALSE(shown("File"));
    EXPECT_FALSE(shown("Load"));
    EXPECT_TRUE(shown("Object"));
    ASSERT_EQ(host.user_set_int(id("Weight from"), 0), 0);
    EXPECT_TRUE(shown("File"));
    EXPECT_TRUE(shown("Load"));
    EXPECT_FALSE(shown("Object"));
    EXPECT_EQ(control("File").string_value, "/models/kept.lwo");
}

// The rescan's refresh reaches the Layer popup, whose refresh reaches the Weight popup from
// inside the host's fxConUpdate.
TEST_F(PanelHandlers, RefreshChainRunsThroughBothPopupsByScanState)
{
    struct Case {
        const char* name;
        bool scanned;
        const char* state;
    };
    for (const Case& c :
        {Case{"not scanned", false, "fxConDisable("}, Case{"scanned", true, "fxConEnable("}}) {
        SCOPED_TRACE(c.name);
        // The first pass runs before any layers are given, so the record is still unscanned there.
        if (c.scanned)
            give_three_layers();
        const size_t start = host.calls.size();
        ASSERT_EQ(host.refresh(id("Layer")), 0);
        const std::string layer = std::to_string(id("Layer")), weight = std::to_string(id("Weight"));
        // Expected order: the Layer popup's enable or disable, then the Weight popup's refresh
        // made from inside it, then the Weight popup's enable or disable.
        const std::vector<std::string> expected = {std::string(c.state) + layer + ")",
            "fxConUpdate(" + weight + ")", std::string(c.state) + weight + ")"};
        EXPECT_EQ(calls_since(start, {"fxConUpdate(", "fxConEnable(", "fxConDisable("}), expected);
        EXPECT_EQ(control("Layer").enabled, c.scanned);
        EXPECT_EQ(control("Weight").enabled, c.scanned);
    }
}

TEST_F(PanelHandlers, PopupsShowTheScannedNamesAtTheSelection)
{
    give_three_layers();
    // Layer 2 is Cap, so the Weight popup lists Cap's single map.
    record->layer = 2;
    record->weight = 0;
    ASSERT_EQ(host.refresh(id("Layer")), 0);
    EXPECT_EQ(control("Layer").popup_entries(), (std::vector<std::string>{"Body", "Empty", "Cap"}));
    EXPECT_EQ(control("Layer").int_value, 2);
    EXPECT_EQ(control("Weight").popup_entries(), std::vector<std::string>{"Top"});
    EXPECT_EQ(control("Weight").int_value, 0);
}

TEST_F(PanelHandlers, NotScannedPopupsAreDisabledOnTheNoneListAtZero)
{
    give_three_layers();
    record->layer = 2;
    // Clearing scanned after layers were given makes the refresh fall back to the none list at
    // index 0, and the test expects both name pointers null afterwards.
    record->scanned = 0;
    ASSERT_EQ(host.refresh(id("Layer")), 0);
    for (const char* label : {"Layer", "Weight"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(control(label).enabled);
        EXPECT_EQ(control(label).popup_entries(), std::vector<std::string>{"(none)"});
        EXPECT_EQ(control(label).int_value, 0);
    }
    EXPECT_EQ(record->layer_names, nullptr);
    EXPECT_EQ(record->weight_names, nullptr);
}

TEST_F(PanelHandlers, LayerPickIsClampedAndRefillsTheWeightPopupKeepingWeight)
{
    struct Case {
        int32_t picked;
        int32_t layer;
        std::vector<std::string> maps;
    };
    // Three layers give the range 0 to 2: picks of 3 and 99 become 2 and -4 becomes 0, and the
    // Weight popup follows the clamped layer.
    const Case cases[] = {
        {2, 2, {"Top"}},
        {3, 2, {"Top"}},
        {99, 2, {"Top"}},
        {-4, 0, {"Spine", "Arms", "Legs"}},
        {0, 0, {"Spine", "Arms", "Legs"}},
    };
    give_three_layers();
    // Weight 2 is a valid index only on Body, whose three maps give 0 to 2.
    record->weight = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        ASSERT_EQ(host.user_set_int(id("Layer"), c.picked), 0);
        EXPECT_EQ(record->layer, c.layer);
        EXPECT_EQ(control("Weight").popup_entries(), c.maps);
    }
    // weight is kept even where the layer has fewer maps; it is fixed only at the next pick.
    EXPECT_EQ(record->weight, 2);
    ASSERT_EQ(host.user_set_int(id("Layer"), 2), 0);
    EXPECT_EQ(record->weight, 2);
    EXPECT_EQ(control("Weight").int_value, 2);

    // A layer without maps: the refill finds nothing to choose and resets weight.
    ASSERT_EQ(host.user_set_int(id("Layer"), 1), 0);
    EXPECT_EQ(record->layer, 1);
    EXPECT_EQ(control("Weight").popup_entries(), std::vector<std::string>{"(none)"});
    // Unlike the unscanned case, a scanned layer without maps leaves the popup enabled.
    EXPECT_TRUE(control("Weight").enabled);
    EXPECT_EQ(record->weight, 0);
}

TEST_F(PanelHandlers, WeightPickIsClampedToTheSelectedLayersMaps)
{
    struct Case {
        int32_t layer;
        int32_t picked;
        int32_t weight;
    };
    // Body's three maps clamp picks to 0 to 2, so 3 and 1000 give 2 and -1 gives 0; Cap has one
    // map, so 5 gives 0.
    const Case cases[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 3, 2}, {0, 1000, 2}, {0, -1, 0}, {2, 5, 0},
        {1, 4, 0},  // a layer without maps: the popup shows "(none)"
    };
    give_three_layers();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " pick " << c.picked);
        ASSERT_EQ(host.user_set_int(id("Layer"), c.layer), 0);
        ASSERT_EQ(host.user_set_int(id("Weight"), c.picked), 0);
        EXPECT_EQ(record->weight, c.weight);
    }
}

TEST_F(PanelHandlers, PicksInPopupsOnTheNoneListGiveZero)
{
    // Never scanned: both popups show the none list.
    record->layer = 3;
    record->weight = 2;
    // Nothing was scanned, so each popup holds only "(none)" and any pick clamps to index 0, which
    // also overwrites the preset layer 3 and weight 2.
    ASSERT_EQ(host.refresh(id("Layer")), 0);
    ASSERT_EQ(host.user_set_int(id("Layer"), 5), 0);
    ASSERT_EQ(host.user_set_int(id("Weight"), 5), 0);
    EXPECT_EQ(record->layer, 0);
    EXPECT_EQ(record->weight, 0);
}

TEST_F(PanelHandlers, InvertMinAndMaxRebuildTheTableAndUpdateTheInterface)
{
    const uint32_t spot = give_spot_and_values();
    size_t updates = host.interface_updates.size();
    // Choosing the spot builds the table but asks for no interface update.
    ASSERT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
    EXPECT_EQ(record->spot, spot);
    EXPECT_EQ(table(), (std::vector<double>{0.0, 0.25, 0.0, 1.0}));
    EXPECT_EQ(host.interface_updates.size(), updates);

    struct Case {
        const char* label;
        std::function<void(uint32_t)> change;
        std::vector<double> table;
    };
    // Each entry is min + value × (max − min), or max − value × (max − min) with Invert on: at Min
    // 0.5, Max 2.5 and Invert on, point 1's 0.25 gives 2.5 − 0.5 = 2.0, and Min 4.5 above Max is
    // not clamped, giving 2.5 + 0.25 × 2 = 3.0.
    const Case cases[] = {
        {"Min", [&](uint32_t c) { host.user_set_double(c, 0.5); }, {0.5, 0.625, 0.5, 1.0}},
        {"Max", [&](uint32_t c) { host.user_set_double(c, 2.5); }, {0.5, 1.0, 0.5, 2.5}},
        {"Invert", [&](uint32_t c) { host.user_set_int(c, 1); }, {2.5, 2.0, 2.5, 0.5}},
        {"Min", [&](uint32_t c) { host.user_set_double(c, 4.5); }, {2.5, 3.0, 2.5, 4.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t start = host.calls.size();
        updates = host.interface_updates.size();
        c.change(id(c.label));
        EXPECT_EQ(table(), c.table);
        // Each change asks for exactly one redraw, with zero as its second value.
        ASSERT_EQ(host.interface_updates.size(), updates + 1);
        EXPECT_EQ(host.interface_updates.back(), std::make_pair(kRedrawInterface, 0));
        // The file is neither rescanned nor its map reloaded.
        EXPECT_TRUE(calls_since(start, {"fxConUpdate(", "fxCR_PopupList(", "fxObjectGetPath("}).empty());
        EXPECT_STREQ(record->path, "");
    }
}

TEST_F(PanelHandlers, EmitFromNoneDropsTheTable)
{
    ASSERT_EQ(host.user_set_obj(id("Emit from"), give_spot_and_values()), 0);
    ASSERT_EQ(record->table_valid, 1);
    ASSERT_EQ(host.user_set_obj(id("Emit from"), 0), 0);
    EXPECT_EQ(record->table_valid, 0);
    EXPECT_EQ(record->point_weights, nullptr);
}

TEST_F(PanelHandlers, ModesOtherThanZeroAndOneDoNothing)
{
    give_three_layers();
    strcpy(record->file, "/models/arm.lwo");
    LwoWeightData before;
    memcpy(&before, record, sizeof before);
    // The record lookup is the only call expected, so each handler fetches the record before it
    // checks the mode.
    const std::string get = "fxDataGet(" + std::to_string(item) + ", \"lwo_weight_data_key\", 0)";
    for (const std::string& label : handled_labels()) {
        // 0x100000000 is zero in its low 32 bits, so a handler that looked only at those bits
        // would treat it as mode 0; ~0 has every bit set.
        for (uint64_t mode : {2ull, 3ull, 0x100000000ull, ~0ull}) {
            SCOPED_TRACE(label + " mode " + std::to_string(mode));
            // The control's state is saved before the call so shown and enabled can be compared
            // after it.
            const refhost::Control state = control(label);
            const size_t start = host.calls.size();
            EXPECT_EQ(host.call_handler(id(label), mode), 0);
            EXPECT_EQ(calls_since(start), std::vector<std::string>{get});
            EXPECT_EQ(memcmp(&before, record, sizeof before), 0);
            EXPECT_EQ(control(label).shown, state.shown);
            EXPECT_EQ(control(label).enabled, state.enabled);
        }
    }
}

TEST_F(PanelHandlers, EveryHandlerOfAnItemWithoutRecordReportsAndReturnsOne)
{
    // Destroying the item removes its record, so each handler's lookup fails; record is nulled so
    // the test keeps no pointer into it.
    ASSERT_EQ(host.destroy_item(item), 0);
    record = nullptr;
    for (const std::string& label : handled_labels()) {
        for (uint64_t mode : {kModeChanged, kModeRefresh}) {
            SCOPED_TRACE(label + " mode " + std::to_string(mode));
            const size_t start = host.calls.size(), messages = host.messages.size();
            // Every handler, in both modes, returns 1 and posts one message.
            EXPECT_EQ(host.call_handler(id(label), mode), 1);
            ASSERT_EQ(host.messages.size(), messages + 1);
            EXPECT_EQ(host.messages.back().text, "lwo weight data not found!");
            // Nothing but the lookup and the message.
            EXPECT_EQ(calls_since(start).size(), 2u);
        }
    }
}
