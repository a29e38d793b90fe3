// Fuzz target: whole items of the module through the reference host, over the input as an LWO2
// file, with the user's choices taken from the input's last 16 bytes. An item is created, reaches
// the file through the scene or through the panel ("File", or "Weight from" Scene and "Object"),
// picks a layer and a map, sets Min, Max, Invert and "Emit from", is evaluated interpolated, at
// one position and direct, is saved and loaded into a fresh item, and both are destroyed.
//
// The module's three entry points are linked into this program, so the host plays them as it
// plays the module file, and the coverage of the plug-in code guides the fuzzer.
#include <math.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "host/ref_host.h"
#include "support/item_record.h"
#include "support/saved_settings.h"

extern "C" int32_t tolvaneAPI();
extern "C" int32_t tolvaneEntry(char* name_buffer, HostLookup lookup, uint32_t options, uint32_t version);
extern "C" void tolvaneExit();

namespace {

constexpr size_t kChoiceBytes = 16;

// Choice byte 0.
constexpr uint8_t kSourceMask = 0x03;  // how the item reaches the file, below
constexpr uint8_t kOpenPanel = 0x04;  // build the panel even when the scene is the way in
constexpr uint8_t kInvert = 0x08;
constexpr uint8_t kRangeByPanel = 0x10;  // Min, Max and Invert through their controls
constexpr uint8_t kFileChanges = 0x20;  // the file is cut to half and the scene reloaded
constexpr uint8_t kDestroyFreshFirst = 0x40;
constexpr uint8_t kLaterTime = 0x80;  // the channels are read at a time they are keyed for

enum Source { kSceneFile, kPanelFile, kPanelObject, kSceneObject };

const double kIntensities[] = {2.0, 1.0, 0.0, 1.7, -1.5, 1e6, NAN, INFINITY};
const double kSmoothnesses[] = {0.001, 0.0, -1.0, NAN};

refhost::Host& host()
{
    static refhost::Host* entered = [] {
        refhost::Host* started = new refhost::Host;
        started->module.api = tolvaneAPI;
        started->module.entry = tolvaneEntry;
        started->module.exit = tolvaneExit;
        FUZZ_CHECK(started->enter() == 0);
        return started;
    }();
    refhost::Host::current = entered;
    return *entered;
}

// Forgets the last input's scene; its items are gone and no popup shows a list of theirs.
void clear_scene(refhost::Host& h)
{
    h.items.clear();
    h.objects.clear();
    h.controls.clear();
    h.control_order.clear();
    h.shown_lists.clear();
    h.popup_faults.clear();
    h.messages.clear();
    h.calls.clear();
    h.interface_updates.clear();
    h.placements.clear();
    h.weight_tool = refhost::WeightTool();
    h.time = 0.0;
}

// Points from a small generator: some on top of each other, some on the other object's points.
std::vector<refhost::Vec3> points(uint32_t count, uint32_t seed, const std::vector<refhost::Vec3>& other)
{
    std::vector<refhost::Vec3> out;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (!other.empty() && i % 3 == 1)
            out.push_back(other[i % other.size()]);
        else if (!out.empty() && i % 5 == 4)
            out.push_back(out.back());
        else
            out.push_back({next(), next(), next()});
    }
    return out;
}

uint32_t control_id(refhost::Host& h, const char* label)
{
    refhost::Control* control = h.control_labelled(label);
    FUZZ_CHECK(control);
    return control->id;
}

// Every point of the target got a weight, and none is NaN or infinite.
void check_weights(const refhost::Host& h, size_t point_count)
{
    for (float weight : h.weight_tool.final_values(point_count))
        FUZZ_CHECK(isfinite(weight));
}

