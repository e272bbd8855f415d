/*
 * Brings up the screen tests' display before any test runs, through a gtest global environment
 * that calls the process-wide CXServer's Start once. Start launches Xvfb and points DISPLAY and
 * GDK at it, opens the test's own X connection, and waits for openbox when that is installed. Only
 * then does it create the kit's backend, which is kept as the GTK backend only when it reports
 * being on screen. Input, pixel grabs and compositor checks go through that second connection,
 * which stays null without Xvfb. Every child process is started through Spawn and dies with this
 * process.
 */
#include "XServer.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "uikit/BackendFactory.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace uikit_screen {

namespace {

// Children die with this process (a crashed test leaves no server behind).
pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
    // Recorded before fork so the child can tell whether the parent died before the death signal
    // was armed.
    pid_t parent = getpid();
    pid_t pid = fork();
    // Also returns -1 to the caller when fork fails.
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent already exited, its death signal would never come, so the child stops here.
    if (getppid() != parent)
        _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    // Closes inherited descriptors 3 to 1023 except keepFd, so Xvfb keeps only the pipe it writes
    // its display number to.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            close(fd);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A failed exec is seen by the parent only as a child that never does its work.
    execvp(argv[0], argv.data());
    _exit(127);
}

bool OnPath(const char* name) {
    // Uses the shell's `command -v`, so the test of whether a program exists follows the same PATH
    // search execvp uses.
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::int64_t NowMs() {
    // Monotonic, so the deadlines are not moved by clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class CEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { CXServer::Get().Start(); }
    // Before the statics go: the backend's destructor still reaches the display provider.
    void TearDown() override { CXServer::Get().Stop(); }
};

// Registered during static initialisation; gtest runs SetUp before the first test and TearDown
// after the last.
[[maybe_unused]] const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new CEnvironment);

}  // namespace

CXServer& CXServer::Get() {
    static CXServer server;
    return server;
}

bool CXServer::StartXvfb() {
    if (!OnPath("Xvfb")) {
        m_why = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        m_why = "no pipe for Xvfb";
        return false;
    }
    Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset"},
          fds[1]);
    // The parent drops its write end, so read returns 0 if Xvfb exits without writing, rather than
    // blocking.
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    std::int64_t deadline = NowMs() + 15000;
    // Reads until a newline arrives; each poll waits only for what is left of the 15 s deadline,
    // and a timeout or error ends the loop.
    while (number.find('\n') == std::string::npos && NowMs() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline - NowMs())) <= 0)
            break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        m_why = "Xvfb did not start";
        return false;
    }
    // For example, "1\n" becomes ":1".
    std::string display = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
    // Forces GDK onto this X server even when the test itself runs inside a Wayland session.
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    // No desktop services (accessibility bus, settings daemon) on this private server.
    setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

