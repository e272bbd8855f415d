/*
 * Progress bar control that lays out and paints its value. Attributes set the range, the value,
 * the direction and the fill look. GetFilledRect turns the value's share of the range into a
 * rectangle by shrinking the item rectangle from its start edge: left, right in right-to-left
 * windows, or bottom. PaintForeImage fills that rectangle with the fore colour and clips the fore
 * image to it.
 */
#include "uikit/Progress.h"

#include <algorithm>

#include "uikit/Window.h"

namespace uikit {

CProgressUI::CProgressUI() {
    m_uTextStyle = TEXT_CENTER | TEXT_VCENTER | TEXT_SINGLELINE;
}

std::string CProgressUI::GetClass() const {
    return "ProgressUI";
}

void* CProgressUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Progress"))
        return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    if (key == "min")
        SetMinValue(ParseInt(value));
    else if (key == "max")
        SetMaxValue(ParseInt(value));
    else if (key == "value")
        SetValue(ParseInt(value));
    else if (key == "hor")
        SetHorizontal(ParseBool(value));
    else if (key == "foreimage")
        SetForeImage(value);
    else if (key == "forecolor")
        ParseColor(value, m_dwForeColor);
    // Every attribute, including those handled above, also goes to the label, so shared attributes
    // such as text keep working.
    CLabelUI::SetAttribute(name, value);
}

SRect CProgressUI::GetFilledRect() const {
    SRect rc = m_rcItem;
    // An empty or inverted range gives an empty rectangle, so PaintForeImage draws nothing.
    if (m_nMax <= m_nMin)
        return {rc.left, rc.top, rc.left, rc.top};
    // Example: min 0, max 200 and value 50 on a 100-pixel-wide bar give fraction 0.25 and a
    // 25-pixel fill. Values outside the range clamp to 0 or 1.
    double fraction = std::clamp(double(m_nValue - m_nMin) / double(m_nMax - m_nMin), 0.0, 1.0);
    if (m_bHorizontal && m_pManager && m_pManager->IsRightToLeft())
        rc.left = rc.right - static_cast<int>(rc.Width() * fraction);
    else if (m_bHorizontal)
        rc.right = rc.left + static_cast<int>(rc.Width() * fraction);
    else
        rc.top = rc.bottom - static_cast<int>(rc.Height() * fraction);
    return rc;
}

void CProgressUI::PaintForeImage(CRenderContext& ctx) {
    SRect filled = GetFilledRect();
    if (filled.IsEmpty())
        return;
    if (m_dwForeColor)
        ctx.FillRoundRect(filled, m_szColorRound, m_dwForeColor);
    if (!m_sForeImage.empty()) {
        // The image spans the whole bar; only the filled part shows.
        ctx.Save();
        ctx.ClipRect(filled);
        DrawImage(ctx, m_sForeImage);
        ctx.Restore();
    }
}

void CProgressUI::SetValue(int v) {
    // An unchanged value returns early, with no repaint and no accessibility event.
    if (v == m_nValue)
        return;
    m_nValue = v;
    Invalidate();
    NotifyAccessible(EAccEvent::Value);
}

}  // namespace uikit
