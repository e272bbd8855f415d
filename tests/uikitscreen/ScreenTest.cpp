// The kit's windows on a real X server: what shows matches the headless picture, and input and
// the window system's requests reach the model.

#include <gtk/gtk.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "XServer.h"
#include "platform/Display.h"
#include "support/TempDir.h"
#include "uikit/Edit.h"
#include "uikit/UiTestSupport.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace uikit_screen {
namespace {

using namespace uikit;
using uikit_test::CTestWindow;

// A 420x300 window whose caption area is the top 44 pixels. Its icon comes from the 24x24 resource
// that SetUp adds.
const char* kLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="420,300" caption="0,0,0,44" bkcolor="#FFF3F6FA" icon="skin/icon.png">
  <Font id="0" name="DejaVu Sans" size="14" default="true"/>
  <Font id="1" name="DejaVu Sans" size="18" bold="true"/>
  <VerticalLayout>
    <HorizontalLayout name="caption" height="44" bkcolor="#FF1F5FD0" inset="14,0,10,0">
      <Label name="title" text="Kestrix screen check" font="1" textcolor="#FFFFFFFF"/>
      <Button name="closebtn" width="28" height="28" padding="0,8,0,0" text="x" textcolor="#FFFFFFFF" bkcolor="#FF3A78E8"/>
    </HorizontalLayout>
    <VerticalLayout inset="20,16,20,16" childpadding="12">
      <Label name="hello" height="24" text="Pixels and text: ÄÖÜ 123 日本語" textcolor="#FF202020"/>
      <Edit name="path" height="30" bkcolor="#FFFFFFFF" bordersize="1" bordercolor="#FF8090A0" textcolor="#FF101010"/>
      <HorizontalLayout height="36" childpadding="12">
        <Button name="ok" width="120" text="OK" textcolor="#FFFFFFFF" bkcolor="#FF2E9E55"/>
        <Button name="next" width="120" text="Next" textcolor="#FFFFFFFF" bkcolor="#FFB05020"/>
      </HorizontalLayout>
      <Progress name="bar" height="10" value="60" bkcolor="#FFDDE3EC" forecolor="#FF1F5FD0"/>
    </VerticalLayout>
  </VerticalLayout>
</Window>)";

// A test window whose window class name is set per instance. The first screen test reads it back
// as the X class hint.
class CScreenWindow : public CTestWindow {
  public:
    explicit CScreenWindow(std::string xml, std::string cls = "KestrixScreenCheck")
        : CTestWindow(std::move(xml)), m_cls(std::move(cls)) {}
    std::string GetWindowClassName() const override { return m_cls; }

  private:
    std::string m_cls;
};

class ScreenTest : public ::testing::Test {
  public:
    // Skips the test when no display backend came up. The icon resource is added before the
    // context is made on top of the backend.
    void SetUp() override {
        x = &CXServer::Get();
        if (!x->Backend())
            GTEST_SKIP() << "no display: " << x->Why();
        gtk = x->Backend();
        resources->Add("skin/icon.png", uikit_test::SolidPng(24, 24, 0xFF1F5FD0));
        context = std::make_unique<CUiContext>(*gtk, resources);
    }
    void TearDown() override {
        // Windows go first. A short pump then lets their destruction be handled while the context
        // still exists, and the context goes last.
        windows.clear();
        if (context && x->Backend())
            x->PumpFor(*context, 50);
        context.reset();
    }

    // Creates, places and shows a window, and waits until it has drawn on the screen.
    CScreenWindow& Show(const std::string& xml, SPoint at, WindowHandle owner = 0) {
        // MoveWindow comes before ShowWindow so the window is placed before it first shows.
        auto w = std::make_unique<CScreenWindow>(xml);
        EXPECT_TRUE(w->Create(*context, owner, "Screen check"));
        w->MoveWindow(at.x, at.y);
        windows.push_back(std::move(w));
        CScreenWindow& window = *windows.back();
        window.ShowWindow();
        EXPECT_TRUE(WaitDrawn(window));
        return window;
    }
    // Waits for at least one drawn frame and for X to report the window viewable. It then pumps
    // 100 ms more and syncs with the server so a later grab sees the settled picture. The return
    // value tells only whether the wait condition was met in time.
    bool WaitDrawn(CWindowUI& window) {
        WindowHandle h = window.GetHWND();
        bool drawn =
            x->PumpUntil(*context, [&] { return gtk->GetFramesDrawn(h) > 0 && Viewable(gtk->GetXid(h)); });
        x->PumpFor(*context, 100);
        x->Sync();
        return drawn;
    }
    bool Viewable(unsigned long xid) {
        XWindowAttributes attrs;
        // A zero xid, a failed query or any map state but IsViewable all count as not viewable.
        return xid && XGetWindowAttributes(x->X(), xid, &attrs) && attrs.map_state == IsViewable;
    }
    // A control's centre on the screen.
    SPoint ScreenPoint(CWindowUI& window, const std::string& name) {
        CControlUI* c = window.FindControl(name);
        EXPECT_NE(c, nullptr) << name;
        int ox = 0, oy = 0;
        EXPECT_TRUE(x->Origin(gtk->GetXid(window.GetHWND()), ox, oy));
        SPoint centre = c ? c->GetPos().Center() : SPoint{};
        return {ox + centre.x, oy + centre.y};
    }
    void ClickControl(CWindowUI& window, const std::string& name) {
        SPoint p = ScreenPoint(window, name);
        x->Click(p.x, p.y);
    }
    SPoint XOrigin(CWindowUI& window) {
        // If Origin fails, 0,0 is returned.
        int ox = 0, oy = 0;
        x->Origin(gtk->GetXid(window.GetHWND()), ox, oy);
        return {ox, oy};
    }

