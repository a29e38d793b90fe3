// Writes the example LWO2 and LWO3 files in examples/ with the project's own writer.
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "lwo/lwo_encode.h"

using namespace lwo_encode;

namespace {

constexpr double kPi = 3.14159265358979323846;  // M_PI is POSIX, not standard C++

struct Mesh {
    std::vector<Point> points;
    std::vector<std::vector<uint32_t>> polygons;
};

// A grid of n x n points in the XZ plane, size wide, at height y, with quads.
Mesh grid(int n, float size, float y)
{
    Mesh mesh;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh.points.push_back({size * (i / float(n - 1) - 0.5f), y, size * (j / float(n - 1) - 0.5f)});
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = j * n + i;
            mesh.polygons.push_back({a, a + 1, a + n + 1, a + n});
        }
    return mesh;
}

// A UV sphere of the given radius with rings x segments quads, poles as single points.
Mesh sphere(int rings, int segments, float radius)
{
    Mesh mesh;
    mesh.points.push_back({0, radius, 0});
    for (int r = 1; r < rings; ++r) {
        const double theta = kPi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * kPi * s / segments;
            mesh.points.push_back({float(radius * sin(theta) * cos(phi)), float(radius * cos(theta)),
                float(radius * sin(theta) * sin(phi))});
        }
    }
    mesh.points.push_back({0, -radius, 0});
    const uint32_t bottom = uint32_t(mesh.points.size() - 1);
    auto at = [&](int r, int s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s)
        mesh.polygons.push_back({0, at(1, s + 1), at(1, s)});
    for (int r = 1; r + 1 < rings; ++r)
        for (int s = 0; s < segments; ++s)
            mesh.polygons.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
    for (int s = 0; s < segments; ++s)
        mesh.polygons.push_back({bottom, at(rings - 1, s), at(rings - 1, s + 1)});
    return mesh;
}

template <typename F> std::vector<std::pair<uint32_t, float>> weights_of(const Mesh& mesh, F weight)
{
    std::vector<std::pair<uint32_t, float>> pairs;
    for (uint32_t i = 0; i < mesh.points.size(); ++i)
        pairs.emplace_back(i, weight(mesh.points[i]));
    return pairs;
}

std::vector<Bytes> layer_chunks(const std::string& name, uint16_t number, const Mesh& mesh)
{
    LayerOptions options;
    options.number = number;
    return {layr(name, options), pnts(mesh.points), pols(mesh.polygons)};
}

bool write(const std::string& path, const std::vector<Bytes>& chunks, const char* type = "LWO2")
{
    if (!write_file(path, form(chunks, -1, type))) {
        fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
        return false;
    }
    printf("wrote %s\n", path.c_str());
    return true;
}

}  // namespace

