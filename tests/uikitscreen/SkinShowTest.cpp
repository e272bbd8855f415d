// kestrix-skin show on the private X server: the window is found by its class, clicks walk its
// pages at the rectangles `render --controls` reports, and closing it ends the program with 0.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "XServer.h"
#include "support/TempDir.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace uikit_screen {
namespace {

const char* kPages = R"(<Window size="360,240" caption="0,0,0,40" bkcolor="#FFFFFFFF">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <VerticalLayout>
    <HorizontalLayout height="40" bkcolor="#FF203040">
      <Label name="title" text="Pages"/>
      <Button name="closebtn" width="40" bkcolor="#FFC03030"/>
    </HorizontalLayout>
    <HorizontalLayout height="40">
      <Option name="tab_one" group="tabs" text="One" selected="true" bindtablayoutname="pages" bindtabindex="0"/>
      <Option name="tab_two" group="tabs" text="Two" bindtablayoutname="pages" bindtabindex="1"/>
    </HorizontalLayout>
    <TabLayout name="pages" selectedid="0">
      <Control name="page_one" bkcolor="#FF10A040"/>
      <Control name="page_two" bkcolor="#FF4010C0"/>
    </TabLayout>
  </VerticalLayout>
</Window>)";

// Answers the res_class half of WM_CLASS, or an empty string when the window has no class hint;
// both strings Xlib allocated are freed before returning.
std::string WmClass(::Display* dpy, ::Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint))
        return {};
    // A successful call can still leave res_class null.
    std::string cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return cls;
}

::Window FindByClass(::Display* dpy, ::Window under, const std::string& cls) {
    // Depth-first over the window tree: the first window in tree order whose class matches wins,
    // and 0 means none matched or the tree could not be read.
    if (WmClass(dpy, under) == cls)
        return under;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, under, &root, &parent, &children, &count))
        return 0;
    ::Window found = 0;
    // Stops descending into further children once any subtree returned a match.
    for (unsigned i = 0; i < count && !found; ++i)
        found = FindByClass(dpy, children[i], cls);
    if (children)
        XFree(children);
    return found;
}

// Reads one pixel in the window's own coordinates; 0 stands for "no image", which is why the
// awaited colours are never black.
std::uint32_t PixelAt(::Display* dpy, ::Window w, int x, int y) {
    XImage* image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    // Keeps the low 24 bits as 0xRRGGBB, matching the 24-bit screen the server is started with.
    auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
}

// Polls a condition of another process's window every 20 ms, for at most timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return done();
}

// Writes the skin, renders it once to learn where its controls sit, then runs `show` as a child
// process. It waits for that child's window, checks its title and the first page's colour, and
// clicks the second option. It then checks the second page's colour and sends the window system's
// close, expecting a clean exit.
TEST(SkinShowTest, WalksPagesByClicksAtTheReportedRectanglesAndExitsZeroWhenClosed) {
    CXServer& x = CXServer::Get();
    if (!x.Backend())
        GTEST_SKIP() << "no display: " << x.Why();
    CTempDir dir;
    std::ofstream(dir / "Pages.xml") << kPages;
    const std::string json = (dir / "controls.json").string();
    // `render --controls` writes p.png and the controls' rectangles to controls.json; its stdout
    // is discarded.
    std::string render = std::string("'") + KESTRIX_SKIN_TOOL + "' render '" + dir.Path().string() +
                         "' Pages.xml '" + (dir / "p.png").string() + "' --controls '" + json +
                         "' >/dev/null";
    ASSERT_EQ(std::system(render.c_str()), 0);
    Json::Value controls;
    std::ifstream in(json);
    ASSERT_TRUE(Json::Reader().parse(in, controls));
    std::map<std::string, Json::Value> byName;
    // Controls are keyed by name; a duplicate name keeps the last entry.
    for (const auto& c : controls)
        byName[c["name"].asString()] = c;
    ASSERT_TRUE(byName.count("tab_two") && byName.count("page_one"));

    pid_t pid = fork();
    if (pid == 0) {
        // The child replaces itself with `show`; exit code 127 marks a failed exec.
        execl(KESTRIX_SKIN_TOOL, KESTRIX_SKIN_TOOL, "show", dir.Path().c_str(), "Pages.xml", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    ::Display* dpy = x.X();
    ::Window shown = 0;
    bool found =
        WaitFor([&] { return (shown = FindByClass(dpy, DefaultRootWindow(dpy), "KestrixSkinShow")) != 0; });
    if (!found) {
        // FAIL returns from the test, so the child is killed and reaped first.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "no window of class KestrixSkinShow";
    }
    XTextProperty title{};
    ASSERT_TRUE(XGetWMName(dpy, shown, &title));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title.value)), "Pages.xml");
    XFree(title.value);

    const Json::Value& page = byName["page_one"];
    // The centre of page_one's reported rectangle; for example x 0, y 80, width 360, height 160
    // gives (180, 160). That point lies inside whichever page the TabLayout shows.
    int px = page["x"].asInt() + page["width"].asInt() / 2,
        py = page["y"].asInt() + page["height"].asInt() / 2;
    EXPECT_TRUE(WaitFor([&] { return PixelAt(dpy, shown, px, py) == 0x10A040u; }))
        << "first page never showed";

    int ox = 0, oy = 0;
    // XTest input takes screen coordinates, so the window's origin on the root is added to the
    // window-relative rectangle.
    ASSERT_TRUE(x.Origin(shown, ox, oy));
    const Json::Value& two = byName["tab_two"];
    x.Click(ox + two["x"].asInt() + two["width"].asInt() / 2,
            oy + two["y"].asInt() + two["height"].asInt() / 2);
    EXPECT_TRUE(WaitFor([&] { return PixelAt(dpy, shown, px, py) == 0x4010C0u; }))
        << "the option did not bring its page";

    // The window system's close ends the program with 0.
    XEvent e{};
    // Builds the same WM_PROTOCOLS/WM_DELETE_WINDOW client message a window manager sends, with
    // the atom in l[0] and the time in l[1].
    e.xclient.type = ClientMessage;
    e.xclient.window = shown;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, shown, False, NoEventMask, &e);
    XFlush(dpy);
    int status = -1;
    // With WNOHANG, waitpid answers pid only once the child has ended, and then status is filled.
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        // On timeout the child is killed and reaped, so no process outlives the test.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "still running after the close";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace uikit_screen
