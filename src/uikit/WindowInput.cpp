// The input model: the screen backend (or a test) reports mouse, keyboard and text input here;
// the window finds the control, tracks hot, pushed and focused controls and delivers events.

#include <algorithm>

#include "uikit/Combo.h"
#include "uikit/Window.h"

namespace uikit {

// Null controls are dropped here, so callers can pass m_pHot or m_pCapture unchecked. The
// timestamp comes from the context's clock, or is 0 once the context is gone.
void CWindowUI::DeliverEvent(CControlUI* pControl, EEventType type, SPoint pt, UINT modifiers) {
    if (!pControl)
        return;
    SEventUI event;
    event.Type = type;
    event.pSender = pControl;
    event.ptMouse = pt;
    event.wKeyState = modifiers;
    CUiContext* ctx = m_pContext.load();
    event.dwTimestamp = ctx ? ctx->NowMs() : 0;
    pControl->DoEvent(event);
}

// An all-zero caption rect means the window has no caption band. For example, caption {0,0,0,32}
// on a 400-wide window gives the band {0,0,400,32}.
bool CWindowUI::InCaption(SPoint pt) const {
    const SRect& c = m_rcCaption;
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0)
        return false;
    // left/top/right are insets from the window's edges, bottom is the band's height.
    SRect band{c.left, c.top, m_rcWindow.Width() - c.right, c.bottom};
    return band.Contains(pt);
}

// Input is refused while the window is disabled or a modal window it owns is running.
void CWindowUI::ProcessMouseMove(SPoint pt, UINT modifiers) {
    if (!m_hWnd.load() || !IsWindowEnabled())
        return;
    UpdateLayout();
    // The client point is relative to the window, so the window moves by the offset from the start
    // point. With the start at (50,10), the window at (200,100) and the pointer at (60,15), the
    // window moves to (210,105).
    if (m_bDragging) {
        // The window follows the pointer; after the move the pointer sits at the start point again.
        MoveWindow(m_rcWindow.left + pt.x - m_ptDragStart.x, m_rcWindow.top + pt.y - m_ptDragStart.y);
        return;
    }
    m_ptLastMouse = pt;
    if (m_pCapture)
        DeliverEvent(m_pCapture, EEventType::MouseMove, pt, modifiers);
    CControlUI* hit = nullptr;
    // Over an open drop list, the list takes the move and hit stays null, so the hot control gets
    // MouseLeave.
    if (m_pDropDown && m_pDropDown->GetDropRect().Contains(pt)) {
        SEventUI event;
        event.Type = EEventType::MouseMove;
        event.ptMouse = pt;
        m_pDropDown->DoDropEvent(event);
    } else {
        hit = FindControlAt(pt);
        if (hit && !hit->IsEnabledInTree())
            hit = nullptr;
    }
    UpdateCursor(hit, pt, hit == nullptr && m_pDropDown && m_pDropDown->GetDropRect().Contains(pt));
    // m_pHot is checked again after each callback, because a MouseLeave handler may reap controls
    // or move the hot state. Enter and the tooltip go out only if hit is still hot.
    if (hit != m_pHot) {
        CControlUI* old = m_pHot;
        m_pHot = hit;
        if (old)
            DeliverEvent(old, EEventType::MouseLeave, pt, modifiers);
        if (hit && m_pHot == hit)
            DeliverEvent(hit, EEventType::MouseEnter, pt, modifiers);
        if (CUiContext* ctx = m_pContext.load(); ctx && m_pHot == hit)
            ctx->GetBackend().SetNativeTooltip(*this, hit ? hit->GetToolTip() : std::string(),
                                               hit ? hit->GetPos() : SRect());
    }
    if (m_pHot && m_pHot != m_pCapture)
        DeliverEvent(m_pHot, EEventType::MouseMove, pt, modifiers);
}

