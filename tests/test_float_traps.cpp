// Under a host that unmasks floating-point exceptions (invalid, divide-by-zero, overflow), no path
// through the module traps, and the host's mode and flags come back as they were: hostile files, a
// signalling NaN in a weight map and in positions, direct and interpolated requests, single
// positions, and the sums that divide by zero or overflow.
#include <gtest/gtest.h>

#include <dirent.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/lwo_files.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define LWO_TRAPS 1
#endif

using refhost::Vec3;
using namespace lwo_test;

namespace {

#if defined(LWO_TRAPS)
// The module's arithmetic is SSE: its control and status register is the host's mode and flags.
constexpr unsigned kTrapped = _MM_MASK_INVALID | _MM_MASK_DIV_ZERO | _MM_MASK_OVERFLOW;

struct Traps {
    unsigned host_mode = 0;
    void unmask()
    {
        host_mode = _mm_getcsr();
        // Traps on, and one flag already raised that the module must leave raised.
        _mm_setcsr(((host_mode & ~kTrapped) & ~0x3Fu) | _MM_EXCEPT_INEXACT);
    }
    void restore() { _mm_setcsr(host_mode); }
};
#endif

double signalling_nan_double()
{
    const uint64_t bits = 0x7FF4000000000001ull;
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// An 8-point object whose weight map holds one F4 that is a signalling NaN, one at the float's
// largest and one beyond what a double scaled by Max keeps as a float.
std::string signalling_file()
{
    std::vector<Point> points;
    for (int i = 0; i < 8; ++i)
        points.push_back({float(i), float(i % 2), 0.0f});
    const float placeholder = 0.123456f;
    Bytes bytes = form({layr("L"), pnts(points),
        wght("W", {{0, 0.5f}, {1, placeholder}, {2, FLT_MAX}, {3, -FLT_MAX}, {4, 1e-45f}, {7, 1.0f}})});
    // The writer takes floats by value; the signalling NaN's bits go into the file directly.
    uint32_t bits;
    memcpy(&bits, &placeholder, sizeof bits);
    const uint8_t pattern[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (memcmp(&bytes[i], pattern, 4) == 0) {
            const uint8_t nan[4] = {0x7F, 0xA0, 0x00, 0x01};
            memcpy(&bytes[i], nan, 4);
            break;
        }
    return fixture(bytes);
}

std::vector<std::string> hostile_corpus()
{
    std::vector<std::string> files;
    const std::string folder = LWO_FUZZ_CORPUS;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    return files;
}

// Everything the host got from the module in one pass over a file: the weights of each request
// and the answers to single positions, bit for bit.
std::vector<uint32_t> drive(const std::string& path, bool traps_on)
{
    refhost::Host host;
    std::vector<uint32_t> got;
    if (!host.start(module_path())) {
        ADD_FAILURE() << host.module.error;
        return got;
    }
#if defined(LWO_TRAPS)
    Traps traps;
    const auto check = [&](const char* step) {
        if (traps_on) {
            EXPECT_EQ(_mm_getcsr(), ((traps.host_mode & ~kTrapped) & ~0x3Fu) | _MM_EXCEPT_INEXACT) << step;
        }
    };
    if (traps_on)
        traps.unmask();
#else
    const auto check = [](const char*) {};
    (void)traps_on;
#endif
    const auto keep = [&](float value) {
        uint32_t bits;
        memcpy(&bits, &value, sizeof bits);
        got.push_back(bits);
    };
    const uint32_t item = host.create_item();
    host.build_interface(item);
    check("create and build");
    host.user_set_int(host.control_labelled("Weight from")->id, 0);
    host.user_set_string(host.control_labelled("File")->id, path);
    check("scan");
    host.user_set_double(host.control_labelled("Max")->id, 1e300);
    host.user_set_double(host.control_labelled("Min")->id, -1e300);
    check("range");

    std::vector<Vec3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back({double(i), double(i % 2), 0.0});
    std::vector<Vec3> targets = points;
    targets.push_back({signalling_nan_double(), 0.0, 1e300});
    targets.push_back({1e308, -1e308, 0.0});
    const uint32_t target = host.add_object("target.lwo", targets);
    const int layers = static_cast<int>(host.control_labelled("Layer")->popup_entries().size());
    for (int layer = 0; layer < layers && layer < 4; ++layer) {
        host.user_set_int(host.control_labelled("Layer")->id, layer);
        const int maps = static_cast<int>(host.control_labelled("Weight")->popup_entries().size());
        for (int map = 0; map < maps && map < 4; ++map) {
            host.user_set_int(host.control_labelled("Weight")->id, map);
            check("pick");
            host.user_set_obj(host.control_labelled("Emit from")->id, 0);
            host.weight_tool.values.clear();
            host.evaluate(item, target);
            check("direct");
            for (const auto& value : host.weight_tool.values)
                keep(value.second);
            // Interpolated: Smoothness 0 makes a target on a spot point divide by zero.
            host.user_set_obj(host.control_labelled("Emit from")->id, host.add_object("spot.lwo", points));
            check("emit from");
            for (double smoothness : {0.0, 1e-300}) {
                host.set_channel(item, kSmoothnessChannel, smoothness);
                host.set_channel(item, kIntensityChannel, 300.0);
                host.weight_tool.values.clear();
                host.evaluate(item, target);
                check("interpolated");
                for (const auto& value : host.weight_tool.values)
                    keep(value.second);
                for (const Vec3& position :
                    {Vec3{1, 1, 0}, Vec3{signalling_nan_double(), 0, 0}, Vec3{1e308, 0, 0}}) {
                    refhost::SpotRequest request;
                    host.ask_position(item, position, &request);
                    check("single position");
                    keep(request.weight);
                }
            }
        }
    }
    host.destroy_item(item);
    check("destroy");
#if defined(LWO_TRAPS)
    if (traps_on)
        traps.restore();
#endif
    return got;
}

}  // namespace

TEST(FloatTraps, NoModulePathTrapsAndTheHostsModeAndFlagsAreKept)
{
#if !defined(LWO_TRAPS)
    GTEST_SKIP() << "unmasking is tested on x86-64";
#endif
    std::vector<std::string> files = hostile_corpus();
    ASSERT_FALSE(files.empty());
    files.push_back(signalling_file());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The same weights as with every exception masked: keeping the host's traps away changes
        // no result.
        const std::vector<uint32_t> quiet = drive(file, false);
        EXPECT_EQ(drive(file, true), quiet);
    }
}

TEST(FloatTraps, TheSignallingFileIsRead)
{
    // The fixture is what the test above means it to be: the map lists, and a signalling NaN is in it.
    refhost::Host host;
    ASSERT_TRUE(host.start(module_path()));
    const uint32_t item = host.create_item();
    host.build_interface(item);
    host.user_set_int(host.control_labelled("Weight from")->id, 0);
    host.user_set_string(host.control_labelled("File")->id, signalling_file());
    EXPECT_EQ(host.control_labelled("Weight")->popup_entries(), std::vector<std::string>{"WeightMap W"});
}
