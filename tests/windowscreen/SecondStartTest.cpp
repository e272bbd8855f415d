// A second start of the installer while its window is open and minimised: the second copy ends and
// the first window comes back on the screen.

#include <gtest/gtest.h>

// After gtest: Xlib defines None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "WindowInstaller.h"
#include "XServer.h"
#include "entry/EntryFixture.h"

namespace fs = std::filesystem;
using uikit_screen::CXServer;

namespace {

// The clients the window manager lists whose class is strClass.
std::vector<Window> ClientsOfClass(Display* pDisplay, const std::string& strClass) {
    // Reads the window manager's _NET_CLIENT_LIST from the root window, up to 1024 entries, and
    // keeps the clients whose class hint class equals strClass. Without a window manager the
    // property is missing and the list is empty.
    std::vector<Window> vecFound;
    const Atom clientList = XInternAtom(pDisplay, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), clientList, 0, 1024, False, XA_WINDOW,
                           &type, &format, &count, &after, &pData) != Success ||
        !pData)
        return vecFound;
    // Format-32 properties come back from Xlib as an array of longs, which is the size of Window.
    const Window* pWindows = reinterpret_cast<const Window*>(pData);
    for (unsigned long i = 0; i < count; ++i) {
        XClassHint hint{};
        // A client can vanish between listing and querying, and its failed hint lookup just skips
        // it.
        if (XGetClassHint(pDisplay, pWindows[i], &hint)) {
            if (hint.res_class && strClass == hint.res_class)
                vecFound.push_back(pWindows[i]);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XFree(pData);
    return vecFound;
}

// True only while the window and its ancestors are mapped. A minimised window reads false.
bool Viewable(Display* pDisplay, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(pDisplay, window, &attributes) && attributes.map_state == IsViewable;
}

// The window manager's _NET_ACTIVE_WINDOW, or 0 when it is unset or doesn't hold exactly one
// window.
Window ActiveWindow(Display* pDisplay) {
    const Atom active = XInternAtom(pDisplay, "_NET_ACTIVE_WINDOW", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* pData = nullptr;
    Window window = 0;
    if (XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), active, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &pData) == Success &&
        pData) {
        if (count == 1)
            window = *reinterpret_cast<const Window*>(pData);
        XFree(pData);
    }
    return window;
}

// Polls the X server until done() holds; false when it did not within the (generous) limit.
bool WaitUntil(const std::function<bool()>& done) {
    // 1200 polls 50 ms apart give about a minute. done() is called once more after the last pause,
    // so a condition met during it still counts.
    for (int i = 0; i < 1200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Adds no members to CWindowInstallerTest, and only exists to name the suite.
class SecondStart : public CWindowInstallerTest {};

TEST_F(SecondStart, BringsTheMinimisedWindowBack) {
    CXServer& x = CXServer::Get();
    if (!x.Backend())
        GTEST_SKIP() << "no display: " << x.Why();
    // Minimising needs a window manager to act on the iconify request, and the final check needs
    // _NET_ACTIVE_WINDOW.
    if (!x.HasWindowManager())
        GTEST_SKIP() << "no window manager to minimise the window";
    Display* pDisplay = x.X();
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeWindowInstaller(nId);
    // The window class the installer's main window must carry for this downloader id, which is how
    // the clients are matched.
    const std::string strClass = "QM_UI_Frame_" + std::to_string(nId);

    CEntryChild first;
    ASSERT_TRUE(Start(first, strInstaller, {"--dir=" + Path("install")}));
    std::vector<Window> vecWindows;
    ASSERT_TRUE(WaitUntil([&] {
        vecWindows = ClientsOfClass(pDisplay, strClass);
        // Exactly one client is required, so the later count of one proves that the second copy
        // added none.
        return vecWindows.size() == 1 && Viewable(pDisplay, vecWindows[0]);
    })) << RunLogText()
        << StderrText();
    const Window window = vecWindows[0];

    // XIconifyWindow sends the window manager a request rather than changing the window itself, so
    // the result is polled for below.
    XIconifyWindow(pDisplay, window, DefaultScreen(pDisplay));
    XFlush(pDisplay);
    ASSERT_TRUE(WaitUntil([&] { return !Viewable(pDisplay, window); })) << "the window manager minimised it";

    CEntryChild second;
    // Both copies get the same install directory, so the second start differs from the first in
    // nothing.
    ASSERT_TRUE(Start(second, strInstaller, {"--dir=" + Path("install")}));
    const std::optional<int> nSecond = second.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(nSecond.has_value()) << StderrText();
    EXPECT_EQ(*nSecond, 0) << StderrText();

    // The first window must be both mapped again and the window manager's active window.
    EXPECT_TRUE(WaitUntil([&] { return Viewable(pDisplay, window) && ActiveWindow(pDisplay) == window; }))
        << "viewable " << Viewable(pDisplay, window) << ", active " << ActiveWindow(pDisplay) << " not "
        << window;
    EXPECT_EQ(ClientsOfClass(pDisplay, strClass).size(), 1u) << "the second copy opened no window";
    // The first copy is killed, not closed, so the check below sees that the second start didn't
    // install anything by itself.
    first.Kill();
    EXPECT_FALSE(fs::exists(fs::path(Path("install")) / "Kestrix Toolkit" / "KestrixToolkit"))
        << "nobody clicked install";
}

}  // namespace
