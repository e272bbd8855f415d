// kestrix-skinart: draws every picture of the default skin from vectors with Cairo and writes
// them under <skin-folder>/skin/. The output depends only on this file, Cairo, Pango and the
// DejaVu fonts, so the same packages give the same bytes on every machine.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads this list when the process starts; each newline-terminated "leak:" line
    // names a library whose unfreed blocks are left out of the report.
    return "leak:libfontconfig.so.1\n";
}
#endif

namespace {

// Cairo angles are radians measured from the positive x axis, and with y pointing down they run
// clockwise; every arc below uses kPi fractions on that basis.
constexpr double kPi = 3.14159265358979323846;

// The palette. Button states are one hue: hover 8 % lighter, pressed 8 % darker.
constexpr unsigned kPrimary = 0x0057FF;
constexpr unsigned kPrimaryHover = 0x1467FF;
constexpr unsigned kPrimaryPressed = 0x0050EB;
constexpr unsigned kPrimaryLight = 0x3D86FF;
constexpr unsigned kPrimaryDeep = 0x0041C2;
// Dark enough for 3:1 against the white page and under the button's white text (3.4:1), so a
// disabled button can still be seen and read.
constexpr unsigned kDisabled = 0x7A8CB3;
constexpr unsigned kText = 0x333333;
constexpr unsigned kTextTitle = 0x1B2640;
constexpr unsigned kSecondary = 0x999999;
constexpr unsigned kPanel = 0xF5F7FA;
constexpr unsigned kHairline = 0xE4E8EF;
constexpr unsigned kBorder = 0xD3DAE6;
constexpr unsigned kLink = 0x28BF74;
constexpr unsigned kTint = 0xE9F0FF;
constexpr unsigned kTintDeep = 0xD6E4FF;
constexpr unsigned kWhite = 0xFFFFFF;

constexpr const char* kProductName = "Kestrix Toolkit";

// Unpacks a 0xRRGGBB value into three channels scaled to 0..1; any bits above the low 24 are
// ignored.
void Colour(cairo_t* cr, unsigned rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                          alpha);
}

// Same unpacking as Colour, but for a gradient stop at offset 0..1 along the pattern.
void Stop(cairo_pattern_t* p, double offset, unsigned rgb, double alpha = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, offset, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                      (rgb & 0xFF) / 255.0, alpha);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is clamped to half the shorter side so the corner arcs never cross; a 40 x 8 box
    // with r 4 becomes a capsule with fully round ends.
    r = std::min({r, w / 2, h / 2});
    // A fresh sub-path keeps the first arc from being joined by a line to whatever current point
    // the caller left.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A crisp 1-pixel outline inside the rectangle.
