/*
 * Implements the base control. Setters store a value and then either repaint the control's own
 * rectangle (Invalidate) or ask the window to lay out again (NeedUpdate, NeedParentUpdate); both
 * do nothing while the control has no manager. SetAttribute is the path the layout files take: it
 * records the raw value under a lower-cased key, then routes known keys to the typed setters.
 * DoPaint runs the paint hooks in a fixed order inside a saved and clipped context, and subclasses
 * override single hooks. Calls that reach the window (focus, timers, accessibility, reaping) all
 * go through m_pManager and are skipped or return false when it is null.
 */
#include "uikit/Control.h"

#include <algorithm>

#include "uikit/Container.h"
#include "uikit/Window.h"

namespace uikit {

CControlUI::CControlUI() = default;

// The window is told through ReapControl before the control goes away; a detached control has no
// manager and skips this.
CControlUI::~CControlUI() {
    if (m_pManager)
        m_pManager->ReapControl(this);
}

std::string CControlUI::GetClass() const {
    return "ControlUI";
}

void* CControlUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Control"))
        return this;
    return nullptr;
}

// Equal text returns early, so no repaint, relayout or accessibility name event is raised. With
// autocalcheight the text decides the height, so the parent must lay out again.
void CControlUI::SetText(const std::string& text) {
    if (m_sText == text)
        return;
    m_sText = text;
    if (m_bAutoCalcHeight)
        NeedParentUpdate();
    Invalidate();
    NotifyAccessible(EAccEvent::Name);
}

// Hiding also tells the window through OnControlHidden before the relayout request; showing only
// requests the relayout.
void CControlUI::SetVisible(bool bVisible) {
    if (m_bVisible == bVisible)
        return;
    m_bVisible = bVisible;
    if (!bVisible && m_pManager)
        m_pManager->OnControlHidden(this);
    NeedParentUpdate();
}

// Walks up the parents while child tracks the node just below p. Any hidden ancestor hides this
// control, and so does a tab layout ancestor whose current selection is not that child. For
// example, a button on tab page 2 is not shown while GetCurSel is 0, even if every visible flag is
// set.
bool CControlUI::IsShown() const {
    const CControlUI* child = this;
    if (!child->m_bVisible)
        return false;
    for (const CControlUI* p = m_pParent; p; child = p, p = p->m_pParent) {
        if (!p->m_bVisible)
            return false;
        if (auto* tab = dynamic_cast<const CTabLayoutUI*>(p))
            if (tab->GetCurSel() != tab->GetItemIndex(const_cast<CControlUI*>(child)))
                return false;
    }
    return true;
}

// Disabling goes through OnControlHidden exactly as hiding does; enabling only repaints.
void CControlUI::SetEnabled(bool bEnabled) {
    if (m_bEnabled == bEnabled)
        return;
    m_bEnabled = bEnabled;
    if (!bEnabled && m_pManager)
        m_pManager->OnControlHidden(this);
    Invalidate();
    NotifyAccessible(EAccEvent::State);
}

// In a right-to-left window the left and right sides swap, so {4,0,10,0} becomes {10,0,4,0}.
SRect CControlUI::DirectionalTextPadding() const {
    if (!m_pManager || !m_pManager->IsRightToLeft())
        return m_rcTextPadding;
    return {m_rcTextPadding.right, m_rcTextPadding.top, m_rcTextPadding.left, m_rcTextPadding.bottom};
}

void CControlUI::NotifyAccessible(EAccEvent event) {
    if (m_pManager)
        m_pManager->AccessibleEvent(this, event);
}

// The walk starts at this control, so its own flag counts as well as every ancestor's.
bool CControlUI::IsEnabledInTree() const {
    for (const CControlUI* p = this; p; p = p->m_pParent)
        if (!p->m_bEnabled)
            return false;
    return true;
}

bool CControlUI::IsFocused() const {
    return m_pManager && m_pManager->GetFocus() == this;
}

void CControlUI::SetFocus() {
    if (m_pManager)
        m_pManager->SetFocus(this);
}