void CXServer::StartWindowManager() {
    if (!OnPath("openbox"))
        return;
    // openbox claims the screen early in its start-up but manages new windows only once the
    // start-up is over: a window mapped in between was never mapped at all, which a loaded machine
    // made likely. Its start-up command runs after that point and marks the root window.
    const bool bCanMark = OnPath("xprop");
    std::vector<std::string> args{"openbox", "--sm-disable"};
    if (bCanMark) {
        args.insert(args.end(),
                    {"--startup", "xprop -root -f _KESTRIX_WM_READY 32c -set _KESTRIX_WM_READY 1"});
    }
    Spawn(args);
    ::Window root = DefaultRootWindow(m_pDisplay);
    Atom check = XInternAtom(m_pDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    Atom ready = XInternAtom(m_pDisplay, "_KESTRIX_WM_READY", False);
    // True when the root window carries the property with at least one item; the returned data is
    // freed either way.
    auto has = [&](Atom property) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        bool present = XGetWindowProperty(m_pDisplay, root, property, 0, 1, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success &&
                       data && count > 0;
        if (data)
            XFree(data);
        return present;
    };
    // Generous: only an openbox that never finishes its start-up reaches it.
    std::int64_t deadline = NowMs() + 60000;
    while (NowMs() < deadline) {
        // Without xprop only openbox's _NET_SUPPORTING_WM_CHECK is awaited; with it, the ready
        // mark is awaited too.
        if (has(check) && (!bCanMark || has(ready))) {
            m_bWindowManager = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // m_bWindowManager stays false, and the tests run without a window manager.
    m_why = "openbox did not finish starting";
}

void CXServer::Start() {
    if (m_bStarted)
        return;
    m_bStarted = true;
    // The fallback check runs this binary again with no display at all.
    bool noDisplay = std::getenv("KESTRIX_SCREEN_TEST_NO_DISPLAY") != nullptr;
    if (noDisplay) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        m_why = "no display asked for";
    } else if (std::getenv("KESTRIX_SCREEN_TEST_WAYLAND")) {
        // The Wayland check runs this binary again inside the compositor it started.
        m_why = "a Wayland session, no X server";
    } else if (StartXvfb()) {
        m_pDisplay = XOpenDisplay(nullptr);
        if (m_pDisplay)
            StartWindowManager();
        else
            m_why = "the private X server cannot be opened";
    }
    bool onScreen = false;
    // CreateUiBackend says through onScreen whether it opened a display; otherwise it gives a
    // headless backend, and Backend() stays null.
    m_pOwned = uikit::CreateUiBackend(&onScreen);
    m_pAny = m_pOwned.get();
    if (onScreen) {
        // Relies on the on-screen backend being the GTK one.
        m_pBackend = static_cast<uikit::CGtkBackend*>(m_pOwned.get());
    } else {
        std::printf("screen tests: no display (%s); the kit runs headless here\n", m_why.c_str());
    }
}

namespace {
bool CompositorRuns(::Display* dpy) {
    // The owner of _NET_WM_CM_S0 is the compositing manager of screen 0.
    Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(dpy, selection) != None;
}
}  // namespace

int CXServer::StartCompositor() {
    if (!m_pDisplay || !OnPath("xcompmgr"))
        return 0;
    pid_t pid = Spawn({"xcompmgr"});
    std::int64_t deadline = NowMs() + 10000;
    while (!CompositorRuns(m_pDisplay) && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!CompositorRuns(m_pDisplay)) {
        // A compositor that never claimed the screen within 10 s is stopped, and 0 is answered.
        StopCompositor(pid);
        return 0;
    }
    return pid;
}

void CXServer::StopCompositor(int pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::int64_t deadline = NowMs() + 5000;
    // Waits until the selection is released, so the next test does not still see a compositor.
    while (CompositorRuns(m_pDisplay) && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int CXServer::StartWayland(const std::string& runtimeDir, const std::string& socket, std::string& why) {
    if (!OnPath("weston")) {
        why = "weston is not installed";
        return 0;
    }
    // weston finds its runtime folder in the environment only.
    std::string command = "XDG_RUNTIME_DIR=" + runtimeDir;
    // Runs weston through `env` because Spawn passes no environment of its own.
    pid_t pid = Spawn({"env", command, "weston", "--backend=headless-backend.so", "--use-pixman",
                       "--socket=" + socket, "--width=1024", "--height=768", "--idle-time=0", "--no-config"});
    std::string path = runtimeDir + "/" + socket;
    std::int64_t deadline = NowMs() + 20000;
    while (NowMs() < deadline) {
        if (access(path.c_str(), F_OK) == 0)
            return pid;
        // The child has already exited, so waiting for the socket is pointless.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            why = "weston did not start";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopWayland(pid);
    why = "weston did not open its socket";
    return 0;
}

void CXServer::StopWayland(int pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void CXServer::Stop() {
    // The raw pointers are cleared before the owned backend is destroyed, so neither points at a
    // freed object.
    m_pBackend = nullptr;
    m_pAny = nullptr;
    m_pOwned.reset();
}

bool CXServer::PumpUntil(uikit::CUiContext& ctx, const std::function<bool()>& done, int timeoutMs) {
    std::int64_t deadline = ctx.NowMs() + timeoutMs;
    while (true) {
        ctx.ProcessPending();
        if (done())
            return true;
        std::int64_t now = ctx.NowMs();
        if (now >= deadline)
            return false;
        // Waits at most 20 ms at a time, so done() is checked again even when no work arrives.
        ctx.GetBackend().WaitForWork(std::min(deadline, now + 20));
    }
}

void CXServer::PumpFor(uikit::CUiContext& ctx, int ms) {
    // The predicate is never true, so this always runs for the full ms.
    PumpUntil(
        ctx, [] { return false; }, ms);
}

void CXServer::Sync() {
    // GTK's connection is synced first, then the test's own, so both sides' requests have been
    // handled.
    gdk_display_sync(gdk_display_get_default());
    if (m_pDisplay)
        XSync(m_pDisplay, False);
}

void CXServer::MoveTo(int x, int y) {
    // Screen -1 means the pointer's current screen.
    XTestFakeMotionEvent(m_pDisplay, -1, x, y, CurrentTime);
    XFlush(m_pDisplay);
}

void CXServer::Press(unsigned button, bool down) {
    XTestFakeButtonEvent(m_pDisplay, button, down ? True : False, CurrentTime);
    XFlush(m_pDisplay);
}

void CXServer::Click(int x, int y, unsigned button) {
    MoveTo(x, y);
    Press(button, true);
    Press(button, false);
}

void CXServer::Key(const std::string& keysym, const std::string& modifier) {
    // XKeysymToKeycode answers 0 for an unknown name, which also means "no modifier" below.
    KeyCode mod = modifier.empty() ? 0 : XKeysymToKeycode(m_pDisplay, XStringToKeysym(modifier.c_str()));
    KeyCode code = XKeysymToKeycode(m_pDisplay, XStringToKeysym(keysym.c_str()));
    if (mod)
        XTestFakeKeyEvent(m_pDisplay, mod, True, CurrentTime);
    XTestFakeKeyEvent(m_pDisplay, code, True, CurrentTime);
    XTestFakeKeyEvent(m_pDisplay, code, False, CurrentTime);
    if (mod)
        XTestFakeKeyEvent(m_pDisplay, mod, False, CurrentTime);
    XFlush(m_pDisplay);
}

void CXServer::Type(const std::string& text) {
    for (char c : text) {
        std::string name;
        // Punctuation is mapped to its keysym name and letters are lowercased; uppercase letters
        // are typed with Shift_L held.
        if (c == ' ')
            name = "space";
        else if (c == '.')
            name = "period";
        else if (c == '/')
            name = "slash";
        else if (c == '-')
            name = "minus";
        else
            name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
        Key(name, upper ? "Shift_L" : "");
    }
}

bool CXServer::Origin(unsigned long xid, int& x, int& y) {
    ::Window child;
    // Answers false when the window and the root are on different screens; otherwise x and y hold
    // the window's top-left corner on the root.
    return XTranslateCoordinates(m_pDisplay, xid, DefaultRootWindow(m_pDisplay), 0, 0, &x, &y, &child) != 0;
}

bool CXServer::Grab(unsigned long xid, int w, int h, std::vector<std::uint32_t>& pixels) {
    // Syncs first, so GTK's drawing has reached the server before it is read.
    Sync();
    XImage* image = XGetImage(m_pDisplay, xid, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    // Rows are stored one after another: pixel (x, y) sits at y*w + x, with alpha set to 0xFF.
    pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y) * w + x] =
                0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return true;
}

}  // namespace uikit_screen