void Hairline(cairo_t* cr, double x, double y, double w, double h, double r, unsigned rgb,
              double alpha = 1.0) {
    // A 1-wide stroke centred on a whole coordinate would smear over two pixel rows, so the
    // outline is inset by half a unit and the radius shrunk to match. Under Write's 2x scale the
    // stroke is two device pixels wide and still lands on whole pixels.
    RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r - 0.5);
    Colour(cr, rgb, alpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Only adds the segment to the path; callers stroke once after one or more Lines.
void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

enum class EAlign { Left, Centre };

// Text in DejaVu Sans with fixed rendering options (no hinting), so glyphs do not depend on
// the machine's font settings.
void Text(cairo_t* cr, const std::string& text, double x, double y, double size, bool bold, unsigned rgb,
          EAlign align = EAlign::Left, double alpha = 1.0) {
    // A new layout for each call picks up cr's current transform, so text is scaled together with
    // the rest of the picture.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // The options go onto the layout's own context, so the font settings of the surface and the
    // machine are not consulted.
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "DejaVu Sans");
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // Absolute size is in user units, so size 26 is 26 picture units tall, whatever the scale.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), -1);
    // The context was changed after the layout was created, so the layout must be told to measure
    // again before the extents are read.
    pango_layout_context_changed(layout);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // The logical width is used for centring, so spacing around the glyphs counts as part of the
    // text.
    double left = align == EAlign::Centre ? x - logical.width / 2.0 : x;
    // y is the middle of the line.
    cairo_move_to(cr, left, y - logical.height / 2.0);
    Colour(cr, rgb, alpha);
    // pango_cairo_show_layout puts the layout's top-left corner at the current point, which is why
    // the move above subtracts half the logical height.
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// The product's mark: a blue disc with a white "K" whose arms end in a spark.
void Mark(cairo_t* cr, double cx, double cy, double d) {
    const double r = d / 2;
    // The gradient runs diagonally across the disc's bounding square, light at the top-left and
    // deep at the bottom-right.
    cairo_pattern_t* fill = cairo_pattern_create_linear(cx - r, cy - r, cx + r, cy + r);
    Stop(fill, 0, kPrimaryLight);
    Stop(fill, 1, kPrimaryDeep);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    // A soft sheen on the upper half.
    cairo_pattern_t* sheen = cairo_pattern_create_linear(cx, cy - r, cx, cy);
    Stop(sheen, 0, kWhite, 0.22);
    Stop(sheen, 1, kWhite, 0);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);

    // Every mark coordinate is in hundredths of the diameter: for the 76-unit mark on the first
    // page u is 0.76 and the stroke is 8.36 wide.
    const double u = d / 100.0;
    // These caps and joins stay set on cr after Mark returns, and later strokes inherit them
    // unless they set their own.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 11 * u);
    Colour(cr, kWhite);
    Line(cr, cx - 17 * u, cy - 25 * u, cx - 17 * u, cy + 25 * u);
    cairo_stroke(cr);
    // The two arms meet at a point 6 units left of centre, which is inside the stem's right edge,
    // so the stroked K reads as one shape.
    cairo_move_to(cr, cx + 17 * u, cy - 25 * u);
    cairo_line_to(cr, cx - 6 * u, cy);
    cairo_line_to(cr, cx + 19 * u, cy + 25 * u);
    cairo_stroke(cr);
    // The spark: a small four-point star beside the upper arm.
    const double sx = cx + 27 * u, sy = cy - 8 * u, s = 7 * u;
    cairo_move_to(cr, sx, sy - s);
    cairo_curve_to(cr, sx + s * 0.15, sy - s * 0.15, sx + s * 0.15, sy - s * 0.15, sx + s, sy);
    cairo_curve_to(cr, sx + s * 0.15, sy + s * 0.15, sx + s * 0.15, sy + s * 0.15, sx, sy + s);
    cairo_curve_to(cr, sx - s * 0.15, sy + s * 0.15, sx - s * 0.15, sy + s * 0.15, sx - s, sy);
    cairo_curve_to(cr, sx - s * 0.15, sy - s * 0.15, sx - s * 0.15, sy - s * 0.15, sx, sy - s);
    cairo_close_path(cr);
    Colour(cr, kWhite, 0.9);
    cairo_fill(cr);
}

// Mark and name on one line, starting at x, centred on y.
void Brand(cairo_t* cr, double x, double y, double markSize, double textSize, unsigned textColour) {
    // The disc's left edge is at x; the name starts 0.4 mark widths past its right edge. With mark
    // 20 at x 25, the disc is centred at 35 and the text starts at 53.
    Mark(cr, x + markSize / 2, y, markSize);
    Text(cr, kProductName, x + markSize + markSize * 0.4, y, textSize, true, textColour);
}

// Soft background of the large surfaces: white into a faint tint of the primary, with two
// large translucent discs.
void SoftBackground(cairo_t* cr, int w, int h, bool tintedTop) {
    Colour(cr, kWhite);
    cairo_paint(cr);
    // With a tinted top the tint fades vertically into white by 72% of the height; otherwise it
    // runs diagonally corner to corner.
    cairo_pattern_t* g =
        tintedTop ? cairo_pattern_create_linear(0, 0, 0, h * 0.72) : cairo_pattern_create_linear(0, 0, w, h);
    Stop(g, 0, kTint);
    Stop(g, 1, tintedTop ? kWhite : 0xF4F7FF);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Each disc is a radial gradient fading to fully transparent at its rim, so it blends in
    // without an edge.
    auto disc = [&](double x, double y, double r, double a) {
        cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, r);
        Stop(p, 0, kPrimary, a);
        Stop(p, 1, kPrimary, 0);
        cairo_arc(cr, x, y, r, 0, 2 * kPi);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    };
    // The first disc is placed relative to the right edge, the second relative to the height, so
    // they follow any surface size.
    disc(w - 40, 10, 190, 0.10);
    disc(30, h * 0.78, 130, 0.06);
}

