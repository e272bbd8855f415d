/*
 * Implements the push button on top of the label. Mouse and key events update a small bit set of
 * hot, pushed and captured flags, and painting turns those flags into a state index that picks the
 * background colour, image and text colour. A click is a press followed by a release inside the
 * button while captured. Clicks and Space/Return go through Activate, which sends a click
 * notification once the base control agrees. Image and colour attributes are parsed here, and
 * every attribute is also passed on to the label.
 */
#include "uikit/Button.h"

#include "uikit/Image.h"
#include "uikit/Window.h"

namespace uikit {

CButtonUI::CButtonUI() {
    // Buttons default to one line of text centred both ways.
    m_uTextStyle = TEXT_CENTER | TEXT_VCENTER | TEXT_SINGLELINE;
}

std::string CButtonUI::GetClass() const {
    return "ButtonUI";
}

void* CButtonUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Button"))
        return this;
    return CLabelUI::GetInterface(name);
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    ARGB color = 0;
    bool known = true;
    if (key == "normalimage")
        m_sNormalImage = value;
    else if (key == "hotimage")
        m_sHotImage = value;
    else if (key == "pushedimage")
        m_sPushedImage = value;
    else if (key == "focusedimage")
        m_sFocusedImage = value;
    else if (key == "disabledimage")
        m_sDisabledImage = value;
    else if (key == "stateimage")
        m_sStateImage = value;
    else if (key == "statecount")
        m_nStateCount = ParseInt(value);
    else if (key == "foreimage")
        m_sForeImage = value;
    else if (key == "hotforeimage")
        m_sHotForeImage = value;
    else if (key == "hotbkcolor")
        ParseColor(value, m_dwHotBkColor);
    else if (key == "pushedbkcolor")
        ParseColor(value, m_dwPushedBkColor);
    else if (key == "disabledbkcolor")
        ParseColor(value, m_dwDisabledBkColor);
    else if (key == "hottextcolor")
        ParseColor(value, m_dwHotTextColor);
    else if (key == "pushedtextcolor")
        ParseColor(value, m_dwPushedTextColor);
    else if (key == "focusedtextcolor")
        ParseColor(value, m_dwFocusedTextColor);
    else
        known = false;
    (void)color;
    // Every attribute, known or not, also reaches the label so shared ones keep working; only the
    // button's own ones force a repaint here.
    CLabelUI::SetAttribute(name, value);
    if (known)
        Invalidate();
}

// When the base check refuses, no click is sent; without a manager activation still succeeds but
// notifies nobody.
bool CButtonUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, kNotifyClick);
    return true;
}

