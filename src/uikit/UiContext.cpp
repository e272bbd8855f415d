/*
 * Implements the UI thread's context. Any thread may post: posting functions push items onto a
 * mutex-guarded deque and wake the backend, and the UI thread pops them one at a time in
 * ProcessOne. When the queue is empty, ProcessOne fires the earliest due timer instead. RunUntil
 * drives nested loops and blocks in the backend until the next timer is due. Run is the outermost
 * loop and, once the depth is back to zero, refuses and cancels pending InvokeAndWait calls.
 * Windows are tracked twice: a UI-thread-only map of window pointers and a locked set of live
 * handles that posting threads check.
 */
#include "uikit/UiContext.h"

#include <algorithm>
#include <exception>

#include "log/Logging.h"
#include "uikit/Control.h"
#include "uikit/Window.h"

namespace uikit {

CUiContext::CUiContext(IUiBackend& backend, std::shared_ptr<const IResourceProvider> pResources)
    : m_backend(backend),
      m_pResources(std::move(pResources)),
      m_images(m_pResources.get()),
      m_uiThread(std::this_thread::get_id()) {
    m_backend.Attach(this);
}

CUiContext::~CUiContext() {
    // Shutdown runs first so posts stop and callers blocked in InvokeAndWait are released before
    // the windows are detached.
    Shutdown();
    // Windows still alive outlive their context only as objects: they must not reach it.
    for (auto& [handle, window] : m_windows)
        window->OnContextGone();
    m_windows.clear();
    m_backend.Attach(nullptr);
}

bool CUiContext::PostMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard lock(m_mutex);
        // Posting threads validate the handle against m_liveHandles under the lock, never against
        // m_windows, which only the UI thread touches.
        if (m_bStopped || !m_liveHandles.count(hWnd))
            return false;
        m_queue.push_back(SQueued{hWnd, uMsg, wParam, lParam, {}, {}});
    }
    // Wake is called after the lock is released. The UI thread may be blocked in WaitForWork and
    // has to return to pop the item.
    m_backend.Wake();
    return true;
}

void CUiContext::PostQuitMessage(int nCode) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopped)
            return;
        // Handle 0 marks the quit message. RegisterWindow starts at 1, so Dispatch can tell it
        // apart from a window's message.
        m_queue.push_back(SQueued{0, WM_QUIT, static_cast<WPARAM>(nCode), 0, {}, {}});
    }
    m_backend.Wake();
}

bool CUiContext::PostTask(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopped)
            return false;
        m_queue.push_back(SQueued{0, 0, 0, 0, std::move(task), {}});
    }
    m_backend.Wake();
    return true;
}

bool CUiContext::InvokeAndWait(const std::function<void()>& task) {
    // On the UI thread the task runs directly. Queuing it would leave this thread waiting for an
    // item only it could pop.
    if (IsUiThread()) {
        task();
        return true;
    }
    auto state = std::make_shared<SInvokeState>();
    {
        std::lock_guard lock(m_mutex);
        // m_bInvokesClosed refuses invokes once the main loop has ended, even while PostTask is
        // still accepted.
        if (m_bStopped || m_bInvokesClosed)
            return false;
        // The task is referenced, not copied: this thread waits until it has run or was dropped.
        m_queue.push_back(SQueued{0, 0, 0, 0, [&task] { task(); }, state});
    }
    m_backend.Wake();
    std::unique_lock lock(state->mutex);
    // The wait uses the state's own mutex, not m_mutex. The shared_ptr keeps the state alive for
    // whichever side signals, Dispatch or CancelInvokes.
    state->cv.wait(lock, [&] { return state->done; });
    return state->ran;
}

// Each waiter is woken with done set and ran false, so its InvokeAndWait returns false. The
// dropped tasks themselves are never called.
void CUiContext::CancelInvokes(std::deque<SQueued>& items) {
    for (auto& item : items) {
        if (!item.invoke)
            continue;
        std::lock_guard lock(item.invoke->mutex);
        item.invoke->done = true;
        item.invoke->ran = false;
        item.invoke->cv.notify_all();
    }
}

void CUiContext::Shutdown() {
    std::deque<SQueued> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_bStopped = true;
        m_bInvokesClosed = true;
        dropped.swap(m_queue);
    }
    CancelInvokes(dropped);
}