// Files the tool's tests expect it to refuse, one way each.
bool write_bad_files(const std::string& folder)
{
    const Mesh small = grid(3, 1.0f, 0.0f);
    bool ok =
        write(folder + "/vmap_first.lwo", {wght("Early", {{0, 1.0f}}), layr("Late"), pnts(small.points)});
    Bytes not_form = form({layr("A")});
    not_form[0] = 'X';
    ok = write_file(folder + "/not_form.lwo", not_form) && ok;
    ok = write_file(folder + "/lwob.lwo", form({layr("A")}, -1, "LWOB")) && ok;
    ok = write(folder + "/no_points.lwo", {layr("Empty"), layr("Full"), pnts(small.points)}) && ok;
    // An odd-sized chunk with the pad byte that other programs skip.
    ok = write(folder + "/odd_chunk.lwo",
             {layr("A"), pnts(small.points), chunk("ICON", {1, 2, 3}), Bytes{0}}) &&
        ok;
    // Names as older files and hostile ones have them: Latin-1 bytes that are not UTF-8, and a
    // terminal escape sequence.
    ok = write(folder + "/odd_names.lwo",
             {layr("Caf\xE9 \x1B[31mred"), pnts(small.points),
                 wght("Gr\xFC\xDF"
                      "e\x07",
                     {{0, 1.0f}})}) &&
        ok;
    // Maps with a NaN first, a NaN last, NaN only, no entries, and infinities: one range rule for all.
    const float nan = NAN;
    const float inf = INFINITY;
    ok = write(folder + "/nan_maps.lwo",
             {layr("A"), pnts(small.points), wght("NaNFirst", {{0, nan}, {1, 0.5f}, {2, 1.0f}}),
                 wght("NaNLast", {{0, 0.5f}, {1, 1.0f}, {2, nan}}), wght("OnlyNaN", {{0, nan}}),
                 wght("Empty", {}), wght("Infinite", {{0, 0.25f}, {1, inf}, {2, -inf}, {3, nan}})}) &&
        ok;
    // A layer and a map whose names are digits, which only name:TEXT can name.
    ok = write(folder + "/digit_names.lwo",
             {layr("Other"), pnts(small.points), layr("007"), pnts(small.points), wght("Other", {{0, 0.5f}}),
                 wght("007", {{0, 0.75f}})}) &&
        ok;
    // More layers and weight maps than one scan lists: 16384 names, and seven maps past them.
    std::vector<Bytes> many = {layr("Many"), pnts(small.points)};
    for (int i = 0; i < 16383 + 7; ++i)
        many.push_back(wght("", {}));
    ok = write(folder + "/many_names.lwo", many) && ok;
    // A chunk whose size has its top bit set, 2^32 - 8, which leaves the module's count of the FORM's
    // bytes where it was: readers that take the size as it stands jump past the end, the module
    // reads the next ID from its body, where a second layer starts.
    ok = write(folder + "/top_bit_chunk.lwo",
             {layr("A"), pnts(small.points), chunk("JUNK", {}, 0xFFFFFFF8u), layr("B"),
                 pnts({{0, 0, 0}, {1, 0, 0}}), wght("Two", {{0, 0.25f}, {1, 0.75f}})}) &&
        ok;
    // A file cut inside its only weight map's entries: the map is not listed, as the end of the
    // file cuts it short.
    Bytes cut = form({layr("A"), pnts(small.points), wght("Cut", {{0, 0.5f}, {1, 1.0f}})});
    cut.resize(cut.size() - 3);
    ok = write_file(folder + "/cut_map.lwo", cut) && ok;
    std::vector<Bytes> chunks = layer_chunks("NoMaps", 0, small);
    return write(folder + "/no_maps.lwo", chunks) && ok;
}

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--bad")
        return write_bad_files(argv[2]) ? 0 : 1;
    const std::string folder = argc > 1 ? argv[1] : "examples";

    // plane.lwo: a 2 x 2 plane of 33 x 33 points with two maps, and a small raised probe grid.
    const Mesh plane = grid(33, 2.0f, 0.0f);
    std::vector<Bytes> chunks = layer_chunks("Plane", 0, plane);
    chunks.push_back(wght("Ridge", weights_of(plane, [](const Point& p) {
        return float(exp(-pow((p.z - 0.4 * sin(3.0 * p.x)) / 0.25, 2)));
    })));
    chunks.push_back(wght("Falloff", weights_of(plane, [](const Point& p) {
        return float(fmax(0.0, 1.0 - sqrt(p.x * p.x + p.z * p.z)));
    })));
    const Mesh probe = grid(5, 1.0f, 0.5f);
    for (const Bytes& c : layer_chunks("Probe", 1, probe))
        chunks.push_back(c);
    chunks.push_back(wght("Corner", weights_of(probe, [](const Point& p) { return float(p.x + 0.5f); })));
    bool ok = write(folder + "/plane.lwo", chunks);

    // sphere.lwo: a sphere with a height map, and an unnamed layer with a ring of points.
    const Mesh ball = sphere(24, 48, 1.0f);
    chunks = layer_chunks("Sphere", 0, ball);
    chunks.push_back(wght("Height", weights_of(ball, [](const Point& p) { return 0.5f * (p.y + 1.0f); })));
    chunks.push_back(wght("Bands",
        weights_of(ball, [](const Point& p) { return float(0.5 + 0.5 * cos(6.0 * atan2(p.z, p.x))); })));
    Mesh ring;
    for (int s = 0; s < 16; ++s)
        ring.points.push_back({float(1.5 * cos(2 * kPi * s / 16)), 0.0f, float(1.5 * sin(2 * kPi * s / 16))});
    for (const Bytes& c : layer_chunks("", 1, ring))
        chunks.push_back(c);
    ok = write(folder + "/sphere.lwo", chunks) && ok;

    // bones.lwo: an arm of 41 x 9 points with the weights of four bones along it, normalised (they
    // sum to 1 at every point, and each map names only the points it weights), and a remodel of the
    // arm in a layer of its own, coarser and with no maps, to bake them onto.
    const Mesh arm = grid(41, 4.0f, 0.0f);
    chunks = layer_chunks("Arm", 0, arm);
    const char* bones[4] = {"Shoulder", "Upper", "Fore", "Hand"};
    std::vector<std::vector<std::pair<uint32_t, float>>> bone_weights(4);
    for (uint32_t i = 0; i < arm.points.size(); ++i) {
        double reach[4], total = 0.0;
        for (int b = 0; b < 4; ++b) {
            const double d = fabs(arm.points[i].x - (-1.5 + b));
            reach[b] = d < 1.0 ? (1.0 - d) * (1.0 - d) : 0.0;
            total += reach[b];
        }
        for (int b = 0; b < 4; ++b)
            if (reach[b] > 0.0)
                bone_weights[b].emplace_back(i, float(reach[b] / total));
    }
    for (int b = 0; b < 4; ++b)
        chunks.push_back(wght(bones[b], bone_weights[b]));
    Mesh remodel = grid(23, 4.0f, 0.02f);
    for (Point& p : remodel.points)
        p.z *= 0.5f;
    for (const Bytes& c : layer_chunks("Remodel", 1, remodel))
        chunks.push_back(c);
    ok = write(folder + "/bones.lwo", chunks) && ok;

    // hull.lwo: an LWO3 object as LightWave writes it today. A boat's hull, 4 long, its 41 x 13
    // points around a keel, with a UV map behind its VMAP parameters and the maps "Waterline" (1 at
    // the waterline, falling off above and below) and "Bow" (a ramp over the front quarter); a flat
    // deck in a layer of its own, with a map "Planks". Its surfaces are nested FORMs ahead of the
    // layers and between them.
    Mesh hull;
    constexpr int kAlong = 41, kAround = 13;
    for (int i = 0; i < kAlong; ++i) {
        const double x = -2.0 + 4.0 * i / (kAlong - 1);
        const double beam = 1.0 - 0.9 * pow(x / 2.0, 4);
        for (int j = 0; j < kAround; ++j) {
            const double angle = kPi * j / (kAround - 1);
            hull.points.push_back(
                {float(x), float(-0.6 * sin(angle) * beam), float(0.8 * cos(angle) * beam)});
        }
    }
    std::vector<MapEntry> hull_uv;
    for (int i = 0; i < kAlong; ++i)
        for (int j = 0; j < kAround; ++j) {
            const uint32_t a = uint32_t(i * kAround + j);
            hull_uv.push_back({a, {float(i) / (kAlong - 1), float(j) / (kAround - 1)}});
            if (i + 1 < kAlong && j + 1 < kAround)
                hull.polygons.push_back({a, a + 1, a + kAround + 1, a + kAround});
        }
    const Mesh deck = grid(21, 3.6f, 0.0f);
    Bytes vmpa;
    put_u4(vmpa, 0);  // UV subdivision type
    put_u4(vmpa, 0);  // sketch colour
    Bytes side, smoothing, version;
    put_u2(side, 1);
    put_f4(smoothing, 1.56f);
    put_u4(version, 1);
    auto surface = [&](const std::string& name) {
        return surface_form(name,
            {chunk("SIDE", side), chunk("SMAN", smoothing),
                form({chunk("NVER", version), form({}, -1, "NROT")}, -1, "NODS")});
    };
    auto tagged = [](size_t polygons, uint16_t tag) {
        std::vector<std::pair<uint32_t, uint16_t>> pairs;
        for (size_t p = 0; p < polygons; ++p)
            pairs.emplace_back(uint32_t(p), tag);
        return ptag("SURF", pairs);
    };
    LayerOptions hull_layer;
    hull_layer.number = 1;
    LayerOptions deck_layer;
    deck_layer.number = 2;
    chunks = {tags({"Hull", "Deck"}), surface("Hull"), layr("Hull", hull_layer), pnts(hull.points),
        bbox(hull.points), chunk("VMPA", vmpa), vmap("TXUV", 2, "Hull UV", hull_uv),
        wght("Waterline",
            weights_of(hull, [](const Point& p) { return float(exp(-pow((p.y + 0.25) / 0.15, 2))); })),
        wght("Bow", weights_of(hull, [](const Point& p) { return float(fmax(0.0, (p.x - 1.0) / 1.0)); })),
        pols(hull.polygons), tagged(hull.polygons.size(), 0), surface("Deck"), layr("Deck", deck_layer),
        pnts(deck.points), bbox(deck.points),
        wght("Planks", weights_of(deck, [](const Point& p) { return float(0.5 + 0.5 * cos(12.0 * p.z)); })),
        pols(deck.polygons), tagged(deck.polygons.size(), 1)};
    ok = write(folder + "/hull.lwo", chunks, "LWO3") && ok;
    return ok ? 0 : 1;
}
