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

// "[0] first, [1] second, ..." for a message that lists what could have been meant: the names as
// stored, which is what a name given is compared with ("(unnamed)" for an empty one); "none" when
// there is nothing.
std::string listed(const std::vector<std::string>& names);

// "WHERE has no WHAT INDEX (it has COUNT)", or "WHERE has no WHATs" when there are none.
std::string no_such(
    const std::string& where, const std::string& what, const std::string& index, size_t count);

// The one of the stored names that text names: digits are an index, "name:TEXT" the one named TEXT
// (for a name of digits), anything else the one of that name. what names the kind of thing
// ("layer", "weight map"), where its place. Throws Failure listing the names when nothing or more
// than one fits.
int pick_by_name(const std::string& text, const std::vector<std::string>& stored, const std::string& what,
    const std::string& where);

// The text an index was given as (leading zeros and all), or the index itself.
std::string index_text(const std::string& text, int index);

// The maps texts name among the weight maps of FILE's layer (each an index or a stored name, in
// the order given; every map first when all is set): shown are their names as the Weight popup
// lists them, stored as the file holds them, which must be as many. Throws Failure.
MapSelection pick_maps(const std::string& file, int layer, const std::vector<std::string>& shown,
    const std::vector<std::string>& stored, const std::vector<std::string>& texts, bool all);

// The refusals of a layer or weight map given by index (as text, leading zeros and all) that is not
// there, as a name is refused: with the layers, or the maps of FILE's layer, listed by their stored
// names. A layer past the first `listed` (those the module lists) is not there.
Failure layer_refusal(const std::string& file, const std::string& text, int layer, size_t listed);
Failure map_refusal(const std::string& file, int layer, const std::string& text, int map);

// "PATH has no layer N (it has COUNT)", or "PATH has no layers".
Failure missing_layer(const std::string& path, int layer, size_t count);

// "layer L of FILE has no weight map M (it has COUNT)", or "... has no weight maps".
Failure missing_map(const std::string& file, int layer, int map, size_t count);

}  // namespace lwo_tool