    CXServer* x = nullptr;
    CGtkBackend* gtk = nullptr;
    std::shared_ptr<CMemoryResources> resources = std::make_shared<CMemoryResources>();
    std::unique_ptr<CUiContext> context;
    std::vector<std::unique_ptr<CScreenWindow>> windows;
};

// Answers only the class part of the hint and frees both strings. It answers empty when the window
// has no hint.
std::string WindowClassOf(::Display* dpy, unsigned long xid) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, xid, &hint))
        return {};
    std::string cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return cls;
}

TEST_F(ScreenTest, ShowsWithItsClassAndLooksLikeTheHeadlessPicture) {
    CScreenWindow& window = Show(kLayout, {60, 50});
    unsigned long xid = gtk->GetXid(window.GetHWND());
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(WindowClassOf(x->X(), xid), "KestrixScreenCheck");
    XTextProperty title{};
    // The title passed to Create must arrive as the X window name.
    ASSERT_TRUE(XGetWMName(x->X(), xid, &title));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title.value)), "Screen check");
    XFree(title.value);
    // The skin's icon: width and height lead the property.
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* icon = nullptr;
    // Asks for only the first two CARDINALs of _NET_WM_ICON, the width and the height. Xlib hands
    // format-32 data back as longs, hence the long casts.
    ASSERT_EQ(XGetWindowProperty(x->X(), xid, XInternAtom(x->X(), "_NET_WM_ICON", False), 0, 2, False,
                                 XA_CARDINAL, &type, &format, &count, &after, &icon),
              Success);
    ASSERT_EQ(count, 2u) << "no icon";
    EXPECT_EQ(reinterpret_cast<long*>(icon)[0], 24);
    EXPECT_EQ(reinterpret_cast<long*>(icon)[1], 24);
    XFree(icon);

    SSize size = window.GetClientSize();
    std::vector<std::uint32_t> shot;
    // The grab is compared with a headless render at scale 1.0, so both pictures are the client
    // size.
    ASSERT_TRUE(x->Grab(xid, size.cx, size.cy, shot));
    CSurfacePtr headless = window.Render(1.0);
    ASSERT_EQ(cairo_image_surface_get_width(headless.get()), size.cx);
    const unsigned char* data = cairo_image_surface_get_data(headless.get());
    int stride = cairo_image_surface_get_stride(headless.get());
    int differing = 0;
    // The headless pixels are forced opaque before comparing, since the grabbed ones carry no
    // alpha. At most one pixel in 200 may differ: 420*300/200 = 630.
    for (int py = 0; py < size.cy; ++py) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + py * stride);
        for (int px = 0; px < size.cx; ++px)
            if (!uikit_test::Near(row[px] | 0xFF000000u, shot[static_cast<std::size_t>(py) * size.cx + px],
                                  8))
                ++differing;
    }
    // Same drawing code on both sides; the tolerance covers only what the X server rounds.
    EXPECT_LE(differing, size.cx * size.cy / 200) << differing << " pixels differ";
    // The screenshot is not blank: the caption's blue and the text's dark pixels are there.
    int dark = 0;
    // Counts pixels with all three channels below 0x50.
    for (auto p : shot)
        dark += ((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50;
    EXPECT_GT(dark, 50);
}

TEST_F(ScreenTest, ClickReachesTheButtonAndTypingReachesTheEdit) {
    CScreenWindow& window = Show(kLayout, {80, 60});
    ClickControl(window, "ok");
    // The click must reach the model as a "click" note from "ok".
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return !window.NotesOf("click").empty(); }));
    EXPECT_EQ(window.NotesOf("click")[0].sender, "ok");

    ClickControl(window, "path");
    // A click on the edit gives it focus; typing waits for that so no key is lost.
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return window.GetFocus() == window.FindControl("path"); }));
    x->Type("Kestrix 1.0/opt");
    auto* edit = window.FindControlAs<CEditUI>("path");
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return edit->GetText() == "Kestrix 1.0/opt"; }))
        << "edit has: " << edit->GetText();

    // Tab goes on to the next focusable control; Enter presses the focused button.
    x->Key("Tab");
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return window.GetFocus() != edit; }));
    ASSERT_NE(window.GetFocus(), nullptr);
    std::string focused = window.GetFocus()->GetName();
    // Counts the clicks before Return, so the check is on the new click's sender being the control
    // that Tab focused.
    std::size_t clicks = window.NotesOf("click").size();
    x->Key("Return");
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return window.NotesOf("click").size() > clicks; }));
    EXPECT_EQ(window.NotesOf("click").back().sender, focused);
}

