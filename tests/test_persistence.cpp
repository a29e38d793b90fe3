// Saving an item's settings with the scene and loading them into a fresh item: the nine keys,
// the rescan and reload that follow, and files that changed or went away in between.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"

using namespace lwo_test;

namespace {

// Three layers; layer 2 has two weight maps, the second of which is the one the tests select.
Bytes three_layer_file(bool keep_third_layer = true)
{
    // Layer 0 Base has one map, layer 1 Middle has none, and layer 2 Detail has First and Second;
    // without the third layer the file keeps just Base and Middle.
    std::vector<Bytes> chunks = {layr("Base"), wght("BaseMap", {{0, 0.9f}}), layr("Middle")};
    if (keep_third_layer) {
        chunks.push_back(layr("Detail"));
        chunks.push_back(wght("First", {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}}));
        chunks.push_back(wght("Second", {{0, 0.0f}, {1, 0.25f}, {2, 0.5f}, {3, 1.0f}}));
    }
    return form(chunks);
}

std::vector<refhost::Vec3> spot_points()
{
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
}

std::vector<refhost::Vec3> target_points()
{
    // Target points include ones on spot points, ones between them and ones far away, so the round
    // trip compares interpolated weights of several kinds.
    return {{0, 0, 0}, {0.5, 0.5, 0}, {2, 2, 2}, {1, 0, 0.25}, {-1, 0, 0}, {0.3, 0.9, 0.1}};
}

class Persistence : public ItemTest {
protected:
    // Item settings as a user would leave them: Scene source, layer 2, map 1, Invert, a range,
    // an "Emit from" object.
    Settings chosen(const std::string& path)
    {
        Settings settings;
        // From 1 is the Scene source, so the file scanned is the object's path, not the File key.
        settings.from = 1;
        settings.object = host.add_object(path);
        // Layer 2, map 1 selects Detail's Second map, whose four pairs become the loaded values.
        settings.layer = 2;
        settings.weight = 1;
        settings.invert = 1;
        settings.min = 0.25;
        settings.max = 0.75;
        settings.spot = host.add_object("spot.lwo", spot_points());
        return settings;
    }

    // Holds the weight asked for at a position before saving, to be compared with the same
    // question asked of the reloaded item.
    refhost::SpotRequest request_before;

    std::vector<float> evaluate(uint32_t of_item, uint32_t target)
    {
        EXPECT_EQ(host.evaluate(of_item, target), 0);
        // final_values is asked for as many values as the target object has points.
        return host.weight_tool.final_values(host.object(target)->points.size());
    }
};

// Returns the first block with the name, or nullptr when none matches.
const refhost::SavedBlock* block_named(const refhost::SavedItem& saved, const std::string& name)
{
    for (const auto& block : saved.blocks)
        if (block.name == name)
            return &block;
    return nullptr;
}

}  // namespace

TEST_F(Persistence, SaveWritesTheNineKeysInOrderWithTheirKinds)
{
    const Settings settings = chosen(fixture(three_layer_file()));
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    // Calls recorded before this index belong to the load, so only the save's own calls are
    // compared.
    const size_t start = host.calls.size();
    int32_t status = -1;
    const refhost::SavedItem saved = host.save_item(item, &status);
    EXPECT_EQ(status, 0);

    const std::string object = std::to_string(settings.object);
    const std::string spot = std::to_string(settings.spot);
    const std::vector<std::string> expected = {
        "fxFormatNew(\"LwoWeightData\", 0)",
        "fxArgSaveInt(\"From\", 1, 0)",
        "fxArgSaveObj(\"Object\", " + object + ", 0)",
        "fxArgSaveString(\"File\", \"" + settings.file + "\", 0)",
        "fxArgSaveInt(\"Layer\", 2, 0)",
        "fxArgSaveInt(\"Weight\", 1, 0)",
        "fxArgSaveInt(\"Invert\", 1, 0)",
        "fxArgSaveDouble(\"Min\", 0.25, 0)",
        "fxArgSaveDouble(\"Max\", 0.75, 0)",
        "fxArgSaveObj(\"Spot\", " + spot + ", 0)",
    };
    // Only calls whose names start with fxFormat or fxArgSave are compared: one new block, then
    // the nine keys in a fixed order, each with 0 as its last argument.
    EXPECT_EQ(calls_since(host, start, {"fxFormat", "fxArgSave"}), expected);

    ASSERT_EQ(saved.blocks.size(), 1u);
    const refhost::SavedBlock* block = block_named(saved, "LwoWeightData");
    ASSERT_NE(block, nullptr);
    using Kind = refhost::SavedValue::Kind;
    const std::vector<std::pair<std::string, Kind>> keys = {
        {"From", Kind::kInt},
        {"Object", Kind::kObj},
        {"File", Kind::kString},
        {"Layer", Kind::kInt},
        {"Weight", Kind::kInt},
        {"Invert", Kind::kInt},
        {"Min", Kind::kDouble},
        {"Max", Kind::kDouble},
        {"Spot", Kind::kObj},
    };
    // The stored block must hold the same nine keys in the same order, each saved with the kind of
    // call that wrote it.
    ASSERT_EQ(block->keys.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(block->keys[i].first, keys[i].first);
        EXPECT_EQ(block->keys[i].second.kind, keys[i].second) << keys[i].first;
    }
}