void CButtonUI::DoEvent(SEventUI& event) {
    switch (event.Type) {
        case EEventType::MouseEnter:
            m_uButtonState |= STATE_HOT;
            Invalidate();
            break;
        case EEventType::MouseLeave:
            m_uButtonState &= ~STATE_HOT;
            Invalidate();
            break;
        case EEventType::ButtonDown:
            // Pressing captures the button so later moves and the release are tracked even outside
            // its rect.
            m_uButtonState |= STATE_PUSHED | STATE_CAPTURED;
            Invalidate();
            break;
        case EEventType::MouseMove:
            // While captured, pushed follows the pointer: dragging out shows the normal look,
            // dragging back shows pushed again, and a repaint happens only when the flag changed.
            if (m_uButtonState & STATE_CAPTURED) {
                bool inside = m_rcItem.Contains(event.ptMouse);
                unsigned before = m_uButtonState;
                if (inside)
                    m_uButtonState |= STATE_PUSHED;
                else
                    m_uButtonState &= ~STATE_PUSHED;
                if (before != m_uButtonState)
                    Invalidate();
            }
            break;
        case EEventType::ButtonUp:
            if (m_uButtonState & STATE_CAPTURED) {
                m_uButtonState &= ~(STATE_PUSHED | STATE_CAPTURED);
                Invalidate();
                // Flags are cleared and the repaint requested before Activate, so the button never
                // stays pushed whatever Activate does; a click needs the release inside the rect.
                if (m_rcItem.Contains(event.ptMouse))
                    Activate();
            }
            return;  // Activate may have changed everything; nothing more to do here
        case EEventType::KeyDown:
            // Space and Return activate at once and are not passed on to the label.
            if (event.chKey == KEY_SPACE || event.chKey == KEY_RETURN) {
                Activate();
                return;
            }
            break;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

// Disabled wins over pushed and pushed over hot, so a pushed button under the pointer counts as
// pushed.
int CButtonUI::StateIndex() const {
    if (!IsEnabledInTree())
        return 3;
    if (m_uButtonState & STATE_PUSHED)
        return 2;
    if (m_uButtonState & STATE_HOT)
        return 1;
    return 0;
}

void CButtonUI::PaintBkColor(CRenderContext& ctx) {
    ARGB color = m_dwBkColor;
    switch (StateIndex()) {
        case 3:
            color = m_dwDisabledBkColor ? m_dwDisabledBkColor : color;
            break;
        case 2:
            // Pushed falls back to the hot colour, then the normal one; a zero colour means unset,
            // and with zero nothing is filled.
            color = m_dwPushedBkColor ? m_dwPushedBkColor : (m_dwHotBkColor ? m_dwHotBkColor : color);
            break;
        case 1:
            color = m_dwHotBkColor ? m_dwHotBkColor : color;
            break;
        default:
            break;
    }
    if (color)
        ctx.FillRoundRect(m_rcItem, m_szColorRound, color);
}

bool CButtonUI::DrawSlice(CRenderContext& ctx, const std::string& image, int count, int index) {
    SImageSpec spec;
    if (count <= 0 || !m_pManager || !ParseImageSpec(image, spec))
        return false;
    auto img = m_pManager->GetImage(spec.file);
    if (!img)
        return false;
    // Without a source rect the whole image is the strip. Example: a 400 pixel strip with count 4
    // gives 100 pixel slices, and state 2 takes x 200 to 300; integer division drops any
    // remainder.
    SRect src = spec.hasSource ? spec.source : SRect{0, 0, img->Width(), img->Height()};
    int sliceWidth = src.Width() / count;
    SRect slice{src.left + sliceWidth * index, src.top, src.left + sliceWidth * (index + 1), src.bottom};
    char modify[96];
    std::snprintf(modify, sizeof modify, "source='%d,%d,%d,%d'", slice.left, slice.top, slice.right,
                  slice.bottom);
    // The slice goes in as a source override on top of the image's own spec.
    return DrawImage(ctx, image, modify);
}

void CButtonUI::PaintStatusImage(CRenderContext& ctx) {
    int state = StateIndex();
    // A count of zero or less means four slices, one per state; if the strip cannot be drawn, the
    // per-state images are tried instead.
    if (!m_sStateImage.empty() &&
        DrawSlice(ctx, m_sStateImage, m_nStateCount > 0 ? m_nStateCount : 4, state)) {
        // the strip holds every state
    } else {
        const std::string* image = &m_sNormalImage;
        // Each state falls back to the normal image when its own is unset; pushed may fall back to
        // hot, and the focused image is shown only in the normal state.
        if (state == 3 && !m_sDisabledImage.empty())
            image = &m_sDisabledImage;
        else if (state == 2 && !m_sPushedImage.empty())
            image = &m_sPushedImage;
        else if (state >= 1 && state <= 2 && !m_sHotImage.empty())
            image = &m_sHotImage;
        else if (state == 0 && IsFocused() && !m_sFocusedImage.empty())
            image = &m_sFocusedImage;
        if (!image->empty())
            DrawImage(ctx, *image);
    }
    // The hot fore image replaces the plain one only in the hot state, not while pushed.
    const std::string& fore = (state == 1 && !m_sHotForeImage.empty()) ? m_sHotForeImage : m_sForeImage;
    if (!fore.empty())
        DrawImage(ctx, fore);
}

ARGB CButtonUI::StateTextColor() const {
    switch (StateIndex()) {
        case 2:
            if (m_dwPushedTextColor)
                return m_dwPushedTextColor;
            // Pushed with no pushed colour falls back to the hot colour.
            [[fallthrough]];
        case 1:
            if (m_dwHotTextColor)
                return m_dwHotTextColor;
            break;
        case 0:
            if (IsFocused() && m_dwFocusedTextColor)
                return m_dwFocusedTextColor;
            break;
        default:
            break;
    }
    return GetEffectiveTextColor();
}

void CButtonUI::PaintText(CRenderContext& ctx) {
    std::string text = GetText();
    if (text.empty())
        return;
    SRect rc = TextRect();
    STextParams params = MakeTextParams(text, rc.Width());
    params.color = IsEnabledInTree() ? StateTextColor() : GetEffectiveTextColor();
    // When an ancestor disables the button while its own flag is on, the disabled colour is chosen
    // here: the button's own, else the window default, else a fixed grey.
    if (!IsEnabledInTree() && m_bEnabled) {
        // Disabled through an ancestor: the control's own colour logic sees it enabled.
        params.color = m_dwDisabledTextColor
                           ? m_dwDisabledTextColor
                           : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    }
    CTextLayout layout(m_pManager, params);
    layout.Draw(ctx, rc, m_sName);
}

}  // namespace uikit