// Order matters: an open list sees the press first, whatever the button. The caption drag comes
// next, then focus, capture and ButtonDown.
void CWindowUI::ProcessMouseDown(SPoint pt, EMouseButton button, UINT modifiers) {
    if (!m_hWnd.load() || !IsWindowEnabled())
        return;
    UpdateLayout();
    m_ptLastMouse = pt;
    if (m_pDropDown) {
        if (m_pDropDown->GetDropRect().Contains(pt)) {
            SEventUI event;
            event.Type = EEventType::ButtonDown;
            event.ptMouse = pt;
            m_pDropDown->DoDropEvent(event);
            return;
        }
        // A press outside the open list closes it and goes no further.
        m_pDropDown->ShowDropDown(false);
        return;
    }
    if (button != EMouseButton::Left)
        return;
    CControlUI* hit = FindControlAt(pt);
    bool interactive = hit && hit->IsEnabledInTree() && hit->IsInteractiveAt(pt);
    // A press on the caption, but not on an interactive part of a control, moves the window. The
    // backend's native drag is tried first; when it refuses, ProcessMouseMove moves the window
    // itself.
    if (InCaption(pt) && !interactive) {
        CUiContext* ctx = m_pContext.load();
        SPoint screen{m_rcWindow.left + pt.x, m_rcWindow.top + pt.y};
        if (!ctx || !ctx->GetBackend().BeginNativeMoveDrag(*this, screen)) {
            m_bDragging = true;
            m_ptDragStart = pt;
        }
        return;
    }
    // A mouse press hides the keyboard focus mark until the next key.
    if (m_bKeyboardUsed) {
        m_bKeyboardUsed = false;
        Invalidate({});
    }
    if (!hit || !hit->IsEnabledInTree()) {
        SetFocus(nullptr);
        return;
    }
    // A press on a control that takes no focus clears the focus. Capture makes ButtonUp reach this
    // control even if the release is elsewhere.
    SetFocus(hit->WantsFocus() ? hit : nullptr);
    m_pCapture = hit;
    DeliverEvent(hit, EEventType::ButtonDown, pt, modifiers);
}

void CWindowUI::ProcessMouseUp(SPoint pt, EMouseButton button, UINT modifiers) {
    if (!m_hWnd.load())
        return;
    m_ptLastMouse = pt;
    // Any button's release ends a drag the window runs itself.
    if (m_bDragging) {
        m_bDragging = false;
        return;
    }
    // While disabled, the capture is dropped without a ButtonUp.
    if (!IsWindowEnabled()) {
        m_pCapture = nullptr;
        return;
    }
    if (m_pDropDown && m_pDropDown->GetDropRect().Contains(pt)) {
        SEventUI event;
        event.Type = EEventType::ButtonUp;
        event.ptMouse = pt;
        m_pDropDown->DoDropEvent(event);
        return;
    }
    if (button != EMouseButton::Left)
        return;
    // The capture is cleared before delivery, so the ButtonUp handler may set a new one.
    CControlUI* capture = m_pCapture;
    m_pCapture = nullptr;
    if (capture)
        DeliverEvent(capture, EEventType::ButtonUp, pt, modifiers);
}