TEST_F(ScreenTest, TimerFiresAtItsPeriod) {
    CScreenWindow& window = Show(kLayout, {40, 40});
    std::vector<std::int64_t> ticks;
    // Records the time of each tick of timer 5 only.
    window.onMessage = [&](UINT msg, WPARAM id, LPARAM) {
        if (msg == WM_TIMER && id == 5)
            ticks.push_back(context->NowMs());
    };
    std::int64_t start = context->NowMs();
    ASSERT_TRUE(window.SetTimer(5, 40));
    // Waits up to 30000 ms for six ticks. Tick k must come at least 40*(k+1) ms after the start:
    // 40 for the first, 240 for the sixth.
    ASSERT_TRUE(x->PumpUntil(
        *context, [&] { return ticks.size() >= 6; }, 30000));
    // Never early: the k-th tick comes at least k periods after the start.
    for (std::size_t k = 0; k < ticks.size(); ++k)
        EXPECT_GE(ticks[k] - start, static_cast<std::int64_t>(40 * (k + 1))) << "tick " << k;
}

TEST_F(ScreenTest, ModalBoxBlocksItsOwnerAndAnswersItsResult) {
    CScreenWindow& owner = Show(kLayout, {20, 20});
    const char* box = R"(<Window size="220,120" bkcolor="#FFFFFFFF">
      <VerticalLayout inset="20,20,20,20"><Button name="yes" height="40" text="Yes" bkcolor="#FF2E9E55"/></VerticalLayout>
    </Window>)";
    // Its own class name sets the box apart from the owner on screen.
    auto dialog = std::make_unique<CScreenWindow>(box, "KestrixScreenBox");
    ASSERT_TRUE(dialog->Create(*context, owner.GetHWND(), "Box"));
    // Well away from the owner's buttons, so a click there cannot hit the box.
    dialog->MoveWindow(600, 400);
    dialog->onNotify = [&](SNotifyUI& msg) {
        if (msg.sType == kNotifyClick && msg.pSender && msg.pSender->GetName() == "yes")
            dialog->Close(IDOK);
    };
    // Taken before the modal loop starts, while the owner's layout is final.
    SPoint ownerOk = ScreenPoint(owner, "ok");
    std::atomic<unsigned long> boxXid{0};
    // Timer 9 polls until the box has drawn a frame. It then stops and publishes the box's xid,
    // which releases the other thread.
    dialog->onMessage = [&](UINT msg, WPARAM id, LPARAM) {
        if (msg == WM_TIMER && id == 9 && gtk->GetFramesDrawn(dialog->GetHWND()) > 0) {
            dialog->KillTimer(9);
            boxXid = gtk->GetXid(dialog->GetHWND());
        }
    };
    dialog->SetTimer(9, 20);
    // Lays out the box ahead of showing it, so the centre of "yes" in client coordinates is known
    // now.
    dialog->UpdateLayout();
    SPoint yes = dialog->FindControl("yes")->GetPos().Center();
    std::atomic<bool> gaveUp{false};
    // The clicks come from another X client while the box's nested loop runs on this thread.
    std::thread user([&] {
        ::Display* dpy = XOpenDisplay(nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!boxXid && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Without the xid within 30 seconds, or without a connection, it gives up and flags it for
        // the check after join.
        if (!boxXid || !dpy) {
            gaveUp = true;
            if (dpy)
                XCloseDisplay(dpy);
            return;
        }
        // Drawn is not yet mapped by the window manager: a click before that would go elsewhere.
        XWindowAttributes attrs{};
        while (!(XGetWindowAttributes(dpy, boxXid, &attrs) && attrs.map_state == IsViewable) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // XSync: the server has handed each click out before the next is made, so the kit reads
        // the owner's click before the box's one.
        auto click = [&](int px, int py) {
            XTestFakeMotionEvent(dpy, -1, px, py, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
            XSync(dpy, False);
        };
        // First the owner's "ok" while the box is open: this click must not reach the owner.
        click(ownerOk.x, ownerOk.y);
        int bx = 0, by = 0;
        ::Window child;
        // The box's current root position is looked up only now, after the window manager has
        // mapped and placed it.
        XTranslateCoordinates(dpy, boxXid, DefaultRootWindow(dpy), 0, 0, &bx, &by, &child);
        click(bx + yes.x, by + yes.y);
        XCloseDisplay(dpy);
    });
    // Ends the box if the clicks never come, so the test cannot hang.
    UINT result = 0;
    {
        // The handle is taken before the loop. The timer callback looks the window up by it, so it
        // acts only while the box still exists.
        WindowHandle h = dialog->GetHWND();
        // A 60-second timer on the owner cancels the box if the clicks never come.
        context->SetTimer(owner.GetHWND(), nullptr, 77, 60000);
        owner.onMessage = [&](UINT msg, WPARAM id, LPARAM) {
            if (msg == WM_TIMER && id == 77)
                if (CWindowUI* w = context->GetWindow(h))
                    w->Close(IDCANCEL);
        };
        result = dialog->ShowModal();
        owner.KillTimer(77);
    }
    // Joined only after ShowModal returns: the thread's clicks are what end the loop.
    user.join();
    ASSERT_FALSE(gaveUp) << "the box never showed";
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(owner.NotesOf("click").empty()) << "the owner took a click while its box was open";
    // The owner is usable again once its box has gone.
    EXPECT_TRUE(owner.IsWindowEnabled());
}

// Sends the WM_PROTOCOLS client message with WM_DELETE_WINDOW to the window, the request a window
// manager makes for a close. XFlush sends it at once.
void SendDeleteRequest(::Display* dpy, unsigned long xid) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, xid, False, NoEventMask, &e);
    XFlush(dpy);
}

