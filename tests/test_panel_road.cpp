// The panel against real LWO2 files: the typical road from an empty item to weights, clamping of
// the popups' picks, failed scans after a good one, the scene source, and rescans on "Load".
#include <gtest/gtest.h>

#include <math.h>

#include <fstream>
#include <functional>

#include "panel_fixture.h"
#include "support/lwo_writer.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using lwo_test::form;
using lwo_test::layr;
using lwo_test::wght;

// Two layers: "Body" with the maps "Spine" and "Arms", "Cap" with "Top".
lwo_test::Bytes two_layer_file()
{
    // Pairs are (point, value): Spine names points 0 and 2, Arms points 1 and 3, and Top point 0,
    // so a point such as 4 is named by no map and gets the base value.
    return form({
        layr("Body"),
        wght("Spine", {{0, 0.0f}, {2, 0.5f}}),
        wght("Arms", {{1, 1.0f}, {3, 0.25f}}),
        layr("Cap"),
        wght("Top", {{0, 1.0f}}),
    });
}

// Each test opens the interface in SetUp and writes the two-layer file under a name of its own, so
// tests that run side by side never read each other's file.
class PanelRoad : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        ASSERT_EQ(host.open_interface(item), 0);
        // The test's name goes into the file name; the path stays in `file` for the tests to set
        // as File or to hand to an object.
        file = work_file(
            "road_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".lwo");
        ASSERT_TRUE(lwo_test::write_file(file, two_layer_file()));
    }

    // The loaded pairs, as (point, value).
    std::vector<std::pair<int32_t, double>> loaded() const
    {
        std::vector<std::pair<int32_t, double>> pairs;
        // Pairs come out in the record's stored order, so comparisons with kSpine and the others
        // check the order as well as the values.
        for (int32_t i = 0; i < record->value_count; ++i)
            pairs.emplace_back(record->value_points[i], record->values[i]);
        return pairs;
    }

    std::vector<std::string> entries(const std::string& label) { return control(label).popup_entries(); }

    std::string file;
};

// Every value here is exact in float (0, 0.25, 0.5, 1), so the floats written to the file widen to
// exactly these doubles and plain equality holds.
const std::vector<std::pair<int32_t, double>> kSpine = {{0, 0.0}, {2, 0.5}};
const std::vector<std::pair<int32_t, double>> kArms = {{1, 1.0}, {3, 0.25}};
const std::vector<std::pair<int32_t, double>> kTop = {{0, 1.0}};

}  // namespace