TEST_F(Persistence, SaveChangesNothingAndCarriesNoChannels)
{
    const Settings settings = chosen(fixture(three_layer_file()));
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    // Both channels are set away from their values before saving, so a key carrying them would be
    // noticed.
    host.set_channel(item, kIntensityChannel, 1.25);
    host.set_channel(item, kSmoothnessChannel, 0.5);
    const LwoWeightData before = *record();
    const refhost::SavedItem saved = host.save_item(item);
    const LwoWeightData* after = record();
    EXPECT_EQ(after->value_count, before.value_count);
    // The buffer pointers themselves are compared: saving must neither free nor rebuild the loaded
    // values or the table.
    EXPECT_EQ(after->values, before.values);
    EXPECT_EQ(after->point_weights, before.point_weights);
    EXPECT_EQ(after->scanned, before.scanned);
    for (const auto& key : saved.blocks.at(0).keys) {
        EXPECT_NE(key.first, "Intensity");
        EXPECT_NE(key.first, "Smoothness");
    }
}

// The round trip a scene makes: save one item, load the block into a fresh one, same weights.
TEST_F(Persistence, SavedItemReloadsIntoFreshItemWithTheSameWeights)
{
    const Settings settings = chosen(fixture(three_layer_file()));
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    // Four values are loaded because Detail's Second map names points 0 to 3.
    ASSERT_EQ(record()->value_count, 4);
    const uint32_t target = host.add_object("target.lwo", target_points());

    const std::vector<float> interpolated = evaluate(item, target);
    ASSERT_EQ(host.ask_position(item, {0.5, 0.25, 0.0}, &request_before), 0);
    const refhost::SavedItem saved = host.save_item(item);

    // The fresh item gets nothing but the saved block, so its settings, its scan and its table all
    // have to come from the nine keys.
    const uint32_t fresh = host.create_item();
    ASSERT_EQ(host.load_item(fresh, saved), 0);
    const LwoWeightData* loaded = record_of(host, fresh);
    EXPECT_EQ(loaded->from, 1);
    EXPECT_EQ(loaded->object, settings.object);
    EXPECT_EQ(loaded->layer, 2);
    EXPECT_EQ(loaded->weight, 1);
    EXPECT_EQ(loaded->invert, 1);
    EXPECT_EQ(loaded->min, 0.25);
    EXPECT_EQ(loaded->max, 0.75);
    EXPECT_EQ(loaded->spot, settings.spot);
    // scanned, value_count and table_valid show that loading also rescanned the file and rebuilt
    // the table, not just copied the settings.
    EXPECT_EQ(loaded->scanned, 1);
    EXPECT_EQ(loaded->value_count, 4);
    EXPECT_EQ(loaded->table_valid, 1);

    const std::vector<float> again = evaluate(fresh, target);
    ASSERT_EQ(again.size(), interpolated.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_FALSE(isnan(again[i]));
        // Same file, same settings and same objects should give identical floats, so equality is
        // exact here.
        EXPECT_EQ(again[i], interpolated[i]) << i;
    }
    refhost::SpotRequest request_after;
    ASSERT_EQ(host.ask_position(fresh, {0.5, 0.25, 0.0}, &request_after), 0);
    EXPECT_EQ(request_after.weight, request_before.weight);

    // Direct weights, too: the loaded map, inverted into 0.25..0.75, point for point.
    record_of(host, item)->spot = 0;
    record_of(host, fresh)->spot = 0;
    const uint32_t four = host.add_object("four.lwo", spot_points());
    const std::vector<float> direct_before = evaluate(item, four);
    const std::vector<float> direct_after = evaluate(fresh, four);
    EXPECT_EQ(direct_after, direct_before);
    // Second's values 0, 0.25, 0.5 and 1 map to 0.75 − 0.5 × v inverted into 0.25..0.75: 0.75,
    // 0.625, 0.5 and 0.25.
    EXPECT_EQ(direct_after, (std::vector<float>{0.75f, 0.625f, 0.5f, 0.25f}));
}