// The base version only stores and repaints; containers override it to place their children.
void CControlUI::SetPos(const SRect& rc) {
    m_rcItem = rc;
    Invalidate();
}

void CControlUI::SetFloat(bool b) {
    m_bFloat = b;
    NeedParentUpdate();
}

// The pos rectangle fills in a fixed size only where none is set and the rectangle is non-empty.
// {10,10,110,40} gives width 100 and height 30, but a fixed width already set is kept.
void CControlUI::SetFloatPos(const SRect& rc) {
    m_rcFloat = rc;
    if (m_cxFixed == 0 && rc.right > rc.left)
        m_cxFixed = rc.Width();
    if (m_cyFixed == 0 && rc.bottom > rc.top)
        m_cyFixed = rc.Height();
    NeedParentUpdate();
}

void CControlUI::SetPadding(const SRect& rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
    // Negative values clamp to 0, which means the control shares the remaining space.
    m_cxFixed = std::max(0, cx);
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
    m_cyFixed = std::max(0, cy);
    NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx) {
    // The comma operator stores the value first and then requests the update.
    m_cxMin = std::max(0, cx), NeedParentUpdate();
}
void CControlUI::SetMaxWidth(int cx) {
    m_cxMax = std::max(0, cx), NeedParentUpdate();
}
void CControlUI::SetMinHeight(int cy) {
    m_cyMin = std::max(0, cy), NeedParentUpdate();
}
void CControlUI::SetMaxHeight(int cy) {
    m_cyMax = std::max(0, cy), NeedParentUpdate();
}

// Fixed sizes pass through, and 0 means share the rest. With autocalcheight the text is laid out
// at the fixed width, or the available width if there is none, minus left and right text padding.
// For example, 200 available with padding 5 and 5 wraps at 190; a measured 40 plus top and bottom
// padding of 3 gives 46, then clamped into min..max. The std::max keeps the clamp's upper bound no
// lower than its lower bound.
SSize CControlUI::EstimateSize(SSize available) {
    SSize size{m_cxFixed, m_cyFixed};
    if (m_bAutoCalcHeight) {
        int width = size.cx > 0 ? size.cx : available.cx;
        width -= m_rcTextPadding.left + m_rcTextPadding.right;
        CTextLayout layout(m_pManager, MakeTextParams(GetText(), std::max(0, width)));
        size.cy = layout.Size().cy + m_rcTextPadding.top + m_rcTextPadding.bottom;
        size.cy = std::clamp(size.cy, m_cyMin, std::max(m_cyMin, m_cyMax));
    }
    return size;
}

void CControlUI::SetBkColor(ARGB c) {
    m_dwBkColor = c, Invalidate();
}
void CControlUI::SetColorRound(SSize r) {
    m_szColorRound = r, Invalidate();
}
void CControlUI::SetBkImage(const std::string& image) {
    m_sBkImage = image, Invalidate();
}
void CControlUI::SetBorderSize(const SRect& rc) {
    m_rcBorderSize = rc, Invalidate();
}
void CControlUI::SetBorderColor(ARGB c) {
    m_dwBorderColor = c, Invalidate();
}
void CControlUI::SetBorderRound(SSize r) {
    m_szBorderRound = r, Invalidate();
}
void CControlUI::SetFont(int id) {
    m_iFont = id, NeedUpdate();
}
void CControlUI::SetTextColor(ARGB c) {
    m_dwTextColor = c, Invalidate();
}
void CControlUI::SetDisabledTextColor(ARGB c) {
    m_dwDisabledTextColor = c, Invalidate();
}
void CControlUI::SetTextStyle(unsigned style) {
    m_uTextStyle = style, NeedUpdate();
}
void CControlUI::SetTextPadding(const SRect& rc) {
    m_rcTextPadding = rc, NeedUpdate();
}
void CControlUI::SetShowHtml(bool b) {
    m_bShowHtml = b, Invalidate();
}

static void SetStyleBits(unsigned& style, unsigned mask, unsigned bits) {
    // Clears every bit in mask, then sets bits, so only one choice within the mask group survives.
    style = (style & ~mask) | bits;
}

