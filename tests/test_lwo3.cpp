// LWO3 objects as LightWave writes them: the scan, the load, the popups, the table and the weights
// read their LAYR, PNTS and VMAP chunks as those of an LWO2 file, past nested surface FORMs and the
// chunks LWO2 files do not have; other FORM types are refused.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "support/item_record.h"
#include "support/lwo3_object.h"
#include "support/lwo_files.h"
#include "support/lwo_model.h"

using namespace lwo_test;

namespace {

// A hull of more than 0xFF00 points, so that its maps take 4-byte indices from there on, with two
// named maps around an unnamed one; an unnamed layer without maps; a mast with one map.
const std::vector<Lwo3Layer>& ship()
{
    static const std::vector<Lwo3Layer> layers = {
        {"Hull", 266, {"Keel", "", "Deck"}}, {"", 5, {}}, {"Mast", 9, {"Top"}}};
    return layers;
}

std::vector<std::pair<int32_t, double>> widened(const std::vector<std::pair<uint32_t, float>>& pairs)
{
    std::vector<std::pair<int32_t, double>> out;
    for (const auto& pair : pairs)
        out.emplace_back(static_cast<int32_t>(pair.first), static_cast<double>(pair.second));
    return out;
}

}  // namespace

TEST(Lwo3, ScanAndLoadReadTheLayersAndMapsAsInAnLwo2File)
{
    const Bytes lwo3 = lwo3_object(ship());
    const std::string path = fixture(lwo3, "3");
    const std::string as_lwo2 = fixture(labelled_lwo2(lwo3), "2");
    BareRecord record;
    ASSERT_EQ(record.scan(path), 1);
    EXPECT_EQ(record.layer_names(), (std::vector<std::string>{"Layer Hull", "Layer 2", "Layer Mast"}));
    EXPECT_EQ(
        record.map_names(0), (std::vector<std::string>{"WeightMap Keel", "WeightMap 1", "WeightMap Deck"}));
    EXPECT_TRUE(record.map_names(1).empty());
    EXPECT_EQ(record.map_names(2), std::vector<std::string>{"WeightMap Top"});
    // The same names as the byte-at-a-time reader of the format, and as the file labelled LWO2.
    std::vector<lwo_model::Layer> layers;
    for (int32_t i = 0; i < record->layer_count; ++i)
        layers.push_back({record->layers[i].name, record.map_names(i)});
    EXPECT_EQ(layers, lwo_model::scan(path).layers);
    BareRecord lwo2;
    ASSERT_EQ(lwo2.scan(as_lwo2), 1);
    EXPECT_EQ(lwo2.layer_names(), record.layer_names());

    for (size_t layer = 0; layer < ship().size(); ++layer) {
        const uint32_t points = ship()[layer].side * ship()[layer].side;
        for (size_t map = 0; map < ship()[layer].maps.size(); ++map) {
            SCOPED_TRACE("layer " + std::to_string(layer) + " map " + std::to_string(map));
            const auto l = static_cast<int32_t>(layer);
            const auto m = static_cast<int32_t>(map);
            ASSERT_EQ(record.load(path, l, m), 1);
            EXPECT_EQ(record.pairs(), widened(lwo3_pairs(map, points)));
            EXPECT_EQ(
                lwo_model::bits_of(record.pairs()), lwo_model::bits_of(lwo_model::load(path, l, m).pairs));
            ASSERT_EQ(lwo2.load(as_lwo2, l, m), 1);
            EXPECT_EQ(lwo2.pairs(), record.pairs());
        }
    }
    // The hull's first map names every point, past 0xFF00 in 4-byte indices.
    ASSERT_EQ(record.load(path, 0, 0), 1);
    ASSERT_EQ(record->value_count, 266 * 266);
    EXPECT_EQ(record->value_points[266 * 266 - 1], 266 * 266 - 1);
}

TEST(Lwo3, OtherFormTypesAreRefusedByTheScanAndTheLoad)
{
    const Bytes lwo3 = lwo3_object({{"Only", 3, {"W"}}});
    for (const char* type : {"LWOB", "LXOB", "LWLO", "ILBM", "LWO4"}) {
        SCOPED_TRACE(type);
        Bytes bytes = lwo3;
        memcpy(bytes.data() + 8, type, 4);
        const std::string path = fixture(bytes, type);
        BareRecord record;
        EXPECT_EQ(record.scan(path), 0);
        EXPECT_EQ(record->layer_count, 0);
        EXPECT_EQ(record.load(path, 0, 0), 0);
        EXPECT_EQ(record->value_count, 0);
    }
}

