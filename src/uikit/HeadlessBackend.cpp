/*
 * Implements a backend with no display: the kit's loop waits on a condition variable instead of a
 * native event queue, and native window calls only record their arguments in per-handle records
 * that tests read back. Wake and WhenIdle may be called from other threads; they share one
 * mutex-guarded wake flag and idle queue with WaitForWork. With a manual clock, virtual time moves
 * only when WaitForWork jumps to a due timer within m_nTimeLimit, or when AdvanceTime raises that
 * limit and steps through the timers. The input helpers call the window's Process entry points in
 * the order a real pointer or keyboard would.
 */
#include "uikit/HeadlessBackend.h"

#include <chrono>

#include "log/Logging.h"
#include "uikit/Combo.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

namespace uikit {

// The steady clock's epoch is arbitrary, so these values only mean something as differences and as
// deadlines taken from this same clock.
std::int64_t CSteadyClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// m_pClock points at the member clock, so a backend built this way is tied to its own m_steady.
CHeadlessBackend::CHeadlessBackend() : m_pClock(&m_steady) {}

// The time limit starts at the clock's current time, so a waiting loop can use up no virtual time
// until AdvanceTime raises it.
CHeadlessBackend::CHeadlessBackend(CManualClock& clock)
    : m_pClock(&clock), m_pManual(&clock), m_nTimeLimit(clock.NowMs()) {}

void CHeadlessBackend::Wake() {
    {
        // The flag is set under the lock, so a Wake that arrives before the loop starts waiting is
        // not lost: the next WaitForWork sees it and returns at once.
        std::lock_guard lock(m_mutex);
        m_bWoken = true;
    }
    m_cv.notify_all();
}

void CHeadlessBackend::WaitForWork(std::int64_t deadlineMs) {
    // The order is fixed: a pending wake is consumed first, then at most one idle action runs, and
    // only then does the call wait.
    std::function<void()> action;
    {
        std::unique_lock lock(m_mutex);
        if (m_bWoken) {
            m_bWoken = false;
            return;
        }
        if (!m_idle.empty()) {
            action = std::move(m_idle.front());
            m_idle.pop_front();
        }
    }
    // The action runs after the lock is released, so it may call WhenIdle or Wake itself without
    // deadlocking.
    if (action) {
        action();
        return;
    }
    auto woken = [this] { return m_bWoken || !m_idle.empty(); };
    if (m_pManual) {
        // A negative deadline means no timer is due. Example: now 1000, limit 1500, deadline 1200:
        // the clock jumps to 1200 and the call returns so the loop fires that timer. The clock
        // never moves backwards.
        if (deadlineMs >= 0 && deadlineMs <= m_nTimeLimit) {
            if (deadlineMs > m_pManual->NowMs())
                m_pManual->Set(deadlineMs);
            return;
        }
        // Nothing due in the time this test gave: only another thread can bring work now.
        std::unique_lock lock(m_mutex);
        // The warning is logged once per backend, and only inside a nested loop, where waiting
        // usually means a test forgot to queue an answer.
        if (!m_bWarnedStuck && m_pContext && m_pContext->GetLoopDepth() > 0) {
            m_bWarnedStuck = true;
            LOG(INFO) << " Headless UI loop is waiting with no timer due and no idle action queued";
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(100), woken);
        m_bWoken = false;
        return;
    }
    std::unique_lock lock(m_mutex);
    // Without a deadline the wait is one second; with one it is the time left, clamped to 0..1000
    // ms, so a deadline 250 ms away waits at most 250 ms. The predicate ends the wait early on a
    // wake or a queued idle action.
    auto wait = std::chrono::milliseconds(1000);
    if (deadlineMs >= 0) {
        auto left = deadlineMs - m_pClock->NowMs();
        wait = std::chrono::milliseconds(std::clamp<std::int64_t>(left, 0, 1000));
    }
    m_cv.wait_for(lock, wait, woken);
    m_bWoken = false;
}

int CHeadlessBackend::Pump() {
    // Answers 0 before Attach.
    return m_pContext ? m_pContext->ProcessPending() : 0;
}

void CHeadlessBackend::AdvanceTime(std::int64_t ms) {
    if (!m_pManual || !m_pContext)
        return;
    // A negative ms is treated as zero, so the call then only handles what is already due.
    std::int64_t target = m_pManual->NowMs() + std::max<std::int64_t>(0, ms);
    // Raising the limit lets a modal loop opened by a timer handler below consume virtual time up
    // to target.
    m_nTimeLimit = std::max(m_nTimeLimit, target);
    // Each pass jumps the clock to the next due timer and handles it, so timers fire in due order,
    // each seeing its own time. Example: now 0, ms 100, timers at 30 and 70: the clock goes to 30,
    // then 70, then 100.
    while (true) {
        m_pContext->ProcessPending();
        if (m_pContext->IsQuitting())
            break;
        auto due = m_pContext->NextTimerDue();
        if (!due || *due > target)
            break;
        if (*due > m_pManual->NowMs())
            m_pManual->Set(*due);
    }
    if (m_pManual->NowMs() < target)
        m_pManual->Set(target);
    m_pContext->ProcessPending();
}

void CHeadlessBackend::WhenIdle(std::function<void()> action) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(action));
}

