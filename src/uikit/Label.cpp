/*
 * CLabelUI builds a fresh CTextLayout from MakeTextParams for every paint and every query (link
 * count, targets, rectangles, hit test, size), so each answer follows the current text and the
 * width of TextRect; nothing is cached between calls. Mouse events keep the hot link, which is
 * redrawn when it changes, and the pushed link; a "link" notification goes out only when the
 * button goes down and comes up over the same link. With the keyboard, the focus stop is the link
 * index and Return or Space sends it. CTextUI is a label with markup on and top-left, word-wrapped
 * text.
 */
#include "uikit/Label.h"

#include "uikit/Window.h"

namespace uikit {

std::string CLabelUI::GetClass() const {
    return "LabelUI";
}

void* CLabelUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Label"))
        return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
    if (EqualsNoCase(name, "autocalcwidth")) {
        CControlUI::SetAttribute(name, value);
        // The base class stores the attribute first; NeedParentUpdate follows because switching
        // this flag changes the width EstimateSize reports, so the parent has to lay out again.
        m_bAutoCalcWidth = ParseBool(value);
        NeedParentUpdate();
        return;
    }
    CControlUI::SetAttribute(name, value);
}

SSize CLabelUI::EstimateSize(SSize available) {
    SSize size = CControlUI::EstimateSize(available);
    if (m_bAutoCalcWidth) {
        // Unlike the queries below, this layout gets -1 instead of the TextRect width. The
        // measured text width plus the left and right padding replaces the base width, while the
        // height stays as the base class estimated it.
        CTextLayout layout(m_pManager, MakeTextParams(GetText(), -1));
        size.cx = layout.Size().cx + m_rcTextPadding.left + m_rcTextPadding.right;
    }
    return size;
}

void CLabelUI::PaintText(CRenderContext& ctx) {
    std::string text = GetText();
    if (text.empty())
        return;
    SRect rc = TextRect();
    STextParams params = MakeTextParams(text, rc.Width());
    // Only painting passes the hot link into the params; the queries lay out without it.
    params.hotLink = m_iHotLink;
    CTextLayout layout(m_pManager, params);
    layout.Draw(ctx, rc, m_sName);
}

int CLabelUI::LinkAt(SPoint pt) const {
    // Without showhtml there are no links, and -1 is the same "no link" value that m_iHotLink and
    // m_iPushedLink hold.
    if (!m_bShowHtml)
        return -1;
    SRect rc = TextRect();
    CTextLayout layout(m_pManager, MakeTextParams(GetText(), rc.Width()));
    return layout.LinkAt(rc, pt);
}

int CLabelUI::GetLinkCount() const {
    if (!m_bShowHtml)
        return 0;
    CTextLayout layout(m_pManager, MakeTextParams(GetText(), TextRect().Width()));
    return layout.LinkCount();
}

std::string CLabelUI::GetLinkTarget(int index) const {
    if (!m_bShowHtml)
        return {};
    CTextLayout layout(m_pManager, MakeTextParams(GetText(), TextRect().Width()));
    const auto& targets = layout.LinkTargets();
    // An index outside the layout's targets gives an empty string.
    return index >= 0 && index < static_cast<int>(targets.size()) ? targets[static_cast<std::size_t>(index)]
                                                                  : "";
}

std::vector<SRect> CLabelUI::GetLinkRects(int index) const {
    if (!m_bShowHtml)
        return {};
    SRect rc = TextRect();
    CTextLayout layout(m_pManager, MakeTextParams(GetText(), rc.Width()));
    return layout.LinkRects(rc, index);
}

SSize CLabelUI::GetTextSize() const {
    CTextLayout layout(m_pManager, MakeTextParams(GetText(), TextRect().Width()));
    return layout.Size();
}

void CLabelUI::DoEvent(SEventUI& event) {
    switch (event.Type) {
        case EEventType::MouseMove:
        case EEventType::MouseEnter: {
            // MouseMove and MouseEnter both recompute the hovered link, and Invalidate runs only
            // when it changed, so moving within one link causes no redraw.
            int link = LinkAt(event.ptMouse);
            if (link != m_iHotLink) {
                m_iHotLink = link;
                Invalidate();
            }
            break;
        }
        case EEventType::MouseLeave:
            if (m_iHotLink >= 0) {
                m_iHotLink = -1;
                Invalidate();
            }
            break;
        case EEventType::ButtonDown:
            // Remembers the link under the press (-1 for none) so that ButtonUp can compare it
            // with the link under the release.
            m_iPushedLink = LinkAt(event.ptMouse);
            break;
        case EEventType::KillFocus:
            m_iFocusLink = -1;
            break;
        case EEventType::KeyDown:
            if ((event.chKey == KEY_RETURN || event.chKey == KEY_SPACE) && m_iFocusLink >= 0 &&
                IsEnabledInTree() && m_pManager && HasLinks()) {
                // A handled key returns without reaching CControlUI::DoEvent; any other key falls
                // through to it.
                m_pManager->SendNotify(this, kNotifyLink, static_cast<WPARAM>(m_iFocusLink));
                return;
            }
            break;
        case EEventType::ButtonUp: {
            int pushed = m_iPushedLink;
            // Cleared before the comparison so that a later release cannot reuse this press.
            m_iPushedLink = -1;
            if (pushed >= 0 && pushed == LinkAt(event.ptMouse) && IsEnabledInTree() && m_pManager)
                m_pManager->SendNotify(this, kNotifyLink, static_cast<WPARAM>(pushed));
            // ButtonUp always returns here, so CControlUI::DoEvent never sees it, whether or not a
            // link fired.
            return;
        }
        default:
            break;
    }
    CControlUI::DoEvent(event);
}

bool CLabelUI::HasLinks() const {
    // A substring test on the raw text, without laying it out, used for focus decisions; both
    // "{a}" and "{a url}" match.
    return m_bShowHtml && GetText().find("{a") != std::string::npos;
}

void CLabelUI::SetFocusStop(int stop) {
    if (stop != m_iFocusLink) {
        m_iFocusLink = stop;
        Invalidate();
    }
}

// The control reports itself interactive only over a link.
bool CLabelUI::IsInteractiveAt(SPoint pt) const {
    return LinkAt(pt) >= 0;
}

CTextUI::CTextUI() {
    // CTextUI turns on markup and sets left, top and word-break alignment before any attributes
    // are applied.
    m_bShowHtml = true;
    m_uTextStyle = TEXT_LEFT | TEXT_TOP | TEXT_WORDBREAK;
}

std::string CTextUI::GetClass() const {
    return "TextUI";
}

void* CTextUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Text"))
        return this;
    return CLabelUI::GetInterface(name);
}

}  // namespace uikit
