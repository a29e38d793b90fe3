// The "LWO Weight" block: its thirteen controls, their arguments and places, the block's
// placements, the kept control ids, the codes that build nothing, and the Debug button.
#include <gtest/gtest.h>

#include <set>

#include "panel_fixture.h"

namespace {

// A creator's argument as text: "i:5", "d:0.1", "p:null" or "p:set".
std::string describe(const refhost::ControlArg& arg)
{
    // Tests the interface build for the "LWO Weight" block: the fixture creates an item and runs
    // host.build_interface once, remembering where the call log stood, and each test then reads
    // the host's controls, placements, messages and logged calls. Arguments are turned into short
    // strings so that each control's argument list compares as a vector, and expected_controls
    // holds the thirteen controls in creation order with creator, label, handler presence,
    // arguments and position. Other tests rebuild for the same or a new item, send other codes or
    // an unknown item to the interface class, and call the Debug handler before and after the item
    // is destroyed.
    char text[64];
    switch (arg.kind) {
    case refhost::ControlArg::kInt:
        // Cast so %lld matches the argument whatever its integer type.
        snprintf(text, sizeof text, "i:%lld", static_cast<long long>(arg.integer));
        break;
    case refhost::ControlArg::kDouble:
        // %g prints 0 and 0.1 as "0" and "0.1", matching the "d:" strings below.
        snprintf(text, sizeof text, "d:%g", arg.number);
        break;
    default:
        // Every kind other than int or double is shown as a pointer, by whether it is null.
        snprintf(text, sizeof text, "p:%s", arg.pointer ? "set" : "null");
        break;
    }
    return text;
}

// One expected control: creator as it appears in the call log, label, whether a handler is
// attached, described arguments, and the position given to fxConSetPos.
struct ExpectedControl {
    const char* creator;
    const char* label;
    bool has_handler;
    std::vector<std::string> args;
    int32_t x, y;
};

std::string int_arg(int32_t value)
{
    return "i:" + std::to_string(value);
}

const std::vector<ExpectedControl>& expected_controls()
{
    const std::string popup_flags = int_arg(kObjectPopupFlags);
    // Rows are in creation order; the first test pairs row i with built control i + 1, after the
    // block, and only the two channel controls have no handler.
    static const std::vector<ExpectedControl> controls = {
        {"fxCC_Choice", "Weight from", true, {"i:1", "i:50", "i:5", "p:set", "i:0"}, 100, 20},
        {"fxCC_String", "File", true, {"i:1", "i:150", "i:0"}, 40, 50},
        {"fxCC_Button", "Load", true, {"i:1", "i:50"}, 201, 50},
        {"fxCC_ObjectPopup", "Object", true, {"i:1", "i:180", "p:null", "p:null", "p:null", popup_flags}, 40,
            50},
        {"fxCC_PopupList", "Layer", true, {"i:1", "i:200", "p:set", "i:0"}, 40, 80},
        {"fxCC_PopupList", "Weight", true, {"i:1", "i:200", "p:set", "i:0"}, 40, 100},
        {"fxCC_Bool", "Invert", true, {"i:1"}, 150, 140},
        {"fxCC_DragFloat", "Min", true, {"i:1", "d:0", "d:0", "d:0.1", "i:0"}, 70, 130},
        {"fxCC_DragFloat", "Max", true, {"i:1", "d:0", "d:0", "d:0.1", "i:0"}, 70, 150},
        {"fxCC_ObjectPopup", "Emit from", true, {"i:1", "i:170", "p:null", "p:null", "p:null", popup_flags},
            70, 190},
        {"fxCC_ChannelFloat", "Intensity", false, {"i:0", int_arg(kIntensityChannel), "i:0"}, 70, 220},
        {"fxCC_ChannelFloat", "Smoothness", false, {"i:0", int_arg(kSmoothnessChannel), "i:0"}, 70, 240},
        {"fxCC_Button", "Debug", true, {"i:1", "i:100"}, 40, 270},
    };
    return controls;
}

class PanelLayout : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        item = host.create_item();
        // Taken before the build so the first test sees exactly the build's calls.
        start = host.calls.size();
        ASSERT_EQ(host.build_interface(item), 0);
    }

    std::vector<refhost::Control*> built()
    {
        std::vector<refhost::Control*> controls;
        // control_order lists ids in creation order, with the block first.
        for (uint32_t id : host.control_order)
            controls.push_back(host.control(id));
        return controls;
    }

    uint32_t item = 0;
    size_t start = 0;
};

}  // namespace

