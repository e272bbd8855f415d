#pragma once
// The backend without a display: tests drive windows through it in virtual time, and the
// installer's unattended runs use it with the real clock on machines without a screen.
//
// With a manual clock, time passes only in AdvanceTime: timers fire at their due times in
// order, and a nested loop (a modal box) that waits inside AdvanceTime lets time run up to the
// end of that call. Actions queued with WhenIdle run, one at a time, whenever a loop has nothing
// else to do, which is how a test answers a modal box opened deep inside a handler.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "uikit/Backend.h"
#include "uikit/UiEvents.h"

namespace uikit {

class IClock {
  public:
    virtual ~IClock() = default;
    virtual std::int64_t NowMs() const = 0;
};

// Real monotonic time.
class CSteadyClock : public IClock {
  public:
    std::int64_t NowMs() const override;
};

// Time that moves only when told to.
class CManualClock : public IClock {
  public:
    explicit CManualClock(std::int64_t startMs = 0) : m_now(startMs) {}
    std::int64_t NowMs() const override { return m_now.load(); }
    void Set(std::int64_t ms) { m_now.store(ms); }
    void Advance(std::int64_t ms) { m_now.fetch_add(ms); }

  private:
    std::atomic<std::int64_t> m_now;
};

class CHeadlessBackend : public IUiBackend {
  public:
    // Real clock (unattended runs).
    CHeadlessBackend();
    // Virtual time (tests); the clock must outlive the backend.
    explicit CHeadlessBackend(CManualClock& clock);

    // IUiBackend
    void Attach(CUiContext* pContext) override { m_pContext = pContext; }
    std::int64_t NowMs() override { return m_pClock->NowMs(); }
    void WaitForWork(std::int64_t deadlineMs) override;
    void Wake() override;
    void CreateNativeWindow(CWindowUI& window) override;
    void DestroyNativeWindow(CWindowUI& window) override;
    void SetNativeShowState(CWindowUI& window, EShowState state, bool bActivate) override;
    void SetNativeBounds(CWindowUI& window, const SRect& rc) override;
    void SetNativeEnabled(CWindowUI& window, bool bEnabled) override;
    void SetNativeTitle(CWindowUI& window, const std::string& title) override;
    void SetNativeIcon(CWindowUI& window, const std::string& imageName) override;
    void InvalidateNative(CWindowUI& window, const SRect& rc) override;
    bool BeginNativeMoveDrag(CWindowUI&, SPoint) override { return false; }
    SSize GetScreenSize() override { return m_szScreen; }
    double GetScreenScale() override { return m_dScreenScale; }
    bool PickFolder(CWindowUI* pOwner, const std::string& title, std::string& folder) override;
    void SetNativeTooltip(CWindowUI& window, const std::string& tip, const SRect& rcControl) override;
    void SetClipboardText(const std::string& text) override { m_sClipboard = text; }
    std::string GetClipboardText() override { return m_sClipboard; }

    // --- Test helpers (UI thread) ---
    // Handles every posted message and due timer; no time passes. Answers how many.
    int Pump();
    // Lets ms of virtual time pass (manual clock only), firing timers in order.
    void AdvanceTime(std::int64_t ms);
    // Runs action the next time a loop waits with nothing to do.
    void WhenIdle(std::function<void()> action);
    std::size_t PendingIdleActions() const;
    // Presses and releases the left button at the centre of the named control (through the
    // input model, so whatever is on top at that point gets it). False when the control does not
    // exist or is not shown.
    bool ClickControl(CWindowUI& window, const std::string& name);
    void ClickAt(CWindowUI& window, SPoint pt);
    // Clicks the named control and types text into it, replacing its text when bReplace.
    bool TypeText(CWindowUI& window, const std::string& name, const std::string& text, bool bReplace = true);
    void PressKey(CWindowUI& window, UINT key, UINT modifiers = 0);
    // Selects a combo item by opening the list and clicking the item.
    bool SelectComboItem(CWindowUI& window, const std::string& comboName, int index);
    bool RenderPng(CWindowUI& window, const std::string& path, double scale = 1.0);

    // --- What the native side was told ---
    struct SNativeWindow {
        SRect bounds;
        EShowState state = EShowState::Hidden;
        bool enabled = true;
        std::string title, icon;
        int invalidations = 0;
        std::string tooltip;  // the tip the pointer rests on now
        SRect tooltipRect;
    };
    std::optional<SNativeWindow> GetNativeWindow(WindowHandle hWnd) const;
    void SetScreen(SSize size, double scale = 1.0) { m_szScreen = size, m_dScreenScale = scale; }
    // Answers for the next folder pickers, in order; nullopt = cancelled. None queued = cancelled.
    void QueueFolderPick(std::optional<std::string> folder) { m_folderPicks.push_back(std::move(folder)); }

  private:
    CSteadyClock m_steady;
    IClock* m_pClock;
    CManualClock* m_pManual = nullptr;
    CUiContext* m_pContext = nullptr;

    mutable std::mutex m_mutex;  // guards the wake flag and the idle actions
    std::condition_variable m_cv;
    bool m_bWoken = false;
    std::deque<std::function<void()>> m_idle;
    std::int64_t m_nTimeLimit = 0;  // virtual time a waiting loop may use up
    bool m_bWarnedStuck = false;

    std::map<WindowHandle, SNativeWindow> m_windows;
    SSize m_szScreen;
    double m_dScreenScale = 1.0;
    std::deque<std::optional<std::string>> m_folderPicks;
    std::string m_sClipboard;
};

}  // namespace uikit