LRESULT CUiContext::SendMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowUI* window = GetWindow(hWnd);
    return window ? window->HandleMessage(uMsg, wParam, lParam) : 0;
}

void CUiContext::Dispatch(SQueued& item) {
    if (item.task) {
        // ran stays true even when the task throws: the waiter learns that it ran, not that it
        // succeeded.
        bool ran = true;
        try {
            item.task();
        } catch (const std::exception& e) {
            LOG(INFO) << " UI task failed: " << e.what();
        } catch (...) {
            LOG(INFO) << " UI task failed";
        }
        if (item.invoke) {
            std::lock_guard lock(item.invoke->mutex);
            item.invoke->done = true;
            item.invoke->ran = ran;
            item.invoke->cv.notify_all();
        }
        return;
    }
    // Quit only sets flags. Every RunUntil sees m_bQuit, returns false and unwinds, and
    // ProcessPending stops.
    if (item.uMsg == WM_QUIT && item.hWnd == 0) {
        m_bQuit = true;
        m_nQuitCode = static_cast<int>(item.wParam);
        return;
    }
    // A message for a window unregistered after it was posted is dropped here, because GetWindow
    // returns null.
    if (CWindowUI* window = GetWindow(item.hWnd))
        window->HandleMessage(item.uMsg, item.wParam, item.lParam);
}

// Picks the earliest overdue timer, breaking ties by seq. Setting or rescheduling gives a timer a
// higher seq, so timers due at the same moment take turns.
bool CUiContext::FireDueTimer() {
    if (m_timers.empty())
        return false;
    std::int64_t now = NowMs();
    auto due = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->due > now)
            continue;
        if (due == m_timers.end() || it->due < due->due || (it->due == due->due && it->seq < due->seq))
            due = it;
    }
    if (due == m_timers.end())
        return false;
    // Reschedule before the handler runs: it may kill, restart or replace the timer.
    STimer timer = *due;
    // Example with period 100, due 1000 and now 1250: due becomes 1100, which is still not after
    // now, so it is set to 1350. Missed ticks are skipped rather than fired in a burst.
    due->due += due->period;
    if (due->due <= now)
        due->due = now + due->period;
    due->seq = ++m_timerSeq;
    // The handler works on the copy, because it may erase or move the vector element. A timer
    // whose window is gone is consumed without delivery.
    CWindowUI* window = GetWindow(timer.hWnd);
    if (!window)
        return true;
    if (timer.pControl) {
        SEventUI event;
        event.Type = EEventType::Timer;
        event.pSender = timer.pControl;
        event.dwTimestamp = now;
        event.wParam = timer.id;
        timer.pControl->DoEvent(event);
    } else {
        window->HandleMessage(WM_TIMER, timer.id, 0);
    }
    return true;
}

// Posted items take priority over timers. The item is moved out under the lock and dispatched
// outside it, so handlers may post again.
bool CUiContext::ProcessOne() {
    SQueued item;
    bool have = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            item = std::move(m_queue.front());
            m_queue.pop_front();
            have = true;
        }
    }
    if (have) {
        Dispatch(item);
        return true;
    }
    return FireDueTimer();
}

int CUiContext::ProcessPending() {
    int n = 0;
    // Stops as soon as a quit is seen, leaving the remaining items for a later loop.
    while (!m_bQuit && ProcessOne())
        ++n;
    return n;
}

std::optional<std::int64_t> CUiContext::NextTimerDue() const {
    std::optional<std::int64_t> next;
    for (const auto& t : m_timers)
        if (!next || t.due < *next)
            next = t.due;
    return next;
}

bool CUiContext::RunUntil(const std::function<bool()>& done) {
    // The depth lets Run tell whether it is the outermost loop.
    ++m_nLoopDepth;
    bool completed = true;
    while (!done()) {
        if (m_bQuit) {
            completed = false;
            break;
        }
        if (ProcessOne())
            continue;
        auto due = NextTimerDue();
        // The absolute due time on the NowMs clock is passed to the backend, or -1 when no timer
        // exists, leaving only Wake to end the wait.
        m_backend.WaitForWork(due ? *due : -1);
    }
    --m_nLoopDepth;
    return completed;
}