TEST_F(PanelRoad, FromAnEmptyItemToWeights)
{
    // Setting File alone scans the file and loads layer 0, map 0 (Spine) with no pick made, and
    // enables both popups.
    ASSERT_EQ(host.user_set_string(id("File"), file), 0);
    EXPECT_EQ(record->scanned, 1);
    EXPECT_TRUE(control("Layer").enabled);
    EXPECT_TRUE(control("Weight").enabled);
    EXPECT_EQ(entries("Layer"), (std::vector<std::string>{"Layer Body", "Layer Cap"}));
    EXPECT_EQ(entries("Weight"), (std::vector<std::string>{"WeightMap Spine", "WeightMap Arms"}));
    EXPECT_EQ(loaded(), kSpine);

    // Picking layer 1 refills the Weight popup from Cap's one map and loads Top at once.
    ASSERT_EQ(host.user_set_int(id("Layer"), 1), 0);
    EXPECT_EQ(entries("Weight"), std::vector<std::string>{"WeightMap Top"});
    EXPECT_EQ(loaded(), kTop);
    ASSERT_EQ(host.user_set_int(id("Layer"), 0), 0);
    ASSERT_EQ(host.user_set_int(id("Weight"), 1), 0);
    EXPECT_EQ(control("Weight").int_value, 1);
    EXPECT_EQ(loaded(), kArms);

    // With Min 0.2, Max 0.6 and Invert on, a value v becomes 0.6 − 0.4 × v: Arms' 1.0 at point 1
    // gives 0.2, its 0.25 at point 3 gives 0.5, and points 0, 2 and 4, which Arms leaves out, take
    // Max, 0.6.
    ASSERT_EQ(host.user_set_double(id("Min"), 0.2), 0);
    ASSERT_EQ(host.user_set_double(id("Max"), 0.6), 0);
    ASSERT_EQ(host.user_set_int(id("Invert"), 1), 0);

    // Straight from the map: unnamed points get the base value, Max when inverted.
    const uint32_t target =
        host.add_object("/scene/target.lwo", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    ASSERT_EQ(host.evaluate(item, target), 0);
    const std::vector<float> direct = host.weight_tool.final_values(5);
    EXPECT_EQ(direct, (std::vector<float>{0.6f, 0.2f, 0.6f, 0.5f, 0.6f}));

    // Laid onto an "Emit from" object and interpolated: a target point on a spot point takes
    // (almost) that spot point's weight.
    const uint32_t spot = host.add_object("/scene/spot.lwo", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    ASSERT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
    // The spot object's four points match target points 0 to 3, so its table holds the same four
    // weights that were computed straight from the map.
    ASSERT_EQ(record->table_valid, 1);
    EXPECT_EQ(std::vector<double>(record->point_weights, record->point_weights + 4),
        (std::vector<double>{0.6, 0.2, 0.6, 0.5}));
    ASSERT_EQ(host.evaluate(item, target), 0);
    const std::vector<float> blended = host.weight_tool.final_values(5);
    const float table[] = {0.6f, 0.2f, 0.6f, 0.5f};
    // Interpolation leaves a target point on a spot point only close to that point's weight, hence
    // a tolerance instead of equality.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(blended[static_cast<size_t>(i)], table[i], 2e-3) << i;
    // Point 4 sits one unit past the last spot point; it gets a blend strictly between the table's
    // lowest and highest weights, not the base value.
    EXPECT_GT(blended[4], 0.2f);
    EXPECT_LT(blended[4], 0.6f);
}

TEST_F(PanelRoad, PicksBeyondTheListsBecomeTheLastEntryAndNegativeOnesTheFirst)
{
    struct Case {
        const char* name;
        int32_t layer_pick, weight_pick;
        int32_t layer, weight;
        std::vector<std::pair<int32_t, double>> values;
    };
    // The Weight list is the chosen layer's: a pick of 5 on Cap, which has one map, ends at 0,
    // while 2 on Body, with two maps, ends at 1.
    const Case cases[] = {
        {"in range", 0, 1, 0, 1, kArms},
        {"layer past the end", 2, 0, 1, 0, kTop},
        {"layer far past the end", 1000, 0, 1, 0, kTop},
        {"weight past the end", 0, 2, 0, 1, kArms},
        {"weight past a one-map layer", 1, 5, 1, 0, kTop},
        {"negative layer", -1, 0, 0, 0, kSpine},
        {"negative weight", 0, -7, 0, 0, kSpine},
    };
    // One scan serves every case, and each case starts from the previous one's state; Layer is set
    // before Weight, so the Weight pick is clamped against the new layer's maps.
    ASSERT_EQ(host.user_set_string(id("File"), file), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(host.user_set_int(id("Layer"), c.layer_pick), 0);
        ASSERT_EQ(host.user_set_int(id("Weight"), c.weight_pick), 0);
        EXPECT_EQ(record->layer, c.layer);
        EXPECT_EQ(record->weight, c.weight);
        EXPECT_EQ(loaded(), c.values);
    }
}

// A map index kept from a layer with more maps selects nothing in a layer with fewer.
TEST_F(PanelRoad, WeightKeptPastTheNewLayersMapsUntilTheNextPick)
{
    ASSERT_EQ(host.user_set_string(id("File"), file), 0);
    // Map 1 is picked in Body, which has two maps; moving to Cap, which has one, leaves both the
    // record and the popup at 1.
    ASSERT_EQ(host.user_set_int(id("Weight"), 1), 0);
    ASSERT_EQ(host.user_set_int(id("Layer"), 1), 0);
    EXPECT_EQ(record->weight, 1);
    EXPECT_EQ(control("Weight").int_value, 1);
    // Only the next Weight pick clamps the index to Cap's single map, 0, and loads Top.
    ASSERT_EQ(host.user_set_int(id("Weight"), 1), 0);
    EXPECT_EQ(record->weight, 0);
    EXPECT_EQ(loaded(), kTop);
}

TEST_F(PanelRoad, FailedScanDisablesThePopupsAndKeepsWhatWasLoaded)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const std::string not_lwo = work_file("road_not_lwo.txt");
    // The text begins with FORM but is no LWO2 file, so the scan has to fail after the first four
    // bytes.
    std::ofstream(not_lwo) << "FORM but not an LWO2 file";
    const Case cases[] = {
        {"missing file", [&] { host.user_set_string(id("File"), work_file("no_such_file.lwo")); }},
        {"not an LWO2 file", [&] { host.user_set_string(id("File"), not_lwo); }},
        {"scene without object", [&] { host.user_set_int(id("Weight from"), 1); }},
        {"unknown source", [&] { host.user_set_int(id("Weight from"), 2); }},
    };
    const uint32_t spot = host.add_object("/scene/spot.lwo", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round first restores a good state (File source, the file scanned, Arms picked, a
        // spot object set), so every failure starts from the same loaded values and table.
        host.user_set_int(id("Weight from"), 0);
        ASSERT_EQ(host.user_set_string(id("File"), file), 0);
        ASSERT_EQ(host.user_set_int(id("Weight"), 1), 0);
        ASSERT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
        ASSERT_TRUE(control("Layer").enabled);
        // The first four table entries are copied before the failure so they can be compared
        // afterwards.
        const std::vector<double> table(record->point_weights, record->point_weights + 4);

        c.fail();
        // A failed scan clears scanned and shows "(none)" at 0 in both popups, but the Arms values
        // and the table stay as they were.
        EXPECT_EQ(record->scanned, 0);
        for (const char* label : {"Layer", "Weight"}) {
            EXPECT_FALSE(control(label).enabled) << label;
            EXPECT_EQ(entries(label), std::vector<std::string>{"(none)"}) << label;
            EXPECT_EQ(control(label).int_value, 0) << label;
        }
        EXPECT_EQ(loaded(), kArms);
        EXPECT_EQ(record->table_valid, 1);
        EXPECT_EQ(std::vector<double>(record->point_weights, record->point_weights + 4), table);
    }
}

TEST_F(PanelRoad, SceneSourceScansTheObjectsFileAndFileSourceComesBack)
{
    // elsewhere.lwo is never written, so it can only be scanned once the source is File again, and
    // that scan fails.
    ASSERT_EQ(host.user_set_string(id("File"), work_file("elsewhere.lwo")), 0);
    ASSERT_EQ(host.user_set_int(id("Weight from"), 1), 0);
    ASSERT_EQ(host.user_set_obj(id("Object"), host.add_object(file)), 0);
    // With Scene as the source, record->path holds the object's file, while the File control keeps
    // elsewhere.lwo.
    EXPECT_STREQ(record->path, file.c_str());
    EXPECT_EQ(record->scanned, 1);
    EXPECT_EQ(entries("Layer"), (std::vector<std::string>{"Layer Body", "Layer Cap"}));
    EXPECT_EQ(loaded(), kSpine);

    ASSERT_EQ(host.user_set_int(id("Weight from"), 0), 0);
    // Switching back to File brings back the File control's own string and scans it; that file is
    // missing, so scanned drops to 0.
    EXPECT_EQ(control("File").string_value, work_file("elsewhere.lwo"));
    EXPECT_EQ(record->scanned, 0);
}

#if !defined(_WIN32)

// "Load" with a stand-in chooser that confirms $STANDIN_PATH, or cancels when it is empty.
class PanelRoadLoad : public PanelRoad {
protected:
    void SetUp() override
    {
        PanelRoad::SetUp();
        // PATH is saved so that TearDown can restore it for the tests that follow.
        const char* path = getenv("PATH");
        saved_path = path ? path : "";
        // The process id in the folder name keeps runs that happen at the same time out of each
        // other's script.
        dir = work_file("road_chooser_" + std::to_string(getpid()));
        mkdir(dir.c_str(), 0755);
        const std::string zenity = dir + "/zenity";
        // The script prints $STANDIN_PATH and exits 0, or exits 1 with no output when the variable
        // is empty, which the module treats as a cancel.
        std::ofstream(zenity)
            << "#!/bin/sh\n[ -n \"$STANDIN_PATH\" ] || exit 1\nprintf '%s\\n' \"$STANDIN_PATH\"\n";
        chmod(zenity.c_str(), 0755);
        // PATH becomes only this folder, so the only program named zenity that can be found is
        // this script.
        setenv("PATH", dir.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    int32_t load(const std::string& chosen)
    {
        // The script reads STANDIN_PATH from the environment it inherits, so the variable must be
        // set before the press.
        setenv("STANDIN_PATH", chosen.c_str(), 1);
        return host.user_press(id("Load"));
    }

    std::string saved_path, dir;
};

TEST_F(PanelRoadLoad, LoadScansTheChosenFileAndACancelRescansTheCurrentOne)
{
    ASSERT_EQ(load(file), 0);
    EXPECT_STREQ(record->file, file.c_str());
    EXPECT_EQ(entries("Layer"), (std::vector<std::string>{"Layer Body", "Layer Cap"}));
    EXPECT_EQ(loaded(), kSpine);

    // The file changes on disk; a cancelled dialog still rescans it.
    ASSERT_TRUE(lwo_test::write_file(file,
        form({layr("Body"), wght("Spine", {{5, 0.75f}}), layr("Cap"), wght("Top", {{0, 1.0f}}),
            layr("Tail")})));
    // A cancel leaves record->file unchanged but still rescans it, so the three layers and Spine's
    // new pair (5, 0.75) appear.
    ASSERT_EQ(load(""), 0);
    EXPECT_STREQ(record->file, file.c_str());
    EXPECT_EQ(entries("Layer"), (std::vector<std::string>{"Layer Body", "Layer Cap", "Layer Tail"}));
    EXPECT_EQ(loaded(), (std::vector<std::pair<int32_t, double>>{{5, 0.75}}));
}

#endif  // !_WIN32
