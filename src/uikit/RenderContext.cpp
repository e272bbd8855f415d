/*
 * Drawing primitives over a Cairo context: colour fills, rounded rectangles, borders, lines,
 * clipping and skin images, plus helpers that read a surface pixel or write a PNG. Fills, strokes
 * and image blits wrap their own cairo save/restore, so colour, line width and path never reach
 * the caller's state. Save, Restore and the clip calls let the caller scope a clip. DrawImage
 * parses an image description, fetches the image from the window by file name and paints it whole
 * or as a nine-patch through Blit.
 */
#include "uikit/RenderContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "uikit/Image.h"
#include "uikit/Window.h"

namespace uikit {

void CRenderContext::SetSourceColor(cairo_t* cr, ARGB color) {
    // Colours are 0xAARRGGBB, and each byte is scaled to 0..1. For example, 0x80FF0000 becomes
    // full red with alpha 128/255.
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

void CRenderContext::RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx,
                                   double ry) {
    // Radii are clamped to half the side. A 10x6 rectangle with radius 8 gets rx 5 and ry 3, so
    // opposite corners meet without overlapping.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    // A zero radius on either axis falls back to a sharp rectangle.
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // A new sub-path keeps the first arc from being joined by a line to any current point.
    cairo_new_sub_path(cr);
    // Each corner is a unit-circle arc scaled to rx by ry, which gives elliptical corners. The
    // save/restore undoes the scale before the next corner.
    auto corner = [&](double cx, double cy, double a0, double a1) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a0, a1);
        cairo_restore(cr);
    };
    // Corners go clockwise from the top-right, with angles in radians and y pointing down.
    // close_path adds the last straight edge.
    corner(x + w - rx, y + ry, -M_PI / 2, 0);
    corner(x + w - rx, y + h - ry, 0, M_PI / 2);
    corner(x + rx, y + h - ry, M_PI / 2, M_PI);
    corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void CRenderContext::Save() {
    cairo_save(m_pCairo);
}
void CRenderContext::Restore() {
    cairo_restore(m_pCairo);
}

// Cairo clips intersect with any earlier clip, so this only narrows the drawable area. Callers
// bracket it with Save and Restore to undo it.
void CRenderContext::ClipRect(const SRect& rc) {
    cairo_rectangle(m_pCairo, rc.left, rc.top, rc.Width(), rc.Height());
    cairo_clip(m_pCairo);
}

void CRenderContext::ClipRoundRect(const SRect& rc, SSize radius) {
    RoundRectPath(m_pCairo, rc.left, rc.top, rc.Width(), rc.Height(), radius.cx, radius.cy);
    cairo_clip(m_pCairo);
}

void CRenderContext::FillRect(const SRect& rc, ARGB color) {
    FillRoundRect(rc, {}, color);
}

void CRenderContext::FillRoundRect(const SRect& rc, SSize radius, ARGB color) {
    // Empty rectangles and colours whose alpha byte is zero draw nothing.
    if (rc.IsEmpty() || (color >> 24) == 0)
        return;
    cairo_save(m_pCairo);
    RoundRectPath(m_pCairo, rc.left, rc.top, rc.Width(), rc.Height(), radius.cx, radius.cy);
    SetSourceColor(m_pCairo, color);
    cairo_fill(m_pCairo);
    cairo_restore(m_pCairo);
}

void CRenderContext::DrawBorder(const SRect& rc, const SRect& widths, ARGB color) {
    if (rc.IsEmpty() || (color >> 24) == 0)
        return;
    // The top and bottom strips span the full width, and the side strips fill only the height
    // between them. Each corner pixel is therefore painted once, which keeps translucent colours
    // even.
    FillRect({rc.left, rc.top, rc.right, rc.top + widths.top}, color);
    FillRect({rc.left, rc.bottom - widths.bottom, rc.right, rc.bottom}, color);
    FillRect({rc.left, rc.top + widths.top, rc.left + widths.left, rc.bottom - widths.bottom}, color);
    FillRect({rc.right - widths.right, rc.top + widths.top, rc.right, rc.bottom - widths.bottom}, color);
}

