// Draws an interface block of the reference host to a PNG file with cairo.
#include "panel_picture.h"

#include <cairo.h>
#include <stdio.h>

#include <algorithm>

namespace refhost {

namespace {

// Each box and text line is fitted to this height; text_at sets the baseline at y + 9 + 11 × 0.36,
// about y + 12.96, which puts 11-unit text near the middle of the row.
constexpr int32_t kRowHeight = 18;  // rows of the block are 20 apart
// Also the width of each button of a choice whose control gives no width.
constexpr int32_t kFieldWidth = 64;  // the number fields are created without a width
// A control at x 0 has its label end 6 units to its left, so a label up to 34 units wide still
// fits inside the picture.
constexpr int32_t kLeftMargin = 40;  // room for labels left of the leftmost controls
constexpr int32_t kTitleHeight = 30;
constexpr int32_t kPadding = 14;
// Every block unit becomes two pixels, so a 1-unit outline drawn at a half-unit offset covers
// exactly two whole pixels.
constexpr double kScale = 2.0;
constexpr double kFontSize = 11.0;

// Gives the argument at index only when it exists and holds an int; a missing argument or one of
// another kind gives fallback.
int32_t int_arg(const Control& control, size_t index, int32_t fallback)
{
    if (index >= control.args.size() || control.args[index].kind != ControlArg::kInt)
        return fallback;
    return static_cast<int32_t>(control.args[index].integer);
}

// Always three decimals: 0.5 shows as 0.500 and -2 as -2.000.
std::string number(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Id 0 means no object and an unknown id shows its number; otherwise the name after the last slash
// or backslash, or the whole path when it has neither.
std::string object_name(Host& host, uint32_t id)
{
    if (id == 0)
        return "(none)";
    const Object* object = host.object(id);
    if (!object)
        return "object " + std::to_string(id);
    const size_t slash = object->path.find_last_of("/\\");
    return slash == std::string::npos ? object->path : object->path.substr(slash + 1);
}

// An index out of range, negative ones included, gives empty text, so no entry of a choice is
// drawn as chosen.
std::string entry(const std::vector<std::string>& entries, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < entries.size() ? entries[static_cast<size_t>(index)]
                                                                     : "";
}

// Copies place and state, then sets text and width by creator. Argument 1 is read as the width, 64
// when absent, and kinds not listed here keep that width with empty text.
DrawnControl describe(Host& host, const Control& control)
{
    DrawnControl drawn;
    drawn.id = control.id;
    drawn.creator = control.creator;
    drawn.label = control.label;
    drawn.x = control.x;
    drawn.y = control.y;
    drawn.enabled = control.enabled;
    drawn.width = int_arg(control, 1, kFieldWidth);
    const std::string& kind = control.creator;
    if (kind == "fxCC_Choice") {
        // A row of buttons, one per entry, the chosen one pressed.
        drawn.text = entry(control.choices, control.int_value);
        drawn.entries = control.choices;
        // The width is counted once per entry: three entries and no width argument give 3 × 64 =
        // 192, which draw_control splits back into 64 each. With no entries, one width remains.
        drawn.width *= static_cast<int32_t>(std::max<size_t>(control.choices.size(), 1));
    } else if (kind == "fxCC_String") {
        drawn.text = control.string_value;
    } else if (kind == "fxCC_Button") {
        drawn.text = control.label;
    } else if (kind == "fxCC_ObjectPopup") {
        drawn.text = object_name(host, control.obj_value);
    } else if (kind == "fxCC_PopupList") {
        drawn.text = entry(control.popup_entries(), control.int_value);
    } else if (kind == "fxCC_Bool") {
        drawn.text = control.int_value ? "on" : "off";
        // The box and the gap take 18 units, then 7 per label character: a six-character label
        // gives 18 + 42 = 60.
        drawn.width = 18 + 7 * static_cast<int32_t>(control.label.size());
    } else if (kind == "fxCC_DragFloat") {
        drawn.text = number(control.double_value);
        drawn.width = kFieldWidth;
    } else if (kind == "fxCC_ChannelFloat") {
        const Item* item = host.item(control.item);
        // Here argument 1 is read as a channel index, -1 when it is absent. If the item or that
        // channel is missing, the field stays empty.
        const Channel* channel = item ? item->channel(int_arg(control, 1, -1)) : nullptr;
        // The value at the host's current time, so changing host.time changes the text drawn.
        drawn.text = channel ? number(channel->value_at(host.time)) : "";
        drawn.width = kFieldWidth;
    }
    return drawn;
}

// --- drawing ---

void grey(cairo_t* cr, double level)
{
    cairo_set_source_rgb(cr, level, level, level);
}

// Uses the advance rather than the inked width, so centring and placing a label to the left count
// trailing spaces.
double text_width(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

void text_at(cairo_t* cr, double x, double y, const std::string& text)
{
    cairo_move_to(cr, x, y + kRowHeight / 2.0 + kFontSize * 0.36);
    cairo_show_text(cr, text.c_str());
}

// Text inside a box, cut at its right edge less room for an arrow.
void text_in(cairo_t* cr, double x, double y, double width, const std::string& text)
{
    // Save and restore confine the clip to this one piece of text.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, kRowHeight);
    cairo_clip(cr);
    text_at(cr, x, y, text);
    cairo_restore(cr);
}

// A disabled box is filled no lighter than 0.9 and gets a paler outline, so a white field turns
// grey.
void box(cairo_t* cr, double x, double y, double width, double fill, bool enabled)
{
    cairo_rectangle(cr, x + 0.5, y + 0.5, width - 1, kRowHeight - 1);
    grey(cr, enabled ? fill : std::min(fill, 0.9));
    cairo_fill_preserve(cr);
    grey(cr, enabled ? 0.45 : 0.7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void arrow(cairo_t* cr, double right, double y, bool enabled)
{
    // Centred 9 units in from the right edge, inside the 22 units that the caller keeps clear of
    // text.
    const double cx = right - 9, cy = y + kRowHeight / 2.0;
    cairo_move_to(cr, cx - 4, cy - 2);
    cairo_line_to(cr, cx + 4, cy - 2);
    cairo_line_to(cr, cx, cy + 3);
    cairo_close_path(cr);
    grey(cr, enabled ? 0.25 : 0.65);
    cairo_fill(cr);
}

void draw_control(cairo_t* cr, const DrawnControl& c)
{
    const double x = c.x, y = c.y, width = c.width;
    const double ink = c.enabled ? 0.1 : 0.62;
    // Buttons show their label inside themselves and checkboxes show it on their right; every
    // other kind ends its label 6 units before x.
    const bool labelled_left = c.creator != "fxCC_Button" && c.creator != "fxCC_Bool";
    if (labelled_left) {
        grey(cr, ink);
        text_at(cr, x - 6 - text_width(cr, c.label), y, c.label);
    }
    if (c.creator == "fxCC_Choice") {
        const double each = width / static_cast<double>(std::max<size_t>(c.entries.size(), 1));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const double left = x + each * static_cast<double>(i);
            // The pressed button is found by its text, so two entries with the same text are both
            // drawn pressed.
            const bool chosen = c.entries[i] == c.text;
            box(cr, left, y, each, chosen ? 0.72 : 0.97, c.enabled);
            grey(cr, chosen ? 0.0 : ink);
            text_at(cr, left + (each - text_width(cr, c.entries[i])) / 2, y, c.entries[i]);
        }
    } else if (c.creator == "fxCC_Button") {
        box(cr, x, y, width, 0.84, c.enabled);
        grey(cr, ink);
        text_at(cr, x + (width - text_width(cr, c.text)) / 2, y, c.text);
    } else if (c.creator == "fxCC_Bool") {
        cairo_rectangle(cr, x + 0.5, y + 3.5, 12, 12);
        grey(cr, 1.0);
        cairo_fill_preserve(cr);
        grey(cr, c.enabled ? 0.45 : 0.7);
        cairo_stroke(cr);
        if (c.text == "on") {
            cairo_move_to(cr, x + 3, y + 9);
            cairo_line_to(cr, x + 6, y + 13);
            cairo_line_to(cr, x + 11, y + 5);
            grey(cr, ink);
            // Only the tick is heavier; the width goes back to 1 for the outlines drawn after it.
            cairo_set_line_width(cr, 1.8);
            cairo_stroke(cr);
            cairo_set_line_width(cr, 1);
        }
        grey(cr, ink);
        text_at(cr, x + 18, y, c.label);
    } else {
        const bool popup = c.creator == "fxCC_ObjectPopup" || c.creator == "fxCC_PopupList";
        box(cr, x, y, width, popup ? 0.97 : 1.0, c.enabled);
        grey(cr, ink);
        // Text starts 5 units in and is clipped 8 units short of the field's width, or 22 short
        // for popups so that it stops before the arrow.
        text_in(cr, x + 5, y, width - (popup ? 22 : 8), c.text);
        if (popup)
            arrow(cr, x + width, y, c.enabled);
    }
}

}  // namespace

std::vector<DrawnControl> panel_contents(Host& host, uint32_t block)
{
    std::vector<DrawnControl> drawn;
    for (uint32_t id : host.control_order) {
        const Control* control = host.control(id);
        // The block's own control is skipped even when its block field names itself, and hidden
        // controls are skipped too.
        if (!control || control->block != block || control->id == block || !control->shown)
            continue;
        drawn.push_back(describe(host, *control));
    }
    return drawn;
}

bool draw_panel(Host& host, uint32_t block, const std::string& png_file, std::vector<DrawnControl>* drawn)
{
    const Control* block_control = host.control(block);
    const std::vector<DrawnControl> contents = panel_contents(host, block);
    if (drawn)
        *drawn = contents;

    // The picture is at least 200 by 100 units, and each control stretches it to its right edge
    // and row bottom. A control at x 150 with width 192 makes right 342, so the width is 40 + 342
    // + 14 = 396 units, or 792 pixels.
    int32_t right = 200, bottom = 100;
    for (const DrawnControl& c : contents) {
        right = std::max(right, c.x + c.width);
        bottom = std::max(bottom, c.y + kRowHeight);
    }
    const int32_t width = kLeftMargin + right + kPadding, height = kTitleHeight + bottom + kPadding;
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(width * kScale), static_cast<int>(height * kScale));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kScale, kScale);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontSize);

    grey(cr, 0.93);
    cairo_paint(cr);
    // The title bar is 22 units high across the full width. The title is drawn in bold, then the
    // normal weight is restored for the labels.
    cairo_rectangle(cr, 0, 0, width, kTitleHeight - 8);
    grey(cr, 0.28);
    cairo_fill(cr);
    grey(cr, 1.0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    text_at(cr, 10, 2, block_control ? block_control->label : "");
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    // Controls are drawn in block coordinates, moved right by the label margin and down below the
    // title.
    cairo_translate(cr, kLeftMargin, kTitleHeight);
    for (const DrawnControl& c : contents)
        draw_control(cr, c);

    cairo_destroy(cr);
    // Only the write's status decides the result; the surface is destroyed either way.
    const bool written = cairo_surface_write_to_png(surface, png_file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace refhost
