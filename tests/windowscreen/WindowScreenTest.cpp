// The installer window on a real X server with the shipped skin and the real install session (its
// worker scripted): real clicks at the controls' coordinates, screenshots checked by pixel probes.

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "XServer.h"
#include "config/LabelSource.h"
#include "install/InstallHost.h"
#include "install/PreInstallChecks.h"
#include "session/InstallSession.h"
#include "support/FakeDisks.h"
#include "support/RecordingEventSink.h"
#include "support/SessionOptions.h"
#include "support/TempDir.h"
#include "system/SettingsSwitches.h"
#include "uikit/Combo.h"
#include "uikit/Progress.h"
#include "uikit/ResourceProvider.h"
#include "window/CustomControls.h"
#include "window/InstallUIMainWnd.h"
#include "window/SessionController.h"

namespace window_screen {
namespace {

namespace fs = std::filesystem;
using namespace uikit;
using namespace window;
using uikit_screen::CXServer;

// The same probe as the skin's primary blue: blue byte above 200, red byte below 80.
bool IsBlue(std::uint32_t c) {
    return (c & 0xFF) > 200 && ((c >> 16) & 0xFF) < 80;
}

// Runs the installer's main window in process with the GTK backend on the shared X server, backed
// by a real install session whose worker is scripted and whose program start is recorded.
class WindowScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        x = &CXServer::Get();
        // GTEST_SKIP returns from SetUp, and gtk is set only after this check, so TearDown's early
        // return covers a skipped test.
        if (!x->Backend())
            GTEST_SKIP() << "no display: " << x->Why();
        gtk = x->Backend();
        context = std::make_unique<CUiContext>(
            *gtk, std::make_shared<CFolderResources>(KESTRIX_SOURCE_DIR "/res/skin"));
        // Registry and switch reads go to the temp directory through the two environment variables
        // and the folder override, which TearDown clears again.
        fs::create_directories(dir / "registry");
        fs::create_directories(dir / "switches");
        fs::create_directories(shots);
        ::setenv("KESTRIX_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        ::setenv("KESTRIX_USER_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        switches::SetFolderOverride((dir / "switches").string());
        labels.Set("Downloader_id", "4242");
        labels.Set("Software_name", "Kestrix Toolkit");
        labels.Set("Software_version", "2.4.1");
        labels.Set("Extra_download_url", "http://127.0.0.1:9/KestrixToolkit_setup.run");
        // Registered before Open creates the window, so the skin's custom controls can be built
        // from the layout.
        RegisterCustomControls();
    }
    void TearDown() override {
        if (!gtk)
            return;
        // Unblocks the scripted worker so the session's threads can finish. The tests that release
        // it themselves put a fresh promise in place, so this call always has one to set.
        release.set_value();
        if (pSession)
            pSession->WaitForAllThreadExit(60000);
        if (pWindow && pWindow->GetHWND())
            pWindow->DestroyWindow(0);
        // Lets the destroy events be handled before the window, session and context are freed, in
        // that order.
        x->PumpFor(*context, 50);
        pWindow.reset();
        pSession.reset();
        context.reset();
        switches::SetFolderOverride("");
        ::unsetenv("KESTRIX_REGISTRY_ROOT");
        ::unsetenv("KESTRIX_USER_REGISTRY_ROOT");
    }