void CRenderContext::DrawRoundBorder(const SRect& rc, int width, SSize radius, ARGB color) {
    if (rc.IsEmpty() || width <= 0 || (color >> 24) == 0)
        return;
    cairo_save(m_pCairo);
    // A stroke is centred on its path, so the path is inset by half the width to keep the line
    // inside rc. The radii shrink by the same half. Example: width 2 and radius 6 stroke a path
    // inset by 1 with radius 5.
    double half = width / 2.0;
    RoundRectPath(m_pCairo, rc.left + half, rc.top + half, rc.Width() - width, rc.Height() - width,
                  std::max(0.0, radius.cx - half), std::max(0.0, radius.cy - half));
    SetSourceColor(m_pCairo, color);
    cairo_set_line_width(m_pCairo, width);
    cairo_stroke(m_pCairo);
    cairo_restore(m_pCairo);
}

void CRenderContext::DrawLine(double x1, double y1, double x2, double y2, double width, ARGB color,
                              ELineCap cap, ELineJoin join) {
    cairo_save(m_pCairo);
    SetSourceColor(m_pCairo, color);
    cairo_set_line_width(m_pCairo, width);
    // Flat maps to Cairo's butt cap, and any other join than Round or Bevel maps to miter.
    cairo_set_line_cap(m_pCairo, cap == ELineCap::Square  ? CAIRO_LINE_CAP_SQUARE
                                 : cap == ELineCap::Round ? CAIRO_LINE_CAP_ROUND
                                                          : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(m_pCairo, join == ELineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                  : join == ELineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
    cairo_move_to(m_pCairo, x1, y1);
    cairo_line_to(m_pCairo, x2, y2);
    cairo_stroke(m_pCairo);
    cairo_restore(m_pCairo);
}

namespace {

// Paints the source rectangle of the image into the destination (stretched or tiled), with alpha.
// A sub-surface keeps the sampling inside the source rectangle, so slices of one strip never bleed.
void Blit(cairo_t* cr, const CImage& image, double sx, double sy, double sw, double sh, double dx, double dy,
          double dw, double dh, double alpha, bool xtiled = false, bool ytiled = false) {
    // A zero or negative size on either side draws nothing. This also keeps the scale below from
    // dividing by a zero source size.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(image.Surface(), sx, sy, sw, sh);
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    // Stretching scales source pixels to the destination size; a 10-pixel source into 40 pixels
    // scales by 4. A tiled axis keeps scale 1, so the pattern repeats at its natural size.
    cairo_scale(cr, xtiled ? 1.0 : dw / sw, ytiled ? 1.0 : dh / sh);
    // The sub-surface's origin is the source rectangle's corner, so it is placed at 0,0 after
    // translating to the destination.
    cairo_set_source_surface(cr, sub, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // PAD extends edge pixels, so filtering near the borders does not fade to transparent.
    cairo_pattern_set_extend(pattern, (xtiled || ytiled) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(sub);
}

}  // namespace

bool CRenderContext::DrawImage(const SRect& rcControl, const std::string& description,
                               const std::string& modify) {
    SImageSpec spec;
    // An unparsable description fails before any image is looked up.
    if (!ParseImageSpec(description, spec))
        return false;
    if (!modify.empty()) {
        SImageSpec extra;
        // The modifier is parsed behind a file attribute so it reads as a full description. Only
        // the source, dest, fade and corner it names are carried over.
        ParseImageSpec("file='-' " + modify, extra);
        if (extra.hasSource)
            spec.hasSource = true, spec.source = extra.source;
        if (extra.hasDest)
            spec.hasDest = true, spec.dest = extra.dest;
        // Fade and corner have no presence flag in the spec, so the modifier text is searched for
        // their names instead.
        if (modify.find("fade") != std::string::npos)
            spec.fade = extra.fade;
        if (modify.find("corner") != std::string::npos)
            spec.corner = extra.corner;
    }
    if (!m_pManager)
        return false;
    auto image = m_pManager->GetImage(spec.file);
    if (!image)
        return false;
    // Without a source rectangle the whole image is used, and either way the rectangle is cut to
    // the image size. Example: source 0,0,40,20 on a 32x16 image becomes 0,0,32,16.
    SRect src = spec.hasSource ? spec.source : SRect{0, 0, image->Width(), image->Height()};
    src.right = std::min(src.right, image->Width());
    src.bottom = std::min(src.bottom, image->Height());
    // dest is relative to the control's top-left corner. In right-to-left windows it is then
    // mirrored; dest x 2..18 in a control spanning x 100..200 ends up at 182..198.
    SRect dst = spec.hasDest ? spec.dest.Offset(rcControl.left, rcControl.top) : rcControl;
    // A mark placed inside a control (a check box before its text) moves to the other side.
    if (spec.hasDest && m_pManager->IsRightToLeft())
        dst = {rcControl.right - spec.dest.right, dst.top, rcControl.right - spec.dest.left, dst.bottom};
    // Nothing visible is left, but the image did load, so the result is still true.
    if (src.IsEmpty() || dst.IsEmpty())
        return true;
    // fade is on a 0..255 scale; 128 paints at an alpha of about 0.5.
    double alpha = spec.fade / 255.0;
    const SRect& c = spec.corner;
    // All-zero corners mean a single blit. Tiling applies only on this path.
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        Blit(m_pCairo, *image, src.left, src.top, src.Width(), src.Height(), dst.left, dst.top, dst.Width(),
             dst.Height(), alpha, spec.xtiled, spec.ytiled);
        return true;
    }
    // Nine-patch: corners keep their size, edges stretch along one axis, the middle along both.
    const double sx[4] = {double(src.left), double(src.left + c.left), double(src.right - c.right),
                          double(src.right)};
    const double sy[4] = {double(src.top), double(src.top + c.top), double(src.bottom - c.bottom),
                          double(src.bottom)};
    const double dx[4] = {double(dst.left), double(dst.left + c.left), double(dst.right - c.right),
                          double(dst.right)};
    const double dy[4] = {double(dst.top), double(dst.top + c.top), double(dst.bottom - c.bottom),
                          double(dst.bottom)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // hole skips the middle cell, so only the frame is painted.
            if (spec.hole && row == 1 && col == 1)
                continue;
            Blit(m_pCairo, *image, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col],
                 dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row], alpha);
        }
    }
    return true;
}

}  // namespace uikit

namespace uikit {

void SSurfaceDeleter::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

ARGB GetSurfacePixel(cairo_surface_t* surface, int x, int y) {
    // A null surface, or a format other than ARGB32 or RGB24, reads as 0.
    if (!surface)
        return 0;
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return 0;
    // Flushing makes pending drawing reach memory before it is read.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    if (x < 0 || y < 0 || x >= w || y >= h)
        return 0;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Each pixel is a native-endian 32-bit word. The row offset uses stride because rows may be
    // padded beyond width*4.
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    // RGB24 has no alpha, so the unused top byte is replaced by 0xFF.
    if (format == CAIRO_FORMAT_RGB24)
        return 0xFF000000u | (p & 0x00FFFFFFu);
    std::uint32_t a = p >> 24;
    // Zero alpha returns 0 at once, which also keeps the division below from dividing by zero.
    if (a == 0)
        return 0;
    // Un-premultiplies with rounding. A stored channel of 64 at alpha 128 gives (64*255+64)/128 =
    // 128. The min caps channels that exceed their alpha.
    auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path) {
    // The result is false for a null surface or for any Cairo write error.
    return surface && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace uikit
