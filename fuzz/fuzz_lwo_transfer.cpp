// Fuzz target: the input, less its last four bytes, as the target file of the LWO2 editor behind
// `lwo-weight transfer`; those bytes choose the layer, the maps' names, --replace and the weights.
// A file the editor refuses gets a one-line reason; a file it takes must come out as the same bytes
// around the one new chunk, and the module's own scan and load must read the output as the
// target's layers and maps plus the new map, holding exactly the pairs written. A second map is
// then written into that output, as a transfer of several maps writes them one after the other,
// and checked the same way.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/edit_check.h"
#include "tools/lwo_edit.h"

namespace {

constexpr size_t kChoiceBytes = 4;  // layer; name and --replace; two bytes of weight seed

// Names the seeds' maps have, the empty name (refused) and the longest name.
const std::string& name_choice(uint8_t choice)
{
    static const std::string names[8] = {
        "fuzz", "w", "Spine", "Top", "Ridge", "", "a", std::string(255, 'n')};
    return names[choice & 7];
}

// Weights from the seed: values in [0, 1) or, with the seed's top bit, any bit pattern (NaNs too).
std::vector<float> weights_from(uint32_t seed, uint32_t count)
{
    std::vector<float> weights(count);
    uint32_t state = seed * 0x9E3779B9u + 1;
    for (float& weight : weights) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (seed & 0x8000) {
            memcpy(&weight, &state, sizeof weight);
        } else {
            weight = static_cast<float>(state >> 8) / 16777216.0f;
        }
    }
    return weights;
}

void check_empty(const std::string& difference)
{
    if (!difference.empty())
        fprintf(stderr, "%s\n", difference.c_str());
    FUZZ_CHECK(difference.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const lwo_fuzz::InputFile target_file, out_file, second_file;
    const lwo_fuzz::Choices choices(data, size, kChoiceBytes);
    const int32_t layer = choices.signed_byte(0);
    const std::string& name = name_choice(choices.byte(1));
    const bool replace = choices.byte(1) & 8;
    const uint32_t seed = static_cast<uint32_t>(choices.byte(2)) << 8 | choices.byte(3);
    const lwo_tool::Bytes target(data, data + (size > kChoiceBytes ? size - kChoiceBytes : 0));

    lwo_tool::WeightMapPlan plan;
    std::string error;
    if (!lwo_tool::plan_weight_map(target, layer, name, replace, &plan, &error)) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(plan.point_count >= 1 && plan.point_count <= target.size() / 12);
    FUZZ_CHECK(plan.replaced == 0 || replace);
    const std::vector<float> weights = weights_from(seed, plan.point_count);
    const lwo_tool::Bytes out = lwo_tool::write_weight_map(target, plan, weights);
    check_empty(lwo_test::byte_difference(target, out, plan));
    FUZZ_CHECK(target_file.write(target.data(), target.size()) && out_file.write(out.data(), out.size()));
    check_empty(lwo_test::module_difference(target_file.path(), out_file.path(), plan, weights, 64));

    // The second map, named by the other bits of the same byte, into the first map's output.
    const std::string& second_name = name_choice(choices.byte(1) >> 4);
    lwo_tool::WeightMapPlan second;
    if (!lwo_tool::plan_weight_map(out, layer, second_name, replace, &second, &error)) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(second.point_count == plan.point_count);
    const std::vector<float> second_weights = weights_from(seed ^ 0x5A5A, second.point_count);
    const lwo_tool::Bytes both = lwo_tool::write_weight_map(out, second, second_weights);
    check_empty(lwo_test::byte_difference(out, both, second));
    FUZZ_CHECK(second_file.write(both.data(), both.size()));
    check_empty(lwo_test::module_difference(out_file.path(), second_file.path(), second, second_weights, 64));
    return 0;
}
