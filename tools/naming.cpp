// Layers, weight maps and objects named on a command line.
#include "naming.h"

#include "files.h"
#include "lwo_points.h"
#include "map_stats.h"

namespace lwo_tool {

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string list;
    // Each name is shown with its position, and only the entries after the first get a leading
    // comma, so {"Arm", ""} gives "[0] Arm, [1] (unnamed)".
    for (size_t i = 0; i < names.size(); ++i)
        list += (i ? ", [" : "[") + std::to_string(i) + "] " + (names[i].empty() ? "(unnamed)" : names[i]);
    return list.empty() ? "none" : list;
}

std::string no_such(const std::string& where, const std::string& what, const std::string& index, size_t count)
{
    if (count == 0)
        return where + " has no " + what + "s";
    return where + " has no " + what + " " + index + " (it has " + std::to_string(count) + ")";
}

int pick_by_name(const std::string& text, const std::vector<std::string>& stored, const std::string& what,
    const std::string& where)
{
    // compare on the first five characters is safe on shorter text too: "nam" simply does not
    // match, so it is looked up as a name.
    const bool by_name = text.compare(0, 5, "name:") == 0;
    const std::string name = by_name ? text.substr(5) : text;
    int found = -1;
    int matches = 0;
    // Every stored name equal to the one sought is counted, and found keeps the last of them, so a
    // duplicated name leaves matches above 1, which is refused below instead of picking one.
    for (size_t i = 0; i < stored.size(); ++i)
        if (stored[i] == name) {
            found = static_cast<int>(i);
            ++matches;
        }
    // Bare digits are always an index, even when a stored name is those same digits. More than
    // nine digits counts as out of range, so stoi cannot overflow; "0012" is index 12.
    if (!by_name && all_digits(text)) {
        const int index = text.size() > 9 ? -1 : std::stoi(text);
        if (index >= 0 && static_cast<size_t>(index) < stored.size())
            return index;
        std::string refusal = no_such(where, what, text, stored.size());
        // no_such ends with ")", so the list goes inside the parentheses: "(it has 2: [0] a, [1]
        // b)". With no stored names the message has no parentheses and nothing is inserted.
        if (!stored.empty())
            refusal.insert(refusal.size() - 1, ": " + listed(stored));
        // A stored name equal to the digits can only be reached with the prefix, so the refusal
        // says how to write it.
        if (matches > 0)
            refusal += "; the " + what + " named \"" + text + "\" is name:" + text;
        throw Failure{refusal};
    }
    // A name, with or without the prefix, is taken only when exactly one stored name matches.
    if (matches == 1)
        return found;
    if (stored.empty())
        throw Failure{where + " has no " + what + "s"};
    throw Failure{where + (matches == 0 ? " has no " : " has more than one ") + what + " named \"" + name +
        "\"; pick one by index: " + listed(stored)};
}

std::string index_text(const std::string& text, int index)
{
    // The text is kept only when it reads back as the same index, so "007" for 7 stays "007" and
    // the refusal repeats it as typed. A different or too long text gives the decimal index.
    return all_digits(text) && text.size() <= 9 && std::stoi(text) == index ? text : std::to_string(index);
}

MapSelection pick_maps(const std::string& file, int layer, const std::vector<std::string>& shown,
    const std::vector<std::string>& stored, const std::vector<std::string>& texts, bool all)
{
    // shown and stored come from separate reads of the file and are indexed alike below, so a size
    // mismatch means the file changed between them.
    if (stored.size() != shown.size())
        throw Failure{file + " changed while it was read"};
    const std::string where = "layer " + std::to_string(layer) + " of " + file;
    MapSelection selection;
    // take pushes to the three vectors together, so their entries stay at the same positions.
    const auto take = [&](int index) {
        selection.indices.push_back(index);
        selection.display_names.push_back(shown[static_cast<size_t>(index)]);
        selection.stored_names.push_back(stored[static_cast<size_t>(index)]);
    };
    if (all) {
        if (shown.empty())
            throw Failure{where + " has no weight maps"};
        for (size_t i = 0; i < shown.size(); ++i)
            take(static_cast<int>(i));
    }
    // Named maps come after the every-map list when all is set, so a map can appear twice.
    for (const std::string& text : texts)
        take(pick_by_name(text, stored, "weight map", where));
    return selection;
}