TEST_F(ScreenTest, CloseRequestFromTheWindowSystemReachesOnCloseWhichMayRefuse) {
    struct SCase {
        const char* how;
        std::function<void(ScreenTest&, CWindowUI&)> ask;
    };
    const SCase cases[] = {
        {"close message",
         [](ScreenTest& t, CWindowUI& w) { SendDeleteRequest(t.x->X(), t.gtk->GetXid(w.GetHWND())); }},
        {"Alt+F4", [](ScreenTest& t, CWindowUI&) { t.x->Key("F4", "Alt_L"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case gets a fresh window; the one from the case before has already closed.
        CScreenWindow& window = Show(kLayout, {100, 80});
        // Alt+F4 goes to the window that has the keyboard.
        SPoint inside = ScreenPoint(window, "hello");
        x->Click(inside.x, inside.y);
        x->PumpFor(*context, 100);
        window.refuseClose = true;
        c.ask(*this, window);
        // The first request is refused: OnClose ran once, no final message came and the window
        // stays viewable.
        ASSERT_TRUE(x->PumpUntil(*context, [&] { return window.closeRequests == 1; }));
        x->PumpFor(*context, 100);
        EXPECT_FALSE(window.finalMessage) << "refused, yet closed";
        EXPECT_TRUE(Viewable(gtk->GetXid(window.GetHWND())));
        window.refuseClose = false;
        // Asked again with refusal off, the window ends after a second call to OnClose.
        c.ask(*this, window);
        ASSERT_TRUE(x->PumpUntil(*context, [&] { return window.finalMessage; }));
        EXPECT_EQ(window.closeRequests, 2);
    }
}

TEST_F(ScreenTest, MoveByTheWindowSystemIsSeenAndAResizeKeepsTheNewCorner) {
    CScreenWindow& window = Show(kLayout, {50, 50});
    unsigned long xid = gtk->GetXid(window.GetHWND());
    // Asked again while unanswered: a window manager still busy taking the window in may drop it.
    bool moved = false;
    // Up to 20 tries, each waiting up to a second for the model's left edge to leave 50.
    for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
        XMoveWindow(x->X(), xid, 310, 220);
        XFlush(x->X());
        moved = x->PumpUntil(
            *context, [&] { return window.GetWindowRect().left != 50; }, 1000);
    }
    ASSERT_TRUE(moved);
    x->PumpFor(*context, 100);
    // The model must report the origin X actually has, which may differ from the asked-for
    // 310,220.
    SPoint real = XOrigin(window);
    EXPECT_EQ(window.GetWindowRect().left, real.x);
    EXPECT_EQ(window.GetWindowRect().top, real.y);
    EXPECT_NE(real.x, 50);

    // The resize must keep the corner the window system chose, not go back to 50,50.
    window.ResizeClient(360, 240);
    ASSERT_TRUE(x->PumpUntil(*context, [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(x->X(), xid, &a) && a.width == 360 && a.height == 240;
    }));
    x->PumpFor(*context, 100);
    SPoint after = XOrigin(window);
    EXPECT_EQ(after.x, real.x);
    EXPECT_EQ(after.y, real.y);
}

TEST_F(ScreenTest, CaptionDragMovesTheWindowAndTheModelFollows) {
    CScreenWindow& window = Show(kLayout, {120, 100});
    // The drag starts on the title label inside the 44-pixel caption.
    SPoint start = ScreenPoint(window, "title");
    x->MoveTo(start.x, start.y);
    x->PumpFor(*context, 50);
    x->Press(1, true);
    x->PumpFor(*context, 100);
    // Eight steps of 10,6 move the pointer 80,48 in all. The check wants at least half of that
    // (120+40 = 160) to show in the model.
    for (int step = 1; step <= 8; ++step) {
        x->MoveTo(start.x + step * 10, start.y + step * 6);
        x->PumpFor(*context, 30);
    }
    x->Press(1, false);
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return window.GetWindowRect().left >= 160; }))
        << "left is " << window.GetWindowRect().left;
    x->PumpFor(*context, 100);
    SPoint real = XOrigin(window);
    EXPECT_EQ(window.GetWindowRect().left, real.x);
    EXPECT_EQ(window.GetWindowRect().top, real.y);
}