int CUiContext::Run() {
    RunUntil([] { return false; });
    int code = m_nQuitCode;
    // A Run nested inside another loop keeps m_bQuit set, so the outer loops end as well.
    if (m_nLoopDepth == 0) {
        // The main loop is over: nobody will run what other threads would wait for.
        m_bQuit = false;
        std::deque<SQueued> waiting;
        {
            std::lock_guard lock(m_mutex);
            m_bInvokesClosed = true;
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                if (it->invoke) {
                    waiting.push_back(std::move(*it));
                    it = m_queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
        CancelInvokes(waiting);
    }
    return code;
}

bool CUiContext::SetTimer(WindowHandle hWnd, CControlUI* pControl, UINT id, UINT elapseMs) {
    if (!GetWindow(hWnd))
        return false;
    // Periods are clamped to at least kMinTimerPeriodMs, so 0 ms becomes 10.
    UINT period = std::max(elapseMs, kMinTimerPeriodMs);
    std::int64_t due = NowMs() + period;
    for (auto& t : m_timers) {
        if (t.hWnd == hWnd && t.pControl == pControl && t.id == id) {
            t.period = period;
            t.due = due;
            // A restart also takes a fresh seq, placing it behind timers set earlier for the same
            // due time.
            t.seq = ++m_timerSeq;
            return true;
        }
    }
    m_timers.push_back(STimer{hWnd, pControl, id, period, due, ++m_timerSeq});
    return true;
}

bool CUiContext::KillTimer(WindowHandle hWnd, CControlUI* pControl, UINT id) {
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const STimer& t) {
        return t.hWnd == hWnd && t.pControl == pControl && t.id == id;
    });
    if (it == m_timers.end())
        return false;
    m_timers.erase(it);
    return true;
}

bool CUiContext::HasTimer(WindowHandle hWnd, CControlUI* pControl, UINT id) const {
    return std::any_of(m_timers.begin(), m_timers.end(), [&](const STimer& t) {
        return t.hWnd == hWnd && t.pControl == pControl && t.id == id;
    });
}

void CUiContext::KillWindowTimers(WindowHandle hWnd) {
    std::erase_if(m_timers, [&](const STimer& t) { return t.hWnd == hWnd; });
}

void CUiContext::KillControlTimers(CControlUI* pControl) {
    std::erase_if(m_timers, [&](const STimer& t) { return t.pControl == pControl; });
}

WindowHandle CUiContext::RegisterWindow(CWindowUI* pWindow) {
    // Handles only increase from 1, so a stale handle does not reach a newer window.
    WindowHandle handle = m_nextHandle++;
    m_windows[handle] = pWindow;
    // Only the live-handle set needs the lock; m_windows and the counter belong to the UI thread.
    std::lock_guard lock(m_mutex);
    m_liveHandles.insert(handle);
    return handle;
}

void CUiContext::UnregisterWindow(WindowHandle hWnd) {
    m_windows.erase(hWnd);
    // The window's timers go with it, so FireDueTimer never delivers to its controls afterwards.
    KillWindowTimers(hWnd);
    std::lock_guard lock(m_mutex);
    m_liveHandles.erase(hWnd);
    // Messages already queued for it are dropped when they come up.
}

CWindowUI* CUiContext::GetWindow(WindowHandle hWnd) const {
    auto it = m_windows.find(hWnd);
    return it == m_windows.end() ? nullptr : it->second;
}

std::vector<CWindowUI*> CUiContext::GetWindows() const {
    std::vector<CWindowUI*> out;
    for (auto& [handle, window] : m_windows)
        out.push_back(window);
    return out;
}

void CUiContext::AddSharedFont(const SFontInfo& font, bool bDefault) {
    m_sharedFonts[font.id] = font;
    if (bDefault)
        m_nSharedDefaultFont = font.id;
}

const SFontInfo* CUiContext::GetSharedFont(int id) const {
    // A negative id selects the shared default. When no default was added, the lookup normally
    // finds nothing and null is returned.
    if (id < 0)
        id = m_nSharedDefaultFont;
    auto it = m_sharedFonts.find(id);
    return it == m_sharedFonts.end() ? nullptr : &it->second;
}

void CUiContext::SetSharedDefaultAttributes(const std::string& className, const std::string& attributes) {
    // Class names are lower-cased both when stored and when looked up, so matching ignores case.
    m_sharedDefaults[ToLower(className)] = attributes;
}

std::string CUiContext::GetSharedDefaultAttributes(const std::string& className) const {
    auto it = m_sharedDefaults.find(ToLower(className));
    return it == m_sharedDefaults.end() ? std::string() : it->second;
}

}  // namespace uikit
