// lwo-weight transfer: TARGET is checked and its new map placed before anything is evaluated;
// the output is written whole through a temporary file, or not at all.
#include "transfer.h"

#include <stdio.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lwo/lwo_reader.h"
#include "lwo_edit.h"

namespace lwo_tool {

namespace {

// The whole of a regular file (a FIFO or a device could make a read wait forever).
Bytes read_target(const std::string& path)
{
    FILE* file = open_regular_file(path.c_str());
    if (!file)
        throw Failure{"cannot open " + path};
    Bytes bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed)
        throw Failure{"cannot read " + path};
    return bytes;
}

bool write_bytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// Writing over an input takes --replace, whatever the spelling of its path.
void check_not_input(const std::string& out, const std::vector<std::pair<const char*, std::string>>& inputs)
{
    for (const auto& input : inputs) {
        std::error_code error;
        if (std::filesystem::equivalent(out, input.second, error))
            throw Failure{out + " is " + input.first + " " + input.second + "; --replace writes over it"};
    }
}

}  // namespace

CLI::App* add_transfer_command(CLI::App& app, TransferOptions& options)
{
    CLI::App* command = app.add_subcommand(
        "transfer", "Keep the weights of a target object as a weight map in its LWO2 file");
    add_map_options(command, options.weights);
    command->add_option("--emit-from", options.weights.emit_from,
        "OBJ.lwo[:LAYER] whose points carry the map (default: FILE's selected layer)");
    add_blend_options(command, options.weights);
    command
        ->add_option(
            "--to", options.to, "TARGET.lwo[:LAYER] to weight and write the map for (layer default 0)")
        ->required();
    command->add_option("--name", options.name, "Name of the new weight map")->required();
    command->add_option("-o,--output", options.out, "OUT.lwo: TARGET with the new map")->required();
    command->add_flag("--replace", options.replace,
        "Replace TARGET's weight map of that name, and allow OUT to be an input file");
    return command;
}

int run_transfer(const TransferOptions& options)
{
    std::string reason;
    if (!weight_map_name_ok(options.name, &reason))
        throw Failure{reason};
    const Source to = parse_source(options.to);
    const int layer = to.layer.value_or(0);
    const Bytes target = read_target(to.path);
    WeightMapPlan plan;
    if (!plan_weight_map(target, layer, options.name, options.replace, &plan, &reason))
        throw Failure{to.path + " " + reason};

    WeightsOptions weights = options.weights;
    weights.target = to.path + ":" + std::to_string(layer);
    if (weights.emit_from.empty())
        weights.emit_from = weights.file + ":" + std::to_string(weights.layer);
    if (!options.replace)
        check_not_input(options.out,
            {{"FILE", weights.file}, {"TARGET", to.path},
                {"the \"Emit from\" object", parse_source(weights.emit_from).path}});

    const Evaluation evaluation = evaluate_weights(weights);
    // TARGET is read twice, for the map's place and for the points: both must be of one file.
    if (evaluation.weights.size() != plan.point_count)
        throw Failure{to.path + " changed while it was read"};
    if (evaluation.unset != 0)
        throw Failure{"the weight tool set no weight for " + std::to_string(evaluation.unset) + " of " +
            std::to_string(plan.point_count) + " target points"};
    print_evaluation(weights, evaluation);

    const Bytes out = write_weight_map(target, plan, evaluation.weights);
    write_atomically(
        options.out, [&](const std::string& path, std::string&) { return write_bytes(path, out); });
    printf("wrote %s: layer %d, weight map %d (WeightMap %s), %u entries%s\n", options.out.c_str(), layer,
        plan.map_index, plan.name.c_str(), plan.point_count,
        plan.replaced ? ", in place of the old one" : "");
    return 0;
}

}  // namespace lwo_tool
