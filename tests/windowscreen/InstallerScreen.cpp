/*
 * Lets a test process find, wait for and photograph another program's windows on an X server, and
 * work out where a skin layout puts its named controls. FindWindows walks the whole window tree
 * from the root under a scoped handler that swallows X errors, and keeps the viewable windows
 * whose WM_CLASS class matches. WaitForWindow and WaitUntilNoWindow repeat that walk with a 50 ms
 * pause until a condition holds or a deadline passes. Shoot grabs pixels through the CXServer and
 * can save them as a PNG, and PixelAt and WaitForPixels read and poll those buffers. LayoutRects
 * lays a skin out in a headless uikit window, so it needs no display.
 */
#include "InstallerScreen.h"

#include <cairo.h>

#include <memory>
#include <thread>

#include "uikit/Container.h"
#include "uikit/HeadlessBackend.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace installer_screen {

namespace {

using Clock = std::chrono::steady_clock;
// The pause between polls, used by every waiting function here, so a wait can overrun its timeout
// by about one pause plus one scan.
constexpr auto kPollPause = std::chrono::milliseconds(50);

// Another process's windows come and go while we walk the tree: their errors are expected.
int IgnoreXError(Display*, XErrorEvent*) {
    // Returning 0 drops the error, so a window that vanishes between two requests doesn't end the
    // test process through Xlib's default handler.
    return 0;
}

// A scope that swallows all X errors raised by requests made while it lives.
class CIgnoredXErrors {
  public:
    explicit CIgnoredXErrors(Display* pDisplay) : m_pDisplay(pDisplay) {
        // Syncing first delivers errors from earlier requests to the previous handler, so only
        // this scope's requests are ignored.
        XSync(m_pDisplay, False);
        m_pPrevious = XSetErrorHandler(IgnoreXError);
    }
    ~CIgnoredXErrors() {
        // Syncing before restoring makes errors from requests made in this scope arrive while
        // IgnoreXError is still installed.
        XSync(m_pDisplay, False);
        XSetErrorHandler(m_pPrevious);
    }

  private:
    Display* m_pDisplay;
    int (*m_pPrevious)(Display*, XErrorEvent*) = nullptr;
};

// Depth-first walk: a matching window is pushed before its children, and XQueryTree lists siblings
// bottom to top, so later entries lie higher in the stack. A window without a class hint is still
// descended into.
void Collect(Display* pDisplay, ::Window window, const std::string& strClass,
             std::vector<SScreenWindow>& out) {
    XClassHint hint{};
    if (XGetClassHint(pDisplay, window, &hint)) {
        const bool bMatch = hint.res_class && strClass == hint.res_class;
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        XWindowAttributes attributes{};
        if (bMatch && XGetWindowAttributes(pDisplay, window, &attributes) &&
            attributes.map_state == IsViewable) {
            SScreenWindow found;
            found.xid = window;
            found.width = attributes.width;
            found.height = attributes.height;
            ::Window child = 0;
            // Translating the client origin (0,0) to root coordinates gives the on-screen
            // position, even for windows nested in window-manager frames.
            if (XTranslateCoordinates(pDisplay, window, DefaultRootWindow(pDisplay), 0, 0, &found.x, &found.y,
                                      &child))
                out.push_back(found);
        }
    }
    ::Window root = 0, parent = 0;
    ::Window* pChildren = nullptr;
    unsigned int nChildren = 0;
    // Fails when the window has gone since it was listed, and its subtree is then skipped.
    if (!XQueryTree(pDisplay, window, &root, &parent, &pChildren, &nChildren))
        return;
    for (unsigned int i = 0; i < nChildren; ++i)
        Collect(pDisplay, pChildren[i], strClass, out);
    if (pChildren)
        XFree(pChildren);
}

}  // namespace

std::vector<SScreenWindow> FindWindows(uikit_screen::CXServer& x, const std::string& strClass) {
    std::vector<SScreenWindow> out;
    Display* pDisplay = x.X();
    if (!pDisplay)
        return out;
    // The handler stays in place for the whole recursive walk, because another process's windows
    // can be destroyed at any point in it.
    CIgnoredXErrors ignored(pDisplay);
    Collect(pDisplay, DefaultRootWindow(pDisplay), strClass, out);
    return out;
}

std::optional<SScreenWindow> WaitForWindow(uikit_screen::CXServer& x, const std::string& strClass,
                                           std::chrono::milliseconds timeout,
                                           const std::function<bool(const SScreenWindow&)>& fnDone) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The window list is scanned before the deadline check, so a zero timeout still makes one
        // full pass and returns a match found in it.
        for (const SScreenWindow& window : FindWindows(x, strClass)) {
            if (!fnDone || fnDone(window))
                return window;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollPause);
    }
}

