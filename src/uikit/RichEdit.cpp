/*
 * Scrollable, wrapping markup text viewer. Layout builds the text lazily and caches it until the
 * text, an attribute, the position or the view width changes. The scroll offset stays within
 * 0..GetScrollRange, which is the content height minus the view height. The wheel and the arrow,
 * page, home and end keys move the offset. A link notifies only when pressed and released over the
 * same link. Painting clips the shifted text to the view and draws a thumb along the right edge.
 */
#include "uikit/RichEdit.h"

#include <algorithm>

#include "uikit/Window.h"

namespace uikit {

CRichEditUI::CRichEditUI() {
    m_bShowHtml = true;
    m_uTextStyle = TEXT_LEFT | TEXT_TOP | TEXT_WORDBREAK;
}

CRichEditUI::~CRichEditUI() = default;

std::string CRichEditUI::GetClass() const {
    return "RichEditUI";
}

void* CRichEditUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "RichEdit"))
        return this;
    return CControlUI::GetInterface(name);
}

void CRichEditUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    // The base class sees every attribute first, so the settings below and the forced wrapping
    // take precedence.
    CControlUI::SetAttribute(name, value);
    if (key == "readonly")
        m_bReadOnly = ParseBool(value);
    else if (key == "rich")
        m_bShowHtml = ParseBool(value);
    else if (key == "vscrollbar")
        m_bShowScrollBar = ParseBool(value);
    else if (key == "inset") {
        SRect rc;
        if (ParseRect(value, rc))
            m_rcTextPadding = rc;
    }
    // Anything that changes the look of the text invalidates the layout.
    m_pLayout.reset();
    // A rich edit always wraps.
    m_uTextStyle = (m_uTextStyle & ~(TEXT_SINGLELINE | TEXT_VCENTER | TEXT_BOTTOM)) | TEXT_WORDBREAK;
}

void CRichEditUI::SetText(const std::string& text) {
    CControlUI::SetText(text);
    m_pLayout.reset();
    // New text starts scrolled to the top.
    m_nScrollY = 0;
}

void CRichEditUI::SetPos(const SRect& rc) {
    CControlUI::SetPos(rc);
    m_pLayout.reset();  // fonts come from the window, which may have changed with the tree
    // A new size can shrink the scroll range, so the offset is clamped again. This rebuilds the
    // layout at the new width.
    m_nScrollY = std::clamp(m_nScrollY, 0, GetScrollRange());
}

const CTextLayout& CRichEditUI::Layout() const {
    int width = std::max(0, ViewRect().Width());
    // The layout is rebuilt after a reset or when the view width changes. A negative width counts
    // as 0.
    if (!m_pLayout || width != m_nLayoutWidth) {
        m_pLayout = std::make_unique<CTextLayout>(m_pManager, MakeTextParams(m_sText, width));
        m_nLayoutWidth = width;
    }
    return *m_pLayout;
}

int CRichEditUI::GetContentHeight() const {
    return Layout().Size().cy;
}

int CRichEditUI::GetScrollRange() const {
    return std::max(0, GetContentHeight() - ViewRect().Height());
}

void CRichEditUI::SetScrollPos(int y) {
    y = std::clamp(y, 0, GetScrollRange());
    if (y == m_nScrollY)
        return;
    m_nScrollY = y;
    Invalidate();
}

SRect CRichEditUI::TextRect() const {
    SRect view = ViewRect();
    return {view.left, view.top - m_nScrollY, view.right, view.top - m_nScrollY + GetContentHeight()};
}

int CRichEditUI::LinkAt(SPoint pt) const {
    if (!m_bShowHtml || !ViewRect().Contains(pt))
        return -1;
    return Layout().LinkAt(TextRect(), pt);
}

void CRichEditUI::DoEvent(SEventUI& event) {
    switch (event.Type) {
        case EEventType::ScrollWheel: {
            int before = m_nScrollY;
            // One notch of 120 scrolls 40 pixels, and a positive delta scrolls up.
            SetScrollPos(m_nScrollY - event.wheelDelta * 40 / 120);
            // When the offset did not move, the event falls through to the base class.
            if (before == m_nScrollY)
                break;  // at the end: the parent may scroll
            return;
        }
        case EEventType::KeyDown: {
            // Page steps keep 20 pixels of the previous view visible and are never less than 1.
            int page = std::max(1, ViewRect().Height() - 20);
            switch (event.chKey) {
                case KEY_UP:
                    SetScrollPos(m_nScrollY - 20);
                    return;
                case KEY_DOWN:
                    SetScrollPos(m_nScrollY + 20);
                    return;
                case KEY_PAGEUP:
                    SetScrollPos(m_nScrollY - page);
                    return;
                case KEY_PAGEDOWN:
                    SetScrollPos(m_nScrollY + page);
                    return;
                case KEY_HOME:
                    SetScrollPos(0);
                    return;
                case KEY_END:
                    SetScrollPos(GetScrollRange());
                    return;
                default:
                    break;
            }
            break;
        }
        case EEventType::ButtonDown:
            // Stores the link under the press, or -1 when there is none.
            m_iPushedLink = LinkAt(event.ptMouse);
            return;
        case EEventType::ButtonUp: {
            int pushed = m_iPushedLink;
            m_iPushedLink = -1;
            // The link fires only when it is the same link that was pressed.
            if (pushed >= 0 && pushed == LinkAt(event.ptMouse) && m_pManager)
                m_pManager->SendNotify(this, kNotifyLink, static_cast<WPARAM>(pushed));
            return;
        }
        default:
            break;
    }
    CControlUI::DoEvent(event);
}

void CRichEditUI::PaintText(CRenderContext& ctx) {
    SRect view = ViewRect();
    if (view.IsEmpty())
        return;
    if (!m_sText.empty()) {
        ctx.Save();
        ctx.ClipRect(view);
        Layout().Draw(ctx, TextRect(), m_sName);
        ctx.Restore();
    }
    int range = GetScrollRange();
    if (m_bShowScrollBar && range > 0) {
        int viewH = view.Height(), total = viewH + range;
        // The thumb is proportional to the visible share, with a minimum of 16 pixels. View 100
        // and range 300 give 100*100/400 = 25 pixels, and at offset 150 the top sits
        // (100-25)*150/300 = 37 pixels below the view top.
        int thumb = std::max(16, viewH * viewH / total);
        int top = view.top + (viewH - thumb) * m_nScrollY / range;
        // A 5-pixel-wide bar in translucent grey, inset 2 pixels from the control's right edge.
        ctx.FillRoundRect({m_rcItem.right - 7, top, m_rcItem.right - 2, top + thumb}, {3, 3}, 0x80808080);
    }
}

}  // namespace uikit
