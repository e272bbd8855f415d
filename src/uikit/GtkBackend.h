#pragma once
// The screen backend: kit windows as GTK 3 windows. It owns no loop of its own: the kit's loop
// waits in GLib's main context for one iteration at a time, and GDK's events go straight into
// the window model's input entry points, so timers, posted messages and modal loops stay the
// kit's. Everything here runs on the UI thread except Wake.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Backend.h"

typedef struct _GtkWidget GtkWidget;

namespace uikit {

class CGtkBackend : public IUiBackend {
  public:
    // gtk_init_check must have succeeded on this thread.
    CGtkBackend();
    ~CGtkBackend() override;
    CGtkBackend(const CGtkBackend&) = delete;
    CGtkBackend& operator=(const CGtkBackend&) = delete;

    // IUiBackend
    void Attach(CUiContext* pContext) override;
    std::int64_t NowMs() override;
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
    bool BeginNativeMoveDrag(CWindowUI& window, SPoint screenPt) override;
    SSize GetScreenSize() override;
    double GetScreenScale() override;
    bool PickFolder(CWindowUI* pOwner, const std::string& title, std::string& folder) override;
    void SetNativeTooltip(CWindowUI& window, const std::string& tip, const SRect& rcControl) override;
    void SetClipboardText(const std::string& text) override;
    std::string GetClipboardText() override;
    void NotifyAccessible(CWindowUI& window, CControlUI* pControl, EAccEvent event) override;
    void SetNativeCursor(CWindowUI& window, ECursor cursor) override;

    // The GTK window of a kit window (null when it has none); for tests and tools.
    GtkWidget* GetWidget(WindowHandle hWnd) const;
    // The X window id of a kit window (0 when it has none or the display is not X11).
    unsigned long GetXid(WindowHandle hWnd) const;
    // How many frames a window has drawn so far.
    int GetFramesDrawn(WindowHandle hWnd) const;
    // True when a compositor runs (windows get an alpha channel and their shadow).
    bool IsComposited() const;
    // False on Wayland, where windows cannot place themselves.
    bool CanPlaceWindows() const { return m_bCanPlace; }

    struct SNative;

  private:
    void UpdateScreenFacts();
    // Takes a window off the screen; its record lives until no GTK handler can be running.
    void TearDown(std::unique_ptr<SNative> native);
    void FreeGraveyard();

    CUiContext* m_pContext = nullptr;
    int m_wakeFd = -1;
    unsigned m_wakeSource = 0;
    bool m_bCanPlace = true;
    bool m_bWarnedPlacement = false;
    std::map<WindowHandle, std::unique_ptr<SNative>> m_windows;
    std::vector<std::unique_ptr<SNative>> m_graveyard;
    // Main-loop iterations on the stack: records are freed only outside all of them.
    int m_dispatchDepth = 0;
    struct SScreenFacts;
    std::shared_ptr<SScreenFacts> m_pScreen;
    unsigned long m_monitorsSignal = 0;
};

}  // namespace uikit