// A phone outline with a screen; the screen's contents are drawn by the caller.
void Phone(cairo_t* cr, double x, double y, double w, double h, unsigned screen) {
    // The shadow is the body's shape offset by 4 right and 6 down at 10% alpha, drawn first so the
    // body covers all but its lower right edge.
    Colour(cr, kPrimaryDeep, 0.10);
    RoundRect(cr, x + 4, y + 6, w, h, 14);
    cairo_fill(cr);
    Colour(cr, kTextTitle);
    RoundRect(cr, x, y, w, h, 14);
    cairo_fill(cr);
    Colour(cr, screen);
    // The screen is inset 5 on the sides and 12 at top and bottom; the slot drawn next sits in the
    // upper border.
    RoundRect(cr, x + 5, y + 12, w - 10, h - 24, 6);
    cairo_fill(cr);
    Colour(cr, kWhite, 0.35);
    RoundRect(cr, x + w / 2 - 10, y + 5, 20, 3, 1.5);
    cairo_fill(cr);
}

void Bubble(cairo_t* cr, double x, double y, double w, double h, unsigned rgb, double alpha = 1.0) {
    Colour(cr, rgb, alpha);
    // A radius of half the height gives a pill; RoundRect would clamp anything larger to the same.
    RoundRect(cr, x, y, w, h, h / 2);
    cairo_fill(cr);
}

// s sizes the tick and width is the stroke width; both are independent, so a small tick can still
// be drawn bold.
void Check(cairo_t* cr, double cx, double cy, double s, unsigned rgb, double width) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, width);
    Colour(cr, rgb);
    cairo_move_to(cr, cx - s * 0.45, cy + s * 0.02);
    cairo_line_to(cr, cx - s * 0.12, cy + s * 0.32);
    cairo_line_to(cr, cx + s * 0.45, cy - s * 0.3);
    cairo_stroke(cr);
}

// Banner 1: two phones handing chats across.
void BannerTransfer(cairo_t* cr) {
    Phone(cr, 205, 112, 78, 140, kWhite);
    Phone(cr, 367, 112, 78, 140, kWhite);
    // Four rows 24 units apart from y 134; odd rows are the sender's, shifted 11 right and in the
    // primary colour. On the right phone the last row is faded to 0.35.
    for (int i = 0; i < 4; ++i) {
        double y = 134 + i * 24;
        bool mine = i % 2 == 1;
        Bubble(cr, mine ? 226 : 215, y, 44, 14, mine ? kPrimary : kTintDeep);
        Bubble(cr, mine ? 388 : 377, y, 44, 14, mine ? kPrimary : kTintDeep, i < 3 ? 1.0 : 0.35);
    }
    // Two arrows between the phones.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 5);
    Colour(cr, kPrimary);
    // The upper arrow points right in the primary colour, the lower one points left in kLink; each
    // shaft and head is stroked separately.
    Line(cr, 300, 166, 348, 166);
    cairo_stroke(cr);
    cairo_move_to(cr, 338, 156);
    cairo_line_to(cr, 349, 166);
    cairo_line_to(cr, 338, 176);
    cairo_stroke(cr);
    Colour(cr, kLink);
    Line(cr, 350, 196, 302, 196);
    cairo_stroke(cr);
    cairo_move_to(cr, 312, 186);
    cairo_line_to(cr, 301, 196);
    cairo_line_to(cr, 312, 206);
    cairo_stroke(cr);
    // A cloud for the backup.
    Colour(cr, kWhite);
    // After the stroke above there is no current point, so the first arc starts cleanly; the arcs
    // after it are joined by straight segments, and the filled union still reads as one cloud.
    cairo_arc(cr, 488, 138, 16, 0, 2 * kPi);
    cairo_arc(cr, 508, 130, 20, 0, 2 * kPi);
    cairo_arc(cr, 528, 140, 14, 0, 2 * kPi);
    cairo_fill(cr);
    Colour(cr, kWhite);
    RoundRect(cr, 472, 138, 70, 16, 8);
    cairo_fill(cr);
    Check(cr, 508, 142, 16, kPrimary, 3.5);
    // A folder on the left.
    Colour(cr, kPrimary, 0.85);
    // Back of the folder, then its tab, then a front flap that starts 8 units lower, so a strip of
    // the darker back shows above the flap.
    RoundRect(cr, 112, 150, 62, 46, 6);
    cairo_fill(cr);
    Colour(cr, kPrimaryLight);
    RoundRect(cr, 112, 142, 26, 14, 4);
    cairo_fill(cr);
    Colour(cr, kPrimaryLight);
    RoundRect(cr, 112, 158, 62, 38, 6);
    cairo_fill(cr);
}