    void Open() {
        SMainWindowServices services;
        services.userUILanguage = [] { return uint16_t{1033}; };
        services.openUrl = [](const std::string&) {};
        services.isAutoRun = [] { return false; };
        // The services are stubs: a fixed UI language, a URL opener that does nothing, and no
        // auto-run.
        pWindow = std::make_unique<InstallUIMainWnd>(controller, 4242, services);
        session::SSessionOptions options = TestSessionOptions(dir.Path(), disks);
        std::shared_future<void> word = release.get_future().share();
        // The scripted worker: it reports the start of verification, blocks until release is set,
        // then reports that it has finished.
        options.fnInstallThread = [word](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
            host.PostMessage(install::WM_INSTALL_VERIFY_BEGIN, 0);
            word.wait();
            host.PostMessage(install::WM_INSTALL_FINISHED, 0);
            return 0;
        };
        // Records which program the success page asked to start instead of starting anything.
        options.fnStartProgram = [this](const std::string& program, int32_t, const std::string&) {
            startedProgram = program;
            return 0;
        };
        pSession = std::make_unique<session::CInstallSession>(*context, *pWindow, labels, std::move(options));
        controller.Attach(*pSession);
        // The session starts before the window is created, with the controller already attached to
        // it.
        ASSERT_TRUE(pSession->Start());
        ASSERT_TRUE(pWindow->Create(*context, 0, "Kestrix Toolkit"));
        pWindow->ShowMainWindow();
        // Waits for the first frame the backend draws, then pumps a while longer and syncs so the
        // screen shows a settled window.
        ASSERT_TRUE(x->PumpUntil(*context, [&] { return gtk->GetFramesDrawn(pWindow->GetHWND()) > 0; }));
        x->PumpFor(*context, 200);
        x->Sync();
    }
    void Click(const std::string& name) {
        CControlUI* c = pWindow->FindControl(name);
        ASSERT_NE(c, nullptr) << name;
        int ox = 0, oy = 0;
        // The client area's origin on the screen, from the X server. Adding it to a control's
        // client-area centre gives the point to click.
        ASSERT_TRUE(x->Origin(gtk->GetXid(pWindow->GetHWND()), ox, oy));
        SPoint centre = c->GetPos().Center();
        x->Click(ox + centre.x, oy + centre.y);
    }
    // Pumps the UI until done() holds, with a limit of 10000 passed to PumpUntil.
    bool Until(const std::function<bool()>& done) { return x->PumpUntil(*context, done, 10000); }
    // The window's pixels as they are on the screen; kept as a picture in the build folder.
    std::vector<std::uint32_t> Shot(const std::string& name) {
        // Pumping and syncing first makes the grab see the latest frame rather than one still in
        // flight.
        x->PumpFor(*context, 150);
        x->Sync();
        SSize size = pWindow->GetClientSize();
        std::vector<std::uint32_t> pixels;
        EXPECT_TRUE(x->Grab(gtk->GetXid(pWindow->GetHWND()), size.cx, size.cy, pixels));
        // Only a grab covering the whole client area is saved as a picture, because the surface
        // reads cx * cy pixels from the buffer.
        if (pixels.size() == static_cast<size_t>(size.cx * size.cy)) {
            cairo_surface_t* s =
                cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                    CAIRO_FORMAT_ARGB32, size.cx, size.cy, size.cx * 4);
            cairo_surface_write_to_png(s, (shots + "/" + name + ".png").c_str());
            cairo_surface_destroy(s);
        }
        return pixels;
    }
    std::uint32_t At(const std::vector<std::uint32_t>& pixels, SPoint pt) {
        const int w = pWindow->GetClientSize().cx;
        // Row-major index by the current client width. Indexes past the end read as 0.
        size_t i = static_cast<size_t>(pt.y * w + pt.x);
        return i < pixels.size() ? pixels[i] : 0;
    }

    CXServer* x = nullptr;
    CGtkBackend* gtk = nullptr;
    std::unique_ptr<CUiContext> context;
    CTempDir dir;
    const std::string shots = KESTRIX_BINARY_DIR "/tests/window-screen";
    CScopedRecordingSink sink;
    CLabelMap labels;
    CFakeDisks disks;
    CSessionController controller;
    // The scripted worker waits on this promise's future, so the install stays on the Running page
    // until it is set.
    std::promise<void> release;
    // Empty until fnStartProgram runs, so it shows whether "Use Now" started the program.
    std::string startedProgram;
    std::unique_ptr<InstallUIMainWnd> pWindow;
    std::unique_ptr<session::CInstallSession> pSession;
};