namespace {

struct RoadResult {
    std::vector<std::string> layers, maps;
    std::vector<double> table;
    std::vector<float> direct, blended;
};

// A fresh host and item of the real module: path typed into the File field, layer and map picked,
// a range set, and the weight tool's weights for the mast's points, straight from the map and
// blended from the hull's points.
RoadResult road(const std::string& path, int32_t layer, int32_t map)
{
    RoadResult result;
    refhost::Host host;
    EXPECT_TRUE(host.start(module_path())) << host.module.error;
    const uint32_t item = host.create_item();
    EXPECT_EQ(host.build_interface(item), 0);
    EXPECT_EQ(host.open_interface(item), 0);
    auto id = [&](const char* label) {
        refhost::Control* control = host.control_labelled(label);
        EXPECT_NE(control, nullptr) << label;
        return control ? control->id : 0;
    };
    EXPECT_EQ(host.user_set_string(id("File"), path), 0);
    EXPECT_EQ(host.user_set_int(id("Layer"), layer), 0);
    EXPECT_EQ(host.user_set_int(id("Weight"), map), 0);
    result.layers = host.control_labelled("Layer")->popup_entries();
    result.maps = host.control_labelled("Weight")->popup_entries();
    EXPECT_EQ(host.user_set_double(id("Min"), 0.25), 0);
    EXPECT_EQ(host.user_set_double(id("Max"), 0.75), 0);

    std::vector<refhost::Vec3> targets;
    for (const Point& p : lwo3_points(9, 2))
        targets.push_back({p.x, p.y, p.z});
    const uint32_t target = host.add_object("/scene/mast.lwo", targets);
    EXPECT_EQ(host.evaluate(item, target), 0);
    result.direct = host.weight_tool.final_values(targets.size());

    std::vector<refhost::Vec3> spots;
    for (const Point& p : lwo3_points(ship()[static_cast<size_t>(layer)].side, 0))
        spots.push_back({p.x, p.y, p.z});
    const uint32_t spot = host.add_object("/scene/hull.lwo", spots);
    EXPECT_EQ(host.user_set_obj(id("Emit from"), spot), 0);
    const LwoWeightData* record = record_of(host, item);
    EXPECT_EQ(record->table_valid, 1);
    if (record->point_weights)
        result.table.assign(record->point_weights, record->point_weights + spots.size());
    EXPECT_EQ(host.evaluate(item, target), 0);
    result.blended = host.weight_tool.final_values(targets.size());
    return result;
}

}  // namespace

TEST(Lwo3Item, PopupsTableAndWeightsAreThoseOfTheSameChunksInAnLwo2File)
{
    // The hull's unnamed map names every second point: the others get the base value, Min.
    const Bytes lwo3 = lwo3_object(ship());
    const RoadResult got = road(fixture(lwo3, "3"), 0, 1);
    EXPECT_EQ(got.layers, (std::vector<std::string>{"Layer Hull", "Layer 2", "Layer Mast"}));
    EXPECT_EQ(got.maps, (std::vector<std::string>{"WeightMap Keel", "WeightMap 1", "WeightMap Deck"}));
    const auto pairs = lwo3_pairs(1, 266 * 266);
    ASSERT_EQ(got.table.size(), size_t(266 * 266));
    EXPECT_EQ(got.table[0], 0.25);
    EXPECT_EQ(got.table[pairs.back().first], 0.25 + 0.5 * double(pairs.back().second));
    ASSERT_EQ(got.direct.size(), size_t(81));
    EXPECT_EQ(got.direct[0], 0.25f);
    EXPECT_EQ(got.direct[1], static_cast<float>(0.25 + 0.5 * double(pairs[0].second)));

    const RoadResult lwo2 = road(fixture(labelled_lwo2(lwo3), "2"), 0, 1);
    EXPECT_EQ(lwo2.layers, got.layers);
    EXPECT_EQ(lwo2.maps, got.maps);
    EXPECT_EQ(lwo2.table, got.table);
    EXPECT_EQ(lwo2.direct, got.direct);
    EXPECT_EQ(lwo2.blended, got.blended);
    EXPECT_NE(got.blended, got.direct);
}