void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    // Every value is stored raw before it is handled, so unknown or unparseable values stay
    // readable through GetAttribute. A parse failure leaves the control's state unchanged.
    m_attributes[key] = value;
    SRect rc;
    SSize sz;
    ARGB color = 0;
    if (key == "name")
        m_sName = value;
    else if (key == "text")
        SetText(value);
    else if (key == "tooltip")
        m_sToolTip = value;
    else if (key == "userdata")
        m_sUserData = value;
    else if (key == "visible")
        SetVisible(ParseBool(value));
    else if (key == "enabled")
        SetEnabled(ParseBool(value));
    else if (key == "mouse")
        m_bMouseEnabled = ParseBool(value);
    else if (key == "keyboard")
        m_bKeyboardEnabled = ParseBool(value);
    else if (key == "float")
        SetFloat(ParseBool(value));
    else if (key == "pos") {
        if (ParseRect(value, rc)) {
            // Unlike SetFloatPos, pos overwrites the fixed sizes whenever the rectangle has width
            // or height, even if they are already set.
            m_rcFloat = rc;
            if (rc.right > rc.left)
                m_cxFixed = rc.Width();
            if (rc.bottom > rc.top)
                m_cyFixed = rc.Height();
            NeedParentUpdate();
        }
    } else if (key == "padding") {
        if (ParseRect(value, rc))
            SetPadding(rc);
    } else if (key == "width")
        SetFixedWidth(ParseInt(value));
    else if (key == "height")
        SetFixedHeight(ParseInt(value));
    else if (key == "minwidth")
        SetMinWidth(ParseInt(value));
    else if (key == "maxwidth")
        SetMaxWidth(ParseInt(value));
    else if (key == "minheight")
        SetMinHeight(ParseInt(value));
    else if (key == "maxheight")
        SetMaxHeight(ParseInt(value));
    else if (key == "bkcolor") {
        if (ParseColor(value, color))
            SetBkColor(color);
    } else if (key == "colorround") {
        if (ParseSize(value, sz))
            SetColorRound(sz);
    } else if (key == "bkimage")
        SetBkImage(value);
    else if (key == "bordersize") {
        // A value with a comma sets each side separately; a single number sets all four sides.
        if (value.find(',') != std::string::npos) {
            if (ParseRect(value, rc))
                SetBorderSize(rc);
        } else {
            SetBorderSize(ParseInt(value));
        }
    } else if (key == "bordercolor") {
        if (ParseColor(value, color))
            SetBorderColor(color);
    } else if (key == "focusbordercolor") {
        if (ParseColor(value, color))
            m_dwFocusBorderColor = color;
    } else if (key == "borderround") {
        if (ParseSize(value, sz))
            SetBorderRound(sz);
    } else if (key == "noclip")
        m_bNoClip = ParseBool(value);
    else if (key == "font")
        SetFont(ParseInt(value, -1));
    else if (key == "textcolor") {
        if (ParseColor(value, color))
            SetTextColor(color);
    } else if (key == "disabledtextcolor") {
        if (ParseColor(value, color))
            SetDisabledTextColor(color);
    } else if (key == "align") {
        auto v = ToLower(value);
        // Horizontal words are checked in the order center, right, left, and the first match wins.
        // The vertical words top, bottom and vcenter are each checked independently, so a later
        // match overrides an earlier one. For example, "right bottom" gives right plus bottom.
        if (v.find("center") != std::string::npos)
            SetStyleBits(m_uTextStyle, TEXT_CENTER | TEXT_RIGHT, TEXT_CENTER);
        else if (v.find("right") != std::string::npos)
            SetStyleBits(m_uTextStyle, TEXT_CENTER | TEXT_RIGHT, TEXT_RIGHT);
        else if (v.find("left") != std::string::npos)
            SetStyleBits(m_uTextStyle, TEXT_CENTER | TEXT_RIGHT, 0);
        if (v.find("top") != std::string::npos)
            SetStyleBits(m_uTextStyle, TEXT_VCENTER | TEXT_BOTTOM, 0);
        if (v.find("bottom") != std::string::npos)
            SetStyleBits(m_uTextStyle, TEXT_VCENTER | TEXT_BOTTOM, TEXT_BOTTOM);
        if (v.find("vcenter") != std::string::npos)
            SetStyleBits(m_uTextStyle, TEXT_VCENTER | TEXT_BOTTOM, TEXT_VCENTER);
        NeedUpdate();
    } else if (key == "valign") {
        auto v = ToLower(value);
        // Only exact words match here, and "center" counts as vcenter; any other value leaves the
        // style as it was but still requests an update.
        if (v == "top")
            SetStyleBits(m_uTextStyle, TEXT_VCENTER | TEXT_BOTTOM, 0);
        else if (v == "bottom")
            SetStyleBits(m_uTextStyle, TEXT_VCENTER | TEXT_BOTTOM, TEXT_BOTTOM);
        else if (v == "vcenter" || v == "center")
            SetStyleBits(m_uTextStyle, TEXT_VCENTER | TEXT_BOTTOM, TEXT_VCENTER);
        NeedUpdate();
    } else if (key == "wordbreak" || key == "multiline") {
        // Word breaking and single line share one mask, so turning one on turns the other off.
        if (ParseBool(value))
            SetStyleBits(m_uTextStyle, TEXT_WORDBREAK | TEXT_SINGLELINE, TEXT_WORDBREAK);
        else
            SetStyleBits(m_uTextStyle, TEXT_WORDBREAK | TEXT_SINGLELINE, TEXT_SINGLELINE);
        NeedUpdate();
    } else if (key == "endellipsis") {
        SetStyleBits(m_uTextStyle, TEXT_END_ELLIPSIS, ParseBool(value) ? TEXT_END_ELLIPSIS : 0u);
    } else if (key == "textpadding") {
        if (ParseRect(value, rc))
            SetTextPadding(rc);
    } else if (key == "showhtml")
        SetShowHtml(ParseBool(value));
    else if (key == "autocalcheight") {
        // This changes whether EstimateSize measures the text, so the parent must lay out again.
        m_bAutoCalcHeight = ParseBool(value);
        NeedParentUpdate();
    }
}