// The backend hears only of real changes, and only while the native window exists. Edit controls
// get the text cursor; other interactive parts get the hand.
void CWindowUI::UpdateCursor(CControlUI* pHit, SPoint pt, bool bOverList) {
    ECursor cursor = bOverList ? ECursor::Hand : ECursor::Arrow;
    // Disabled controls keep the arrow; the licence's scrolling text is read, not clicked.
    if (pHit && pHit->IsEnabledInTree() && pHit->IsInteractiveAt(pt) && !pHit->GetInterface("RichEdit"))
        cursor = pHit->GetInterface("Edit") ? ECursor::Text : ECursor::Hand;
    if (cursor == m_eCursor)
        return;
    m_eCursor = cursor;
    if (CUiContext* ctx = m_pContext.load(); ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeCursor(*this, cursor);
}

// The hot control's MouseLeave uses the last known pointer position, since none comes with the
// leave.
void CWindowUI::ProcessMouseLeave() {
    m_bDragging = false;
    UpdateCursor(nullptr, m_ptLastMouse, false);
    if (m_pHot) {
        CControlUI* old = m_pHot;
        m_pHot = nullptr;
        DeliverEvent(old, EEventType::MouseLeave, m_ptLastMouse);
        if (CUiContext* ctx = m_pContext.load(); ctx && m_hWnd.load())
            ctx->GetBackend().SetNativeTooltip(*this, {}, {});
    }
}

// Ignored while a list is open. It changes neither focus nor capture.
void CWindowUI::ProcessMouseDoubleClick(SPoint pt, UINT modifiers) {
    if (!m_hWnd.load() || !IsWindowEnabled() || m_pDropDown)
        return;
    UpdateLayout();
    m_ptLastMouse = pt;
    CControlUI* hit = FindControlAt(pt);
    if (hit && hit->IsEnabledInTree())
        DeliverEvent(hit, EEventType::DoubleClick, pt, modifiers);
}

// The cursor is clamped to the text. For a 5-byte text, 9 becomes 5 and -1 becomes 0.
void CWindowUI::ProcessPreedit(const std::string& text, int cursor) {
    if (!m_hWnd.load() || !m_pFocus)
        return;
    SEventUI event;
    event.Type = EEventType::Preedit;
    event.pSender = m_pFocus;
    event.text = text;
    event.wParam = static_cast<WPARAM>(std::clamp<int>(cursor, 0, static_cast<int>(text.size())));
    m_pFocus->DoEvent(event);
}

void CWindowUI::ProcessMoved(SPoint ptClient) {
    if (ptClient.x == m_rcWindow.left && ptClient.y == m_rcWindow.top)
        return;
    // Only the position changes; the client size is kept.
    m_rcWindow = m_rcWindow.Offset(ptClient.x - m_rcWindow.left, ptClient.y - m_rcWindow.top);
    // An open list belongs where the window was.
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
}

void CWindowUI::ProcessMinimized(bool bMinimized) {
    if (bMinimized == m_bMinimized)
        return;
    m_bMinimized = bMinimized;
    if (bMinimized) {
        m_bDragging = false;
        if (m_pDropDown)
            m_pDropDown->ShowDropDown(false);
    } else {
        // Restoring counts as shown and repaints the whole client area.
        m_bVisible = true;
        Invalidate({});
    }
}

// The request goes through the posted system-command path, so HandleMessage runs OnClose later and
// it may refuse.
void CWindowUI::ProcessCloseRequest() {
    // A window waiting for its modal box cannot be closed under it.
    if (IsWindowEnabled())
        PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// The wheel goes to the open list when over it, otherwise to the control under the pointer, not to
// the focused one.
void CWindowUI::ProcessMouseWheel(SPoint pt, int delta, UINT modifiers) {
    if (!m_hWnd.load() || !IsWindowEnabled())
        return;
    UpdateLayout();
    if (m_pDropDown && m_pDropDown->GetDropRect().Contains(pt)) {
        SEventUI event;
        event.Type = EEventType::ScrollWheel;
        event.ptMouse = pt;
        event.wheelDelta = delta;
        m_pDropDown->DoDropEvent(event);
        return;
    }
    CControlUI* hit = FindControlAt(pt);
    if (!hit || !hit->IsEnabledInTree())
        return;
    SEventUI event;
    event.Type = EEventType::ScrollWheel;
    event.pSender = hit;
    event.ptMouse = pt;
    event.wheelDelta = delta;
    event.wKeyState = modifiers;
    hit->DoEvent(event);
}

// Steps run in order: show the focus mark, accelerators, Tab, the window's own keys, then the
// focused control or the open list.
void CWindowUI::ProcessKeyDown(UINT key, UINT modifiers) {
    if (!m_hWnd.load() || !IsWindowEnabled())
        return;
    if (!m_bKeyboardUsed) {
        m_bKeyboardUsed = true;
        Invalidate({});
    }
    // An accelerator may destroy the window, so the handle is checked again.
    if (TranslateAccelerator(key, modifiers) || !m_hWnd.load())
        return;
    if (key == KEY_TAB) {
        if (m_pDropDown)
            m_pDropDown->ShowDropDown(false);
        FocusNext((modifiers & MOD_SHIFT) != 0);
        return;
    }
    // While a list is open, Esc, Return and arrows go to the combo instead of the window.
    if (!m_pDropDown && HandleWindowKey(key, modifiers))
        return;
    CControlUI* target = m_pDropDown ? m_pDropDown : m_pFocus;
    if (!target || !target->IsEnabledInTree())
        return;
    SEventUI event;
    event.Type = EEventType::KeyDown;
    event.pSender = target;
    event.chKey = key;
    event.wKeyState = modifiers;
    target->DoEvent(event);
    // Return in a text box is the page's main button as well.
    if (key == KEY_RETURN && m_hWnd.load() && target == m_pFocus &&
        (target->GetInterface("Edit") || target->GetInterface("RichEdit")))
        if (CControlUI* main = GetMainButton())
            main->Activate();
}

// Text goes only to an enabled focused control.
void CWindowUI::ProcessTextInput(const std::string& text) {
    if (!m_hWnd.load() || !IsWindowEnabled() || !m_pFocus || !m_pFocus->IsEnabledInTree())
        return;
    SEventUI event;
    event.Type = EEventType::TextInput;
    event.pSender = m_pFocus;
    event.text = text;
    m_pFocus->DoEvent(event);
}

void CWindowUI::ProcessDeactivate() {
    // A lost keyboard ends a drag the window runs and closes any open list.
    m_bDragging = false;
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
}

void CWindowUI::ProcessResize(int cx, int cy) {
    if (cx == m_rcWindow.Width() && cy == m_rcWindow.Height())
        return;
    // The left and top edges stay; only the size changes.
    m_rcWindow.right = m_rcWindow.left + cx;
    m_rcWindow.bottom = m_rcWindow.top + cy;
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
    NeedUpdate();
    // The size is packed as in WM_SIZE, with cx in the low 16 bits and cy in the high 16. For
    // example, 640x480 gives 0x01E00280.
    HandleMessage(WM_SIZE, 0, static_cast<LPARAM>((cy << 16) | (cx & 0xFFFF)));
}

}  // namespace uikit