TEST_F(ScreenTest, MinimiseAndRestoreBothWays) {
    // Only a window manager can carry out XIconifyWindow and the _NET_ACTIVE_WINDOW request used
    // below.
    if (!x->HasWindowManager())
        GTEST_SKIP() << "minimising needs a window manager (openbox is not installed)";
    CScreenWindow& window = Show(kLayout, {70, 70});
    unsigned long xid = gtk->GetXid(window.GetHWND());
    // The window system minimises it: the model hears of it.
    bool minimised = false;
    // Retried like the move test, up to 20 tries of one second each.
    for (int attempt = 0; attempt < 20 && !minimised; ++attempt) {
        XIconifyWindow(x->X(), xid, DefaultScreen(x->X()));
        XFlush(x->X());
        minimised = x->PumpUntil(
            *context, [&] { return window.IsMinimized(); }, 1000);
    }
    ASSERT_TRUE(minimised);
    // The model restores it: it shows again.
    window.Restore();
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return Viewable(xid); }));
    EXPECT_FALSE(window.IsMinimized());
    // The model minimises it, the window system restores it.
    window.Minimize();
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return !Viewable(xid); }));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(x->X(), "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    // The request goes to the root window, where the window manager handles it and restores the
    // window.
    e.xclient.data.l[0] = 2;  // from a pager
    XSendEvent(x->X(), DefaultRootWindow(x->X()), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(x->X());
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return !window.IsMinimized(); }));
    EXPECT_TRUE(x->PumpUntil(*context, [&] { return Viewable(xid); }));
}

