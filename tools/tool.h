// What the lwo-weight commands share: their failures, the objects they name, the weight-tool
// evaluation through the reference host and the real module, and writing a file whole or not at all.
#pragma once

#include <stddef.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/ref_host.h"

namespace CLI {
class App;
}

namespace lwo_tool {

// A failure a person can act on: one line on stderr, exit status 1.
struct Failure {
    std::string text;
};

// An object file and, when given, one of its layers.
struct Source {
    std::string path;
    std::optional<int> layer;
};

// "OBJ.lwo[:LAYER]": the layer suffix is taken only when it is all digits, so a drive letter
// or a colon inside a path stays part of the path.
Source parse_source(const std::string& text);

struct WeightsOptions {
    std::string file;
    int layer = 0;
    int map = 0;
    std::optional<double> min, max, intensity, smoothness;
    bool invert = false;
    std::string target, emit_from, csv, png;
};

// FILE and the map's layer, index and value range; Intensity and Smoothness.
void add_map_options(CLI::App* command, WeightsOptions& options);
void add_blend_options(CLI::App* command, WeightsOptions& options);

// What the weight tool gave the target object.
struct Evaluation {
    std::string layer_name, map_name;  // FILE's layer and map as the popups list them
    Source target;
    std::vector<refhost::Vec3> target_points;
    std::optional<Source> emit;
    size_t emit_point_count = 0;
    bool interpolated = false;
    std::vector<float> weights;  // per target point, the last value set (NaN where none was)
    size_t unset = 0;  // target points that were set no value
};

// Has the module scan FILE, picks the layer and map on its panel, builds the scene (the target,
// by default FILE's layer, and the "Emit from" object when given), sets the range and channels
// and runs the weight tool on the target, showing progress on a terminal. Throws Failure.
Evaluation evaluate_weights(const WeightsOptions& options);

// The summary on stdout: what was evaluated and the smallest, mean and largest weight.
void print_evaluation(const WeightsOptions& options, const Evaluation& evaluation);

// Writes through a temporary file and renames it, so a failure leaves nothing half written.
// write(temporary path, error) gives false with a reason, or with none for "cannot write".
template <typename Write> void write_atomically(const std::string& path, Write write)
{
    const std::string temporary = path + ".partial";
    std::string error;
    if (!write(temporary, error)) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw Failure{error.empty() ? "cannot write " + path : error};
    }
    std::error_code failed;
    std::filesystem::rename(temporary, path, failed);
    if (failed) {
        std::filesystem::remove(temporary, failed);
        throw Failure{"cannot write " + path};
    }
}

}  // namespace lwo_tool