TEST_F(WindowScreenTest, FirstPageSettingsInstallRunningSuccessAndUseNow) {
    Open();
    // The window opens at 650 x 371. The settings view grows it to 650 x 571, and the Running page
    // is 650 x 360.
    EXPECT_EQ(pWindow->GetClientSize(), (SSize{650, 371}));
    auto first = Shot("1-first");
    ASSERT_FALSE(first.empty());
    const SPoint installBtn = pWindow->FindControl("install_btn")->GetPos().Center();
    // Probes 60 pixels left of the install button's centre, inside the button's fill and away from
    // its label.
    EXPECT_TRUE(IsBlue(At(first, {installBtn.x - 60, installBtn.y}))) << std::hex << At(first, installBtn);

    Click("install_setting");
    ASSERT_TRUE(Until([&] { return pWindow->GetClientSize().cy == 571; }));
    auto settings = Shot("2-settings");
    EXPECT_EQ(settings.size(), 650u * 571u);
    Click("install_setting");
    ASSERT_TRUE(Until([&] { return pWindow->GetClientSize().cy == 371; }));

    Click("install_btn");
    ASSERT_TRUE(Until([&] { return pSession->Page() == session::EPage::Running; }));
    // The session must reach 80 while the worker is still blocked, before any screenshot of the
    // bar is taken.
    ASSERT_TRUE(Until([&] { return pSession->Progress() == 80; }));
    EXPECT_EQ(pWindow->GetClientSize(), (SSize{650, 360}));
    auto running = Shot("3-running");
    const SRect bar = pWindow->FindControl("install_progress")->GetPos();
    // The bar's middle, at 50 % of its width, lies inside the filled part at 80 %.
    EXPECT_TRUE(IsBlue(At(running, {bar.left + bar.Width() / 2, bar.top + bar.Height() / 2})))
        << "the bar is filled to 80 %: " << std::hex
        << At(running, {bar.left + bar.Width() / 2, bar.top + 2});
    // The carousel slides on its own after three seconds.
    const int pageBefore = pWindow->GetCarousel() ? pWindow->GetCarousel()->GetCurrent() : -1;
    // The page index is taken before the wait, and any change to it shows that the carousel moved
    // without input.
    ASSERT_TRUE(
        Until([&] { return pWindow->GetCarousel() && pWindow->GetCarousel()->GetCurrent() != pageBefore; }));

    release.set_value();
    // A fresh promise, so TearDown's set_value doesn't hit the one already set here.
    release = {};
    ASSERT_TRUE(Until([&] { return pSession->Page() == session::EPage::Success; }));
    auto success = Shot("4-success");
    const SRect logo = pWindow->FindControl("logo_install_ok")->GetPos();
    // A point of the success logo, 38 pixels in from its left and 28 up from its bottom, which
    // must be blue.
    EXPECT_TRUE(IsBlue(At(success, {logo.left + 38, logo.bottom - 28}))) << "the check mark";

    Click("start_app");
    ASSERT_TRUE(Until([&] { return !startedProgram.empty(); }));
    ASSERT_TRUE(Until([&] { return pWindow->GetHWND() == 0; })) << "the installer closes after starting it";
}

