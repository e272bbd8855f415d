/*
 * Adds three skin controls that the layout creates by tag name. Each answers its own interface
 * name and passes any other name to its base. CControlExUI draws a check mark or a cross, chosen
 * by its name, over its normal paint in its border colour. COptionExUI adds a chevron to the
 * settings option and narrows the background of unselected banner dots. CProgressExUI runs a
 * "moveforeimage" light through the filled part of the bar: the first paint between the ends loads
 * the image and starts a 100 ms timer, and each tick moves the light and repaints. The light stops
 * at either end, while the bar is hidden, and while it is paused.
 */
#include "window/CustomControls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "uikit/ControlFactory.h"
#include "uikit/Image.h"
#include "uikit/Window.h"

namespace window {

using namespace uikit;

namespace {

// Rounds as the system's MulDiv: half away from zero.
int MulDiv(int number, int numerator, int denominator) {
    // A product of 700 over 150 gives (700 + 75) / 150 = 5, and -700 gives -5 by rounding the
    // magnitude; a zero denominator answers -1. The product is held in 64 bits.
    if (denominator == 0)
        return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long half = std::abs(static_cast<long long>(denominator)) / 2;
    long long rounded = (product >= 0) == (denominator > 0)
                            ? (std::abs(product) + half) / std::abs(denominator)
                            : -((std::abs(product) + half) / std::abs(denominator));
    return static_cast<int>(rounded);
}

}  // namespace

void RegisterCustomControls() {
    CControlFactory& factory = CControlFactory::GetInstance();
    // Each factory entry makes a new control whenever its tag name appears in a layout file.
    factory.RegisterControl("CControlExUI", [] { return new CControlExUI; });
    factory.RegisterControl("COptionExUI", [] { return new COptionExUI; });
    factory.RegisterControl("CProgressExUI", [] { return new CProgressExUI; });
}

// ---------------------------------------------------------------- result-logo marks

void* CControlExUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "ControlEx"))
        return this;
    return CControlUI::GetInterface(name);
}

bool CControlExUI::DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStopControl) {
    CControlUI::DoPaint(ctx, rcPaint, pStopControl);
    // Strokes are placed at fixed offsets from the item's corners; the check mark's two strokes
    // end at one shared vertex with a mitred join.
    const float l = static_cast<float>(m_rcItem.left), t = static_cast<float>(m_rcItem.top),
                r = static_cast<float>(m_rcItem.right), b = static_cast<float>(m_rcItem.bottom);
    const ARGB color = GetBorderColor();
    constexpr double kPen = 6;
    if (m_sName == "logo_install_ok") {
        const float vx = l + 38.0f, vy = b - 27.08f;
        ctx.DrawLine(l + 25.0f, t + 42.0f, vx, vy, kPen, color, ELineCap::Square, ELineJoin::Miter);
        ctx.DrawLine(r - 23.5f, t + 26.5f, vx, vy, kPen, color, ELineCap::Square, ELineJoin::Miter);
    } else if (m_sName == "logo_install_fail") {
        constexpr float d = 25.83f;
        // The cross runs corner to corner, inset 25.83 on every side.
        ctx.DrawLine(l + d, t + d, r - d, b - d, kPen, color, ELineCap::Square);
        ctx.DrawLine(r - d, t + d, l + d, b - d, kPen, color, ELineCap::Square);
    }
    return true;
}

// ---------------------------------------------------------------- chevron and dots

void* COptionExUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "OptionEx"))
        return this;
    return COptionUI::GetInterface(name);
}

bool COptionExUI::DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStopControl) {
    COptionUI::DoPaint(ctx, rcPaint, pStopControl);
    if (m_sName != "install_setting")
        return true;
    const double t = m_rcItem.top;
    // A zero text colour counts as unset, so the effective colour is used.
    const ARGB color = GetTextColor() ? GetTextColor() : GetEffectiveTextColor();
    constexpr double kPen = 1.5;
    // Selected, the tip at top + 6 lies above ends at top + 11, so the chevron points up;
    // unselected, it points down.
    const double tip = m_bSelected ? t + 6 : t + 11, ends = m_bSelected ? t + 11 : t + 6;
    // After the text: at the right end, or at the left end in a right-to-left window.
    const bool rtl = m_pManager && m_pManager->IsRightToLeft();
    // The arms reach 5 pixels either side of a centre 8 pixels inside the edge.
    const double mid = rtl ? m_rcItem.left + 8 : m_rcItem.right - 8;
    ctx.DrawLine(mid - 5, ends, mid, tip, kPen, color, ELineCap::Round, ELineJoin::Round);
    ctx.DrawLine(mid + 5, ends, mid, tip, kPen, color, ELineCap::Round, ELineJoin::Round);
    return true;
}

void COptionExUI::PaintBkColor(CRenderContext& ctx) {
    // Unselected banner dots get a rounded background narrowed 5 pixels on each side, and a zero
    // colour paints nothing; selected dots use the base paint.
    if (m_sGroupName == "image_play_option" && !m_bSelected) {
        if (m_dwBkColor)
            ctx.FillRoundRect(m_rcItem.Deflate({5, 0, 5, 0}), m_szColorRound, m_dwBkColor);
        return;
    }
    COptionUI::PaintBkColor(ctx);
}

// ---------------------------------------------------------------- running light

CProgressExUI::~CProgressExUI() {
    StopLight();
}

void* CProgressExUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "ProgressEx"))
        return this;
    return CProgressUI::GetInterface(name);
}

