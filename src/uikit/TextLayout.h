#pragma once
// One piece of text laid out by Pango (HarfBuzz shaping, bidi, font fallback): measured, drawn,
// hit-tested for links and caret positions. Coordinates are relative to the rectangle it is
// placed in.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uikit/UiTypes.h"

typedef struct _PangoLayout PangoLayout;

namespace uikit {

class CWindowUI;
class CRenderContext;

// Text style flags of controls.
enum ETextStyle : unsigned {
    TEXT_LEFT = 0,
    TEXT_CENTER = 1,
    TEXT_RIGHT = 2,
    TEXT_TOP = 0,
    TEXT_VCENTER = 4,
    TEXT_BOTTOM = 8,
    TEXT_WORDBREAK = 16,
    TEXT_SINGLELINE = 32,
    TEXT_END_ELLIPSIS = 64,
};

struct STextParams {
    std::string text;
    bool markup = false;
    int font = -1;  // font id of the window; -1 = its default font
    ARGB color = 0xFF000000;
    unsigned style = TEXT_LEFT | TEXT_VCENTER | TEXT_SINGLELINE;
    int width = -1;    // wrapping / alignment width; -1 = unbounded
    int hotLink = -1;  // link drawn in the hover colour
    ARGB linkColor = 0xFF0000FF;
    ARGB linkHoverColor = 0xFF0000FF;
    bool password = false;  // every character drawn as a bullet
};

class CTextLayout {
  public:
    CTextLayout(const CWindowUI* pManager, const STextParams& params);
    ~CTextLayout();
    CTextLayout(const CTextLayout&) = delete;
    CTextLayout& operator=(const CTextLayout&) = delete;

    SSize Size() const;                    // logical pixels, rounded up
    SPoint Origin(const SRect& rc) const;  // top-left of the text inside rc after alignment
    // Draws the text into rc (the caller clips); logs text that shows unknown glyphs once.
    void Draw(CRenderContext& ctx, const SRect& rc, const std::string& owner = {}) const;
    int UnknownGlyphs() const;

    int LinkCount() const { return static_cast<int>(m_links.size()); }
    int LinkAt(const SRect& rc, SPoint pt) const;                   // -1 when no link there
    std::vector<SRect> LinkRects(const SRect& rc, int link) const;  // one per line the link spans
    const std::vector<std::string>& LinkTargets() const { return m_targets; }

    const std::string& PlainText() const { return m_plain; }
    // Byte index in PlainText() nearest to pt.
    std::size_t IndexAt(const SRect& rc, SPoint pt) const;
    // Caret line for a byte index (zero width).
    SRect CaretRect(const SRect& rc, std::size_t index) const;
    // Byte offsets where a caret may stand (grapheme boundaries), ascending, including 0 and the end.
    std::vector<std::size_t> CursorPositions() const;

  private:
    std::size_t ToLayoutIndex(std::size_t plainIndex) const;
    std::size_t FromLayoutIndex(std::size_t layoutIndex) const;

    PangoLayout* m_pLayout = nullptr;
    STextParams m_params;
    std::string m_plain;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> m_links;  // byte ranges per link
    std::vector<std::string> m_targets;
};

}  // namespace uikit
