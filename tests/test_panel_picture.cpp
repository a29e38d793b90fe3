// Pictures of the "LWO Weight" block drawn by the reference host: what is drawn where, hidden
// controls left out, disabled popups greyed, and the PNG files themselves.
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "host/panel_picture.h"
#include "panel_fixture.h"
#include "support/lwo_writer.h"

namespace {

class PanelPicture : public PanelTest {
protected:
    // The panel as a host opens it: built, then every control brought up to date.
    void SetUp() override
    {
        PanelTest::SetUp();
        ASSERT_EQ(host.open_interface(item), 0);
    }

    uint32_t block() { return host.control_labelled("LWO Weight")->id; }

    std::vector<refhost::DrawnControl> draw(const std::string& name)
    {
        std::vector<refhost::DrawnControl> drawn;
        EXPECT_TRUE(refhost::draw_panel(host, block(), work_file(name), &drawn)) << name;
        return drawn;
    }

    static const refhost::DrawnControl* find(
        const std::vector<refhost::DrawnControl>& drawn, const std::string& label)
    {
        for (const refhost::DrawnControl& c : drawn)
            if (c.label == label)
                return &c;
        return nullptr;
    }

    // A record as a user would leave it: a file read, a layer and map chosen, a range, an
    // "Emit from" object. Each test works in a folder of its own, so the file's path is short and
    // no test running beside it writes over the file while this one reads it.
    void set_up_a_source(int32_t from)
    {
        using namespace lwo_test;
        const std::string folder = work_file(
            std::string("picture_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        ASSERT_FALSE(error) << folder;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        ASSERT_TRUE(write_file("character.lwo",
            form({layr("Body"), wght("Spine", {{0, 0.5f}}), wght("Arms", {{0, 1.0f}}),
                wght("Legs", {{0, 0.0f}}), layr("Cap"), wght("Top", {{0, 1.0f}})})));
        ASSERT_EQ(host.user_set_int(id("Weight from"), from), 0);
        if (from == 0)
            ASSERT_EQ(host.user_set_string(id("File"), "character.lwo"), 0);
        else
            ASSERT_EQ(host.user_set_obj(id("Object"), host.add_object("character.lwo")), 0);
        ASSERT_EQ(host.user_set_int(id("Weight"), 1), 0);
        host.user_set_int(id("Invert"), 1);
        host.user_set_double(id("Min"), 0.1);
        host.user_set_double(id("Max"), 0.9);
        host.user_set_obj(id("Emit from"), host.add_object("spot.lwo", {{0, 0, 0}}));
    }
};

// The pixels of a rectangle of a PNG picture, in block coordinates.
std::vector<uint32_t> pixels(const std::string& file, int x, int y, int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    std::vector<uint32_t> result;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // The block is drawn at twice its scale, 40 right and 30 down of the picture's corner.
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int row = (30 + y) * 2; row < (30 + y + height) * 2; ++row)
            for (int column = (40 + x) * 2; column < (40 + x + width) * 2; ++column)
                result.push_back(reinterpret_cast<const uint32_t*>(data + row * stride)[column]);
    }
    cairo_surface_destroy(surface);
    return result;
}

}  // namespace

TEST_F(PanelPicture, DrawsExactlyOneOfFileAndObjectAtTheirSharedPlace)
{
    struct Case {
        int32_t from;
        const char* file;
        const char* at_40_50;
        const char* text;
        bool load;
    };
    const Case cases[] = {
        {0, "panel_file.png", "File", "character.lwo", true},
        {1, "panel_scene.png", "Object", "character.lwo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        set_up_a_source(c.from);
        const std::vector<refhost::DrawnControl> drawn = draw(c.file);
        std::vector<std::string> at_40_50;
        for (const refhost::DrawnControl& d : drawn)
            if (d.x == 40 && d.y == 50)
                at_40_50.push_back(d.label + ": " + d.text);
        EXPECT_EQ(at_40_50, std::vector<std::string>{std::string(c.at_40_50) + ": " + c.text});
        EXPECT_EQ(find(drawn, "Load") != nullptr, c.load);
        EXPECT_EQ(find(drawn, "Weight from")->text, c.from == 0 ? "File" : "Scene");
        EXPECT_EQ(drawn.size(), c.load ? 12u : 11u);
    }
    // The pictures differ where the two controls take turns, and nowhere in the Layer row.
    const auto file_place = pixels(work_file("panel_file.png"), 40, 50, 150, 18);
    const auto scene_place = pixels(work_file("panel_scene.png"), 40, 50, 150, 18);
    ASSERT_FALSE(file_place.empty());
    EXPECT_NE(file_place, scene_place);
    EXPECT_EQ(pixels(work_file("panel_file.png"), 40, 80, 200, 18),
        pixels(work_file("panel_scene.png"), 40, 80, 200, 18));
}

TEST_F(PanelPicture, ShowsEveryControlsCurrentValue)
{
    set_up_a_source(0);
    const std::vector<refhost::DrawnControl> drawn = draw("panel_values.png");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Weight from", "File"},
        {"File", "character.lwo"},
        {"Load", "Load"},
        {"Layer", "Layer Body"},
        {"Weight", "WeightMap Arms"},
        {"Invert", "on"},
        {"Min", "0.100"},
        {"Max", "0.900"},
        {"Emit from", "spot.lwo"},
        {"Intensity", "2.000"},
        {"Smoothness", "0.001"},
        {"Debug", "Debug"},
    };
    std::vector<std::pair<std::string, std::string>> shown;
    for (const refhost::DrawnControl& d : drawn) {
        shown.emplace_back(d.label, d.text);
        EXPECT_TRUE(d.enabled) << d.label;
    }
    EXPECT_EQ(shown, expected);
}

TEST_F(PanelPicture, GreysThePopupsWhileNotScanned)
{
    ASSERT_EQ(host.user_set_string(id("File"), "/no/such/file.lwo"), 0);
    const std::vector<refhost::DrawnControl> drawn = draw("panel_not_scanned.png");
    for (const char* label : {"Layer", "Weight"}) {
        SCOPED_TRACE(label);
        const refhost::DrawnControl* popup = find(drawn, label);
        ASSERT_NE(popup, nullptr);
        EXPECT_FALSE(popup->enabled);
        EXPECT_EQ(popup->text, "(none)");
    }
    EXPECT_TRUE(find(drawn, "File")->enabled);
    // Greyed: the Layer row is drawn in other pixels than when the popup is enabled.
    const auto greyed = pixels(work_file("panel_not_scanned.png"), 0, 80, 240, 18);
    host.control_labelled("Layer")->enabled = true;
    draw("panel_enabled.png");
    EXPECT_NE(pixels(work_file("panel_enabled.png"), 0, 80, 240, 18), greyed);
}

TEST_F(PanelPicture, UnwritableFileIsReported)
{
    EXPECT_FALSE(refhost::draw_panel(host, block(), work_file("no/such/dir/panel.png")));
}
