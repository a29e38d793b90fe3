// The Layer and Weight popup lists: what each refill shows and when the old names are freed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "lwo/lwo.h"
#include "support/core_host.h"
#include "support/lwo_files.h"
#include "support/lwo_items.h"

using namespace lwo_test;

namespace {

using Names = std::vector<std::string>;

class PopupLists : public CoreHostTest {
protected:
    // Scans bytes as the item's File and refills the popups the way a scan does.
    void scan(LwoWeightData* record, const Bytes& bytes, const std::string& tag = "")
    {
        snprintf(record->file, kPathSize, "%s", fixture(bytes, tag).c_str());
        scan_lwo_file(record);
    }
    void TearDown() override
    {
        for (const auto& item : host.items)
            if (!item.second.data.empty())
                release_record(item.first);
        host.check_shown_lists();
        EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults.front();
        CoreHostTest::TearDown();
    }
};

const Bytes kThreeMaps = form(
    {layr("A"), wght("one", {{0, 1.0f}}), wght("two", {{0, 1.0f}}), wght("three", {{0, 1.0f}}), layr("B")});

}  // namespace

TEST_F(PopupLists, UnscannedRecordShowsNoneOnBothAndOwnsNoList)
{
    LwoWeightData* record = new_record();
    record->layer = 2;
    record->weight = 1;
    fill_layer_list(record);
    fill_weight_list(record);
    EXPECT_EQ(layer_popup().popup_entries(), (Names{"(none)"}));
    EXPECT_EQ(layer_popup().int_value, 0);
    EXPECT_EQ(weight_popup().popup_entries(), (Names{"(none)"}));
    EXPECT_EQ(weight_popup().int_value, 0);
    EXPECT_EQ(record->layer_names, none_list);
    EXPECT_EQ(record->weight_names, nullptr);

    // Lists a scan built are freed once the record is no longer scanned, and not rebuilt.
    scan(record, kThreeMaps);
    ASSERT_TRUE(is_owned_list(record->layer_names));
    record->scanned = 0;
    fill_layer_list(record);
    fill_weight_list(record);
    EXPECT_EQ(record->layer_names, nullptr);
    EXPECT_EQ(record->weight_names, nullptr);
    EXPECT_EQ(layer_popup().popup_entries(), (Names{"(none)"}));
    EXPECT_EQ(weight_popup().popup_entries(), (Names{"(none)"}));
}

TEST_F(PopupLists, ScannedFileWithoutLayersShowsNone)
{
    LwoWeightData* record = new_record();
    record->layer = 1;
    record->weight = 1;
    scan(record, form({pnts({{0, 0, 0}})}));
    EXPECT_EQ(record->scanned, 1);
    EXPECT_EQ(record->layer_names, none_list);
    EXPECT_EQ(record->weight_names, none_list);
    EXPECT_EQ(record->layer, 0);
    EXPECT_EQ(record->weight, 0);
    EXPECT_EQ(layer_popup().popup_entries(), (Names{"(none)"}));
    EXPECT_EQ(weight_popup().popup_entries(), (Names{"(none)"}));
}

TEST_F(PopupLists, LayerWithThreeMapsListsThemAtTheSelection)
{
    LwoWeightData* record = new_record();
    record->weight = 2;
    scan(record, kThreeMaps);
    EXPECT_EQ(names_of(record->layer_names), (Names{"Layer A", "Layer B"}));
    EXPECT_EQ(record->layer_names[2], nullptr);
    EXPECT_EQ(names_of(record->weight_names), (Names{"WeightMap one", "WeightMap two", "WeightMap three"}));
    EXPECT_EQ(record->weight_names[3], nullptr);
    EXPECT_EQ(weight_popup().popup_entries(), (Names{"WeightMap one", "WeightMap two", "WeightMap three"}));
    EXPECT_EQ(weight_popup().int_value, 2);
    EXPECT_EQ(weight_popup().popup_mode_arg, kPopupRefillMode);
    EXPECT_EQ(weight_popup().popup_width_arg, kPopupRefillWidth);

    // The second layer has no maps: the Weight popup shows the none list at 0.
    record->layer = 1;
    fill_weight_list(record);
    EXPECT_EQ(record->weight_names, none_list);
    EXPECT_EQ(record->weight, 0);
    EXPECT_EQ(weight_popup().popup_entries(), (Names{"(none)"}));
}

TEST_F(PopupLists, RefillSwitchesToNoneBeforeFreeingAndKeepsTheSelectionUnclamped)
{
    LwoWeightData* record = new_record();
    scan(record, kThreeMaps);
    const std::string id = std::to_string(layer_control);
    record->layer = 7;  // not clamped by the fill
    const size_t start = host.calls.size();
    fill_layer_list(record);
    EXPECT_EQ(calls_since(host, start, {"fxCR_PopupList", "fxConSetInt"}),
        (Names{
            "fxConSetInt(" + id + ", 0)",
            "fxCR_PopupList(" + id + ", 2, 150, \"(none)\", 0)",
            "fxCR_PopupList(" + id + ", 2, 150, \"Layer A\", 0)",
            "fxConSetInt(" + id + ", 7)",
        }));
    // A layer index outside the layers gives the Weight popup nothing to list.
    fill_weight_list(record);
    EXPECT_EQ(record->weight_names, none_list);
    record->layer = -1;
    fill_weight_list(record);
    EXPECT_EQ(record->weight_names, none_list);
}

TEST_F(PopupLists, RescansAndRefillsNeverFreeAShownList)
{
    // The host re-reads the list a popup shows whenever it is replaced: a list freed before
    // its popup was switched away from it shows up as a fault (and under AddressSanitizer as a
    // use after free).
    LwoWeightData* first = new_record();
    LwoWeightData* second = new_record();
    for (int round = 0; round < 3; ++round) {
        scan(first, kThreeMaps, "three");
        scan(second, form({layr("X"), wght("x", {{0, 1.0f}}), layr("Y")}), "xy");
        fill_layer_list(first);
        fill_weight_list(first);
        scan(first, form({layr("Only")}), "only");
        scan(second, form({wght("early", {{0, 1.0f}}), layr("Z")}), "abort");
        EXPECT_EQ(second->scanned, 0);
        EXPECT_EQ(second->layer_names, none_list);
        EXPECT_EQ(second->weight_names, none_list);
    }
    EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults.front();
}