TEST_F(ScreenTest, WithACompositorTheWindowHasAlphaAndItsShadowAroundTheClientArea) {
    // A pid of zero or less means no compositor started.
    int compositor = x->StartCompositor();
    if (compositor <= 0)
        GTEST_SKIP() << "no compositor (xcompmgr) installed";
    // Stops the compositor when the scope ends, on every way out, including a failed ASSERT.
    struct SStop {
        CXServer* x;
        int pid;
        ~SStop() { x->StopCompositor(pid); }
    } stop{x, compositor};
    // The backend must see the screen as composited before the window is made.
    ASSERT_TRUE(x->PumpUntil(*context, [&] { return gtk->IsComposited(); }));
    const char* shadowed = R"(<Window size="200,120" showshadow="true" shadowsize="12" shadowcolor="#A0000000"
        bkcolor="#FF2E9E55"><VerticalLayout inset="20,20,20,20"><Button name="ok" bkcolor="#FF1F5FD0"/></VerticalLayout></Window>)";
    CScreenWindow& window = Show(shadowed, {300, 200});
    unsigned long xid = gtk->GetXid(window.GetHWND());
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(x->X(), xid, &attrs));
    // A depth of 32 means the X window carries alpha. It is the 200x120 client size plus 12 on
    // each side.
    EXPECT_EQ(attrs.depth, 32);
    ASSERT_EQ(attrs.width, 200 + 24);
    ASSERT_EQ(attrs.height, 120 + 24);
    SPoint origin = XOrigin(window);
    // The model's rectangle is the client area, 12 pixels inside the X window's origin.
    EXPECT_EQ(window.GetWindowRect().left, origin.x + 12) << "the model places the client area";
    EXPECT_EQ(window.GetWindowRect().top, origin.y + 12);

    x->Sync();
    XImage* image = XGetImage(x->X(), xid, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    auto alpha = [&](int px, int py) { return (XGetPixel(image, px, py) >> 24) & 0xFF; };
    int mid = attrs.height / 2;
    // On the middle row, x = 112 is inside the client area, and x = 17 is background beside the
    // button's 20-pixel inset. x = 10 and x = 0 are in the shadow.
    EXPECT_EQ(alpha(12 + 100, mid), 0xFFu) << "the client area is opaque";
    EXPECT_EQ(XGetPixel(image, 12 + 5, mid) & 0xFFFFFF, 0x2E9E55u);
    EXPECT_LT(alpha(0, mid), alpha(10, mid)) << "the shadow fades outwards";
    EXPECT_GT(alpha(10, mid), 0x30u);
    EXPECT_LT(alpha(0, mid), 0x30u);
    XDestroyImage(image);

    // Input lands where the model drew, shadow or not.
    SPoint ok = window.FindControl("ok")->GetPos().Center();
    // The click lands on the button's centre shifted by the 12-pixel margin: input lines up with
    // the client area, not the X window.
    x->Click(origin.x + 12 + ok.x, origin.y + 12 + ok.y);
    EXPECT_TRUE(x->PumpUntil(*context, [&] { return !window.NotesOf("click").empty(); }));
}

TEST_F(ScreenTest, FolderPickerStartsInTheFolderGivenAndCancelAnswersFalse) {
    CScreenWindow& owner = Show(kLayout, {40, 40});
    CTempDir dir;
    const std::string start = (dir / "start").string();
    std::filesystem::create_directories(start);
    struct SCase {
        const char* key;
        bool picked;
    } cases[] = {{"Return", true}, {"Escape", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        bool sent = false;
        int ticks = 0;
        // Keys go to the dialog once it has the keyboard; after thirty seconds it is cancelled, so
        // the test cannot hang in the picker's loop.
        owner.onMessage = [&](UINT msg, WPARAM id, LPARAM) {
            if (msg != WM_TIMER || id != 31 || sent)
                return;
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* t = toplevels; t; t = t->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(t->data))
                    continue;
                if (gtk_window_is_active(GTK_WINDOW(t->data))) {
                    x->Key(c.key);
                    sent = true;
                } else if (++ticks > 300) {
                    gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_CANCEL);
                    sent = true;
                }
            }
            g_list_free(toplevels);
        };
        // PickFolder runs its own loop, so the owner's timer is what drives the dialog while it is
        // open.
        owner.SetTimer(31, 100);
        std::string folder = start;
        bool picked = gtk->PickFolder(&owner, "Installation folder", folder);
        owner.KillTimer(31);
        EXPECT_EQ(picked, c.picked);
        // Both cases leave the folder equal to the one given: Return keeps the start folder and
        // Escape leaves the string as it was.
        EXPECT_EQ(folder, start) << "the picker opened in the folder given";
        EXPECT_LE(ticks, 300) << "the dialog never took the keyboard";
    }
}

TEST_F(ScreenTest, WindowsOfAContextThatGoesDoNotStayOnScreen) {
    // Counts the GTK toplevels that are visible at the moment of the call.
    auto visibleToplevels = [] {
        int n = 0;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t; t = t->next)
            n += gtk_widget_get_visible(GTK_WIDGET(t->data)) ? 1 : 0;
        g_list_free(toplevels);
        return n;
    };
    // The fixture's context goes first, so only this test's windows are counted.
    context.reset();
    auto first = std::make_unique<CUiContext>(*gtk, resources);
    CScreenWindow left(kLayout);
    ASSERT_TRUE(left.Create(*first, 0, "left open"));
    left.ShowWindow();
    EXPECT_EQ(visibleToplevels(), 1);
    first.reset();  // the window object outlives its context
    // Destroying the context must hide its window even though the window object is still alive.
    EXPECT_EQ(visibleToplevels(), 0);
    context = std::make_unique<CUiContext>(*gtk, resources);
    // A new context on the same backend must still show windows that take input.
    CScreenWindow& next = Show(kLayout, {30, 30});
    EXPECT_EQ(visibleToplevels(), 1);
    ClickControl(next, "ok");
    EXPECT_TRUE(x->PumpUntil(*context, [&] { return !next.NotesOf("click").empty(); }));
}