TEST_F(Persistence, LoadFallsBackWhenTheFileLostTheSavedLayer)
{
    const std::string path = fixture(three_layer_file());
    Settings settings = chosen(path);
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    const refhost::SavedItem saved = host.save_item(item);

    // The file loses its third layer before the scene is loaded again.
    ASSERT_TRUE(write_file(path, three_layer_file(false)));
    const uint32_t fresh = host.create_item();
    ASSERT_EQ(host.load_item(fresh, saved), 0);
    const LwoWeightData* loaded = record_of(host, fresh);
    EXPECT_EQ(loaded->scanned, 1);
    EXPECT_EQ(loaded->layer_count, 2);
    // The missing layer 2 falls back to layer 0 on load, not to the last layer.
    EXPECT_EQ(loaded->layer, 0);
    // Layer 0 has one map, so the saved map 1 does not fit either; the first map is loaded.
    EXPECT_EQ(loaded->weight, 0);
    ASSERT_EQ(loaded->value_count, 1);
    // The value is read as a float from the file and widened, and 0.9 is not exact in float, so
    // the expected value is 0.9f widened too.
    EXPECT_EQ(loaded->values[0], static_cast<double>(0.9f));
}

TEST_F(Persistence, LoadOfAMissingFileSucceedsWithNothingLoaded)
{
    const std::string path = fixture(three_layer_file());
    const Settings settings = chosen(path);
    ASSERT_EQ(host.load_item(item, settings.saved()), 0);
    const refhost::SavedItem saved = host.save_item(item);
    ASSERT_EQ(remove(path.c_str()), 0);

    const uint32_t fresh = host.create_item();
    // A file that went away fails only the scan: the load itself still succeeds and posts no
    // message.
    EXPECT_EQ(host.load_item(fresh, saved), 0);
    const LwoWeightData* loaded = record_of(host, fresh);
    EXPECT_EQ(loaded->scanned, 0);
    EXPECT_EQ(loaded->layer_count, 0);
    EXPECT_EQ(loaded->value_count, 0);
    // Spot and path are kept from the saved keys, so a rescan can succeed if the file comes back.
    EXPECT_EQ(loaded->spot, settings.spot);
    EXPECT_STREQ(loaded->path, path.c_str());
    EXPECT_TRUE(host.messages.empty());

    // The weight tool still gets sound weights: the table holds the base value (Max, inverted).
    const uint32_t target = host.add_object("target.lwo", target_points());
    // No values are loaded, so every target point gets the base value, which with Invert on is
    // Max, 0.75.
    for (float w : evaluate(fresh, target))
        EXPECT_FLOAT_EQ(w, 0.75f);
}

// The reference host keeps every block it hands out where it is for the whole message: a module
// may make several blocks and write into an earlier one after making later ones.
TEST(SavedBlocks, EarlierBlocksStayWritableAfterLaterOnesAreMade)
{
    refhost::Host host;
    // Each host function is looked up by name through host_lookup_function and cast to the
    // signature this test calls it with.
    const auto format_new = reinterpret_cast<void* (*)(void*, const char*, int32_t)>(
        refhost::host_lookup_function("fxFormatNew", 0x400));
    const auto format_get =
        reinterpret_cast<void* (*)(void*, const char*)>(refhost::host_lookup_function("fxFormatGet", 0x400));
    const auto save_int = reinterpret_cast<int32_t (*)(void*, const char*, int32_t, int32_t)>(
        refhost::host_lookup_function("fxArgSaveInt", 0x400));
    ASSERT_TRUE(format_new && format_get && save_int);

    refhost::SavedItem slot;
    std::vector<void*> blocks;
    // Each round makes one more block, then writes into block 0, so block 0 ends with 40 "made"
    // keys plus the later "index", 41 in all.
    for (int32_t i = 0; i < 40; ++i) {
        blocks.push_back(format_new(&slot, ("Block" + std::to_string(i)).c_str(), 0));
        ASSERT_EQ(save_int(blocks[0], ("made" + std::to_string(i)).c_str(), i, 0), 0);
    }
    // Every handle is written to only after all 40 blocks exist, so a block that had moved when
    // later ones were made would not get its "index".
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(save_int(blocks[static_cast<size_t>(i)], "index", i, 0), 0);

    ASSERT_EQ(slot.blocks.size(), 40u);
    EXPECT_EQ(slot.blocks[0].keys.size(), 41u);
    for (int32_t i = 0; i < 40; ++i) {
        const std::string name = "Block" + std::to_string(i);
        const refhost::SavedBlock& block = slot.blocks[static_cast<size_t>(i)];
        EXPECT_EQ(block.name, name);
        // Looking a block up by name must give back the same handle that fxFormatNew returned for
        // it.
        EXPECT_EQ(format_get(&slot, name.c_str()), blocks[static_cast<size_t>(i)]);
        const refhost::SavedValue* index = block.find("index");
        ASSERT_NE(index, nullptr) << name;
        EXPECT_EQ(index->integer, i);
    }
}
