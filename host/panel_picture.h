// A picture of an interface block as the reference host holds it, drawn to a PNG file for people
// to look at, with the list of what was drawn for tests to check.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ref_host.h"

namespace refhost {

// One control as drawn: its place and size in block coordinates, whether it was greyed, and the
// text shown in or beside it (a popup's current entry, a field's value, "on" or "off").
struct DrawnControl {
    uint32_t id = 0;
    std::string creator;
    std::string label;
    int32_t x = 0, y = 0, width = 0;
    bool enabled = true;
    std::string text;
    std::vector<std::string> entries;  // a choice's entries, drawn side by side
};

// What draw_panel puts in the picture: the shown controls of a block, in creation order, hidden
// ones left out. The block itself is not in the list.
std::vector<DrawnControl> panel_contents(Host& host, uint32_t block);

// Draws the block (its title, then every shown control at its place with its label; disabled
// ones greyed) to a PNG file at twice the block's scale. Fills *drawn with panel_contents when
// given. Returns false when the picture could not be written.
bool draw_panel(
    Host& host, uint32_t block, const std::string& png_file, std::vector<DrawnControl>* drawn = nullptr);

}  // namespace refhost