void CProgressExUI::SetAttribute(const std::string& name, const std::string& value) {
    if (EqualsNoCase(name, "moveforeimage")) {
        m_strMoveImage = value;
        return;
    }
    CProgressUI::SetAttribute(name, value);
}

bool CProgressExUI::IsLightTimerRunning() const {
    CWindowUI* manager = GetManager();
    CUiContext* ctx = manager ? manager->GetContext() : nullptr;
    // The context's timer lookup takes a non-const control pointer.
    return ctx && ctx->HasTimer(manager->GetHWND(), const_cast<CProgressExUI*>(this), kLightTimer);
}

void CProgressExUI::StopLight() {
    if (m_pManager)
        m_pManager->KillTimer(this, kLightTimer);
    m_pMoveImage.reset();
}

void CProgressExUI::SetLightPaused(bool bPaused) {
    // The same value returns early. Pausing stops the timer, drops the image and clears the light,
    // so the first paint after unpausing reloads the image, restarts the timer and anchors the
    // light anew.
    if (bPaused == m_bLightPaused)
        return;
    m_bLightPaused = bPaused;
    if (bPaused) {
        StopLight();
        m_rcLight = {};
    }
    Invalidate();
}

void CProgressExUI::PaintForeImage(CRenderContext& ctx) {
    CProgressUI::PaintForeImage(ctx);
    if (m_nValue == m_nMin || m_strMoveImage.empty() || !m_pManager || m_bLightPaused)
        return;
    // The image loads and the timer starts on the first paint in range; StopLight resets the
    // pointer, so a later paint in range restarts both.
    if (!m_pMoveImage) {
        m_pMoveImage = m_pManager->GetImage(m_strMoveImage);
        if (!m_pMoveImage)
            return;
        SetTimer(kLightTimer, kLightPeriodMs);
    }
    if (m_nValue == m_nMax) {
        m_rcLight = {};
        StopLight();
        return;
    }
    if (m_nMax - m_nMin == 0)
        return;

    const int width = m_rcItem.Width(), height = m_rcItem.Height();
    SRect filled;
    if (m_bHorizontal) {
        // Value 40 of 0 to 100 on a 300-wide bar fills to 120; vertically, a 200-high bar at 40
        // fills from top 120 down, the bottom part.
        filled.right = static_cast<int>(static_cast<float>(m_nValue - m_nMin) * width / (m_nMax - m_nMin));
        filled.bottom = height;
    } else {
        filled.top = static_cast<int>(static_cast<float>(height) * (m_nMax - m_nValue) / (m_nMax - m_nMin));
        filled.right = width;
        filled.bottom = height;
    }
    // The rectangle goes back to unscaled pixels: at 150 percent, 120 becomes 80.
    const int scale = m_pManager->GetScalePercent();
    filled = {MulDiv(filled.left, 100, scale), MulDiv(filled.top, 100, scale),
              MulDiv(filled.right, 100, scale), MulDiv(filled.bottom, 100, scale)};

    // An empty light, on the first paint, after a pause or after a restart, anchors at the start
    // of the filled part.
    if (m_rcLight.right - m_rcLight.left <= 0) {
        m_rcLight.left = filled.left;
        m_rcLight.top = filled.top;
    }
    const int imageW = m_pMoveImage->Width(), imageH = m_pMoveImage->Height();
    m_rcLight.right = std::min(filled.right, m_rcLight.left + imageW);
    m_rcLight.bottom = std::min(filled.bottom, m_rcLight.top + imageH);

    const int lightW = m_rcLight.right - m_rcLight.left, lightH = m_rcLight.bottom - m_rcLight.top;
    // The light is drawn only while at least half the image fits: height always, width on
    // horizontal bars. With an image 40 wide, the light at 70 and the fill ending at 80, a width
    // of 10 is too little, so the light goes back to the start.
    if ((!m_bHorizontal || lightW * 2 >= imageW) && lightH * 2 >= imageH) {
        char modify[160];
        // dest is the light's rectangle and source is the image's top-left part of the same size,
        // so a clipped light shows the image's left part.
        std::snprintf(modify, sizeof modify, "dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", m_rcLight.left,
                      m_rcLight.top, m_rcLight.right, m_rcLight.bottom, 0, 0, std::min(lightW, imageW),
                      std::min(lightH, imageH));
        DrawImage(ctx, m_strMoveImage, modify);
    } else {
        // Less than half of the light would show at the end of the filled part: start over.
        m_rcLight.left = filled.left;
        m_rcLight.top = filled.top;
    }
}

void CProgressExUI::DoEvent(SEventUI& event) {
    if (event.Type == EEventType::Timer && event.wParam == kLightTimer) {
        // The light lives only while the bar is on screen between its ends; the next paint in range
        // starts it again. (A bar left at 95 % on a hidden page would otherwise tick for ever.)
        if (m_nValue <= m_nMin || m_nValue >= m_nMax || !IsShown()) {
            StopLight();
            return;
        }
        const int range = m_nMax - m_nMin;
        if (range > 0) {
            // The step grows with the value: 50 on a range of 100 moves the light 10 pixels a
            // tick, and it moves at least 1.
            const int advance = std::max(1, m_nValue * 20 / range);
            if (m_bHorizontal) {
                m_rcLight.left += advance;
            } else {
                m_rcLight.top += advance;
            }
            Invalidate();
        }
        return;
    }
    CProgressUI::DoEvent(event);
}

}  // namespace window
