// A weight map baked into a target's file: the floats the module interpolated come back bit for bit
// when the module applies the baked map point for point, and Assimp, a reader written elsewhere,
// imports the written files as it imports the targets.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/edit_check.h"
#include "support/item_record.h"
#include "support/lwo3_object.h"
#include "support/lwo_writer.h"
#include "tools/lwo_edit.h"

#if LWO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

using namespace lwo_test;
using refhost::Vec3;

// n points spread evenly over a sphere of radius 1.5 around (0, 0.2, 0).
std::vector<Point> sphere_points(uint32_t n)
{
    std::vector<Point> points;
    const double golden = 3.14159265358979323846 * (3.0 - sqrt(5.0));
    for (uint32_t i = 0; i < n; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / n;
        const double r = sqrt(1.0 - y * y);
        points.push_back(
            {float(1.5 * r * cos(golden * i)), float(0.2 + 1.5 * y), float(1.5 * r * sin(golden * i))});
    }
    return points;
}

// A grid of n x n points in the XZ plane with its quads.
std::vector<Bytes> grid_chunks(const std::string& name, uint32_t n, float size)
{
    std::vector<Point> points;
    std::vector<std::vector<uint32_t>> quads;
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
            points.push_back(
                {size * (float(i) / float(n - 1) - 0.5f), 0.0f, size * (float(j) / float(n - 1) - 0.5f)});
            if (i + 1 < n && j + 1 < n)
                quads.push_back({j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i});
        }
    return {layr(name), pnts(points), pols(quads)};
}

std::vector<Vec3> vec3s(const std::vector<Point>& points)
{
    std::vector<Vec3> out;
    for (const Point& p : points)
        out.push_back({p.x, p.y, p.z});
    return out;
}

lwo_tool::Bytes bake(const lwo_tool::Bytes& target, int32_t layer, const std::string& name,
    const std::vector<float>& weights, lwo_tool::WeightMapPlan* plan)
{
    std::string error;
    EXPECT_TRUE(lwo_tool::plan_weight_map(target, layer, name, false, plan, &error)) << error;
    return lwo_tool::write_weight_map(target, *plan, weights);
}

class Transfer : public HostTest {
protected:
    // A new item with its panel, reading layer and map of file.
    uint32_t item_reading(const std::string& file, int32_t layer, int32_t map)
    {
        const uint32_t item = host.create_item();
        EXPECT_EQ(host.build_interface(item), 0);
        EXPECT_EQ(host.user_set_string(id("File"), file), 0);
        EXPECT_EQ(host.user_set_int(id("Layer"), layer), 0);
        EXPECT_EQ(host.user_set_int(id("Weight"), map), 0);
        LwoWeightData* record = record_of(host, item);
        EXPECT_TRUE(record && record->scanned && record->layer == layer && record->weight == map);
        return item;
    }
    uint32_t id(const char* label)
    {
        refhost::Control* control = host.control_labelled(label);
        EXPECT_NE(control, nullptr) << label;
        return control ? control->id : 0;
    }
    // One weight-tool request: the last value set for each target point, each set at least once.
    std::vector<float> request(uint32_t item, uint32_t target)
    {
        EXPECT_EQ(host.evaluate(item, target), 0);
        const size_t count = host.object(target)->points.size();
        std::vector<float> weights(count, NAN);
        std::vector<bool> set(count);
        for (const auto& value : host.weight_tool.values)
            if (value.first >= 0 && static_cast<size_t>(value.first) < count) {
                weights[static_cast<size_t>(value.first)] = value.second;
                set[static_cast<size_t>(value.first)] = true;
            }
        EXPECT_EQ(std::count(set.begin(), set.end(), false), 0);
        return weights;
    }
};

// The first point whose float differs in its bits, or -1.
int64_t first_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return static_cast<int64_t>(i);
    return -1;
}

