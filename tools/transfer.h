// lwo-weight transfer: the weights the weight tool gives a target object, kept in the target's
// own LWO2 file as a new weight map.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

namespace lwo_tool {

struct TransferOptions {
    WeightsOptions weights;  // FILE's layer and how its maps are laid onto the target; target unused
    std::vector<std::string> maps;  // --map, each an index or a stored name; none means map 0
    bool all_maps = false;  // every weight map of FILE's layer
    std::string to;  // TARGET.lwo[:LAYER]
    std::string name;  // the new map's name (one map only); else each map's own name
    std::string prefix;  // put before each map's own name
    std::string out;  // empty with in_place
    bool in_place = false;  // write over TARGET
    bool replace = false;  // replace TARGET's map of that name
};

// Registers the `transfer` command on app, its options written into options.
CLI::App* add_transfer_command(CLI::App& app, TransferOptions& options);

// Why the options cannot run (neither an output nor --in-place), or empty.
std::string transfer_usage_error(const TransferOptions& options);

// Evaluates FILE's maps onto TARGET's layer as `weights` does, all in one pass, with the "Emit
// from" object by default FILE's layer, and writes OUT (or TARGET itself, in place): TARGET with a
// WGHT map of each map's weights, under --name, or the map's own name after --prefix. Every name
// is checked before anything is evaluated or written. Throws Failure.
int run_transfer(const TransferOptions& options);

}  // namespace lwo_tool