TEST_F(ScreenTest, ScreenFactsReachTheDisplayProvider) {
    platform::SDisplayInfo info = platform::QueryDisplay();
    // The test X server's screen is 1024x768 at scale 1.
    EXPECT_EQ(info.nWidthPx, 1024);
    EXPECT_EQ(info.nHeightPx, 768);
    EXPECT_EQ(info.dScale, 1.0);
    EXPECT_EQ(gtk->GetScreenSize().cx, 1024);
}

// Runs this binary again with a filter and extra environment; answers its exit status and output.
int RunSelf(const std::string& environment, const std::string& filter, std::string& output) {
    // The command line is built for the shell: "env" applies the assignments and -u options, the
    // binary path is quoted and stderr joins the output. The answer is pclose's wait status, or -1
    // if popen failed.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string command = "env " + environment + " '" + self + "' --gtest_filter=" + filter + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe))
        output.append(buf, n);
    return pclose(pipe);
}

TEST_F(ScreenTest, HiDpiWindowDrawsAtTheMonitorsScale) {
    // The parent run starts a child with GDK_SCALE=2 and passes only if the child ran exactly one
    // passing test.
    if (!std::getenv("KESTRIX_SCREEN_TEST_SCALED")) {
        std::string output;
        int status = RunSelf("GDK_SCALE=2 KESTRIX_SCREEN_TEST_SCALED=1", "ScreenTest.HiDpi*", output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    // Here GDK doubles every window, as on a HiDPI monitor.
    platform::SDisplayInfo info = platform::QueryDisplay();
    EXPECT_EQ(info.nWidthPx, 1024);
    EXPECT_EQ(info.nHeightPx, 768);
    EXPECT_EQ(info.dScale, 2.0);
    // The screen is 1024x768 device pixels but 512x384 logical ones at scale 2.
    EXPECT_EQ(gtk->GetScreenSize(), (SSize{512, 384})) << "the kit places windows in logical pixels";
    const char* small = R"(<Window size="200,120" bkcolor="#FFFFFFFF">
      <Font id="0" name="DejaVu Sans" size="14" default="true"/>
      <VerticalLayout inset="10,10,10,10"><Label name="t" text="Sharp text 123" textcolor="#FF000000"/>
      <Button name="ok" height="40" bkcolor="#FF1F5FD0"/></VerticalLayout></Window>)";
    CScreenWindow& window = Show(small, {20, 20});
    unsigned long xid = gtk->GetXid(window.GetHWND());
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(x->X(), xid, &attrs));
    // 200x120 logical pixels become 400x240 in X. That grab is compared with a render at scale
    // 2.0, at most 400*240/200 = 480 pixels apart.
    ASSERT_EQ(attrs.width, 400);
    ASSERT_EQ(attrs.height, 240);
    std::vector<std::uint32_t> shot;
    ASSERT_TRUE(x->Grab(xid, 400, 240, shot));
    CSurfacePtr sharp = window.Render(2.0);
    const unsigned char* data = cairo_image_surface_get_data(sharp.get());
    int stride = cairo_image_surface_get_stride(sharp.get()), differing = 0;
    for (int py = 0; py < 240; ++py)
        for (int px = 0; px < 400; ++px)
            if (!uikit_test::Near(
                    reinterpret_cast<const std::uint32_t*>(data + py * stride)[px] | 0xFF000000u,
                    shot[static_cast<std::size_t>(py) * 400 + px], 8))
                ++differing;
    EXPECT_LE(differing, 400 * 240 / 200) << "not drawn at twice the pixels";
    // Input still arrives in the model's logical pixels.
    SPoint ok = window.FindControl("ok")->GetPos().Center();
    SPoint origin = XOrigin(window);
    // X coordinates are device pixels, so the logical centre is doubled before the click.
    x->Click(origin.x + 2 * ok.x, origin.y + 2 * ok.y);
    EXPECT_TRUE(x->PumpUntil(*context, [&] { return !window.NotesOf("click").empty(); }));
}