std::string CControlUI::GetAttribute(const std::string& name) const {
    auto it = m_attributes.find(ToLower(name));
    return it == m_attributes.end() ? std::string() : it->second;
}

void CControlUI::ApplyAttributeList(const std::string& list) {
    for (auto& [name, value] : ParseAttributeList(list))
        SetAttribute(name, value);
}

void CControlUI::SetManager(CWindowUI* pManager, CControlUI* pParent, bool bInit) {
    // Moving to a different window reaps the control from the old one first. DoInit runs only when
    // bInit is set and a window is given, so detached trees are not initialised.
    if (m_pManager && m_pManager != pManager)
        m_pManager->ReapControl(this);
    m_pManager = pManager;
    m_pParent = pParent;
    if (bInit && pManager)
        DoInit();
}

CControlUI* CControlUI::FindSubControl(const std::string& name) {
    return m_sName == name ? this : nullptr;
}

// The base hit test checks only this control's own visible flag, mouse flag and rectangle.
CControlUI* CControlUI::FindControlAt(SPoint pt) {
    if (!m_bVisible || !m_bMouseEnabled || !m_rcItem.Contains(pt))
        return nullptr;
    return this;
}

void CControlUI::ForEachControl(const std::function<void(CControlUI*)>& visit) {
    visit(this);
}

bool CControlUI::DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI*) {
    // Returns true whether or not anything was drawn. Save and Restore bracket the clip so it does
    // not leak to later siblings; noclip lets drawing spill outside the rectangle. Because the
    // border is painted last, it is drawn over the text and images.
    if (m_rcItem.Intersect(rcPaint).IsEmpty())
        return true;
    ctx.Save();
    if (!m_bNoClip)
        ctx.ClipRect(m_rcItem);
    PaintBkColor(ctx);
    PaintBkImage(ctx);
    PaintStatusImage(ctx);
    PaintForeImage(ctx);
    PaintText(ctx);
    PaintBorder(ctx);
    ctx.Restore();
    return true;
}