TEST_F(PanelLayout, CreatesTheBlockThenThirteenControlsEachPlacedRightAfterItsCreation)
{
    const std::vector<refhost::Control*> controls = built();
    // The block plus thirteen controls.
    ASSERT_EQ(controls.size(), 14u);
    EXPECT_EQ(controls[0]->creator, "fxCC_Block");
    EXPECT_EQ(controls[0]->label, "LWO Weight");
    EXPECT_EQ(controls[0]->handler, nullptr);
    EXPECT_EQ(controls[0]->args.size(), 2u);
    for (const refhost::ControlArg& arg : controls[0]->args)
        EXPECT_EQ(describe(arg), "i:0");

    const std::string id = std::to_string(item);
    // The build looks up the item's record before creating the block.
    std::vector<std::string> expected_calls = {
        "fxDataGet(" + id + ", \"lwo_weight_data_key\", 0)", "fxCC_Block(\"LWO Weight\")"};
    for (size_t i = 0; i < expected_controls().size(); ++i) {
        const ExpectedControl& expected = expected_controls()[i];
        const refhost::Control& control = *controls[i + 1];
        SCOPED_TRACE(expected.label);
        EXPECT_EQ(control.creator, expected.creator);
        EXPECT_EQ(control.label, expected.label);
        EXPECT_EQ(control.handler != nullptr, expected.has_handler);
        std::vector<std::string> args;
        for (const refhost::ControlArg& arg : control.args)
            args.push_back(describe(arg));
        EXPECT_EQ(args, expected.args);
        EXPECT_EQ(control.x, expected.x);
        EXPECT_EQ(control.y, expected.y);
        expected_calls.push_back(std::string(expected.creator) + "(\"" + expected.label + "\")");
        // Each creator call is followed directly by the placement of that control.
        expected_calls.push_back("fxConSetPos(" + std::to_string(control.id) + ", " +
            std::to_string(expected.x) + ", " + std::to_string(expected.y) + ")");
    }
    const std::string block = std::to_string(controls[0]->id);
    // After the controls the block is set for Animate and Setup, then both are set again with
    // "WeightDraw" and zero in place of the block.
    expected_calls.push_back("fxInterfaceBlockSet(\"Animate\", \"Animate\", null, " + block + ", 0)");
    expected_calls.push_back("fxInterfaceBlockSet(\"Setup\", \"Setup\", null, " + block + ", 0)");
    expected_calls.push_back("fxInterfaceBlockSet(\"Animate\", \"Animate\", \"WeightDraw\", 0, 0)");
    expected_calls.push_back("fxInterfaceBlockSet(\"Setup\", \"Setup\", \"WeightDraw\", 0, 0)");
    const std::vector<std::string> calls(host.calls.begin() + static_cast<long>(start), host.calls.end());
    EXPECT_EQ(calls, expected_calls);
}

TEST_F(PanelLayout, ChoiceOffersFileAndSceneAndPopupsStartOnTheNoneList)
{
    EXPECT_EQ(host.control_labelled("Weight from")->choices, (std::vector<std::string>{"File", "Scene"}));
    for (const char* label : {"Layer", "Weight"}) {
        const refhost::Control* popup = host.control_labelled(label);
        EXPECT_EQ(popup->popup_entries(), std::vector<std::string>{"(none)"}) << label;
        // The third argument is the popup's list, so the popups are created with the none list.
        EXPECT_EQ(popup->args[2].pointer, popup->popup) << label;
    }
}

TEST_F(PanelLayout, EveryHandledControlHasItsOwnHandler)
{
    // A set merges repeated handlers, so equal sizes mean no two handled labels share one.
    std::set<ControlHandler> handlers;
    for (const std::string& label : handled_labels())
        handlers.insert(host.control_labelled(label)->handler);
    EXPECT_EQ(handlers.size(), handled_labels().size());
    EXPECT_EQ(handlers.count(nullptr), 0u);
}