// Banner 2: a phone being repaired, with a shield and an opened lock.
void BannerRepair(cairo_t* cr) {
    Phone(cr, 286, 108, 78, 146, kTint);
    // A gear on the screen.
    const double gx = 325, gy = 176;
    Colour(cr, kPrimary);
    // Each tooth is a rectangle rotated by a multiple of 45 degrees about the gear centre. Cairo
    // keeps path points in device space, so restoring the matrix does not move the teeth already
    // added, and all eight are filled at once.
    for (int i = 0; i < 8; ++i) {
        double a = i * kPi / 4;
        cairo_save(cr);
        cairo_translate(cr, gx, gy);
        cairo_rotate(cr, a);
        cairo_rectangle(cr, -4.5, -24, 9, 10);
        cairo_restore(cr);
    }
    cairo_fill(cr);
    // The hub of radius 17 covers the inner ends of the teeth, which start 14 from the centre.
    cairo_arc(cr, gx, gy, 17, 0, 2 * kPi);
    cairo_fill(cr);
    // The hole is painted in the screen's colour to look cut through.
    Colour(cr, kTint);
    cairo_arc(cr, gx, gy, 7, 0, 2 * kPi);
    cairo_fill(cr);
    // Shield with a check mark.
    const double sx = 448, sy = 130;
    // Four curves mirror each other about sx: a shallow dip across the top, then the sides closing
    // to a point 92 below.
    cairo_move_to(cr, sx, sy);
    cairo_curve_to(cr, sx + 22, sy + 10, sx + 36, sy + 8, sx + 42, sy + 6);
    cairo_curve_to(cr, sx + 44, sy + 52, sx + 30, sy + 76, sx, sy + 92);
    cairo_curve_to(cr, sx - 30, sy + 76, sx - 44, sy + 52, sx - 42, sy + 6);
    cairo_curve_to(cr, sx - 36, sy + 8, sx - 22, sy + 10, sx, sy);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(sx - 40, sy, sx + 40, sy + 90);
    Stop(g, 0, kPrimaryLight);
    Stop(g, 1, kPrimaryDeep);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    Check(cr, sx, sy + 42, 34, kWhite, 6);
    // Opened padlock.
    const double lx = 200, ly = 168;
    cairo_set_line_width(cr, 7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    Colour(cr, kTextTitle, 0.75);
    cairo_move_to(cr, lx - 18, ly);
    // From angle pi to 2pi the arc passes over the top. The left leg reaches down to ly, inside
    // the lock body, while the right leg stops at ly - 8, above the body's top edge at ly - 4,
    // which leaves the shackle standing open.
    cairo_arc(cr, lx - 2, ly - 14, 16, kPi, 2 * kPi);
    cairo_line_to(cr, lx + 14, ly - 8);
    cairo_stroke(cr);
    Colour(cr, kLink);
    RoundRect(cr, lx - 28, ly - 4, 56, 46, 8);
    cairo_fill(cr);
    Colour(cr, kWhite);
    cairo_arc(cr, lx, ly + 15, 6, 0, 2 * kPi);
    cairo_fill(cr);
    RoundRect(cr, lx - 2.5, ly + 15, 5, 14, 2.5);
    cairo_fill(cr);
    // Sparkles.
    Colour(cr, kPrimary, 0.35);
    cairo_arc(cr, 392, 124, 5, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_arc(cr, 250, 240, 4, 0, 2 * kPi);
    cairo_fill(cr);
}

// Banner 3: a map with a location pin, moved from one place to another.
void BannerLocation(cairo_t* cr) {
    // The map card, slightly turned.
    cairo_save(cr);
    // The card is drawn about its own centre so the slight turn rotates it in place.
    cairo_translate(cr, 325, 182);
    cairo_rotate(cr, -0.05);
    Colour(cr, kPrimaryDeep, 0.10);
    RoundRect(cr, -146, -62, 300, 136, 8);
    cairo_fill(cr);
    Colour(cr, kWhite);
    RoundRect(cr, -150, -68, 300, 136, 8);
    cairo_fill(cr);
    // The clip is the card's plain rectangle; it keeps the blobs and roads inside the card until
    // the restore below drops both the clip and the turn.
    cairo_rectangle(cr, -150, -68, 300, 136);
    cairo_clip(cr);
    Colour(cr, 0xDFF5EA);
    cairo_arc(cr, -100, 40, 60, 0, 2 * kPi);
    cairo_fill(cr);
    Colour(cr, kTint);
    cairo_arc(cr, 110, -50, 55, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_line_width(cr, 9);
    Colour(cr, kHairline);
    Line(cr, -160, -20, 160, 10);
    Line(cr, -40, -80, 10, 80);
    Line(cr, 60, -80, 90, 80);
    cairo_stroke(cr);
    cairo_restore(cr);
    // A dashed route from the old place to the new one.
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // A dash of length 1 with gaps of 8 and round caps leaves a row of dots 3 wide.
    const double dash[] = {1, 8};
    cairo_set_dash(cr, dash, 2, 0);
    Colour(cr, kPrimary, 0.8);
    cairo_move_to(cr, 236, 214);
    cairo_curve_to(cr, 270, 150, 330, 230, 388, 182);
    cairo_stroke(cr);
    // Dashing is part of cr's state, so it is switched off again before anything else is stroked.
    cairo_set_dash(cr, nullptr, 0, 0);
    Colour(cr, kSecondary);
    cairo_arc(cr, 236, 214, 7, 0, 2 * kPi);
    cairo_fill(cr);
    Colour(cr, kWhite);
    cairo_arc(cr, 236, 214, 3, 0, 2 * kPi);
    cairo_fill(cr);
    // The pin.
    const double px = 400, tip = 186, pr = 26;
    cairo_pattern_t* shadow = cairo_pattern_create_radial(px, tip + 2, 0, px, tip + 2, 18);
    Stop(shadow, 0, kTextTitle, 0.25);
    Stop(shadow, 1, kTextTitle, 0);
    cairo_save(cr);
    // Translating, scaling and translating back squashes the shadow's circle vertically to an
    // ellipse centred on the same point. The pattern is set under this scaled matrix, so its
    // gradient is squashed in the same way.
    cairo_translate(cr, px, tip + 2);
    cairo_scale(cr, 1, 0.35);
    cairo_translate(cr, -px, -(tip + 2));
    cairo_arc(cr, px, tip + 2, 18, 0, 2 * kPi);
    cairo_set_source(cr, shadow);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(shadow);
    // The head's centre is 52 above the tip; the upper arc gives its round top and the two curves
    // narrow it down to the tip.
    const double cy = tip - 52;
    cairo_move_to(cr, px, tip);
    cairo_curve_to(cr, px - 10, tip - 18, px - pr, cy + 20, px - pr, cy);
    cairo_arc(cr, px, cy, pr, kPi, 2 * kPi);
    cairo_curve_to(cr, px + pr, cy + 20, px + 10, tip - 18, px, tip);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(px - pr, cy - pr, px + pr, tip);
    Stop(g, 0, kPrimaryLight);
    Stop(g, 1, kPrimaryDeep);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    Colour(cr, kWhite);
    cairo_arc(cr, px, cy, 10, 0, 2 * kPi);
    cairo_fill(cr);
}

void Banner(cairo_t* cr, int w, int h, const std::function<void(cairo_t*)>& art) {
    // The art is drawn over the background, and the brand goes last, in the bottom-left corner 24
    // units above the lower edge.
    SoftBackground(cr, w, h, false);
    art(cr);
    Brand(cr, 25, h - 24, 20, 12, kTextTitle);
}

// The first page's upper area: the product's mark and name above the install button.
void MainBackground(cairo_t* cr, int w, int h) {
    SoftBackground(cr, w, h, true);
    // w / 2.0 keeps the centre fractional for odd widths, where integer division would shift it
    // half a unit left.
    Mark(cr, w / 2.0, 94, 76);
    Text(cr, kProductName, w / 2.0, 158, 26, true, kTextTitle, EAlign::Centre);
}

void ResultBackground(cairo_t* cr, int w, int h) {
    SoftBackground(cr, w, h, true);
    Brand(cr, 25, 30, 22, 14, kTextTitle);
}

// Four equal slices: normal, hover, pressed, disabled.
void PrimaryStrip(cairo_t* cr, int sliceW, int h, double radius) {
    // Slices sit side by side at i * sliceW, so the kit can cut the strip at quarter widths.
    const unsigned fills[4] = {kPrimary, kPrimaryHover, kPrimaryPressed, kDisabled};
    for (int i = 0; i < 4; ++i) {
        const double x = i * sliceW;
        // The vertical gradient depends only on y, so the same coordinates serve every slice.
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
        Stop(g, 0, fills[i]);
        Stop(g, 1, fills[i]);
        // For the first three states the flat gradient is replaced: normal starts at the hover
        // colour and hover starts a step lighter again. Pressed starts at its own colour, so it
        // stays flat. The disabled slice keeps the flat one.
        if (i < 3) {
            // A hint of depth: the top edge a little lighter.
            cairo_pattern_destroy(g);
            g = cairo_pattern_create_linear(0, 0, 0, h);
            Stop(g, 0, i == 2 ? fills[i] : (i == 0 ? kPrimaryHover : 0x2B76FF));
            Stop(g, 1, fills[i]);
        }
        RoundRect(cr, x, 0, sliceW, h, radius);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
}

void SecondaryStrip(cairo_t* cr, int sliceW, int h, double radius) {
    const unsigned fills[4] = {kWhite, 0xF3F7FF, 0xE6EEFF, kPanel};
    // Hover and pressed differ from normal both in fill and in a primary-coloured border; disabled
    // gets the faintest border.
    const unsigned borders[4] = {kBorder, kPrimary, kPrimary, kHairline};
    for (int i = 0; i < 4; ++i) {
        const double x = i * sliceW;
        Colour(cr, fills[i]);
        RoundRect(cr, x, 0, sliceW, h, radius);
        cairo_fill(cr);
        Hairline(cr, x, 0, sliceW, h, radius, borders[i]);
    }
}

// Close and minimise glyphs, four 20-pixel states.
void GlyphStrip(cairo_t* cr, bool close) {
    const unsigned glyph[4] = {0x8A93A3, kText, kText, 0xC8CDD6};
    // A zero alpha means no backdrop; hover and pressed get a round shade filling the whole
    // 20-unit slice.
    const double bg[4] = {0, 0.10, 0.18, 0};
    for (int i = 0; i < 4; ++i) {
        const double cx = i * 20 + 10, cy = 10;
        if (bg[i] > 0) {
            Colour(cr, kTextTitle, bg[i]);
            cairo_arc(cr, cx, cy, 10, 0, 2 * kPi);
            cairo_fill(cr);
        }
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        Colour(cr, glyph[i]);
        if (close) {
            Line(cr, cx - 4.5, cy - 4.5, cx + 4.5, cy + 4.5);
            Line(cr, cx + 4.5, cy - 4.5, cx - 4.5, cy + 4.5);
        } else {
            // The 1.5-wide line centred at cy + 0.75 covers y 10 to 11.5, which at 2x is device
            // rows 20 to 23, on whole pixels.
            Line(cr, cx - 5, cy + 0.75, cx + 5, cy + 0.75);
        }
        cairo_stroke(cr);
    }
}

// Check box: unticked, unticked hover, ticked, ticked hover; 16 pixels each.
void CheckBoxStrip(cairo_t* cr) {
    for (int i = 0; i < 4; ++i) {
        const double x = i * 16;
        // States go unticked, unticked hover, ticked, ticked hover: the upper bit of i ticks the
        // box and the lower bit adds hover.
        bool ticked = i >= 2, hover = i % 2 == 1;
        if (ticked) {
            Colour(cr, hover ? kPrimaryHover : kPrimary);
            RoundRect(cr, x + 1, 1, 14, 14, 3);
            cairo_fill(cr);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_width(cr, 1.8);
            Colour(cr, kWhite);
            cairo_move_to(cr, x + 4.5, 8.2);
            cairo_line_to(cr, x + 7, 10.7);
            cairo_line_to(cr, x + 11.6, 5.6);
            cairo_stroke(cr);
        } else {
            Colour(cr, kWhite);
            RoundRect(cr, x + 1, 1, 14, 14, 3);
            cairo_fill(cr);
            // The border is inset half a unit, as Hairline does, so the 1-wide stroke lands on
            // whole pixels.
            RoundRect(cr, x + 1.5, 1.5, 13, 13, 2.5);
            Colour(cr, hover ? kPrimary : 0xB3BCCB);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
    }
}

// Combo face: normal and hover, 120 x 32 each (the kit draws the drop-down chevron).
void ComboStrip(cairo_t* cr) {
    for (int i = 0; i < 2; ++i) {
        // This picture keeps scale 1, so the strip is 240 x 32 device pixels.
        const double x = i * 120;
        Colour(cr, kWhite);
        RoundRect(cr, x, 0, 120, 32, 4);
        cairo_fill(cr);
        Hairline(cr, x, 0, 120, 32, 4, i == 0 ? kBorder : kPrimary);
    }
}

void MessageBackground(cairo_t* cr, int w, int h) {
    Colour(cr, kWhite);
    RoundRect(cr, 0, 0, w, h, 8);
    cairo_fill(cr);
    cairo_save(cr);
    // Clipping to the rounded card gives the footer band the card's lower corners.
    RoundRect(cr, 0, 0, w, h, 8);
    cairo_clip(cr);
    Colour(cr, kPanel);
    // The bottom 80 units form the footer band, and a 1-unit rule marks its top edge.
    cairo_rectangle(cr, 0, h - 80, w, 80);
    cairo_fill(cr);
    Colour(cr, kHairline);
    cairo_rectangle(cr, 0, h - 80, w, 1);
    cairo_fill(cr);
    cairo_restore(cr);
    // The border is drawn after the clip is gone, over the band, so it runs all round the card.
    Hairline(cr, 0, 0, w, h, 8, kBorder);
}

void WarnIcon(cairo_t* cr) {
    Colour(cr, kPrimary);
    cairo_arc(cr, 10, 10, 10, 0, 2 * kPi);
    cairo_fill(cr);
    Colour(cr, kWhite);
    // The bar and dot are centred on x 10, the middle of the 20 x 20 icon.
    RoundRect(cr, 8.75, 4, 2.5, 8.5, 1.25);
    cairo_fill(cr);
    cairo_arc(cr, 10, 15.2, 1.5, 0, 2 * kPi);
    cairo_fill(cr);
}

// The waiting window's surface, with the ring's track where the frames' arc runs.
constexpr double kRingX = 160, kRingY = 136, kRingRadius = 58, kRingWidth = 6;

void WaitingBackground(cairo_t* cr, int w, int h) {
    // Clipping cuts the background's corners to the card's rounded shape; the restore comes before
    // the border so the border itself is not clipped.
    cairo_save(cr);
    RoundRect(cr, 0, 0, w, h, 8);
    cairo_clip(cr);
    SoftBackground(cr, w, h, true);
    cairo_restore(cr);
    Hairline(cr, 0, 0, w, h, 8, kBorder);
    cairo_set_line_width(cr, kRingWidth);
    // The track is a full ring; WaitingFrame draws with the same radius and width, so a 128 frame
    // centred on (160, 136) lies exactly over it.
    cairo_arc(cr, kRingX, kRingY, kRingRadius, 0, 2 * kPi);
    Colour(cr, kHairline);
    cairo_stroke(cr);
}

// One frame of the waiting ring (128 x 128, centred on the track): the arc sweeps once round
// from the top over the frames the window cycles through.
void WaitingFrame(cairo_t* cr, int size, int frame, int count) {
    // The frame's centre is 64; the ring's outer edge at 58 + 3 = 61 stays inside the 128 square.
    const double c = size / 2.0;
    // The arc grows by one count-th of a turn per frame: with 21 frames, frame 0 spans 1/21 of the
    // circle and frame 20 the whole circle.
    const double start = -kPi / 2, end = start + 2 * kPi * (frame + 1) / count;
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, size, size);
    Stop(g, 0, kPrimaryLight);
    Stop(g, 1, kPrimary);
    cairo_set_line_width(cr, kRingWidth);
    // Round caps give the growing arc soft ends; for the last frame the arc is a full turn, and
    // butt caps let its two ends meet flush at the top.
    cairo_set_line_cap(cr, frame + 1 == count ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, c, c, kRingRadius, start, end);
    cairo_set_source(cr, g);
    cairo_stroke(cr);
    cairo_pattern_destroy(g);
}

void ProgressTrack(cairo_t* cr) {
    Colour(cr, kHairline);
    RoundRect(cr, 0, 0, 40, 8, 4);
    cairo_fill(cr);
}

void ProgressFill(cairo_t* cr) {
    // The gradient runs top to bottom across the 8-unit height, light at the top.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, 8);
    Stop(g, 0, kPrimaryLight);
    Stop(g, 1, kPrimary);
    RoundRect(cr, 0, 0, 40, 8, 4);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void ProgressLight(cairo_t* cr) {
    // A highlight 80 wide, transparent at both ends and strongest at 70% of its width, x 56.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 80, 0);
    Stop(g, 0, kWhite, 0);
    Stop(g, 0.7, kWhite, 0.55);
    Stop(g, 1, kWhite, 0);
    cairo_rectangle(cr, 0, 0, 80, 8);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Pictures the kit scales into a control (whole pictures and button strips, whose slices are a
// quarter of the picture's width) are drawn at twice their size, so they stay sharp when a window
// is drawn at 2x. Nine-patch pictures stay at 1x: their corners are counted in picture pixels.
struct SPicture {
    // Path relative to the skin folder given on the command line.
    std::string path;
    // Size in picture units; the PNG is this times scale in device pixels.
    int width, height;
    // Draws in picture units; Write has already applied the scale to cr.
    std::function<void(cairo_t*)> draw;
    // Entries that leave this out are written at 1x.
    int scale = 1;
};

std::vector<SPicture> Pictures() {
    std::vector<SPicture> list = {
        {"skin/bg_main.png", 650, 371, [](cairo_t* cr) { MainBackground(cr, 650, 371); }, 2},
        {"skin/bg_result.png", 650, 371, [](cairo_t* cr) { ResultBackground(cr, 650, 371); }, 2},
        {"skin/anima/1.png", 650, 300, [](cairo_t* cr) { Banner(cr, 650, 300, BannerTransfer); }, 2},
        {"skin/anima/2.png", 650, 300, [](cairo_t* cr) { Banner(cr, 650, 300, BannerRepair); }, 2},
        {"skin/anima/3.png", 650, 300, [](cairo_t* cr) { Banner(cr, 650, 300, BannerLocation); }, 2},
        {"skin/btn_install.png", 4 * 220, 48, [](cairo_t* cr) { PrimaryStrip(cr, 220, 48, 4); }, 2},
        {"skin/btn_browse.png", 4 * 96, 32, [](cairo_t* cr) { SecondaryStrip(cr, 96, 32, 4); }, 2},
        {"skin/btn_hide.png", 4 * 112, 32, [](cairo_t* cr) { SecondaryStrip(cr, 112, 32, 4); }, 2},
        {"skin/btn_yes.png", 4 * 196, 40, [](cairo_t* cr) { PrimaryStrip(cr, 196, 40, 4); }, 2},
        {"skin/btn_no.png", 4 * 130, 40, [](cairo_t* cr) { SecondaryStrip(cr, 130, 40, 4); }, 2},
        {"skin/button_close.png", 4 * 20, 20, [](cairo_t* cr) { GlyphStrip(cr, true); }, 2},
        {"skin/btn_min.png", 4 * 20, 20, [](cairo_t* cr) { GlyphStrip(cr, false); }, 2},
        {"skin/checkbox.png", 4 * 16, 16, CheckBoxStrip, 2},
        {"skin/combo.png", 2 * 120, 32, ComboStrip},
        {"skin/progress_bg.png", 40, 8, ProgressTrack},
        {"skin/progress_fg.png", 40, 8, ProgressFill},
        {"skin/progress_light.png", 80, 8, ProgressLight},
        {"skin/bg_message.png", 448, 184, [](cairo_t* cr) { MessageBackground(cr, 448, 184); }},
        {"skin/message_warn.png", 20, 20, WarnIcon, 2},
        {"skin/waiting.png", 320, 320, [](cairo_t* cr) { WaitingBackground(cr, 320, 320); }, 2},
        {"skin/logo_running.png", 64, 64, [](cairo_t* cr) { Mark(cr, 32, 32, 62); }, 2},
        {"skin/icon.png", 48, 48, [](cairo_t* cr) { Mark(cr, 24, 24, 46); }},
    };
    // Frame i is written as bg%02d, so the names run from bg00 to bg20.
    constexpr int kFrames = 21;  // as many as the waiting window cycles through
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "skin/gif/bg%02d.png", i);
        // i is captured by value, so each lambda keeps its own frame number after the loop moves
        // on.
        list.push_back({name, 128, 128, [i](cairo_t* cr) { WaitingFrame(cr, 128, i, kFrames); }, 2});
    }
    return list;
}

bool Write(const std::filesystem::path& root, const SPicture& picture) {
    // The surface is allocated at device size, for example 1760 x 96 for the 880 x 48 install
    // strip at scale 2.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width * picture.scale,
                                                          picture.height * picture.scale);
    cairo_t* cr = cairo_create(surface);
    // With the scale applied here, the draw functions never need to know the scale.
    cairo_scale(cr, picture.scale, picture.scale);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    picture.draw(cr);
    // The status is read before cr is destroyed, so a drawing error stops the PNG from being
    // written.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    const std::filesystem::path out = root / picture.path;
    std::error_code ec;
    // The error_code form does not throw; if the folder cannot be made, the PNG write fails and is
    // reported below.
    std::filesystem::create_directories(out.parent_path(), ec);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png(surface, out.c_str());
    // The surface is released on both the success path and the failure path.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "kestrix-skinart: %s: %s\n", out.c_str(), cairo_status_to_string(status));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for wrong usage, 1 when a picture fails, 0 when all were written.
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: kestrix-skinart <skin-folder>\n"
                     "draws the skin's pictures into <skin-folder>/skin/\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    int written = 0;
    for (const SPicture& picture : Pictures()) {
        // The first failure ends the run; pictures already written stay on disk.
        if (!Write(root, picture))
            return 1;
        ++written;
    }
    std::printf("kestrix-skinart: %d pictures in %s\n", written, (root / "skin").c_str());
    return 0;
}
