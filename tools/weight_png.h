// Drawing a weighted point set to a PNG file: points seen along their axis of least extent,
// coloured by weight with a perceptual colour map, and a legend.
#pragma once

#include <string>
#include <vector>

#include "host/ref_host.h"

namespace lwo_tool {

// The colour of t in 0..1 on the viridis map, as r, g, b in 0..1.
void viridis(double t, double rgb[3]);

// Whether this build draws pictures: the Linux build does, with cairo; the Windows build does not
// (weight_png_none.cpp).
bool draws_pictures();

// Draws the picture and gives its PNG bytes; false with a reason when it cannot be drawn (the
// title is drawn as UTF-8).
bool draw_weight_png(const std::vector<refhost::Vec3>& points, const std::vector<float>& weights,
    const std::string& title, std::string& png, std::string& error);

}  // namespace lwo_tool