std::size_t CHeadlessBackend::PendingIdleActions() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

void CHeadlessBackend::ClickAt(CWindowUI& window, SPoint pt) {
    // The move comes first so hover and hit state are at pt before the press.
    window.ProcessMouseMove(pt);
    window.ProcessMouseDown(pt);
    window.ProcessMouseUp(pt);
}

bool CHeadlessBackend::ClickControl(CWindowUI& window, const std::string& name) {
    // Layout is brought up to date first so GetPos reflects current positions; a control with an
    // empty rectangle counts as not clickable.
    window.UpdateLayout();
    CControlUI* control = window.FindControl(name);
    if (!control || !control->IsShown() || control->GetPos().IsEmpty())
        return false;
    ClickAt(window, control->GetPos().Center());
    return true;
}

bool CHeadlessBackend::TypeText(CWindowUI& window, const std::string& name, const std::string& text,
                                bool bReplace) {
    if (!ClickControl(window, name))
        return false;
    // Ctrl+A is sent before the text so that, where the focused control selects all on it, the
    // typed text replaces the old text.
    if (bReplace)
        window.ProcessKeyDown('A', MOD_CONTROL);
    window.ProcessTextInput(text);
    return true;
}

void CHeadlessBackend::PressKey(CWindowUI& window, UINT key, UINT modifiers) {
    window.ProcessKeyDown(key, modifiers);
}

bool CHeadlessBackend::SelectComboItem(CWindowUI& window, const std::string& comboName, int index) {
    auto* combo = window.FindControlAs<CComboUI>(comboName);
    if (!combo || index < 0 || index >= combo->GetCount())
        return false;
    // The combo is clicked only when its list is closed; if the list is still closed after the
    // click, the call fails.
    if (!combo->IsDropped() && !ClickControl(window, comboName))
        return false;
    if (!combo->IsDropped())
        return false;
    SRect item = combo->GetItemRect(index);
    SRect visible = item.Intersect(combo->GetDropRect());
    // Only an item wholly outside the list is scrolled to; a partly visible item is clicked in the
    // centre of its visible part.
    if (visible.IsEmpty()) {
        // Scroll the list until the item shows.
        SPoint inside = combo->GetDropRect().Center();
        // Wheeling up (120) when the item is above the list and down (-120) otherwise, for at most
        // 200 steps, until the item's whole height shows.
        for (int i = 0; i < 200 && item.Intersect(combo->GetDropRect()).Height() < item.Height(); ++i) {
            window.ProcessMouseWheel(inside, item.top < combo->GetDropRect().top ? 120 : -120);
            item = combo->GetItemRect(index);
        }
        visible = item.Intersect(combo->GetDropRect());
        if (visible.IsEmpty())
            return false;
    }
    ClickAt(window, visible.Center());
    return true;
}

bool CHeadlessBackend::RenderPng(CWindowUI& window, const std::string& path, double scale) {
    return window.RenderToPng(path, scale);
}

void CHeadlessBackend::CreateNativeWindow(CWindowUI& window) {
    // Assigning a fresh record resets an existing one for the same handle to its defaults.
    m_windows[window.GetHWND()] = SNativeWindow();
}

void CHeadlessBackend::DestroyNativeWindow(CWindowUI& window) {
    m_windows.erase(window.GetHWND());
}

// The activate flag is not recorded.
void CHeadlessBackend::SetNativeShowState(CWindowUI& window, EShowState state, bool) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        it->second.state = state;
}

void CHeadlessBackend::SetNativeBounds(CWindowUI& window, const SRect& rc) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        it->second.bounds = rc;
}

void CHeadlessBackend::SetNativeEnabled(CWindowUI& window, bool bEnabled) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        it->second.enabled = bEnabled;
}

void CHeadlessBackend::SetNativeTitle(CWindowUI& window, const std::string& title) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        it->second.title = title;
}

void CHeadlessBackend::SetNativeIcon(CWindowUI& window, const std::string& imageName) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        it->second.icon = imageName;
}

// Only the number of calls is kept; the rectangle is ignored.
void CHeadlessBackend::InvalidateNative(CWindowUI& window, const SRect&) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        ++it->second.invalidations;
}

void CHeadlessBackend::SetNativeTooltip(CWindowUI& window, const std::string& tip, const SRect& rcControl) {
    auto it = m_windows.find(window.GetHWND());
    if (it != m_windows.end())
        it->second.tooltip = tip, it->second.tooltipRect = rcControl;
}

// An empty queue or a queued nullopt both answer false and leave folder unchanged.
bool CHeadlessBackend::PickFolder(CWindowUI*, const std::string&, std::string& folder) {
    if (m_folderPicks.empty())
        return false;
    auto answer = std::move(m_folderPicks.front());
    m_folderPicks.pop_front();
    if (!answer)
        return false;
    folder = *answer;
    return true;
}

std::optional<CHeadlessBackend::SNativeWindow> CHeadlessBackend::GetNativeWindow(WindowHandle hWnd) const {
    auto it = m_windows.find(hWnd);
    if (it == m_windows.end())
        return std::nullopt;
    // The record is returned by value, so later native calls do not change what the caller holds.
    return it->second;
}

}  // namespace uikit
