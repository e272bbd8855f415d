// The main window on the shipped skin as the install session's view: real clicks, the session's
// flow on the kit's loop in virtual time, and a scripted install worker on its own thread.

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "WindowTestSupport.h"
#include "config/LabelSource.h"
#include "config/WindowMessages.h"
#include "install/InstallHost.h"
#include "install/PreInstallChecks.h"
#include "session/InstallSession.h"
#include "support/FakeDisks.h"
#include "support/RecordingEventSink.h"
#include "support/SessionOptions.h"
#include "support/TempDir.h"
#include "system/SettingsSwitches.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Edit.h"
#include "window/CustomControls.h"
#include "window/InstallUIMainWnd.h"
#include "window/MainWindowRun.h"
#include "window/SessionController.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;
using namespace window;

// Builds the shipped skin on a headless backend driven by a manual clock, with registry, switches
// and screenshot folders under a temporary directory. Members are built in declared order, and the
// constructor needs that order: the backend takes the clock, and the context takes the backend.
// Open joins a session to the window. Tests that call it then click through the window and wait on
// the session's page.
class SessionWindowTest : public ::testing::Test {
  protected:
    SessionWindowTest()
        : backend(clock),
          context(backend, std::make_shared<CFolderResources>(KESTRIX_SOURCE_DIR "/res/skin")) {
        // The environment variables and the switches override below point at these two folders
        // inside the temporary directory.
        fs::create_directories(dir / "registry");
        fs::create_directories(dir / "switches");
        // Tests write their rendered PNGs here, in the build folder.
        fs::create_directories(KESTRIX_BINARY_DIR "/tests/window-shots");
        ::setenv("KESTRIX_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        ::setenv("KESTRIX_USER_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        switches::SetFolderOverride((dir / "switches").string());
        labels.Set("Downloader_id", "4242");
        labels.Set("Software_name", "Kestrix Toolkit");
        labels.Set("Software_version", "2.4.1");
        labels.Set("Extra_download_url", "http://127.0.0.1:9/KestrixToolkit_setup.run");
        // The skin names custom control classes, so they are registered before any window is built
        // from it.
        RegisterCustomControls();
        // Gives the window a 1920 by 1080 screen to be placed on.
        backend.SetScreen({1920, 1080});
    }
    ~SessionWindowTest() override {
        // The worker may still be blocked on the promise, so it is set first. Then the session
        // gets up to 60000 ms for its threads to end, and the window goes before the session. A
        // test that sets the promise itself must put a fresh one in its place, since a promise set
        // twice throws std::future_error.
        release.set_value();
        if (pSession)
            pSession->WaitForAllThreadExit(60000);
        pWindow.reset();
        pSession.reset();
        // Clears the override and the environment so no later test sees this test's folders.
        switches::SetFolderOverride("");
        ::unsetenv("KESTRIX_REGISTRY_ROOT");
        ::unsetenv("KESTRIX_USER_REGISTRY_ROOT");
    }

    // The worker posts its script's messages, waiting for the test's word where it says so.
    void Open(std::vector<std::pair<uint32_t, intptr_t>> before,
              std::vector<std::pair<uint32_t, intptr_t>> after) {
        // The services answer for the platform with a fixed UI language, no browser and no
        // auto-run. Every folder gets 5ull << 30 bytes (5 GiB) of free space, and each folder
        // asked about is recorded in spaceAsked.
        SMainWindowServices services;
        services.userUILanguage = [] { return uint16_t{1033}; };
        services.openUrl = [](const std::string&) {};
        services.isAutoRun = [] { return false; };
        services.freeSpace = [this](const std::string& folder) {
            spaceAsked.push_back(folder);
            return std::optional<uint64_t>(5ull << 30);
        };
        // The window is made first because the session takes it as its view.
        pWindow = std::make_unique<InstallUIMainWnd>(controller, 4242, services);

        session::SSessionOptions options = TestSessionOptions(dir.Path(), disks);
        // A promise yields its future only once, so each Open takes it here and the worker holds a
        // shared copy.
        std::shared_future<void> word = release.get_future().share();
        // Runs on the session's install thread. It posts the messages of before, blocks until the
        // test or the destructor sets release, then posts those of after and returns 0. The
        // vectors are captured by copy, so they outlive Open.
        options.fnInstallThread = [before, after, word](install::IInstallHost& host,
                                                        const install::SInstallWorkerOptions&) {
            for (auto [msg, wParam] : before)
                host.PostMessage(msg, wParam);
            word.wait();
            for (auto [msg, wParam] : after)
                host.PostMessage(msg, wParam);
            return 0;
        };
        pSession = std::make_unique<session::CInstallSession>(context, *pWindow, labels, std::move(options));
        // Attaching before Start lets the window's clicks reach the session from the first page
        // on.
        controller.Attach(*pSession);
        // A failing ASSERT here returns only from Open, and the test body still runs after it.
        ASSERT_TRUE(pSession->Start());
        ASSERT_TRUE(pWindow->Create(context, 0, "Kestrix Toolkit"));
        pWindow->ShowMainWindow();
        pWindow->UpdateLayout();
    }
    // Pumps the backend and sleeps 5 ms between tries, for up to 2000 tries (about 10 s of real
    // time), so the window handles messages posted by the worker thread. The final ASSERT, like
    // the one in Open, ends only WaitFor.
    void WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            backend.Pump();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done());
    }
    // FindControl's result is not checked, so the name must exist in the skin.
    std::string Text(const std::string& name) { return pWindow->FindControl(name)->GetText(); }
    // Collects the labels of the sink's "CrashRate"/"Close" events in the order they were
    // recorded.
    std::vector<std::string> CloseLabels() {
        std::vector<std::string> out;
        for (const auto& e : sink.Events())
            if (e.category == "CrashRate" && e.action == "Close")
                out.push_back(e.label);
        return out;
    }

    CTempDir dir;
    CScopedRecordingSink sink;
    CManualClock clock;
    CHeadlessBackend backend;
    CUiContext context;
    CLabelMap labels;
    CFakeDisks disks;
    CSessionController controller;
    // Setting it lets the worker's script go past its wait. Once set, it must be replaced before
    // the destructor sets it again.
    std::promise<void> release;
    // Every folder freeSpace was asked about, in order.
    std::vector<std::string> spaceAsked;
    std::unique_ptr<InstallUIMainWnd> pWindow;
    std::unique_ptr<session::CInstallSession> pSession;
};

