// Layers, weight maps and objects named on a command line.
#include "naming.h"

#include "files.h"

namespace lwo_tool {

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i ? ", [" : "[") + std::to_string(i) + "] " + names[i];
    return list.empty() ? "none" : list;
}

int pick_by_name(const std::string& text, const std::vector<std::string>& candidates,
    const std::vector<std::string>& shown_names, const std::string& what, const std::string& where)
{
    if (all_digits(text)) {
        const int index = text.size() > 9 ? -1 : std::stoi(text);
        if (index < 0 || static_cast<size_t>(index) >= candidates.size())
            throw Failure{where + " has no " + what + " " + text + " (it has " +
                std::to_string(candidates.size()) + ": " + listed(shown_names) + ")"};
        return index;
    }
    int found = -1;
    int matches = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] == text) {
            found = static_cast<int>(i);
            ++matches;
        }
    if (matches == 1)
        return found;
    throw Failure{where + (matches == 0 ? " has no " : " has more than one ") + what + " named \"" + text +
        "\"; pick one by index: " + listed(shown_names)};
}

std::vector<std::string> layer_candidates(const std::vector<std::string>& shown_layers)
{
    std::vector<std::string> names;
    for (const std::string& name : shown_layers)
        names.push_back(name.compare(0, 6, "Layer ") == 0 ? name.substr(6) : name);
    return names;
}

MapSelection pick_maps(const std::string& file, int layer, const std::vector<std::string>& shown,
    const std::vector<std::string>& stored, const std::vector<std::string>& texts, bool all)
{
    if (stored.size() != shown.size())
        throw Failure{file + " changed while it was read"};
    const std::string where = "layer " + std::to_string(layer) + " of " + file;
    MapSelection selection;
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
    for (const std::string& text : texts)
        take(pick_by_name(text, stored, shown, "weight map", where));
    return selection;
}

Failure missing_layer(const std::string& path, int layer, size_t count)
{
    return Failure{
        path + " has no layer " + std::to_string(layer) + " (it has " + std::to_string(count) + ")"};
}

Failure missing_map(const std::string& file, int layer, int map, size_t count)
{
    return Failure{"layer " + std::to_string(layer) + " of " + file + " has no weight map " +
        std::to_string(map) + " (it has " + std::to_string(count) + ")"};
}

Source parse_source(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && colon + 1 < text.size() &&
        text.find_first_not_of("0123456789", colon + 1) == std::string::npos && colon > 0) {
        const std::string digits = text.substr(colon + 1);
        if (digits.size() > 9)
            throw Failure{"layer number too large in " + text};
        return {text.substr(0, colon), std::stoi(digits)};
    }
    return {text, std::nullopt};
}

int default_layer(const std::string& path, const WeightsOptions& options)
{
    FileIdentity object, file;
    std::string ignored;
    return file_identity(path, &object, &ignored) && file_identity(options.file, &file, &ignored) &&
            object == file
        ? options.layer
        : 0;
}

}  // namespace lwo_tool