Failure layer_refusal(const std::string& file, const std::string& text, int layer, size_t listed)
{
    std::vector<std::string> names = layer_names(file);
    // Layers past those the module lists are dropped, so they are neither offered in the list nor
    // matched.
    if (names.size() > listed)
        names.resize(listed);
    try {
        // This call is made only for the refusal it throws. If the text still names a layer among
        // those kept, the plain missing-layer message with the kept count is returned instead.
        pick_by_name(index_text(text, layer), names, "layer", file);
    } catch (const Failure& refusal) {
        return refusal;
    }
    return missing_layer(file, layer, names.size());
}

Failure map_refusal(const std::string& file, int layer, const std::string& text, int map)
{
    const std::vector<std::string> names = layer_map_names(file, layer);
    try {
        pick_by_name(
            index_text(text, map), names, "weight map", "layer " + std::to_string(layer) + " of " + file);
    } catch (const Failure& refusal) {
        return refusal;
    }
    return missing_map(file, layer, map, names.size());
}

Failure missing_layer(const std::string& path, int layer, size_t count)
{
    return Failure{no_such(path, "layer", std::to_string(layer), count)};
}

Failure missing_map(const std::string& file, int layer, int map, size_t count)
{
    return Failure{
        no_such("layer " + std::to_string(layer) + " of " + file, "weight map", std::to_string(map), count)};
}

Source layer_source(const std::string& path, const std::string& layer, const std::string& given)
{
    Source source{path, std::nullopt, layer};
    // A numeric layer sets the number but keeps layer_text, which settle_layer later uses to test
    // whether the colon belonged to the file name. Other text is left for lookup by name there.
    if (!layer.empty() && layer.find_first_not_of("0123456789") == std::string::npos) {
        if (layer.size() > 9)
            throw Failure{"layer number too large in " + given};
        source.layer = std::stoi(layer);
    }
    return source;
}

Source parse_source(const std::string& text)
{
    const size_t colon = text.rfind(':');
    // The last colon splits off a layer only when it has text on both sides and no slash or
    // backslash follows it, so "C:\obj.lwo" stays a whole path.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.find_first_of("/\\", colon + 1) != std::string::npos)
        return {text, std::nullopt, std::string()};
    return layer_source(text.substr(0, colon), text.substr(colon + 1), text);
}

void settle_layer(Source& source, int default_layer)
{
    if (source.layer_text.empty()) {
        // An already set layer is kept; otherwise the default layer is used.
        if (!source.layer)
            source.layer = default_layer;
        return;
    }
    // "take:1" for a file of that name, when there is no file "take": say how to name it.
    const std::string whole = source.path + ":" + source.layer_text;
    FileIdentity identity;
    std::string reason, ignored;
    // This is refused only when the path alone cannot be identified but the whole text can, which
    // shows that the colon belongs to the file name.
    if (!file_identity(source.path, &identity, &reason) && file_identity(whole, &identity, &ignored))
        throw Failure{"cannot open " + source.path + ": " + reason +
            " (a file whose name holds a colon is named with its layer: " + whole + ":0)"};
    if (source.layer)
        return;
    // A file that cannot be opened, or is not LWO2 or LWO3, says so before its layers are looked at.
    lwo_format(source.path);
    source.layer = pick_by_name(source.layer_text, layer_names(source.path), "layer", source.path);
}

int default_layer(const std::string& path, const WeightsOptions& options)
{
    FileIdentity object, file;
    std::string ignored;
    // The layer from options applies only when both files can be identified and their identities
    // compare equal; otherwise the default is layer 0.
    return file_identity(path, &object, &ignored) && file_identity(options.file, &file, &ignored) &&
            object == file
        ? options.layer
        : 0;
}

}  // namespace lwo_tool