TEST_F(SessionWindowTest, InstallsWithLiveProgressThenUseNowClosesWithoutAsking) {
    // The worker posts the verify start and then waits, and the test treats "80%" in install_label
    // as the sign that this reached the window.
    Open({{WM_INSTALL_VERIFY_BEGIN, 0}}, {{WM_INSTALL_FINISHED, 0}});
    EXPECT_EQ(Text("install_file_path_edit"), (dir / "opt" / "Kestrix").string());
    ASSERT_TRUE(backend.ClickControl(*pWindow, "install_btn"));
    // The running page is 11 pixels shorter than the first page's 650 by 371.
    EXPECT_EQ(pWindow->GetClientSize(), (SSize{650, 360}));
    WaitFor([&] { return Text("install_label").find("80%") != std::string::npos; });
    EXPECT_NE(pWindow->GetCarousel(), nullptr);
    pWindow->UpdateLayout();
    EXPECT_TRUE(pWindow->RenderToPng(KESTRIX_BINARY_DIR "/tests/window-shots/running-en.png"));

    // Lets the worker post WM_INSTALL_FINISHED. The fresh promise is the one the destructor will
    // set.
    release.set_value();
    release = {};
    WaitFor([&] { return pSession->Page() == session::EPage::Success; });
    pWindow->UpdateLayout();
    EXPECT_TRUE(pWindow->FindControl("start_app")->IsShown());
    // The success view's logo carries its check mark.
    EXPECT_TRUE(pWindow->RenderToPng(KESTRIX_BINARY_DIR "/tests/window-shots/success-en.png"));
    const SRect logo = pWindow->FindControl("logo_install_ok")->GetPos();
    CSurfacePtr surface = pWindow->Render();
    // Samples one pixel inside the logo, 38 right of its left edge and 28 above its bottom. In
    // ARGB the low byte is blue and bits 16 to 23 are red, so the check wants a strongly blue,
    // barely red pixel.
    const ARGB vertex = GetSurfacePixel(surface.get(), logo.left + 38, logo.bottom - 28);
    EXPECT_TRUE((vertex & 0xFF) > 200 && ((vertex >> 16) & 0xFF) < 80) << std::hex << vertex;
    // No character in the last render lacked a glyph.
    EXPECT_EQ(pWindow->GetLastUnknownGlyphs(), 0);
    ASSERT_TRUE(backend.ClickControl(*pWindow, "closebtn"));
    backend.Pump();
    // A zero handle means the window is destroyed.
    EXPECT_EQ(pWindow->GetHWND(), 0u) << "the success view closes at once";
    // Exactly one close event, carrying the success view's label.
    EXPECT_EQ(CloseLabels(), (std::vector<std::string>{"close06"}));
}

