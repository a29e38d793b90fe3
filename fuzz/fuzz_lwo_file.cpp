// Fuzz target: the host-free scan and load over the input as an LWO2 file, with the layer and the
// weight map to select taken from the input's last two bytes (signed), checked against the
// byte-at-a-time model of the reading rules.
#include <string.h>

#include "fuzz_support.h"
#include "support/bare_record.h"
#include "support/lwo_model.h"

namespace {

constexpr size_t kChoiceBytes = 2;

bool names_end_in_their_buffers(const LwoWeightData* record)
{
    for (int32_t i = 0; i < record->layer_count; ++i) {
        const LwoLayer& layer = record->layers[i];
        if (strnlen(layer.name, kPathSize) == kPathSize || layer.map_count < 0)
            return false;
        for (int32_t m = 0; m < layer.map_count; ++m)
            if (strnlen(layer.map_names[m], kPathSize) == kPathSize)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const lwo_fuzz::InputFile file;
    FUZZ_CHECK(file.write(data, size));
    const lwo_fuzz::Choices choices(data, size, kChoiceBytes);
    const int32_t layer = choices.signed_byte(0);
    const int32_t weight = choices.signed_byte(1);
    const std::string& path = file.path();

    // The scan starts from the selection, which it keeps where the file still has it.
    lwo_test::BareRecord record;
    record->layer = layer;
    record->weight = weight;
    const int scanned = record.scan(path);
    const lwo_model::Scan model = lwo_model::scan(path);
    FUZZ_CHECK(scanned == (model.status == 0 ? 1 : 0));
    FUZZ_CHECK(record->scanned == scanned);
    FUZZ_CHECK(names_end_in_their_buffers(record.record));
    FUZZ_CHECK(record->layer_count == static_cast<int32_t>(model.layers.size()));
    for (int32_t i = 0; i < record->layer_count; ++i) {
        FUZZ_CHECK(record->layers[i].name == model.layers[static_cast<size_t>(i)].name);
        FUZZ_CHECK(record.map_names(i) == model.layers[static_cast<size_t>(i)].maps);
    }
    if (model.status == 3)
        FUZZ_CHECK(record->path[0] == 0);
    const int32_t kept_layer = scanned && layer >= 0 && layer < record->layer_count ? layer : 0;
    FUZZ_CHECK(record->layer == kept_layer);
    const bool weight_fits =
        scanned && record->layer_count > 0 && weight >= 0 && weight < record->layers[kept_layer].map_count;
    FUZZ_CHECK(record->weight == (weight_fits ? weight : 0));

    // The load takes the selection as given, in range or not.
    const lwo_model::Load expected = lwo_model::load(path, layer, weight);
    FUZZ_CHECK(record.load(path, layer, weight) == (expected.read ? 1 : 0));
    FUZZ_CHECK(lwo_model::bits_of(record.pairs()) == lwo_model::bits_of(expected.pairs));
    FUZZ_CHECK(record->value_count >= 0 && record->value_count <= record->value_capacity);
    // The value blocks never outgrow what the file can carry: four bytes per value.
    FUZZ_CHECK(static_cast<uint64_t>(record->value_capacity) <= size / 4 + 1);

    // A rescan of the same record releases what the first scan built; the leak checker sees
    // anything it misses.
    FUZZ_CHECK(record.scan(path) == scanned);
    return 0;
}
