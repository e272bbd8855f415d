#pragma once
// What a control paints with: Cairo underneath, in the window's logical pixels (the render scale
// is already applied). Custom controls draw lines and images through it.

#include <memory>
#include <string>

#include "uikit/UiTypes.h"

typedef struct _cairo cairo_t;

namespace uikit {

class CWindowUI;

enum class ELineCap { Flat, Square, Round };
enum class ELineJoin { Miter, Round, Bevel };

class CRenderContext {
  public:
    CRenderContext(cairo_t* cr, CWindowUI* pManager) : m_pCairo(cr), m_pManager(pManager) {}

    cairo_t* Cairo() const { return m_pCairo; }
    CWindowUI* GetManager() const { return m_pManager; }

    void Save();
    void Restore();
    void ClipRect(const SRect& rc);
    void ClipRoundRect(const SRect& rc, SSize radius);

    void FillRect(const SRect& rc, ARGB color);
    // radius: corner radii (clamped to half the side); {0,0} is a plain rectangle.
    void FillRoundRect(const SRect& rc, SSize radius, ARGB color);
    // Border drawn inside rc; widths per side.
    void DrawBorder(const SRect& rc, const SRect& widths, ARGB color);
    void DrawRoundBorder(const SRect& rc, int width, SSize radius, ARGB color);
    void DrawLine(double x1, double y1, double x2, double y2, double width, ARGB color,
                  ELineCap cap = ELineCap::Flat, ELineJoin join = ELineJoin::Miter);
    // Draws a skin image description into rcControl; modify adds or overrides attributes
    // ("dest='..' source='..'"). False when the image cannot be loaded.
    bool DrawImage(const SRect& rcControl, const std::string& description, const std::string& modify = {});

    // Glyphs Pango could not find in any font, counted over everything drawn through this context.
    int UnknownGlyphs() const { return m_nUnknownGlyphs; }
    void AddUnknownGlyphs(int n) { m_nUnknownGlyphs += n; }

    static void SetSourceColor(cairo_t* cr, ARGB color);
    static void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry);

  private:
    cairo_t* m_pCairo;
    CWindowUI* m_pManager;
    int m_nUnknownGlyphs = 0;
};

}  // namespace uikit

typedef struct _cairo_surface cairo_surface_t;

namespace uikit {

struct SSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const;
};
using CSurfacePtr = std::unique_ptr<cairo_surface_t, SSurfaceDeleter>;

// Pixel of an ARGB32 (or RGB24) image surface, un-premultiplied, as 0xAARRGGBB (0 outside the surface).
ARGB GetSurfacePixel(cairo_surface_t* surface, int x, int y);
bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path);

}  // namespace uikit
