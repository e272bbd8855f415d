#pragma once
// A private X server for the screen tests: Xvfb on a free display, a window manager on it when
// one is installed, GTK opened on it, and a second X connection of the test's own for synthetic
// input (XTest), screenshots and window-system requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/GtkBackend.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

struct _XDisplay;

namespace uikit_screen {

class CXServer {
  public:
    // Started once per process (gtest's environment); null backend when there is no display.
    static CXServer& Get();
    void Start();
    void Stop();
    uikit::CGtkBackend* Backend() const { return m_pBackend; }
    uikit::IUiBackend* AnyBackend() const { return m_pAny; }
    _XDisplay* X() const { return m_pDisplay; }
    bool HasWindowManager() const { return m_bWindowManager; }
    const std::string& Why() const { return m_why; }

    // Starts a compositor (xcompmgr) and waits until it owns the screen; 0 when there is none.
    int StartCompositor();
    void StopCompositor(int pid);

    // Starts weston's headless backend on socket in runtimeDir and waits until it listens; 0 when
    // weston is not installed or did not start (why says which).
    static int StartWayland(const std::string& runtimeDir, const std::string& socket, std::string& why);
    static void StopWayland(int pid);

    // Runs the kit's loop until done() holds or timeoutMs passed; answers done().
    bool PumpUntil(uikit::CUiContext& ctx, const std::function<bool()>& done, int timeoutMs = 20000);
    // Runs the kit's loop for a while (lets stray events arrive).
    void PumpFor(uikit::CUiContext& ctx, int ms);
    // Waits until GTK's requests reached the server.
    void Sync();

    // Input, in screen coordinates.
    void MoveTo(int x, int y);
    void Click(int x, int y, unsigned button = 1);
    void Press(unsigned button, bool down);
    // Types printable ASCII; keys by name ("Tab", "Return", "F4"), with modifiers by name.
    void Type(const std::string& text);
    void Key(const std::string& keysym, const std::string& modifier = {});

    // The window's client area on the screen.
    bool Origin(unsigned long xid, int& x, int& y);
    // The window's pixels as 0xAARRGGBB (alpha forced opaque).
    bool Grab(unsigned long xid, int w, int h, std::vector<std::uint32_t>& pixels);

  private:
    bool StartXvfb();
    void StartWindowManager();

    std::unique_ptr<uikit::IUiBackend> m_pOwned;
    uikit::CGtkBackend* m_pBackend = nullptr;
    uikit::IUiBackend* m_pAny = nullptr;
    _XDisplay* m_pDisplay = nullptr;
    bool m_bStarted = false;
    bool m_bWindowManager = false;
    std::string m_why;
};

}  // namespace uikit_screen
