// Long lives: thousands of items of the module made, scanned, loaded, rescanned, rebuilt, evaluated,
// saved and destroyed in random order through the reference host, over good, cut and hostile
// files. Each step leaves what the reading rules give, and once every item is gone the module's
// heap is back where it started.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/lwo_files.h"
#include "support/lwo_items.h"
#include "support/lwo_model.h"
#include "support/module_heap.h"

#if defined(LWO_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

using namespace lwo_test;

namespace {

using Names = std::vector<std::string>;

std::vector<Bytes> life_files()
{
    std::vector<std::pair<uint32_t, float>> many;
    for (uint32_t i = 0; i < 400; ++i)
        many.push_back({i * 3 % 500, static_cast<float>(i) / 400.0f});
    const Bytes two_layers = form({layr("Body"), wght("Spine", {{0, 0.0f}, {2, 0.5f}}),
        wght("Arms", {{1, 1.0f}, {3, 0.25f}}), layr("Cap"), wght("Top", {{0, 1.0f}})});
    return {
        two_layers,
        form({layr("Only"), wght("x", {{0, 1.0f}}), vmap("TXUV", 2, "uv", {{0, {0.5f, 0.5f}}}),
            wght("y", many)}),
        form({layr(""), layr("Second"), wght("", many, true), wght("", {{5, -2.0f}}), layr("Third")}),
        Bytes(two_layers.begin(), two_layers.begin() + 70),  // cut inside the first map
        form({wght("early", {{0, 1.0f}}), layr("L"), wght("w", {{1, 1.0f}})}),  // the scan gives up
        form({layr("L"), wght("w", {{1, 1.0f}})}, -1, "LWOB"),
        form({}),
    };
}

// What the reading rules make of a file, from the byte-at-a-time model.
struct Reading {
    std::string path;
    lwo_model::Scan scan;
    Names shown_layers;  // the Layer popup after a scan: the layer names, or "(none)"
};

class LongLife : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        counting = module_heap_available();
        if (counting) {
            ASSERT_TRUE(module_heap_watch(reinterpret_cast<const void*>(host.module.api)));
        }
        const std::vector<Bytes> files = life_files();
        for (size_t i = 0; i < files.size(); ++i) {
            Reading reading;
            reading.path = fixture(files[i], std::to_string(i));
            reading.scan = lwo_model::scan(reading.path);
            for (const lwo_model::Layer& layer : reading.scan.layers)
                reading.shown_layers.push_back(layer.name);
            if (reading.shown_layers.empty())
                reading.shown_layers.push_back("(none)");
            readings.push_back(reading);
        }
        Reading missing;
        missing.path = work_file("long_life_missing.lwo");
        missing.shown_layers = {"(none)"};
        readings.push_back(missing);
        spot = host.add_object("spot", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
        target = host.add_object("target", {{0.5, 0, 0}, {0, 0, 0}, {2, 2, 2}});
    }

    // Checks what the item holds after a scan and a load of reading with the selection it kept.
    void expect_read(uint32_t item, const Reading& reading)
    {
        const LwoWeightData* record = record_of(host, item);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->scanned, reading.scan.status == 0 ? 1 : 0) << reading.path;
        EXPECT_EQ(names_of(record->layer_names), reading.shown_layers) << reading.path;
        const lwo_model::Load load = lwo_model::load(reading.path, record->layer, record->weight);
        EXPECT_EQ(lwo_model::bits_of(pairs_of(record)), lwo_model::bits_of(load.pairs)) << reading.path;
    }

    static std::vector<std::pair<int32_t, double>> pairs_of(const LwoWeightData* record)
    {
        std::vector<std::pair<int32_t, double>> pairs;
        for (int32_t i = 0; i < record->value_count; ++i)
            pairs.emplace_back(record->value_points[i], record->values[i]);
        return pairs;
    }

    bool counting = false;
    std::vector<Reading> readings;
    uint32_t spot = 0;
    uint32_t target = 0;
};

}  // namespace