// Each WhenIdle callback is queued before the click that opens the question. It runs while that
// box waits, clicks one of its buttons and lets the click return. With "Continue" the window keeps
// its handle and no close event is recorded. With btn_no the window is already hidden while the
// box is still up, and it is then destroyed with the label "close02".
TEST_F(SessionWindowTest, ClosingDuringTheDownloadAsksAndCancelClosesTheWindow) {
    Open({}, {});
    ASSERT_TRUE(backend.ClickControl(*pWindow, "install_btn"));
    // "Continue" keeps everything running.
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        box->UpdateLayout();
        // On this skin the question shows no icon.
        EXPECT_FALSE(box->FindControl("iconimage")->IsVisible());
        EXPECT_EQ(box->FindControl("btn_yes")->GetText(), "Continue");
        EXPECT_TRUE(backend.ClickControl(*box, "btn_yes"));
    });
    ASSERT_TRUE(backend.ClickControl(*pWindow, "closebtn"));
    backend.Pump();
    EXPECT_NE(pWindow->GetHWND(), 0u);
    EXPECT_TRUE(CloseLabels().empty());
    // "Cancel" hides the window at once and closes it.
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        box->UpdateLayout();
        EXPECT_TRUE(backend.ClickControl(*box, "btn_no"));
        EXPECT_FALSE(pWindow->IsWindowVisible());
    });
    ASSERT_TRUE(backend.ClickControl(*pWindow, "closebtn"));
    backend.Pump();
    EXPECT_EQ(pWindow->GetHWND(), 0u);
    EXPECT_EQ(CloseLabels(), (std::vector<std::string>{"close02"}));
}

// CLogLines captures log lines from before the window opens. The worker posts the download failure
// with a wParam of 9 before its wait, so the box appears over the running page (tab 1) and is
// answered with btn_yes. The session then moves to the Failure page. The box's text is saved in
// describe because the box is gone by the time the checks run.
TEST_F(SessionWindowTest, ADownloadFailureShowsItsBoxThenTheFailurePage) {
    CLogLines log;
    Open({{WM_INSTALL_DOWNLOAD_FAIL, 9}}, {});
    std::string describe;
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        describe = box->FindControl("msg_describe")->GetText();
        EXPECT_EQ(pWindow->FindControlAs<uikit::CTabLayoutUI>("main_tablayout")->GetCurSel(), 1)
            << "the box shows over the running page";
        box->UpdateLayout();
        EXPECT_TRUE(backend.ClickControl(*box, "btn_yes"));
    });
    ASSERT_TRUE(backend.ClickControl(*pWindow, "install_btn"));
    WaitFor([&] { return pSession->Page() == session::EPage::Failure; });
    EXPECT_NE(describe.find("network is disconnected"), std::string::npos) << describe;
    // The box is written to the log once, however many layouts or clicks it goes through.
    EXPECT_EQ(log.Starting(" ShowMsgBox: ").size(), 1u) << "one log line per box";
    pWindow->UpdateLayout();
    // The failure page offers retry and hides the success layout.
    EXPECT_TRUE(pWindow->FindControl("retry_btn")->IsShown());
    EXPECT_FALSE(pWindow->FindControl("layout_install_ok")->IsShown());
    EXPECT_TRUE(pWindow->RenderToPng(KESTRIX_BINARY_DIR "/tests/window-shots/failure-en.png"));
    EXPECT_EQ(pWindow->GetLastUnknownGlyphs(), 0);
}

