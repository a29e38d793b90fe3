// How a command line names a layer or weight map (an index, or a name as stored in the file) and
// an object file with one of its layers, and the refusals when nothing fits. The tool and the
// Python module pick alike through these.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

namespace lwo_tool {

// Whether text is an index: digits only, at least one.
bool all_digits(const std::string& text);

// "[0] first, [1] second, ..." for a message that lists what could have been meant; "none" when
// there is nothing.
std::string listed(const std::vector<std::string>& names);

// The index text names among candidates: digits are an index; anything else must equal exactly one
// candidate. what names the kind of thing ("layer", "weight map"), where its place, shown_names
// the candidates as the popups list them. Throws Failure listing them when nothing or more than
// one fits.
int pick_by_name(const std::string& text, const std::vector<std::string>& candidates,
    const std::vector<std::string>& shown_names, const std::string& what, const std::string& where);

// The names a layer can be picked by, from the Layer popup's entries: a named layer shows as
// "Layer " and its name; an unnamed one as "Layer " and its number, which only digits, taken as an
// index, could name.
std::vector<std::string> layer_candidates(const std::vector<std::string>& shown_layers);

// The maps texts name among the weight maps of FILE's layer (each an index or a stored name, in
// the order given; every map first when all is set): shown are their names as the Weight popup
// lists them, stored as the file holds them, which must be as many. Throws Failure.
MapSelection pick_maps(const std::string& file, int layer, const std::vector<std::string>& shown,
    const std::vector<std::string>& stored, const std::vector<std::string>& texts, bool all);

// "PATH has no layer N (it has COUNT)".
Failure missing_layer(const std::string& path, int layer, size_t count);

// "layer L of FILE has no weight map M (it has COUNT)".
Failure missing_map(const std::string& file, int layer, int map, size_t count);

}  // namespace lwo_tool
