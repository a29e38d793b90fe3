// lwo-weight transfer: the weights the weight tool gives a target object, kept in the target's
// own LWO2 file as a new weight map.
#pragma once

#include <string>

#include "tool.h"

namespace lwo_tool {

struct TransferOptions {
    WeightsOptions weights;  // FILE's map and how it is laid onto the target; target unused
    std::string to;  // TARGET.lwo[:LAYER]
    std::string name;
    std::string out;  // empty with in_place
    bool in_place = false;  // write over TARGET
    bool replace = false;  // replace TARGET's map of that name
};

// Registers the `transfer` command on app, its options written into options.
CLI::App* add_transfer_command(CLI::App& app, TransferOptions& options);

// Why the options cannot run (neither an output nor --in-place), or empty.
std::string transfer_usage_error(const TransferOptions& options);

// Evaluates FILE's map onto TARGET's layer as `weights` does, with the "Emit from" object by
// default FILE's layer, and writes OUT (or TARGET itself, in place): TARGET with a WGHT map of these weights.
// Throws Failure.
int run_transfer(const TransferOptions& options);

}  // namespace lwo_tool