// The same binary with no display at all: the kit runs headless and says so.
// weston's headless backend has no seat, so nothing can be clicked or typed there: the window
// shows, draws and closes, and placing it is left to the compositor with one log line.
TEST(WaylandScreenTest, WindowShowsAndClosesAndItsPlaceIsLeftToTheCompositor) {
    // The log line the parent expects exactly once in the child's output.
    const char* kPlacementLine = "UI windows cannot place themselves on this display (Wayland)";
    // The child branch runs on the compositor the parent started.
    if (std::getenv("KESTRIX_SCREEN_TEST_WAYLAND")) {
        CGtkBackend* gtk = CXServer::Get().Backend();
        ASSERT_NE(gtk, nullptr) << CXServer::Get().Why();
        EXPECT_FALSE(gtk->CanPlaceWindows());
        EXPECT_EQ(platform::QueryDisplay().nWidthPx, 1024);
        auto resources = std::make_shared<CMemoryResources>();
        resources->Add("skin/icon.png", uikit_test::SolidPng(24, 24, 0xFF1F5FD0));
        CUiContext ctx(*gtk, resources);
        CScreenWindow window(kLayout);
        ASSERT_TRUE(window.Create(ctx, 0, "Wayland check"));
        WindowHandle h = window.GetHWND();
        window.MoveWindow(70, 40);
        window.ShowWindow();
        EXPECT_TRUE(CXServer::Get().PumpUntil(ctx, [&] { return gtk->GetFramesDrawn(h) > 0; }));
        // On Wayland the window has no X id.
        EXPECT_EQ(gtk->GetXid(h), 0u);
        // Centring works in the model: (1024-420)/2 = 302 and (768-300)/2 = 234, whatever the
        // compositor does with the window.
        window.CenterWindow();
        CXServer::Get().PumpFor(ctx, 200);
        // The compositor's configure events do not move the model's idea of the window.
        SRect rc = window.GetWindowRect();
        EXPECT_EQ(rc.left, (1024 - 420) / 2);
        EXPECT_EQ(rc.top, (768 - 300) / 2);
        // OnClose may refuse there too; the window goes when it agrees.
        window.refuseClose = true;
        // A refused Close keeps the widget; an accepted one removes it and brings the final
        // message.
        window.Close(IDOK);
        EXPECT_TRUE(CXServer::Get().PumpUntil(ctx, [&] { return window.closeRequests == 1; }));
        EXPECT_NE(gtk->GetWidget(h), nullptr);
        window.refuseClose = false;
        window.Close(IDOK);
        EXPECT_TRUE(CXServer::Get().PumpUntil(ctx, [&] { return gtk->GetWidget(h) == nullptr; }));
        EXPECT_TRUE(window.finalMessage);
        return;
    }
    CTempDir runtime;
    // Limits the runtime folder to its owner, as Wayland compositors expect of XDG_RUNTIME_DIR.
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    std::string why;
    // A zero answer means weston did not start; why holds the reason.
    int weston = CXServer::StartWayland(runtime.Path().string(), "kestrix-wl", why);
    if (!weston)
        GTEST_SKIP() << "Wayland not tried: " << why;
    std::string output;
    // The child runs with DISPLAY unset and only the Wayland variables set, so GTK can reach only
    // the weston instance started here.
    int status = RunSelf("-u DISPLAY XDG_RUNTIME_DIR='" + runtime.Path().string() +
                             "' WAYLAND_DISPLAY=kestrix-wl GDK_BACKEND=wayland KESTRIX_SCREEN_TEST_WAYLAND=1",
                         "WaylandScreenTest.*", output);
    CXServer::StopWayland(weston);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    std::size_t first = output.find(kPlacementLine);
    EXPECT_NE(first, std::string::npos) << output;
    // A second find, starting after the first hit, must come up empty.
    EXPECT_EQ(output.find(kPlacementLine, first + 1), std::string::npos) << "said more than once:\n"
                                                                         << output;
}

TEST(ScreenFallbackTest, WithoutADisplayTheKitRunsHeadlessAndSaysSo) {
    if (std::getenv("KESTRIX_SCREEN_TEST_NO_DISPLAY")) {
        // The child: no display was set up.
        EXPECT_EQ(CXServer::Get().Backend(), nullptr);
        ASSERT_NE(CXServer::Get().AnyBackend(), nullptr);
        CUiContext ctx(*CXServer::Get().AnyBackend(), std::make_shared<CMemoryResources>());
        CScreenWindow window(kLayout);
        ASSERT_TRUE(window.Create(ctx, 0, "headless"));
        window.ShowWindow();
        CSurfacePtr picture = window.Render();
        // The headless render still has the layout's 420-pixel width.
        EXPECT_EQ(cairo_image_surface_get_width(picture.get()), 420);
        return;
    }
    std::string output;
    // Unsets both display variables before running the child.
    int status = RunSelf("-u DISPLAY -u WAYLAND_DISPLAY KESTRIX_SCREEN_TEST_NO_DISPLAY=1",
                         "ScreenFallbackTest.*", output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("UI has no display (no DISPLAY or WAYLAND_DISPLAY is set): running headless"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace uikit_screen
