// The weight picture, drawn with cairo and written through its PNG writer.
#include "weight_png.h"

#include <cairo.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace lwo_tool {

// viridis sampled at 0, 0.1, ..., 1; linear between the samples.
static const double kViridis[11][3] = {
    {0.267004, 0.004874, 0.329415},
    {0.282623, 0.140926, 0.457517},
    {0.253935, 0.265254, 0.529983},
    {0.206756, 0.371758, 0.553117},
    {0.163625, 0.471133, 0.558148},
    {0.127568, 0.566949, 0.550556},
    {0.134692, 0.658636, 0.517649},
    {0.266941, 0.748751, 0.440573},
    {0.477504, 0.821444, 0.318195},
    {0.741388, 0.873449, 0.149561},
    {0.993248, 0.906157, 0.143936},
};

// NaN and values below 0 clamp to 0, and values above 1 clamp to 1.
void viridis(double t, double rgb[3])
{
    if (!(t > 0.0))
        t = 0.0;
    if (t > 1.0)
        t = 1.0;
    const double at = t * 10.0;
    // For example, t = 0.37 gives at = 3.7, i = 3 and f = 0.7, which lies between samples 3 and 4.
    // At t = 1, i is capped at 9 and f = 1, which gives sample 10 exactly.
    const int i = std::min(9, static_cast<int>(at));
    const double f = at - i;
    for (int c = 0; c < 3; ++c)
        rgb[c] = kViridis[i][c] + (kViridis[i + 1][c] - kViridis[i][c]) * f;
}

bool draws_pictures()
{
    return true;
}

// This is cairo's PNG stream callback: each chunk is appended to the std::string passed as
// closure.
static cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Points are projected onto two axes with one shared scale and coloured by weight, normalised to
// the range of the finite weights. A fixed-size legend and captions are drawn beside them. False
// is returned only when cairo's PNG writer reports an error.
bool draw_weight_png(const std::vector<refhost::Vec3>& points, const std::vector<float>& weights,
    const std::string& title, std::string& png, std::string& error)
{
    // The plot is a square of 560 px inset 40 px, and the legend sits to its right.
    const int width = 800, height = 640, plot = 560, margin = 40;
    // Drop the axis along which the points extend least.
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const refhost::Vec3& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], v[a]);
            high[a] = std::max(high[a], v[a]);
        }
    }
    // On equal extents the lower axis is dropped. With no points every extent is -inf, so drop
    // stays 0 and no point is drawn.
    int drop = 0;
    for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] < high[drop] - low[drop])
            drop = a;
    // The two axes kept are in ascending order: drop 0 keeps y and z, drop 1 keeps x and z, and
    // drop 2 keeps x and y.
    const int u = drop == 0 ? 1 : 0;
    const int v = drop == 2 ? 1 : 2;
    // One span for both axes keeps the object's proportions. The 1e-12 floor avoids dividing by
    // zero when all points coincide.
    const double span = std::max({high[u] - low[u], high[v] - low[v], 1e-12});

    float w_low = INFINITY, w_high = -INFINITY;
    for (float w : weights)
        if (std::isfinite(w)) {
            w_low = std::min(w_low, w);
            w_high = std::max(w_high, w);
        }
    // When no weight is finite, w_low is still +inf and both bounds become 0. The 1.0 span below
    // stands in when all weights are equal, so every point gets t = 0.
    if (!(w_low <= w_high))
        w_low = w_high = 0.0f;
    const double w_span = w_high > w_low ? w_high - w_low : 1.0;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // For example, 100 points give 560 / 10 * 0.35 = 19.6, clamped to 6. 100000 points give about
    // 0.62, raised to 0.7.
    const double radius =
        std::clamp(plot / sqrt(static_cast<double>(std::max<size_t>(points.size(), 1))) * 0.35, 0.7, 6.0);
    // Far points first, so the near side of the object is what shows.
    std::vector<size_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto depth = [&](size_t i) {
        const double c[3] = {points[i].x, points[i].y, points[i].z};
        return c[drop];
    };
    // Sorting ascending draws larger coordinates on the dropped axis last, on top. Stability keeps
    // index order among equal depths, so the picture does not vary between runs.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depth(a) < depth(b); });
    for (size_t i : order) {
        const double c[3] = {points[i].x, points[i].y, points[i].z};
        const double x = margin + (c[u] - low[u]) / span * plot;
        // Cairo's y grows downward, so v is flipped to point up.
        const double y = margin + plot - (c[v] - low[v]) / span * plot;
        double rgb[3];
        // A NaN weight gives a NaN t, which viridis takes as 0. A point beyond the end of weights
        // also gets 0.
        viridis(i < weights.size() ? (weights[i] - w_low) / w_span : 0.0, rgb);
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
        cairo_fill(cr);
    }

    // Legend: a vertical colour bar with the weight range.
    const double bar_x = margin + plot + 60, bar_top = margin + 40, bar_height = plot - 80;
    for (int k = 0; k < 256; ++k) {
        double rgb[3];
        viridis(k / 255.0, rgb);
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        // Band k = 0 lies at the bottom. The extra pixel of height overlaps neighbouring bands so
        // rounding leaves no gaps.
        cairo_rectangle(
            cr, bar_x, bar_top + bar_height * (1.0 - (k + 1) / 256.0), 30, bar_height / 256.0 + 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    char label[64];
    // The top label is the largest finite weight and the bottom one the smallest, to four
    // significant digits.
    snprintf(label, sizeof label, "%.4g", static_cast<double>(w_high));
    cairo_move_to(cr, bar_x, bar_top - 8);
    cairo_show_text(cr, label);
    snprintf(label, sizeof label, "%.4g", static_cast<double>(w_low));
    cairo_move_to(cr, bar_x, bar_top + bar_height + 20);
    cairo_show_text(cr, label);
    cairo_move_to(cr, bar_x - 10, bar_top - 28);
    cairo_show_text(cr, "weight");
    cairo_move_to(cr, margin, 26);
    cairo_show_text(cr, title.c_str());
    const char* axes[3] = {"x", "y", "z"};
    snprintf(label, sizeof label, "%s right, %s up (seen along %s)", axes[u], axes[v], axes[drop]);
    cairo_move_to(cr, margin, height - 12);
    cairo_show_text(cr, label);

    cairo_destroy(cr);
    png.clear();
    // The PNG bytes accumulate in png through append_bytes. The surface is released whether or not
    // the write succeeded.
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace lwo_tool
