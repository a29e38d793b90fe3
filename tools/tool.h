// What the lwo-weight commands share: their failures, the objects they name, and the weight-tool
// evaluation through the reference host and the real module.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <memory>
#include <optional>
#include <string>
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
    std::optional<int> layer;  // the layer's index, once known
    std::string layer_text;  // what followed the colon: an index, a name or name:TEXT; empty when none
};

// "OBJ.lwo[:LAYER]": the text after the last colon is a layer, by its index (digits) or by its name
// as stored (name:TEXT for a name of digits), unless it is empty or holds a / or a \ (a colon
// inside a path, or a drive letter, stays part of the path). A file whose name holds a colon is
// named with its layer: "take:1:0" is layer 0 of "take:1". layer is set for digits.
Source parse_source(const std::string& text);

// PATH's layer named by LAYER as after OBJ.lwo's colon (digits an index, else a stored name, or
// name:TEXT); GIVEN is what a refusal quotes.
Source layer_source(const std::string& path, const std::string& layer, const std::string& given);

// Sets source.layer from source.layer_text, a name looked up among the stored names of the file's
// layers, or to default_layer when no layer was given. Throws Failure, listing the layers, for a
// name that matches none or several.
void settle_layer(Source& source, int default_layer);

struct WeightsOptions {
    std::string file;
    std::string layer_text = "0";  // --layer: an index or a layer's name
    std::string map_text = "0";  // --map of `weights`: an index or a map's name
    int layer = 0;  // the indices they name, once select_maps has run
    int map = 0;
    std::optional<double> min, max, intensity, smoothness;
    bool invert = false;
    std::string target, emit_from, csv, png;
    // transfer's: maps with values that are not finite and an "Emit from" layer without points are
    // refused (unless allow_nonfinite, for the values); `weights` warns of them.
    bool refuse_doubtful = false;
    bool allow_nonfinite = false;
};

// FILE and the map's layer, index and value range; Intensity and Smoothness.
void add_map_options(CLI::App* command, WeightsOptions& options);
void add_blend_options(CLI::App* command, WeightsOptions& options);

// What the weight tool gave the target object.
struct Evaluation {
    std::string layer_name, map_name;  // FILE's layer and map as the popups list them
    Source target;
    std::shared_ptr<const std::vector<refhost::Vec3>> target_points;  // shared by the maps of one run
    std::optional<Source> emit;
    size_t emit_point_count = 0;
    bool interpolated = false;
    std::vector<float> weights;  // per target point, the last value set (NaN where none was)
    size_t unset = 0;  // target points that were set no value
};

// The weight maps a command names in FILE's layer: their indices among the layer's weight maps,
// their display names (as the Weight popup lists them) and their names as stored in the file.
struct MapSelection {
    std::vector<int> indices;
    std::vector<std::string> display_names;
    std::vector<std::string> stored_names;  // empty for an unnamed map
};

// Sets options.layer from options.layer_text (digits are an index, anything else the name of a
// layer as stored in FILE, which the Layer popup shows after "Layer ") and gives the maps of that
// layer that the texts name, each an index or a map's name as stored in FILE, in the order given;
// every map of the layer when all is set. Throws Failure, with the candidates listed, for a text
// that names nothing or more than one.
MapSelection select_maps(WeightsOptions& options, const std::vector<std::string>& texts, bool all);

// Has the module scan FILE, picks the layer and map on its panel, builds the scene (the target,
// by default FILE's layer, and the "Emit from" object when given), sets the range and channels
// and runs the weight tool on the target, showing progress on a terminal. Throws Failure.
Evaluation evaluate_weights(const WeightsOptions& options);

// The weights of several maps of FILE's layer on the target, each as evaluate_weights gives it for
// that map (the floats the host receives, bit for bit): the tables the module lays onto the "Emit
// from" object are blended in one pass, each pair's distance and term computed once. Where the
// module applies the maps point for point, each is evaluated by the module in turn. Throws Failure.
std::vector<Evaluation> evaluate_maps(const WeightsOptions& options, const std::vector<int>& maps);

// The summary, on stdout or stderr: what was evaluated and the smallest, mean and largest weight.
void print_evaluation(FILE* to, const WeightsOptions& options, const Evaluation& evaluation);

// The layer taken from an object named without one: FILE's --layer when path is FILE itself (by
// identity, however spelt), as when the object is not named at all; else layer 0.
int default_layer(const std::string& path, const WeightsOptions& options);

}  // namespace lwo_tool