bool WaitUntilNoWindow(uikit_screen::CXServer& x, const std::string& strClass,
                       std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!FindWindows(x, strClass).empty()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollPause);
    }
    return true;
}

std::vector<std::uint32_t> Shoot(uikit_screen::CXServer& x, const SScreenWindow& window,
                                 const std::string& strPng) {
    std::vector<std::uint32_t> pixels;
    {
        CIgnoredXErrors ignored(x.X());
        // Grab's errors are swallowed too, since the window may close mid-grab. A failed grab
        // yields empty pixels, which the callers read as the window being gone.
        if (!x.Grab(window.xid, window.width, window.height, pixels))
            pixels.clear();
    }
    if (!pixels.empty() && !strPng.empty()) {
        // Cairo wraps the buffer without copying it, with a stride of width * 4 bytes per ARGB32
        // row, so the surface is destroyed before pixels leaves this scope.
        cairo_surface_t* pSurface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, window.width, window.height,
            window.width * 4);
        cairo_surface_write_to_png(pSurface, strPng.c_str());
        cairo_surface_destroy(pSurface);
    }
    return pixels;
}

std::uint32_t PixelAt(const std::vector<std::uint32_t>& pixels, const SScreenWindow& window,
                      uikit::SPoint pt) {
    // Points outside the window read as 0, like points past the end of the buffer.
    if (pt.x < 0 || pt.y < 0 || pt.x >= window.width || pt.y >= window.height)
        return 0;
    const size_t i =
        static_cast<size_t>(pt.y) * static_cast<size_t>(window.width) + static_cast<size_t>(pt.x);
    return i < pixels.size() ? pixels[i] : 0;
}

std::vector<std::uint32_t> WaitForPixels(
    uikit_screen::CXServer& x, const SScreenWindow& window, std::chrono::milliseconds timeout,
    const std::function<bool(const std::vector<std::uint32_t>&)>& fnDone) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // No PNG is written while polling. fnDone must be set, because it is called without a
        // check.
        std::vector<std::uint32_t> pixels = Shoot(x, window);
        if (!pixels.empty() && fnDone(pixels))
            return pixels;
        if (Clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(kPollPause);
    }
}

bool IsSkinBlue(std::uint32_t argb) {
    // The blue byte must be above 200 and the red byte below 80, and green is ignored: 0xFF1E90FF
    // passes with blue 255 and red 30.
    return (argb & 0xFF) > 200 && ((argb >> 16) & 0xFF) < 80;
}

namespace {

// A uikit window whose only job is to load a given skin layout file under a fixed window class.
class CLayoutWindow : public uikit::CWindowUI {
  public:
    explicit CLayoutWindow(std::string strFile) : m_strFile(std::move(strFile)) {}
    std::string GetWindowClassName() const override { return "KestrixScreenTestLayout"; }
    std::string GetSkinFile() override { return m_strFile; }

  private:
    std::string m_strFile;
};

}  // namespace

std::map<std::string, uikit::SRect> LayoutRects(const std::string& strSkinFolder,
                                                const std::string& strLayout, uikit::SSize size,
                                                const std::function<void(uikit::CWindowUI&)>& fnArrange) {
    std::map<std::string, uikit::SRect> rects;
    // The manual clock only moves when told to, so timers don't fire during the layout.
    uikit::CManualClock clock;
    uikit::CHeadlessBackend backend(clock);
    uikit::CUiContext context(backend, std::make_shared<uikit::CFolderResources>(strSkinFolder));
    CLayoutWindow window(strLayout);
    // When the layout can't be created, the result is an empty map.
    if (!window.Create(context, 0, "layout"))
        return rects;
    // The size is set before fnArrange, so any page or view switch it makes is laid out at the
    // requested client size.
    window.ResizeClient(size.cx, size.cy);
    if (fnArrange)
        fnArrange(window);
    window.ShowWindow();
    backend.Pump();
    // Show, pump, then UpdateLayout: control positions are read only after the window has
    // processed its show events and laid itself out.
    window.UpdateLayout();
    if (uikit::CControlUI* pRoot = window.GetRoot()) {
        pRoot->ForEachControl([&](uikit::CControlUI* c) {
            // Only named, shown controls are recorded. A later control with the same name
            // overwrites an earlier one.
            if (!c->GetName().empty() && c->IsShown())
                rects[c->GetName()] = c->GetPos();
        });
    }
    // The window is destroyed and pumped while the backend and context still exist, since they are
    // declared earlier and outlive it.
    window.DestroyWindow();
    backend.Pump();
    return rects;
}

}  // namespace installer_screen
