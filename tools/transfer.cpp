// lwo-weight transfer: the output is settled and TARGET checked and its new map placed before
// anything is evaluated; the output is written whole, or not at all.
#include "transfer.h"

#include <stdio.h>

#include <CLI/CLI.hpp>
#include <vector>

#include "files.h"
#include "lwo_edit.h"
#include "lwo_points.h"
#include "text.h"

namespace lwo_tool {

// Registers every option of `transfer` on its own subcommand. The parser refuses --map with
// --all-maps and -o with --in-place. --to is the only required option, so the combinations the
// parser cannot express are left to transfer_usage_error.
CLI::App* add_transfer_command(CLI::App& app, TransferOptions& options)
{
    CLI::App* command = app.add_subcommand(
        "transfer", "Keep the weights of a target object as a weight map in its LWO2 or LWO3 file");
    add_map_options(command, options.weights);
    CLI::Option* maps = command->add_option("--map", options.maps,
        "Weight map of FILE's layer: its index, counted from 0, or its name as stored; repeat it for several "
        "(default 0)");
    CLI::Option* all = command->add_flag("--all-maps", options.all_maps, "Every weight map of FILE's layer");
    maps->excludes(all);
    command->add_option("--emit-from", options.weights.emit_from,
        "OBJ.lwo[:LAYER] whose points carry the map (default: FILE's selected layer; without :LAYER, "
        "layer 0, or FILE's --layer when OBJ.lwo is FILE)");
    add_blend_options(command, options.weights);
    command
        ->add_option("--to", options.to,
            "TARGET.lwo[:LAYER] to weight and write the map for, LAYER an index or a name (default 0)")
        ->required();
    command->add_option(
        "--name", options.name, "Name of the new weight map (one map; default: the map's own)");
    command->add_option("--prefix", options.prefix, "Put before each map's own name in TARGET");
    CLI::Option* out = command->add_option(
        "-o,--output", options.out, "OUT.lwo: TARGET with the new map (- for standard output)");
    CLI::Option* in_place =
        command->add_flag("--in-place", options.in_place, "Write TARGET with the new map over TARGET itself");
    out->excludes(in_place);
    command->add_flag("--replace", options.replace, "Replace TARGET's weight map of that name");
    command->add_flag("--allow-nonfinite", options.weights.allow_nonfinite,
        "Write maps from values that are NaN or infinite, which spoil the weights (refused otherwise)");
    return command;
}

// Returns the first rule broken, or an empty string when the options can run. --name with no --map
// at all passes, since that means map 0 alone. For example, --name Fade with --map 0 --map 1 gets
// the second message.
std::string transfer_usage_error(const TransferOptions& options)
{
    if (options.out.empty() && !options.in_place)
        return "transfer needs --output OUT.lwo, or --in-place to write over TARGET";
    if (!options.name.empty() && (options.all_maps || options.maps.size() > 1))
        return "--name names one map; several keep their own names (after --prefix)";
    if (!options.name.empty() && !options.prefix.empty())
        return "--prefix goes before the maps' own names, which --name replaces";
    return std::string();
}

namespace {

// The name a map is written under: --name, or the map's stored name after --prefix ("map N" for
// an unnamed map).
std::string baked_name(const TransferOptions& options, const MapSelection& selection, size_t k)
{
    // Every selected map gets this same name. With more than one map, the duplicate check in
    // run_transfer refuses it.
    if (!options.name.empty())
        return options.name;
    const std::string& own = selection.stored_names[k];
    // With --prefix old_, a map stored as "Fade" becomes "old_Fade", and an unnamed map at index 2
    // becomes "old_map 2".
    return options.prefix + (own.empty() ? "map " + std::to_string(selection.indices[k]) : own);
}

}  // namespace

// The steps run in a fixed order: the output and TARGET's layer are settled first, then the maps
// are picked. Every name is then planned on TARGET's bytes as read. Only after that are all maps
// evaluated, planned again and written into one byte buffer. A single write happens at the end, so
// a Failure thrown anywhere before it leaves every file as it was.
int run_transfer(const TransferOptions& options)
{
    std::string reason;
    // A bad --name fails before any file is opened.
    if (!options.name.empty() && !weight_map_name_ok(options.name, &reason))
        throw Failure{reason};
    Source to = parse_source(options.to);

    // The output is settled before anything is read. Written in place, it is TARGET, which FILE and
    // the "Emit from" object may be too; otherwise it may be none of them.
    Output out = resolve_output(options.in_place ? to.path : options.out);
    if (!options.in_place) {
        FileIdentity target_identity;
        // When TARGET's identity cannot be had, it is not compared here.
        if (out.identified && file_identity(to.path, &target_identity, &reason) &&
            target_identity == out.identity)
            throw Failure{"-o " + out.path + " is TARGET " + to.path +
                (out.kind == Output::Kind::kReplaced ? "; --in-place writes over TARGET"
                                                     : ": the tool does not write over its inputs")};
        // Only the path counts for the clash check, so a layer suffix on --emit-from is stripped.
        const std::string emit = options.weights.emit_from.empty()
            ? options.weights.file
            : parse_source(options.weights.emit_from).path;
        check_outputs({{"-o", &out}}, {{"FILE", options.weights.file}, {"the \"Emit from\" object", emit}});
    }
    // When OUT.lwo goes to standard output, the summaries go to stderr so they stay out of the
    // file's bytes.
    FILE* report = out.kind == Output::Kind::kStandardOutput ? stderr : stdout;
    // A TARGET named without a layer takes layer 0, not FILE's --layer. A layer name that matches
    // no layer, or several, throws here.
    settle_layer(to, 0);
    const int layer = *to.layer;
    WeightsOptions weights = options.weights;
    // The target is handed on by its settled index. For example, "scene.lwo:Body" settled to layer
    // 2 becomes "scene.lwo:2".
    weights.target = to.path + ":" + std::to_string(layer);
    weights.refuse_doubtful = true;

    // With --all-maps, texts is the empty --map list and select_maps takes every map.
    const std::vector<std::string> texts =
        options.maps.empty() && !options.all_maps ? std::vector<std::string>{"0"} : options.maps;
    const MapSelection selection = select_maps(weights, texts, options.all_maps);
    // The default is set only now, because select_maps is what fills weights.layer.
    if (weights.emit_from.empty())
        weights.emit_from = weights.file + ":" + std::to_string(weights.layer);

    // Every name is checked against TARGET and against the others before anything is evaluated.
    FileStamp read_as;
    const Bytes target = read_file_bytes(to.path, &read_as);
    // Written in place, TARGET must be the file read when it is replaced.
    if (options.in_place)
        out.stamp = read_as;
    std::vector<std::string> names;
    // This plan serves only to refuse early, and is thrown away. The plan that is written is made
    // again below, on bytes that already hold the maps before it.
    for (size_t k = 0; k < selection.indices.size(); ++k) {
        const std::string name = baked_name(options, selection, k);
        if (!weight_map_name_ok(name, &reason))
            throw Failure{"cannot write map " + std::to_string(selection.indices[k]) + " as \"" + name +
                "\": " + reason + (options.name.empty() ? " (give --name, or another --prefix)" : "")};
        for (const std::string& other : names)
            if (other == name)
                throw Failure{"two maps would both be written as \"" + name + "\""};
        WeightMapPlan plan;
        if (!plan_weight_map(target, layer, name, options.replace, &plan, &reason))
            throw Failure{to.path + " " + reason};
        names.push_back(name);
    }

    // The loop below pairs evaluations[k] with names[k] and selection.indices[k].
    const std::vector<Evaluation> evaluations = evaluate_maps(weights, selection.indices);
    Bytes bytes = target;
    std::vector<WeightMapPlan> written;
    for (size_t k = 0; k < evaluations.size(); ++k) {
        const Evaluation& evaluation = evaluations[k];
        WeightMapPlan plan;
        // Planning on bytes rather than target lets each map's index and place account for the
        // maps already written before it.
        if (!plan_weight_map(bytes, layer, names[k], options.replace, &plan, &reason))
            throw Failure{to.path + " " + reason};
        // TARGET is read twice, for the map's place and for the points: both must be of one file.
        if (evaluation.weights.size() != plan.point_count)
            throw Failure{to.path + " changed while it was read"};
        // One unset point refuses the whole transfer, before anything is written.
        if (evaluation.unset != 0)
            throw Failure{"the weight tool set no weight for " + std::to_string(evaluation.unset) + " of " +
                std::to_string(plan.point_count) + " target points"};
        // The copy shows map k's index in the summary without touching weights.
        WeightsOptions shown_options = weights;
        shown_options.map = selection.indices[k];
        print_evaluation(report, shown_options, evaluation);
        // write_weight_map returns new bytes, so target keeps TARGET as it was read.
        bytes = write_weight_map(bytes, plan, evaluation.weights);
        written.push_back(plan);
    }

    OutputSet set;
    set.add(out, std::string(bytes.begin(), bytes.end()));
    set.write();
    // The lines are printed only after the write has returned.
    for (const WeightMapPlan& plan : written)
        fprintf(report, "wrote %s: layer %d, weight map %d (WeightMap %s), %u entries%s\n",
            shown(out.path).c_str(), layer, plan.map_index, shown(plan.name).c_str(), plan.point_count,
            plan.replaced ? ", in place of the old one" : "");
    return 0;
}

}  // namespace lwo_tool
