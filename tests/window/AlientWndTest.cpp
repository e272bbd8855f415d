/*
 * Drives the waiting window through its modal loop with a manual clock and a headless backend. It
 * checks the window's layout, its frame animation, its self-closing timer, its failure box and its
 * buttons. Each test builds the window with Make, which installs a launcher that records its
 * arguments and thread and returns a chosen result, and an auto-run query that answers false.
 * Checks that must run while DoModal blocks are queued through WhenReady, which keeps re-posting
 * itself on idle until its condition holds. Those checks therefore run inside the loop, and their
 * results are read after DoModal returns.
 */
#include <atomic>
#include <thread>

#include "WindowTestSupport.h"
#include "support/RecordingEventSink.h"
#include "window/AlientWnd.h"

namespace window_test {
namespace {

using namespace window;

// CutVersion keeps what comes before the third dot, and text with fewer than three dots comes back
// whole. For "..." the third dot is the last character, so only the two before it remain.
TEST(CutVersionTest, KeepsTheVersionUpToItsThirdDot) {
    struct SCase {
        const char *in, *out;
    } cases[] = {{"1.0.0.0", "1.0.0"},   {"10.20.30.40", "10.20.30"},
                 {"1.2.3.4.5", "1.2.3"}, {"1.0.0", "1.0.0"},
                 {"2.5", "2.5"},         {"", ""},
                 {"...", ".."}};
    for (const auto& c : cases)
        EXPECT_EQ(CutVersion(c.in), c.out) << c.in;
}

// %EXTRA% is a placeholder that SetLayout replaces, so a test can add controls such as close and
// minimise buttons to this otherwise fixed layout.
const char* kTransLayout = R"(<Window size="320,320" caption="0,0,0,320" bkimage="skin/waiting.png">
  <VerticalLayout><Control name="foreImage" bkimage="skin/gif/bg00.png" height="200"/>
  <Label name="version" text="Kestrix Toolkit "/>%EXTRA%</VerticalLayout></Window>)";

class AlientWndTest : public CUiTest {
  protected:
    // Registers the language files, a message box layout and a 1920 x 1080 screen before any
    // window is made. SetLayout("") writes the default layout with the placeholder removed.
    void SetUp() override {
        AddLanguageFiles(*resources);
        resources->Add("MessageBox.xml", R"(<Window size="448,184"><VerticalLayout>
            <Text name="msg_describe"/><Button name="btn_yes" height="30"/><Button name="btn_no" height="30"/>
            </VerticalLayout></Window>)");
        backend.SetScreen({1920, 1080});
        SetLayout("");
    }
    void SetLayout(const std::string& extra) {
        std::string xml = kTransLayout;
        // Seven is the length of "%EXTRA%", so the placeholder is cut out and extra is put in its
        // place. An empty extra leaves the layout without any added controls.
        xml.replace(xml.find("%EXTRA%"), 7, extra);
        resources->Add("transWnd.xml", xml);
    }
    // The window is allocated on the heap and not deleted here; each test calls DoModal on it. The
    // launcher records whether it runs on the UI thread, and joins program, admin flag and second
    // argument with "|" so they can be compared as one string.
    CAlientWnd* Make(int duration, int launchResult) {
        auto* w =
            new CAlientWnd(1, "\"/opt/kestrix/app\"", "1.0.0.0", "Kestrix Toolkit", duration, 3, "\"\"");
        w->SetLauncher(
            [this, launchResult](const std::string& program, int admin, const std::string& second) {
                launchedOnUiThread = context->IsUiThread();
                launchedWith = program + "|" + std::to_string(admin) + "|" + second;
                launched = true;
                return launchResult;
            });
        // The auto-run query answers false in every case, so no test outcome depends on it.
        w->SetAutoRunQuery([] { return false; });
        return w;
    }
    // Runs action once the condition holds, checking again whenever the loop is idle.
    void WhenReady(std::function<bool()> ready, std::function<void()> action) {
        // Each idle turn checks ready. When ready fails, a 1 ms real sleep gives the launcher's
        // own thread time to progress before the check is queued again. The action runs once, on
        // the first idle turn where ready is true.
        backend.WhenIdle([this, ready, action] {
            if (!ready()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                WhenReady(ready, action);
                return;
            }
            action();
        });
    }
    CWindowUI* Waiting() { return FindWindowOfClass(*context, "CALIENTWND_UI_Frame"); }