TEST_F(Transfer, BakedMapGivesTheInterpolatedFloatsPointForPoint)
{
    // The source: a 9 x 9 plane with a ridge; its points carry the map.
    std::vector<Bytes> source_chunks = grid_chunks("Plane", 9, 2.0f);
    std::vector<std::pair<uint32_t, float>> ridge;
    for (uint32_t i = 0; i < 81; ++i)
        ridge.emplace_back(i, float(exp(-pow((double(i / 9) - 4.0 - 2.0 * sin(double(i % 9))) / 2.0, 2))));
    source_chunks.push_back(wght("Ridge", ridge));
    const std::string source = work_file("transfer_source.lwo");
    ASSERT_TRUE(write_file(source, form(source_chunks)));
    const std::vector<Point> source_points = [&] {
        std::vector<Point> points;
        for (uint32_t j = 0; j < 9; ++j)
            for (uint32_t i = 0; i < 9; ++i)
                points.push_back({2.0f * (float(i) / 8.0f - 0.5f), 0.0f, 2.0f * (float(j) / 8.0f - 0.5f)});
        return points;
    }();

    // Targets whose second layer gets the map: with 2-byte indices only, and past 0xFF00 points.
    for (uint32_t count : {1106u, 0xFF00u + 700u}) {
        SCOPED_TRACE(count);
        const std::vector<Point> points = sphere_points(count);
        const lwo_tool::Bytes target = form({layr("Other"), pnts(sphere_points(5)), layr("Ball"),
            pnts(points), wght("Old", {{0, 0.25f}, {count - 1, 0.75f}})});
        const uint32_t target_id = host.add_object("target.lwo", vec3s(points));

        const uint32_t interpolating = item_reading(source, 0, 0);
        ASSERT_EQ(host.user_set_obj(id("Emit from"), host.add_object(source, vec3s(source_points))), 0);
        host.set_channel(interpolating, kIntensityChannel, 2.5);
        host.set_channel(interpolating, kSmoothnessChannel, 0.01);
        ASSERT_TRUE(record_of(host, interpolating)->table_valid);
        const std::vector<float> interpolated = request(interpolating, target_id);

        lwo_tool::WeightMapPlan plan;
        const std::string out = work_file("transfer_out_" + std::to_string(count) + ".lwo");
        ASSERT_TRUE(write_file(out, bake(target, 1, "Baked", interpolated, &plan)));
        ASSERT_EQ(plan.map_index, 1);
        const uint32_t direct = item_reading(out, 1, 1);
        ASSERT_EQ(record_of(host, direct)->spot, 0u);
        ASSERT_EQ(record_of(host, direct)->value_count, static_cast<int32_t>(count));
        const std::vector<float> baked = request(direct, target_id);
        EXPECT_EQ(first_difference(interpolated, baked), -1);
        // The weights vary: a map of one value would pass the comparison however it was written.
        EXPECT_LT(*std::min_element(interpolated.begin(), interpolated.end()) + 0.1f,
            *std::max_element(interpolated.begin(), interpolated.end()));
    }
}

#if LWO_HAVE_ASSIMP
// What Assimp imports: per mesh its name, faces and vertex positions.
struct Imported {
    std::string error;
    std::vector<std::string> names;
    std::vector<unsigned> faces;
    std::vector<std::vector<float>> positions;
    size_t distinct_positions = 0;
};

Imported import(const std::string& path)
{
    Imported imported;
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) {
        imported.error = importer.GetErrorString();
        return imported;
    }
    std::vector<std::vector<float>> all;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        imported.names.emplace_back(mesh->mName.C_Str());
        imported.faces.push_back(mesh->mNumFaces);
        std::vector<float> positions;
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            positions.insert(positions.end(), {p.x, p.y, p.z});
            all.push_back({p.x, p.y, p.z});
        }
        imported.positions.push_back(positions);
    }
    std::sort(all.begin(), all.end());
    imported.distinct_positions = static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
    return imported;
}
#endif

