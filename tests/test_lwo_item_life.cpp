// Whole item lives through the reference host: create, scan, load, table, rescan, destroy,
// with what destroying one item does to another and to the popups, and flat memory over rescans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"
#include "support/module_heap.h"

using namespace lwo_test;

namespace {

using Names = std::vector<std::string>;

// Fixture over the reference host; record(item) gives the LwoWeightData the host holds for an
// item, and nullptr once that item is destroyed.
class ItemLife : public HostTest {
protected:
    LwoWeightData* record(uint32_t item) { return record_of(host, item); }
};

// kFirst has two layers with one weight map each, kSecond one layer with two, so rescanning
// between them changes both the layer and the weight lists the popups show.
const Bytes kFirst =
    form({layr("A"), wght("a0", {{0, 0.5f}, {1, 0.25f}}), layr("B"), wght("b0", {{2, 1.0f}})});
const Bytes kSecond = form({layr("Only"), wght("x", {{0, 1.0f}}), wght("y", {{1, 0.75f}})});

}  // namespace

// Two items share one spot object; b ends on kSecond with weight 1, so its loaded map is "y",
// whose only pair is point 1 at 0.75.
TEST_F(ItemLife, DestroyingOneItemLeavesTheOtherAndResetsThePopups)
{
    const uint32_t spot = host.add_object("spot", std::vector<refhost::Vec3>(3, refhost::Vec3{0, 0, 0}));
    const uint32_t a = host.create_item();
    const uint32_t b = host.create_item();
    Settings settings;
    settings.file = fixture(kFirst, "first");
    settings.spot = spot;
    ASSERT_EQ(host.load_item(a, settings.saved()), 0);
    settings.file = fixture(kSecond, "second");
    settings.weight = 1;
    ASSERT_EQ(host.load_item(b, settings.saved()), 0);
    // Rescans of both: a to the other file, b to a file it cannot read.
    ASSERT_EQ(host.load_item(a, settings.saved()), 0);
    // b's rescan to an unreadable file comes before its rescan back to kSecond, so the record kept
    // at the end has been through a failed read and then a good one.
    settings.file = work_file("missing.lwo");
    ASSERT_EQ(host.load_item(b, settings.saved()), 0);
    settings.file = fixture(kSecond, "second");
    ASSERT_EQ(host.load_item(b, settings.saved()), 0);

    LwoWeightData* kept = record(b);
    ASSERT_NE(kept, nullptr);
    // Marks the call log so calls_since sees only what the destroy of a issues.
    const size_t start = host.calls.size();
    EXPECT_EQ(host.destroy_item(a), 0);
    EXPECT_EQ(record(a), nullptr);
    const std::string id = std::to_string(a);
    // The destroy resets both popups, one fxConSetInt and fxCR_PopupList to "(none)" each, and
    // only then frees the data stored under a's id.
    EXPECT_EQ(calls_since(host, start, {"fxConSetInt", "fxCR_PopupList", "fxDataFree"}),
        (Names{"fxConSetInt(0, 0)", "fxCR_PopupList(0, 2, 150, \"(none)\", 0)", "fxConSetInt(0, 0)",
            "fxCR_PopupList(0, 2, 150, \"(none)\", 0)",
            "fxDataFree(" + id + ", \"lwo_weight_data_key\", 0)"}));
    EXPECT_TRUE(host.messages.empty());

    // The same pointer: destroying a neither moves nor frees b's record, and b's scan, lists,
    // values and table stay as its last load left them.
    ASSERT_EQ(record(b), kept);
    EXPECT_EQ(kept->scanned, 1);
    EXPECT_EQ(names_of(kept->layer_names), (Names{"Layer Only"}));
    EXPECT_EQ(names_of(kept->weight_names), (Names{"WeightMap x", "WeightMap y"}));
    ASSERT_EQ(kept->value_count, 1);
    EXPECT_EQ(kept->value_points[0], 1);
    EXPECT_EQ(kept->values[0], 0.75);
    ASSERT_EQ(kept->table_valid, 1);
    EXPECT_EQ(kept->point_weights[1], 0.75);

    EXPECT_EQ(host.destroy_item(b), 0);
    // Once both items are gone, the host must have recorded no fault about a popup showing a list.
    host.check_shown_lists();
    EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults.front();
}