// The free-space row stays hidden until the settings panel opens. The path is set through the
// session and pumped first, so the window asks freeSpace about "/srv/apps" exactly once. The
// stub's 5 GiB then reads "Space available : 5.0GB".
TEST_F(SessionWindowTest, OpeningTheSettingsShowsTheSpaceOfThePathInTheBox) {
    Open({}, {});
    pWindow->UpdateLayout();
    EXPECT_FALSE(pWindow->FindControl("space_row")->IsShown());
    pSession->SetInstallPathText("/srv/apps");
    backend.Pump();
    ASSERT_TRUE(backend.ClickControl(*pWindow, "install_setting"));
    pWindow->UpdateLayout();
    EXPECT_TRUE(pWindow->FindControl("space_row")->IsShown());
    EXPECT_EQ(spaceAsked, std::vector<std::string>{"/srv/apps"});
    EXPECT_EQ(Text("space_free"), "Space available : 5.0GB");
    // The row must also be laid out with some area, not only be marked shown.
    EXPECT_FALSE(pWindow->FindControl("space_row")->GetPos().IsEmpty());
    EXPECT_TRUE(pWindow->RenderToPng(KESTRIX_BINARY_DIR "/tests/window-shots/settings-space-en.png"));
}

// The language box holds 20 items, more than its drop list shows, so the list scrolls. It opens
// where it neither covers the settings title nor passes the bottom of the client area. One wheel
// notch down (-120) scrolls it, and End moves the hot item to the last one, 19, with the scroll at
// its range. Nineteen Up presses bring both back to 0, and Escape closes the list.
TEST_F(SessionWindowTest, TheLanguageListScrollsAndLeavesTheSettingsTitleInSight) {
    Open({}, {});
    ASSERT_TRUE(backend.ClickControl(*pWindow, "install_setting"));
    auto* combo = pWindow->FindControlAs<uikit::CComboUI>("language_combox");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetCount(), 20);
    ASSERT_TRUE(backend.ClickControl(*pWindow, "language_combox"));
    ASSERT_TRUE(combo->IsDropped());
    const SRect drop = combo->GetDropRect();
    EXPECT_TRUE(drop.Intersect(pWindow->FindControl("select_language_text")->GetPos()).IsEmpty())
        << "the list does not cover the settings title";
    EXPECT_LE(drop.bottom, pWindow->GetClientSize().cy);
    const SRect thumb = combo->GetScrollThumbRect();
    ASSERT_FALSE(thumb.IsEmpty()) << "twenty items do not fit: a scrollbar shows";
    EXPECT_LE(thumb.Width(), 6) << "a slim one";
    EXPECT_TRUE(pWindow->RenderToPng(KESTRIX_BINARY_DIR "/tests/window-shots/language-list-en.png"));
    // The wheel scrolls, the keys keep the item they reach in view.
    pWindow->ProcessMouseWheel(drop.Center(), -120);
    EXPECT_GT(combo->GetDropScroll(), 0);
    backend.PressKey(*pWindow, KEY_END);
    EXPECT_EQ(combo->GetHotItem(), 19);
    EXPECT_EQ(combo->GetDropScroll(), combo->GetDropScrollRange());
    EXPECT_FALSE(combo->GetItemRect(19).Intersect(drop).IsEmpty());
    for (int i = 0; i < 19; ++i)
        backend.PressKey(*pWindow, KEY_UP);
    EXPECT_EQ(combo->GetHotItem(), 0);
    EXPECT_EQ(combo->GetDropScroll(), 0);
    backend.PressKey(*pWindow, KEY_ESCAPE);
    EXPECT_FALSE(combo->IsDropped());
}