// The keyboard alone, through the X server: no click from the first page to "Use Now".
TEST_F(WindowScreenTest, KeyboardOnlyFromTheFirstPageToUseNow) {
    Open();
    const SRect setting = pWindow->FindControl("install_setting")->GetPos();
    // Two pixels left of the settings toggle, where the focus mark is drawn. It must not be blue
    // before any key is pressed.
    const SPoint beside{setting.left - 2, setting.top + setting.Height() / 2};
    EXPECT_FALSE(IsBlue(At(Shot("keys-0-first"), beside))) << "no mark before a key";

    // The old leak: five Tabs and Down reached the hidden language box.
    for (int i = 0; i < 5; ++i)
        x->Key("Tab");
    x->Key("Down");
    x->PumpFor(*context, 300);
    // Language 0 must stay selected: the keys must not reach the language box while the settings
    // view is closed.
    EXPECT_EQ(pSession->State().GetLanguage(), 0) << "the hidden language box takes no key";

    // Focus starts on Install; one Tab goes to the settings toggle and the mark rings it.
    ASSERT_TRUE(Until([&] {
        // Tabs are sent one at a time until focus lands on the toggle, however many stops lie in
        // between.
        x->Key("Tab");
        x->PumpFor(*context, 50);
        return pWindow->GetFocus() == pWindow->FindControl("install_setting");
    }));
    auto marked = Shot("keys-1-mark");
    EXPECT_TRUE(IsBlue(At(marked, beside))) << std::hex << At(marked, beside);

    // Shift+Tab back to Install, Return presses it.
    x->Key("Tab", "Shift_L");
    ASSERT_TRUE(Until([&] { return pWindow->GetFocus() == pWindow->FindControl("install_btn"); }));
    x->Key("Return");
    ASSERT_TRUE(Until([&] { return pSession->Page() == session::EPage::Running; }));

    // Esc asks the close question; Esc on the box answers as its close button: go on.
    std::atomic<bool> boxSeen{false};
    // Lives on the test's stack and is handed to a GLib timer, so the timer is removed below
    // before this scope ends.
    struct SEscape {
        CXServer* x;
        CUiContext* context;
        std::atomic<bool>* seen;
    } escape{x, context.get(), &boxSeen};
    // Every 100 ms in the main loop the timer looks for a visible message box, presses Escape on
    // it once, and then removes itself.
    g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            auto* e = static_cast<SEscape*>(data);
            for (CWindowUI* w : e->context->GetWindows())
                if (w->GetWindowClassName() == "MESSAGEBOX_UI_Frame" && w->IsWindowVisible()) {
                    e->seen->store(true);
                    e->x->Key("Escape");
                    return G_SOURCE_REMOVE;
                }
            return G_SOURCE_CONTINUE;
        },
        &escape);
    // This Escape goes to the main window and opens the close question. The timer answers the box
    // once it shows.
    x->Key("Escape");
    ASSERT_TRUE(Until([&] { return boxSeen.load(); })) << "the close question opened";
    ASSERT_TRUE(Until([&] {
        // The box must be gone entirely from the context's windows, not just hidden.
        for (CWindowUI* w : context->GetWindows())
            if (w->GetWindowClassName() == "MESSAGEBOX_UI_Frame")
                return false;
        return true;
    })) << "Esc closed the box";
    // Removes the timer if it is still pending, so it can't run after escape goes out of scope.
    g_source_remove_by_user_data(&escape);
    EXPECT_EQ(pSession->Page(), session::EPage::Running) << "the close button's answer: the install goes on";

    release.set_value();
    release = {};
    ASSERT_TRUE(Until([&] { return pSession->Page() == session::EPage::Success; }));
    ASSERT_TRUE(Until([&] { return pWindow->GetFocus() == pWindow->FindControl("start_app"); }))
        << "the success page starts on Use Now";
    // The window may still be taking the keyboard back from the closed box: Return until it counts.
    ASSERT_TRUE(Until([&] {
        if (startedProgram.empty()) {
            x->Key("Return");
            x->PumpFor(*context, 200);
        }
        return !startedProgram.empty();
    }));
}