void CControlUI::PaintBkColor(CRenderContext& ctx) {
    // A zero colour means no background.
    if (m_dwBkColor)
        ctx.FillRoundRect(m_rcItem, m_szColorRound, m_dwBkColor);
}

void CControlUI::PaintBkImage(CRenderContext& ctx) {
    if (!m_sBkImage.empty())
        DrawImage(ctx, m_sBkImage);
}

void CControlUI::PaintStatusImage(CRenderContext&) {}
void CControlUI::PaintForeImage(CRenderContext&) {}
void CControlUI::PaintText(CRenderContext&) {}

void CControlUI::PaintBorder(CRenderContext& ctx) {
    // While focused, a focus border colour replaces the normal colour if one is set. Nothing is
    // drawn without a colour or without at least one positive side.
    ARGB color = (IsFocused() && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
    if (!color)
        return;
    const SRect& b = m_rcBorderSize;
    if (b.left <= 0 && b.top <= 0 && b.right <= 0 && b.bottom <= 0)
        return;
    // The rounded border is used only when a corner radius is set and all four sides are equal.
    // {1,1,1,1} with round {4,4} is drawn rounded, while {1,2,1,1} is drawn straight side by side.
    if ((m_szBorderRound.cx > 0 || m_szBorderRound.cy > 0) && b.left == b.top && b.top == b.right &&
        b.right == b.bottom)
        ctx.DrawRoundBorder(m_rcItem, b.left, m_szBorderRound, color);
    else
        ctx.DrawBorder(m_rcItem, b, color);
}

bool CControlUI::DrawImage(CRenderContext& ctx, const std::string& image, const std::string& modify) {
    return ctx.DrawImage(m_rcItem, image, modify);
}

ARGB CControlUI::GetEffectiveTextColor() const {
    // Zero means unset, so the control's colour is used first, then the window's default, then a
    // fixed opaque constant when the control is detached.
    if (!m_bEnabled) {
        if (m_dwDisabledTextColor)
            return m_dwDisabledTextColor;
        if (m_pManager)
            return m_pManager->GetDefaultDisabledColor();
        return 0xFFA7A6AA;
    }
    if (m_dwTextColor)
        return m_dwTextColor;
    return m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
}

STextParams CControlUI::MakeTextParams(const std::string& text, int width) const {
    STextParams p;
    p.text = text;
    p.markup = m_bShowHtml;
    p.font = m_iFont;
    p.color = GetEffectiveTextColor();
    p.style = m_uTextStyle;
    p.width = width;
    // Link colours come only from a window; a detached control leaves them at STextParams'
    // defaults.
    if (m_pManager) {
        p.linkColor = m_pManager->GetDefaultLinkFontColor();
        p.linkHoverColor = m_pManager->GetDefaultLinkHoverFontColor();
    }
    return p;
}

void CControlUI::DoEvent(SEventUI& event) {
    // Timer events become "timer" notifications to the window. Wheel events are passed up to the
    // parent, so an enclosing container receives them.
    if (event.Type == EEventType::Timer && m_pManager)
        m_pManager->SendNotify(this, kNotifyTimer, event.wParam, event.lParam);
    if (event.Type == EEventType::ScrollWheel && m_pParent)
        m_pParent->DoEvent(event);
}

bool CControlUI::Activate() {
    // Checks only this control's own flags, not its ancestors'.
    return m_bVisible && m_bEnabled;
}

bool CControlUI::IsInteractiveAt(SPoint) const {
    return false;
}

void CControlUI::Invalidate() {
    if (m_pManager)
        m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
    if (m_pManager)
        m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    // Does exactly what NeedUpdate does.
    NeedUpdate();
}

bool CControlUI::SetTimer(UINT id, UINT elapseMs) {
    return m_pManager && m_pManager->SetTimer(this, id, elapseMs);
}

bool CControlUI::KillTimer(UINT id) {
    return m_pManager && m_pManager->KillTimer(this, id);
}

}  // namespace uikit