// Three rounds through kFirst, kSecond and a missing file check that each popup's entries follow
// every rescan, with "(none)" for the unreadable file and again after the destroy.
TEST_F(ItemLife, WithThePanelBuiltRescansNeverFreeAListItsPopupShows)
{
    // With the block built the two popups have controls of their own, and the host re-reads the
    // list each one shows whenever it is given another.
    const uint32_t item = host.create_item();
    // The panel is built before the popups are looked up by their labels, which returns nullptr
    // for each without it.
    ASSERT_EQ(host.build_interface(item), 0);
    refhost::Control* layer_popup = host.control_labelled("Layer");
    refhost::Control* weight_popup = host.control_labelled("Weight");
    ASSERT_NE(layer_popup, nullptr);
    ASSERT_NE(weight_popup, nullptr);
    Settings settings;
    for (int round = 0; round < 3; ++round) {
        settings.file = fixture(kFirst, "first");
        ASSERT_EQ(host.load_item(item, settings.saved()), 0);
        EXPECT_EQ(layer_popup->popup_entries(), (Names{"Layer A", "Layer B"}));
        EXPECT_EQ(weight_popup->popup_entries(), (Names{"WeightMap a0"}));
        settings.file = fixture(kSecond, "second");
        ASSERT_EQ(host.load_item(item, settings.saved()), 0);
        EXPECT_EQ(layer_popup->popup_entries(), (Names{"Layer Only"}));
        EXPECT_EQ(weight_popup->popup_entries(), (Names{"WeightMap x", "WeightMap y"}));
        settings.file = work_file("missing.lwo");
        ASSERT_EQ(host.load_item(item, settings.saved()), 0);
        EXPECT_EQ(layer_popup->popup_entries(), (Names{"(none)"}));
        EXPECT_EQ(weight_popup->popup_entries(), (Names{"(none)"}));
    }
    settings.file = fixture(kFirst, "first");
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    EXPECT_EQ(host.destroy_item(item), 0);
    EXPECT_EQ(layer_popup->popup_entries(), (Names{"(none)"}));
    EXPECT_EQ(weight_popup->popup_entries(), (Names{"(none)"}));
    host.check_shown_lists();
    EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults.front();
}

// The weight map ahead of the first LAYR leaves scanned at 0, while the load still builds the
// table from the layer behind it.
TEST_F(ItemLife, RecordThatNeverScannedReleasesItsTable)
{
    // The scan gives up on a VMAP ahead of the layers, the load still builds the table.
    const uint32_t spot = host.add_object("spot", std::vector<refhost::Vec3>(2, refhost::Vec3{0, 0, 0}));
    const uint32_t item = host.create_item();
    Settings settings;
    settings.file = fixture(form({wght("early", {{0, 1.0f}}), layr("L"), wght("w", {{1, 1.0f}})}));
    settings.spot = spot;
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    ASSERT_EQ(record(item)->scanned, 0);
    ASSERT_EQ(record(item)->table_valid, 1);
    const size_t start = host.calls.size();
    EXPECT_EQ(host.destroy_item(item), 0);
    EXPECT_EQ(record(item), nullptr);
    // spot is cleared before the rebuild, so the release asks nothing about the mesh.
    EXPECT_TRUE(calls_since(host, start, {"fxMeshNumPoints"}).empty());
}

// A fresh item that has loaded nothing still saves one block, and loading that block back must
// post no host message.
TEST_F(ItemLife, SaveAndLoadMessagesNeedTheRecord)
{
    const uint32_t item = host.create_item();
    int32_t status = -1;
    const refhost::SavedItem saved = host.save_item(item, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(saved.blocks.size(), 1u);
    EXPECT_EQ(saved.blocks[0].name, "LwoWeightData");
    EXPECT_EQ(host.load_item(item, saved), 0);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(ItemLife, RescansKeepMemoryFlat)
{
    // Where the module heap can be counted the gauge must have a counter; elsewhere the test is
    // skipped when there is none.
    const HeapGauge gauge = heap_gauge(reinterpret_cast<const void*>(host.module.api));
    if (module_heap_available()) {
        ASSERT_NE(gauge.in_use, nullptr);
    } else if (!gauge.in_use) {
        GTEST_SKIP() << "the heap is counted on Linux only";
    }
    const uint32_t spot = host.add_object("spot", std::vector<refhost::Vec3>(4, refhost::Vec3{0, 0, 0}));
    const uint32_t item = host.create_item();
    Settings first;
    first.file = fixture(kFirst, "first");
    first.spot = spot;
    Settings second = first;
    second.file = fixture(kSecond, "second");
    const refhost::SavedItem saved[] = {first.saved(), second.saved()};
    // Each round clears the host's call and update logs so they do not pile up over the rounds,
    // then rescans, alternating between the two files.
    auto rescan = [&](int round) {
        host.calls.clear();
        host.interface_updates.clear();
        ASSERT_EQ(host.load_item(item, saved[round % 2]), 0);
    };
    // Four warm-up rounds come before the baseline is taken, so allocations made once on the first
    // rescans are not counted as growth.
    for (int round = 0; round < 4; ++round)
        rescan(round);
    const size_t before = gauge.in_use();
    for (int round = 0; round < 40; ++round)
        rescan(round);
    // After 40 more rounds the heap in use must lie within the gauge's slack of the baseline, both
    // above and below it.
    EXPECT_LE(gauge.in_use(), before + gauge.slack);
    EXPECT_GE(gauge.in_use() + gauge.slack, before);
}