TEST_F(WindowScreenTest, SwitchingTheLanguageReTextsTheLiveWindow) {
    Open();
    Click("install_setting");
    ASSERT_TRUE(Until([&] { return pWindow->GetClientSize().cy == 571; }));
    auto* combo = pWindow->FindControlAs<CComboUI>("language_combox");
    ASSERT_NE(combo, nullptr);
    std::string previous = pWindow->FindControl("install_btn")->GetText();
    // Each switch must change the install button's text, so the order sets neighbouring entries
    // apart.
    for (const char* code : {"zh-cn", "ar", "hi", "en"}) {
        SCOPED_TRACE(code);
        int item = -1;
        // Items are found by their user data. The last item with that code wins.
        for (int i = 0; i < combo->GetCount(); ++i)
            if (combo->GetItemAt(i)->GetUserData() == code)
                item = i;
        ASSERT_GE(item, 0);
        // Through the open list where the item shows in it, else through the box's model.
        x->PumpFor(*context, 200);
        x->Sync();
        Click("language_combox");
        ASSERT_TRUE(Until([&] { return combo->IsDropped(); }));
        const SRect rc = combo->GetItemRect(item);
        // Clicks the item when its rectangle overlaps the visible drop list. Otherwise it closes
        // the list and selects the item through the combo's own call.
        if (!rc.Intersect(combo->GetDropRect()).IsEmpty()) {
            int ox = 0, oy = 0;
            ASSERT_TRUE(x->Origin(gtk->GetXid(pWindow->GetHWND()), ox, oy));
            x->Click(ox + rc.Center().x, oy + rc.Center().y);
            ASSERT_TRUE(Until([&] { return combo->GetCurSel() == item; }));
        } else {
            combo->ShowDropDown(false);
            combo->SelectItem(item, false, true);
        }
        // The session's language is compared with the item index, so it must follow the box
        // whichever path selected it.
        EXPECT_EQ(pSession->State().GetLanguage(), item) << "the session follows the box";
        const std::string text = pWindow->FindControl("install_btn")->GetText();
        EXPECT_NE(text, previous);
        previous = text;
        auto pixels = Shot(std::string("language-") + code);
        EXPECT_EQ(pixels.size(), 650u * 571u);
        pWindow->Render();
        // Renders once more and expects no unknown glyphs, so each language's text must be
        // drawable with the loaded fonts.
        EXPECT_EQ(pWindow->GetLastUnknownGlyphs(), 0);
    }
}

// What the folder picker looked like while it was open.
struct SPickerSeen {
    // Each field is filled by the watch timer: seen, modal, overInstaller and title on its first
    // sight of the picker; folder on every tick; centre and size just before Escape.
    bool seen = false, modal = false, overInstaller = false;
    std::string title, folder;
    SPoint centre;
    SSize size;
};

// GTK's complaints (a widget destroyed twice, ...) counted while it lives.
class CGtkCriticals {
  public:
    CGtkCriticals() {
        // Catches critical and warning messages from these three domains. Each handler appends to
        // m_messages until the destructor removes it.
        for (const char* domain : {"Gtk", "Gdk", "GLib-GObject"})
            m_ids.emplace_back(
                domain, g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                          &CGtkCriticals::Count, &m_messages));
    }
    ~CGtkCriticals() {
        for (auto& [domain, id] : m_ids)
            g_log_remove_handler(domain, id);
    }
    const std::vector<std::string>& Messages() const { return m_messages; }

  private:
    static void Count(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
        // Each message is stored as "domain: message".
        static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain) + ": " + message);
    }
    // The domain pointers are string literals, so they stay valid until the handlers are removed.
    std::vector<std::pair<const char*, guint>> m_ids;
    std::vector<std::string> m_messages;
};