bool same_bits(double a, double b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

int32_t map_count(const LwoWeightData* record)
{
    if (record->layer < 0 || record->layer >= record->layer_count)
        return 0;
    return record->layers[record->layer].map_count;
}

std::vector<std::pair<int32_t, uint64_t>> pairs_of(const LwoWeightData* record)
{
    std::vector<std::pair<int32_t, uint64_t>> pairs;
    for (int32_t i = 0; i < record->value_count; ++i) {
        uint64_t bits;
        memcpy(&bits, &record->values[i], sizeof bits);
        pairs.emplace_back(record->value_points[i], bits);
    }
    return pairs;
}

// The fresh item loaded from the saved scene holds what the first one held.
void check_reloaded(const LwoWeightData* first, const LwoWeightData* fresh)
{
    FUZZ_CHECK(fresh->from == first->from);
    FUZZ_CHECK(fresh->object == first->object);
    FUZZ_CHECK(strcmp(fresh->file, first->file) == 0);
    FUZZ_CHECK(fresh->invert == first->invert);
    FUZZ_CHECK(same_bits(fresh->min, first->min));
    FUZZ_CHECK(same_bits(fresh->max, first->max));
    FUZZ_CHECK(fresh->spot == first->spot);
    FUZZ_CHECK(fresh->scanned == first->scanned);
    FUZZ_CHECK(fresh->layer_count == first->layer_count);
    if (!first->scanned)
        return;
    FUZZ_CHECK(fresh->layer == first->layer);
    // A weight kept past the layer's maps (the Weight popup keeps it over a layer change) is not
    // restored by the rescan; one that fits is, and then the same map is loaded.
    if (first->layer_count > 0 && first->weight >= map_count(first))
        return;
    FUZZ_CHECK(fresh->weight == first->weight);
    FUZZ_CHECK(pairs_of(fresh) == pairs_of(first));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const lwo_fuzz::InputFile file;
    FUZZ_CHECK(file.write(data, size));
    const lwo_fuzz::Choices choices(data, size, kChoiceBytes);
    const uint8_t flags = choices.byte(0);
    const Source source = static_cast<Source>(flags & kSourceMask);
    const int32_t layer = choices.signed_byte(1);
    const int32_t weight = choices.signed_byte(2);
    const uint32_t spot_count = choices.byte(3) & 0x1F;
    const double intensity = kIntensities[choices.byte(3) >> 5];
    const uint32_t target_count = choices.byte(4) & 0x3F;
    const double smoothness = kSmoothnesses[choices.byte(4) >> 6];
    const double min = choices.float_at(5);
    const double max = choices.float_at(9);
    const uint8_t seed = choices.byte(13);
    const int32_t second_layer = choices.signed_byte(14);
    const int32_t second_weight = choices.signed_byte(15);

    refhost::Host& h = host();
    clear_scene(h);
    const uint32_t file_object = h.add_object(file.path());
    const std::vector<refhost::Vec3> spot_points = points(spot_count, seed, {});
    const uint32_t spot = h.add_object("spot", spot_points);
    const uint32_t target = h.add_object("target", points(target_count, seed + 1u, spot_points));

    const uint32_t item = h.create_item();
    FUZZ_CHECK(record_of(h, item));
    const bool by_panel = source == kPanelFile || source == kPanelObject;
    if (by_panel || (flags & kOpenPanel))
        FUZZ_CHECK(h.open_interface(item) == 0);
    h.set_channel(item, kIntensityChannel, intensity);
    h.set_channel(item, kSmoothnessChannel, smoothness);
    if (flags & kLaterTime) {
        h.time = 1.0;
        h.set_channel_at(item, kIntensityChannel, 1.0, kIntensities[seed % 8]);
    }

    lwo_test::Settings settings;
    settings.from = source == kSceneObject ? 1 : 0;
    settings.object = source == kSceneObject ? file_object : 0;
    settings.file = source == kSceneFile ? file.path() : "";
    settings.layer = layer;
    settings.weight = weight;
    settings.invert = flags & kInvert ? 1 : 0;
    settings.min = min;
    settings.max = max;
    settings.spot = spot;
    if (by_panel) {
        if (source == kPanelFile) {
            FUZZ_CHECK(h.user_set_string(control_id(h, "File"), file.path()) == 0);
        } else {
            FUZZ_CHECK(h.user_set_int(control_id(h, "Weight from"), 1) == 0);
            FUZZ_CHECK(h.user_set_obj(control_id(h, "Object"), file_object) == 0);
        }
        FUZZ_CHECK(h.user_set_int(control_id(h, "Layer"), layer) == 0);
        FUZZ_CHECK(h.user_set_int(control_id(h, "Weight"), weight) == 0);
        FUZZ_CHECK(h.user_set_obj(control_id(h, "Emit from"), spot) == 0);
    } else {
        FUZZ_CHECK(h.load_item(item, settings.saved()) == 0);
    }
    if ((flags & kRangeByPanel) && h.control_labelled("Min")) {
        FUZZ_CHECK(h.user_set_int(control_id(h, "Invert"), settings.invert) == 0);
        FUZZ_CHECK(h.user_set_double(control_id(h, "Min"), min) == 0);
        FUZZ_CHECK(h.user_set_double(control_id(h, "Max"), max) == 0);
    } else if (by_panel) {
        // The range through the scene, keeping what the panel chose.
        lwo_test::Settings now = lwo_test::settings_of(record_of(h, item));
        now.invert = settings.invert;
        now.min = min;
        now.max = max;
        FUZZ_CHECK(h.load_item(item, now.saved()) == 0);
    }
    if (flags & kFileChanges) {
        const refhost::SavedItem saved = h.save_item(item);
        FUZZ_CHECK(file.write(data, size / 2));
        FUZZ_CHECK(h.load_item(item, saved) == 0);
    }
    if (h.control_labelled("Layer") && (second_layer != layer || second_weight != weight)) {
        FUZZ_CHECK(h.user_set_int(control_id(h, "Layer"), second_layer) == 0);
        FUZZ_CHECK(h.user_set_int(control_id(h, "Weight"), second_weight) == 0);
    }

    // Interpolated over "Emit from", at one position, then direct.
    FUZZ_CHECK(h.evaluate(item, target) == 0);
    check_weights(h, target_count);
    refhost::SpotRequest request;
    const refhost::Vec3 position =
        spot_points.empty() ? refhost::Vec3{0, 0, 0} : spot_points[seed % spot_points.size()];
    h.ask_position(item, position, &request);
    if (request.answered)
        FUZZ_CHECK(isfinite(request.weight));
    if (h.control_labelled("Emit from")) {
        FUZZ_CHECK(h.user_set_obj(control_id(h, "Emit from"), 0) == 0);
    } else {
        lwo_test::Settings now = lwo_test::settings_of(record_of(h, item));
        now.spot = 0;
        FUZZ_CHECK(h.load_item(item, now.saved()) == 0);
    }
    FUZZ_CHECK(h.evaluate(item, target) == 0);
    check_weights(h, target_count);

    // Saved and loaded into a fresh item.
    int32_t status = -1;
    const refhost::SavedItem saved = h.save_item(item, &status);
    FUZZ_CHECK(status == 0);
    const uint32_t fresh = h.create_item();
    FUZZ_CHECK(h.load_item(fresh, saved) == 0);
    check_reloaded(record_of(h, item), record_of(h, fresh));

    const uint32_t first_gone = flags & kDestroyFreshFirst ? fresh : item;
    FUZZ_CHECK(h.destroy_item(first_gone) == 0);
    FUZZ_CHECK(h.destroy_item(first_gone == item ? fresh : item) == 0);
    FUZZ_CHECK(!record_of(h, item) && !record_of(h, fresh));
    h.check_shown_lists();
    FUZZ_CHECK(h.popup_faults.empty());
    FUZZ_CHECK(h.messages.empty());
    return 0;
}