    // These are atomic because the launcher writes them on the window's own thread while the test
    // thread reads them after DoModal.
    std::atomic<bool> launched{false}, launchedOnUiThread{false};
    std::string launchedWith;  // written before `launched` is set
};

TEST_F(AlientWndTest, ShowsTheAnimationAndClosesItselfTheWaitingTimeAfterTheStart) {
    CAlientWnd* w = Make(3, 0);
    std::int64_t started = -1;
    bool stillOpenBefore = false, goneAfter = false;
    std::vector<std::string> frames;
    // The test waits until the wait timer is armed, because the closing delay is counted from that
    // point.
    WhenReady(
        [&] { return Waiting() && context->HasTimer(Waiting()->GetHWND(), nullptr, CAlientWnd::kWaitTimer); },
        [&] {
            CWindowUI* win = Waiting();
            const WindowHandle h = win->GetHWND();
            EXPECT_EQ(win->GetWindowText(), "Kestrix Toolkit");
            EXPECT_EQ(win->GetOwner(), 0u);
            // Centred on 1920 x 1080: left is (1920 - 320) / 2 = 800 and top is (1080 - 320) / 2 =
            // 380; right and bottom lie 320 further.
            EXPECT_EQ(win->GetWindowRect(), (SRect{800, 380, 1120, 700})) << "320 x 320, centred";
            EXPECT_EQ(win->FindControl("version")->GetText(), "Kestrix Toolkit 1.0.0");
            started = clock.NowMs();
            CControlUI* fore = win->FindControl("foreImage");
            for (int i = 0; i < 25; ++i) {
                backend.AdvanceTime(CAlientWnd::kFramePeriodMs);
                frames.push_back(fore->GetBkImage());
            }
            // After 25 frames of 50 ms, 1250 ms have passed. 1749 more brings the clock 1 ms short
            // of 3000 ms after the start, so the window must still be open then, and the next 1 ms
            // must close it.
            backend.AdvanceTime(3000 - 25 * 50 - 1);
            stillOpenBefore = context->GetWindow(h) != nullptr;
            backend.AdvanceTime(1);
            goneAfter = context->GetWindow(h) == nullptr;
        });
    // The frame counter is static and carries on from earlier windows, so it is read before
    // DoModal and the expected names are computed relative to it.
    const int firstFrame = CAlientWnd::GetFrameCounter();
    EXPECT_EQ(w->DoModal(*context), 0u);
    EXPECT_TRUE(launched);
    EXPECT_FALSE(launchedOnUiThread) << "the program starts on the window's own thread";
    EXPECT_EQ(launchedWith, "\"/opt/kestrix/app\"|1|\"\"");
    EXPECT_TRUE(stillOpenBefore);
    EXPECT_TRUE(goneAfter) << "closed 3 s after the program started";
    ASSERT_EQ(frames.size(), 25u);
    // Frames before the wait began were counted too; the names follow the counter modulo 21.
    const int base = firstFrame + static_cast<int>((started + 49) / 50);
    for (int i = 0; i < 25; ++i) {
        char name[32];
        // %.2d pads the number to two digits, so the names run from bg00 to bg20.
        std::snprintf(name, sizeof name, "skin/gif/bg%.2d.png", (base + i) % 21);
        EXPECT_EQ(frames[static_cast<size_t>(i)], name) << i;
    }
    EXPECT_EQ(Waiting(), nullptr);
}

TEST_F(AlientWndTest, AFailedStartReportsItAndAsksForTheShortcutInTheWindowsLanguage) {
    CScopedRecordingSink sink;
    // A launch result of -1 takes the failure path, which opens the message box instead of waiting
    // for the timed close.
    CAlientWnd* w = Make(3, -1);
    WhenReady([&] { return FindWindowOfClass(*context, "MESSAGEBOX_UI_Frame") != nullptr; },
              [&] {
                  CWindowUI* box = FindWindowOfClass(*context, "MESSAGEBOX_UI_Frame");
                  EXPECT_EQ(box->GetOwner(), Waiting()->GetHWND()) << "the waiting window owns the box";
                  EXPECT_EQ(box->FindControl("msg_describe")->GetText(), "es:ClickShortcutToLaunchText");
                  EXPECT_TRUE(backend.ClickControl(*box, "btn_yes"));
              });
    EXPECT_EQ(w->DoModal(*context), 0u);
    EXPECT_EQ(Waiting(), nullptr) << "closed once the box was dismissed";
    // Exactly one flow error is recorded for the failed start.
    EXPECT_EQ(sink.Events(), (std::vector<SRecordedEvent>{{"Other", "FlowError", "DL019", false}}));
}

TEST_F(AlientWndTest, CloseAndMinimiseButtonsWhereTheLayoutHasThem) {
    SetLayout(R"(<Button name="closebtn" height="20"/><Button name="minbtn" height="20"/>)");
    CAlientWnd* w = Make(30, 0);
    WhenReady([&] { return Waiting() != nullptr; },
              [&] {
                  CWindowUI* win = Waiting();
                  // Minimising is checked and then undone with Restore before the close button is
                  // clicked.
                  EXPECT_TRUE(backend.ClickControl(*win, "minbtn"));
                  EXPECT_TRUE(win->IsMinimized());
                  win->Restore();
                  EXPECT_TRUE(backend.ClickControl(*win, "closebtn"));
              });
    // Closing with the close button ends the modal loop with 2, whereas the timed close ends it
    // with 0.
    EXPECT_EQ(w->DoModal(*context), 2u);
}

TEST_F(AlientWndTest, AMissingLayoutStartsNothing) {
    resources->Add("transWnd.xml", "");
    // An empty layout file leaves nothing to show: DoModal returns 0 at once and the launcher is
    // never called.
    EXPECT_EQ(Make(3, 0)->DoModal(*context), 0u);
    EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace window_test