// A change of "Weight from" reaches the four other controls through fxConUpdate, which shows
// which ids the module kept: those of the latest build, whichever item it was for.
TEST_F(PanelLayout, KeepsTheControlIdsOfTheLatestBuild)
{
    struct Case {
        const char* name;
        bool same_item;
    };
    for (const Case& c : {Case{"same item", true}, Case{"another item", false}}) {
        SCOPED_TRACE(c.name);
        // The same-item pass rebuilds the item already built; the other pass builds for a new one.
        const uint32_t second_item = c.same_item ? item : host.create_item();
        ASSERT_EQ(host.build_interface(second_item), 0);
        auto latest = [&](const char* label) { return std::to_string(host.control_labelled(label)->id); };
        const size_t before = host.calls.size();
        // The first build's choice: its handler still works on the item it was built for.
        refhost::Control* first_choice = host.control(host.control_order[1]);
        ASSERT_EQ(first_choice->label, "Weight from");
        ASSERT_EQ(host.user_set_int(first_choice->id, 0), 0);
        std::vector<std::string> updates;
        for (size_t i = before; i < host.calls.size(); ++i)
            if (host.calls[i].rfind("fxConUpdate(", 0) == 0)
                updates.push_back(host.calls[i]);
        // The updates go to the newest build's ids even though the first build's choice was
        // changed.
        const std::vector<std::string> expected = {"fxConUpdate(" + latest("File") + ")",
            "fxConUpdate(" + latest("Load") + ")", "fxConUpdate(" + latest("Object") + ")",
            "fxConUpdate(" + latest("Layer") + ")", "fxConUpdate(" + latest("Weight") + ")"};
        EXPECT_EQ(updates, expected);
    }
}

TEST_F(PanelLayout, OtherCodesBuildNothing)
{
    // Codes other than the build code, one of them beyond 32 bits, add no controls, no placements
    // and no messages.
    for (uint64_t code : {0ull, 2ull, 0x100ull, 0x100000001ull}) {
        SCOPED_TRACE(code);
        const size_t controls = host.controls.size(), placements = host.placements.size();
        EXPECT_EQ(host.send(item, kClassInterface, code), 0);
        EXPECT_EQ(host.controls.size(), controls);
        EXPECT_EQ(host.placements.size(), placements);
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PanelLayout, ItemWithoutRecordIsToldSoForEveryCodeAndGetsNoControls)
{
    // No item 999 was created, so it has no record.
    const uint32_t stranger = 999;
    // The build code and code 2 both report the missing record, so the lookup comes before the
    // code is checked.
    for (uint64_t code : {kInterfaceBuild, uint64_t{2}}) {
        SCOPED_TRACE(code);
        const size_t controls = host.controls.size(), messages = host.messages.size();
        EXPECT_EQ(host.send(stranger, kClassInterface, code), 1);
        EXPECT_EQ(host.controls.size(), controls);
        ASSERT_EQ(host.messages.size(), messages + 1);
        const refhost::Message& message = host.messages.back();
        EXPECT_EQ(message.item, stranger);
        EXPECT_EQ(message.source, "lwo_weight.tvx");
        EXPECT_EQ(message.flags, kMissingRecordFlags);
        EXPECT_EQ(message.text, "lwo weight data not found!");
        EXPECT_EQ(message.title, "Error");
    }
}

TEST_F(PanelLayout, DebugChangesNothingInAnyMode)
{
    LwoWeightData* record = record_of(host, item);
    ASSERT_NE(record, nullptr);
    strcpy(record->file, "/some/file.lwo");
    record->min = 0.25;
    LwoWeightData before;
    memcpy(&before, record, sizeof before);
    const uint32_t debug = host.control_labelled("Debug")->id;
    // In every mode, including 2, Debug only looks up the record.
    for (uint64_t mode : {kModeChanged, kModeRefresh, uint64_t{2}}) {
        SCOPED_TRACE(mode);
        const size_t start_calls = host.calls.size();
        EXPECT_EQ(host.call_handler(debug, mode), 0);
        const std::vector<std::string> calls(
            host.calls.begin() + static_cast<long>(start_calls), host.calls.end());
        EXPECT_EQ(calls,
            std::vector<std::string>{"fxDataGet(" + std::to_string(item) + ", \"lwo_weight_data_key\", 0)"});
        EXPECT_EQ(memcmp(&before, record, sizeof before), 0);
    }
    host.destroy_item(item);
    // Once the item is destroyed, Debug returns 1 and the missing-record message is posted once.
    EXPECT_EQ(host.call_handler(debug, kModeChanged), 1);
    EXPECT_EQ(count_messages("lwo weight data not found!"), 1);
}