TEST_F(WindowScreenTest, TheFolderPickerOpensAtThePathOverTheInstallerAndEscapeLeavesNoComplaint) {
    Open();
    fs::create_directories(dir / "apps" / "tools");
    // Only the apps/tools part of this path exists, and the picker must open at that nearest
    // existing folder.
    const std::string typed = (dir / "apps" / "tools" / "not-yet" / "Kestrix").string();
    pSession->SetInstallPathText(typed);
    Click("install_setting");
    ASSERT_TRUE(Until([&] { return pWindow->GetClientSize().cy == 571; }));
    x->PumpFor(*context, 200);
    x->Sync();

    CGtkCriticals criticals;
    SPickerSeen seen;
    struct SWatch {
        CXServer* x;
        GtkWidget* installer;
        SPickerSeen* seen;
        int ticks = 0;
        bool escaped = false;
    } watch{x, gtk->GetWidget(pWindow->GetHWND()), &seen};
    // Looks at the open picker, then presses Escape once it has the keyboard; after thirty
    // seconds it is cancelled, so the test cannot hang in the picker's loop.
    guint source = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            // On each 100 ms tick the timer scans every toplevel for a mapped file chooser dialog.
            auto* w = static_cast<SWatch*>(data);
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* t = toplevels; t; t = t->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(t->data) || !gtk_widget_get_mapped(GTK_WIDGET(t->data)))
                    continue;
                GtkWindow* dialog = GTK_WINDOW(t->data);
                // Title, modality and transient parent are taken only on the first sight of the
                // dialog.
                if (!w->seen->seen) {
                    w->seen->seen = true;
                    w->seen->title = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
                    w->seen->modal = gtk_window_get_modal(dialog);
                    GtkWindow* parent = gtk_window_get_transient_for(dialog);
                    w->seen->overInstaller = parent && GTK_WIDGET(parent) == w->installer;
                }
                // The chooser names its folder once it has read it.
                if (gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) {
                    w->seen->folder = folder;
                    g_free(folder);
                }
                // Escape is pressed once, only when the dialog has the keyboard and already names
                // its folder. Its geometry is recorded just before that.
                if (gtk_window_is_active(dialog) && !w->escaped && !w->seen->folder.empty()) {
                    int ox = 0, oy = 0;
                    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(dialog));
                    if (gdk) {
                        gdk_window_get_origin(gdk, &ox, &oy);
                        w->seen->size = {gtk_widget_get_allocated_width(GTK_WIDGET(dialog)),
                                         gtk_widget_get_allocated_height(GTK_WIDGET(dialog))};
                        w->seen->centre = {ox + w->seen->size.cx / 2, oy + w->seen->size.cy / 2};
                    }
                    w->x->Key("Escape");
                    w->escaped = true;
                } else if (++w->ticks > 300) {
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                }
            }
            g_list_free(toplevels);
            return G_SOURCE_CONTINUE;
        },
        &watch);
    Click("browser_btn");
    // Ends either way, and the expectations below then tell an Escape from a cancel.
    ASSERT_TRUE(Until([&] { return watch.escaped || watch.ticks > 300; }));
    // The picker's loop has ended: the click's handling is over and the window takes input again.
    x->PumpFor(*context, 300);
    // The timer is removed before watch goes out of scope, since the timer holds its address.
    g_source_remove(source);

    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(watch.escaped) << "the picker never took the keyboard";
    EXPECT_EQ(seen.folder, (dir / "apps" / "tools").string()) << "the nearest folder of the path that exists";
    EXPECT_EQ(seen.title, "Installation Path");
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.overInstaller);
    int ox = 0, oy = 0;
    ASSERT_TRUE(x->Origin(gtk->GetXid(pWindow->GetHWND()), ox, oy));
    const SSize size = pWindow->GetClientSize();
    // Centred over the installer, as far as the screen lets a dialog of its size be.
    const SSize screen = gtk->GetScreenSize();
    // The centre a window manager can give a dialog of this extent. When the dialog is larger than
    // the screen it goes to the screen's middle. Otherwise the installer's centre is clamped so
    // the dialog stays on screen: screen 1024, dialog 800 and centre 950 give clamp(950, 400, 624)
    // = 624.
    auto onScreen = [](int centre, int extent, int screenExtent) {
        return extent >= screenExtent ? screenExtent / 2
                                      : std::clamp(centre, extent / 2, screenExtent - extent / 2);
    };
    // Up to 40 pixels of drift are allowed.
    EXPECT_NEAR(seen.centre.x, onScreen(ox + size.cx / 2, seen.size.cx, screen.cx), 40)
        << "centred over the installer";
    EXPECT_NEAR(seen.centre.y, onScreen(oy + size.cy / 2, seen.size.cy, screen.cy), 40);
    EXPECT_TRUE(criticals.Messages().empty()) << ::testing::PrintToString(criticals.Messages());
    // The typed path must be unchanged after Escape.
    EXPECT_EQ(pSession->GetInstallPathText(), typed) << "Escape changes nothing";
    int pickers = 0;
    GList* toplevels = gtk_window_list_toplevels();
    // Every file chooser toplevel is counted, mapped or not, so a hidden but live picker also
    // fails the test.
    for (GList* t = toplevels; t; t = t->next)
        pickers += GTK_IS_FILE_CHOOSER_DIALOG(t->data) ? 1 : 0;
    g_list_free(toplevels);
    EXPECT_EQ(pickers, 0) << "the picker is gone";
}

}  // namespace
}  // namespace window_screen