struct AssimpCase {
    std::string what;
    lwo_tool::Bytes target;
    int32_t layer;
    size_t points;  // the points Assimp's meshes show, when every point is on a face
};

TEST(TransferAssimp, ImportsTheWrittenFilesAsTheTargets)
{
#if !LWO_HAVE_ASSIMP
    GTEST_SKIP() << "Assimp was not found when this test was built (Debian: assimp-utils, libassimp-dev)";
#else
    std::vector<AssimpCase> cases;
    std::vector<Bytes> two = grid_chunks("Small", 4, 1.0f);
    for (const Bytes& chunk : grid_chunks("Large", 260, 3.0f))
        two.push_back(chunk);
    two.insert(two.begin() + 3, wght("Existing", {{0, 1.0f}, {5, 0.5f}}));
    cases.push_back({"a layer past 0xFF00 points", form(two), 1, 16 + 260 * 260});
    cases.push_back({"the first layer of the same", form(two), 0, 16 + 260 * 260});
    lwo_tool::Bytes sphere = read_file(LWO_EXAMPLES "/sphere.lwo");
    ASSERT_FALSE(sphere.empty());
    cases.push_back({"examples/sphere.lwo", sphere, 0, 0});
    // LWO3, its surfaces nested FORMs ahead of, between and after the layers.
    const Bytes lwo3 = lwo3_object({{"Hull", 256, {"Keel"}}, {"", 5, {}}, {"Mast", 9, {"Top"}}});
    cases.push_back({"an LWO3 layer past 0xFF00 points", lwo3, 0, 256 * 256 + 25 + 81});
    cases.push_back({"the last layer of the same", lwo3, 2, 256 * 256 + 25 + 81});
    lwo_tool::Bytes hull = read_file(LWO_EXAMPLES "/hull.lwo");
    ASSERT_FALSE(hull.empty());
    cases.push_back({"examples/hull.lwo", hull, 1, 0});
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LWO_ASSIMP_MODELS, error))
        if (entry.path().extension() == ".lwo")
            cases.push_back({entry.path().string(), read_file(entry.path().string()), 0, 0});

    // Each target gets twelve maps, written one after the other as a transfer of several maps
    // writes them: the module reads every step as the one before plus the new map, and Assimp
    // imports the last as it imports the target.
    constexpr int kMaps = 12;
    for (const AssimpCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = work_file("assimp_target.lwo");
        ASSERT_TRUE(write_file(target, c.target));
        lwo_tool::Bytes bytes = c.target;
        std::string before_path = target;
        for (int k = 0; k < kMaps; ++k) {
            lwo_tool::WeightMapPlan plan;
            std::string why;
            ASSERT_TRUE(
                lwo_tool::plan_weight_map(bytes, c.layer, "Baked " + std::to_string(k), false, &plan, &why))
                << why;
            std::vector<float> weights(plan.point_count);
            for (size_t i = 0; i < weights.size(); ++i)
                weights[i] = float((i + static_cast<size_t>(k)) % 101) / 100.0f;
            bytes = lwo_tool::write_weight_map(bytes, plan, weights);
            const std::string step = work_file("assimp_out_" + std::to_string(k % 2) + ".lwo");
            ASSERT_TRUE(write_file(step, bytes));
            EXPECT_EQ(lwo_test::module_difference(before_path, step, plan, weights, 2), "") << "map " << k;
            before_path = step;
        }
        const Imported before = import(target);
        const Imported after = import(before_path);
        ASSERT_EQ(before.error, "");
        EXPECT_EQ(after.error, "");
        EXPECT_FALSE(before.names.empty());
        EXPECT_EQ(after.names, before.names);
        EXPECT_EQ(after.faces, before.faces);
        EXPECT_EQ(after.positions, before.positions);
        if (c.points) {
            EXPECT_EQ(after.distinct_positions, c.points);
        }
    }
    EXPECT_GT(cases.size(), 3u) << "no Assimp test models under " LWO_ASSIMP_MODELS;
#endif
}

}  // namespace