// Each edit goes to the session; the box keeps its caret while it does. Every row makes at
// least two edits in a row, so a caret thrown to the end by the first shows in the second.
struct SCaretRow {
    const char* name;
    std::vector<std::string> steps;  // keys ("Home", "S-Right", "BS", ...), "t:" text, "pre:"/"ime:"
    // The text expected both in the box and in the session after the steps.
    std::string text;
    // The caret as a byte offset into text. In the input method row, "/opt" (4 bytes), the
    // three-byte character and "1" put it at 8.
    std::size_t caret;
};

// Every row starts from "/opt/Kestrix", set through the session and pumped, with "/srv" on the
// clipboard and the box focused by a click. The backend is pumped after each step, so the
// session's answer to one edit returns to the box before the next key. For example, "selection in
// middle" moves one right, selects "opt", deletes it and types "srv", giving "/srv/Kestrix" with
// the caret at 4.
TEST_F(SessionWindowTest, ThePathBoxKeepsItsCaretWhileTheSessionFollowsTheEdits) {
    const std::vector<SCaretRow> rows = {
        {"type at start", {"Home", "t:X", "t:Y"}, "XY/opt/Kestrix", 2},
        {"type in middle", {"Home", "Right", "Right", "Right", "Right", "t:2", "t:6"}, "/opt26/Kestrix", 6},
        {"type at end", {"End", "t:X", "t:Y"}, "/opt/KestrixXY", 14},
        {"backspace at start", {"Home", "BS", "BS"}, "/opt/Kestrix", 0},
        {"backspace in middle", {"Home", "Right", "Right", "Right", "Right", "BS", "BS"}, "/o/Kestrix", 2},
        {"backspace at end", {"End", "BS", "BS"}, "/opt/Kestr", 10},
        {"delete at start", {"Home", "Del", "Del"}, "pt/Kestrix", 0},
        {"delete in middle", {"Home", "Right", "Right", "Right", "Right", "Del", "Del"}, "/optestrix", 4},
        {"delete at end", {"End", "Del", "BS"}, "/opt/Kestri", 11},
        {"paste at start", {"Home", "Paste", "t:Z"}, "/srvZ/opt/Kestrix", 5},
        {"paste in middle",
         {"Home", "Right", "Right", "Right", "Right", "Paste", "Paste"},
         "/opt/srv/srv/Kestrix",
         12},
        {"paste at end", {"End", "Paste", "t:Z"}, "/opt/Kestrix/srvZ", 17},
        {"selection at start",
         {"Home", "S-Right", "S-Right", "S-Right", "S-Right", "t:/data", "t:1"},
         "/data1/Kestrix",
         6},
        {"selection in middle",
         {"Home", "Right", "S-Right", "S-Right", "S-Right", "BS", "t:srv"},
         "/srv/Kestrix",
         4},
        {"selection at end", {"End", "S-Left", "S-Left", "S-Left", "t:a", "t:b"}, "/opt/Kestab", 11},
        {"input method commit",
         {"Home", "Right", "Right", "Right", "Right", "pre:z", "ime:\xe4\xb8\xad", "t:1"},
         "/opt\xe4\xb8\xad"
         "1/Kestrix",
         8},
    };
    Open({}, {});
    ASSERT_TRUE(backend.ClickControl(*pWindow, "install_setting"));
    auto* edit = pWindow->FindControlAs<uikit::CEditUI>("install_file_path_edit");
    ASSERT_NE(edit, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pSession->SetInstallPathText("/opt/Kestrix");
        backend.Pump();
        backend.SetClipboardText("/srv");
        ASSERT_TRUE(backend.ClickControl(*pWindow, "install_file_path_edit"));
        for (const std::string& step : row.steps) {
            // "t:" and "ime:" steps send the text after the colon as committed input, and "pre:"
            // sends a preedit string.
            if (step.starts_with("t:") || step.starts_with("ime:"))
                pWindow->ProcessTextInput(step.substr(step.find(':') + 1));
            else if (step.starts_with("pre:"))
                pWindow->ProcessPreedit(step.substr(4), 1);
            else if (step == "Paste")
                backend.PressKey(*pWindow, 'V', MOD_CONTROL);
            else {
                // Named keys with their modifiers. at() throws std::out_of_range for a step name
                // missing from this map.
                static const std::map<std::string, std::pair<UINT, UINT>> keys = {
                    {"Home", {KEY_HOME, 0}},
                    {"End", {KEY_END, 0}},
                    {"Left", {KEY_LEFT, 0}},
                    {"Right", {KEY_RIGHT, 0}},
                    {"S-Left", {KEY_LEFT, MOD_SHIFT}},
                    {"S-Right", {KEY_RIGHT, MOD_SHIFT}},
                    {"BS", {KEY_BACK, 0}},
                    {"Del", {KEY_DELETE, 0}},
                };
                const auto [key, mods] = keys.at(step);
                backend.PressKey(*pWindow, key, mods);
            }
            backend.Pump();
        }
        EXPECT_EQ(edit->GetText(), row.text);
        EXPECT_EQ(edit->GetCaret(), row.caret);
        // Nothing stays selected after any row.
        EXPECT_EQ(edit->GetSelStart(), edit->GetSelEnd());
        // Shows the edits went to the session and were not kept only in the box.
        EXPECT_EQ(pSession->GetInstallPathText(), row.text) << "the session follows the box";
    }
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

// Runs the window as the entry point does, through RunMainWindow and without Open. The options
// start from MainWindowSessionOptions, and the test checks its banner fetch and 2000 ms
// auto-install delay. It then turns off the event queue and log setup, stubs the server query,
// cross end and privacy steps, and moves the folders into the temporary directory. The outer idle
// callback runs once the main window is up and reads its class, size and button text. It then
// queues an inner callback for the close question and clicks the close button, and the inner
// callback answers with btn_no.
TEST_F(SessionWindowTest, TheEntrysWindowStepsRunUntilTheWindowCloses) {
    session::SSessionOptions options = MainWindowSessionOptions();
    EXPECT_TRUE(options.bFetchBanners);
    EXPECT_EQ(options.nAutoInstallDelayMs, 2000);
    options.bUseEventQueue = false;
    options.bInitLog = false;
    options.runFolders = SRunBaseFolders{(dir / "tmp").string(), (dir / "desktop").string()};
    options.strDefaultPath = (dir / "opt" / "Kestrix").string();
    options.fnServerQuery = [](CInstallerState&) {};
    options.fnCrossEnd = [](CInstallerState&) {};
    options.fnPrivacy = [](CInstallerState&) {};
    SMainWindowServices services;
    services.userUILanguage = [] { return uint16_t{1041}; };
    services.isAutoRun = [] { return false; };

    std::string shownClass, buttonText;
    backend.WhenIdle([&] {
        // The class name carries the id 4242 passed to RunMainWindow.
        CWindowUI* main = FindWindowOfClass(context, "QM_UI_Frame_4242");
        ASSERT_NE(main, nullptr);
        shownClass = main->GetWindowClassName();
        EXPECT_TRUE(main->IsWindowVisible());
        EXPECT_EQ(main->GetClientSize(), (SSize{650, 371}));
        buttonText = main->FindControl("install_btn")->GetText();
        // The cancel question of the first page, answered with its cancel button.
        backend.WhenIdle([&] {
            CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
            ASSERT_NE(box, nullptr);
            box->UpdateLayout();
            EXPECT_TRUE(backend.ClickControl(*box, "btn_no"));
        });
        EXPECT_TRUE(backend.ClickControl(*main, "closebtn"));
    });
    // Waits up to 60000 ms and reports whether the window was shown and whether the session's
    // threads ended.
    SMainWindowRun run = RunMainWindow(context, labels, 4242, "Kestrix Toolkit", options, services, 60000);
    EXPECT_TRUE(run.bShown);
    EXPECT_TRUE(run.bThreadsEnded);
    EXPECT_EQ(shownClass, "QM_UI_Frame_4242");
    EXPECT_EQ(buttonText, "インストール") << "the Japanese interface";
    EXPECT_EQ(CloseLabels(), (std::vector<std::string>{"close01"}));
    // No main window of that class is left afterwards.
    EXPECT_EQ(FindWindowOfClass(context, "QM_UI_Frame_4242"), nullptr);
}

}  // namespace
}  // namespace window_test
