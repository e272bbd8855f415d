#pragma once
// The UI thread's machinery: the message queue any thread may post to, timers of windows and
// controls, the loop (main and nested modal loops), running a function on the UI thread and
// waiting for it, the registry of windows, shared fonts and defaults, and the skin's images.
// One context per UI thread; it is created on that thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "uikit/Backend.h"
#include "uikit/Font.h"
#include "uikit/Image.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiEvents.h"

namespace uikit {

class CControlUI;
class CWindowUI;

class CUiContext {
  public:
    CUiContext(IUiBackend& backend, std::shared_ptr<const IResourceProvider> pResources);
    ~CUiContext();
    CUiContext(const CUiContext&) = delete;
    CUiContext& operator=(const CUiContext&) = delete;

    IUiBackend& GetBackend() { return m_backend; }
    const IResourceProvider* GetResources() const { return m_pResources.get(); }
    CImageCache& GetImageCache() { return m_images; }
    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }
    std::int64_t NowMs() { return m_backend.NowMs(); }

    // --- Any thread ---
    // Queues a message for a window; false when the window does not exist (any more) or the
    // context has shut down. Messages are handled in the order they were posted.
    bool PostMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Ends the main loop (and any nested loop) with the code.
    void PostQuitMessage(int nCode = 0);
    // Queues a function to run on the UI thread.
    bool PostTask(std::function<void()> task);
    // Runs a function on the UI thread and waits until it has run (directly when called on the
    // UI thread). False when it was not run: the loop has ended or the context shut down.
    bool InvokeAndWait(const std::function<void()>& task);
    // The same with a result: nullopt when it was not run (bool for functions without a result).
    template <class F>
    auto RunOnUiThread(F&& f) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            return InvokeAndWait([&] { f(); });
        } else {
            std::optional<R> result;
            if (!InvokeAndWait([&] { result.emplace(f()); }))
                return std::optional<R>();
            return result;
        }
    }

    // --- UI thread ---
    LRESULT SendMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // The main loop: until the quit message; answers its code. When it ends, functions other
    // threads want run and wait for are refused from then on, so no thread waits for a loop
    // that will not come back.
    int Run();
    // A nested loop until done() holds; false when a quit message ended it first.
    bool RunUntil(const std::function<bool()>& done);
    // Handles one posted message or, when none is queued, one due timer. False when idle.
    bool ProcessOne();
    // Handles everything that is ready now without waiting; answers how many items it handled.
    int ProcessPending();
    std::optional<std::int64_t> NextTimerDue() const;
    bool IsQuitting() const { return m_bQuit; }
    int GetLoopDepth() const { return m_nLoopDepth; }
    // Refuses further posts and cancels waiting InvokeAndWait calls.
    void Shutdown();

    // Timers: pControl null is a window timer (WM_TIMER to HandleMessage), otherwise the
    // control receives a Timer event. Setting an existing id restarts it with the new period.
    bool SetTimer(WindowHandle hWnd, CControlUI* pControl, UINT id, UINT elapseMs);
    bool KillTimer(WindowHandle hWnd, CControlUI* pControl, UINT id);
    bool HasTimer(WindowHandle hWnd, CControlUI* pControl, UINT id) const;
    void KillWindowTimers(WindowHandle hWnd);
    void KillControlTimers(CControlUI* pControl);

    // Windows.
    WindowHandle RegisterWindow(CWindowUI* pWindow);
    void UnregisterWindow(WindowHandle hWnd);
    CWindowUI* GetWindow(WindowHandle hWnd) const;
    std::vector<CWindowUI*> GetWindows() const;

    // Fonts and attribute defaults shared by every window (shared="true" in layouts).
    void AddSharedFont(const SFontInfo& font, bool bDefault = false);
    const SFontInfo* GetSharedFont(int id) const;  // -1: the shared default font
    void SetSharedDefaultAttributes(const std::string& className, const std::string& attributes);
    std::string GetSharedDefaultAttributes(const std::string& className) const;

    static constexpr UINT kMinTimerPeriodMs = 10;

  private:
    struct SInvokeState {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool ran = false;
    };
    struct SQueued {
        WindowHandle hWnd = 0;
        UINT uMsg = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::function<void()> task;
        std::shared_ptr<SInvokeState> invoke;
    };
    struct STimer {
        WindowHandle hWnd;
        CControlUI* pControl;
        UINT id;
        UINT period;
        std::int64_t due;
        std::uint64_t seq;
    };

    void Dispatch(SQueued& item);
    bool FireDueTimer();
    void CancelInvokes(std::deque<SQueued>& items);

    IUiBackend& m_backend;
    std::shared_ptr<const IResourceProvider> m_pResources;
    CImageCache m_images;
    std::thread::id m_uiThread;

    mutable std::mutex m_mutex;  // guards the queue, the live handles and the flags below
    std::deque<SQueued> m_queue;
    std::set<WindowHandle> m_liveHandles;
    bool m_bStopped = false;        // no posts at all
    bool m_bInvokesClosed = false;  // no InvokeAndWait

    // UI thread only.
    std::map<WindowHandle, CWindowUI*> m_windows;
    WindowHandle m_nextHandle = 1;
    std::vector<STimer> m_timers;
    std::uint64_t m_timerSeq = 0;
    bool m_bQuit = false;
    int m_nQuitCode = 0;
    int m_nLoopDepth = 0;
    std::map<int, SFontInfo> m_sharedFonts;
    int m_nSharedDefaultFont = -1;
    std::map<std::string, std::string> m_sharedDefaults;
};

}  // namespace uikit