TEST_F(LongLife, ThousandsOfItemsLeaveTheHeapWhereItStarted)
{
    const size_t start = module_heap_live();
    std::mt19937 random(20240607);
    std::vector<uint32_t> alive;
    int created = 0;
    auto pick = [&random](size_t count) { return static_cast<size_t>(random() % count); };
    auto any_reading = [&]() -> const Reading& { return readings[pick(readings.size())]; };
    auto control = [this](const char* label) { return host.control_labelled(label)->id; };

    for (int step = 0; step < 12000 && !HasFailure(); ++step) {
        if (alive.empty() || (alive.size() < 40 && random() % 3 == 0)) {
            alive.push_back(host.create_item());
            ++created;
            continue;
        }
        const size_t at = pick(alive.size());
        const uint32_t item = alive[at];
        switch (random() % 9) {
        case 0:
        case 8: {  // destroyed
            EXPECT_EQ(host.destroy_item(item), 0);
            EXPECT_EQ(record_of(host, item), nullptr);
            alive.erase(alive.begin() + static_cast<long>(at));
            break;
        }
        case 1:
        case 2: {  // the scene loads it: a scan and a load
            const Reading& reading = any_reading();
            Settings settings;
            settings.file = reading.path;
            settings.layer = static_cast<int32_t>(random() % 4) - 1;
            settings.weight = static_cast<int32_t>(random() % 4) - 1;
            settings.spot = random() % 2 ? spot : 0;
            ASSERT_EQ(host.load_item(item, settings.saved()), 0);
            expect_read(item, reading);
            break;
        }
        case 3: {  // the panel: another file, then a layer and a map
            ASSERT_EQ(host.open_interface(item), 0);
            const Reading& reading = any_reading();
            ASSERT_EQ(host.user_set_string(control("File"), reading.path), 0);
            if (record_of(host, item)->scanned) {
                expect_read(item, reading);
                ASSERT_EQ(host.user_set_int(control("Layer"), static_cast<int32_t>(random() % 3)), 0);
                ASSERT_EQ(host.user_set_int(control("Weight"), static_cast<int32_t>(random() % 3)), 0);
            }
            break;
        }
        case 4: {  // the table rebuilt: Emit from, Min, Max, Invert
            ASSERT_EQ(host.open_interface(item), 0);
            ASSERT_EQ(host.user_set_obj(control("Emit from"), random() % 3 ? spot : 0), 0);
            ASSERT_EQ(host.user_set_double(control("Min"), static_cast<double>(random() % 5) - 2.0), 0);
            ASSERT_EQ(host.user_set_int(control("Invert"), static_cast<int32_t>(random() % 2)), 0);
            break;
        }
        case 5: {  // evaluated, direct or interpolated, and at a position
            EXPECT_EQ(host.evaluate(item, target), 0);
            refhost::SpotRequest request;
            host.ask_position(item, {0.25, 0.5, 0}, &request);
            break;
        }
        case 6: {  // saved and loaded into a fresh item
            const refhost::SavedItem saved = host.save_item(item);
            alive.push_back(host.create_item());
            ++created;
            ASSERT_EQ(host.load_item(alive.back(), saved), 0);
            EXPECT_STREQ(record_of(host, alive.back())->file, record_of(host, item)->file);
            break;
        }
        default: {  // rescanned as it stands
            const refhost::SavedItem saved = host.save_item(item);
            ASSERT_EQ(host.load_item(item, saved), 0);
            break;
        }
        }
        // Keep the host's own logs from growing over the run.
        host.calls.clear();
        host.interface_updates.clear();
    }
    for (uint32_t item : alive)
        EXPECT_EQ(host.destroy_item(item), 0);
    EXPECT_GT(created, 2000);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front().text;
    host.check_shown_lists();
    EXPECT_TRUE(host.popup_faults.empty()) << host.popup_faults.front();

    if (counting) {
        EXPECT_EQ(module_heap_live(), start);
        printf("%d items; the module held at most %zu bytes, %zu at the end\n", created, module_heap_peak(),
            module_heap_live());
    }
#if defined(LWO_TEST_ASAN)
    // The host forgets the lists its popups were given, so that a block the module still holds
    // is unreachable and reported.
    host.shown_lists.clear();
    host.controls.clear();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
