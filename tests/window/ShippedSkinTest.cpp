// The window classes on the skin the installer ships, as a person would meet them.

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include "WindowTestSupport.h"
#include "config/InstallerState.h"
#include "config/WindowMessages.h"

#include "uikit/Accessible.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Label.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "window/AlientWnd.h"
#include "window/CustomControls.h"
#include "window/InstallUIMainWnd.h"

namespace window_test {
namespace {

using namespace window;

// Stands in for the session. Every call does nothing except ClickClose, which is counted, and
// State hands out a default CInstallerState. The window therefore changes pages only when a test
// calls ShowPage.
class CQuietController : public IMainWindowController {
  public:
    CInstallerState& State() override { return state; }
    bool IsRetried() override { return false; }
    void ClickInstall() override {}
    void ClickRetry() override {}
    void ClickUseNow() override {}
    void ClickClose() override { ++closes; }
    void OnViewClosed() override {}
    void SetLanguage(int) override {}
    void SetInstallPathText(const std::string&) override {}
    void BrowseInstallFolder() override {}
    void DeleteDownloadedPackage() override {}
    void OnShown() override {}
    CInstallerState state;
    int closes = 0;
};

// Builds the shipped skin on the headless backend as SessionWindowTest does, but without a
// session, so windows made by Make report to CQuietController. The clock, backend and context rely
// on their declared order. Tests may change services, such as startLanguage, before calling Make.
class ShippedSkinTest : public ::testing::Test {
  protected:
    ShippedSkinTest()
        : backend(clock),
          context(backend, std::make_shared<CFolderResources>(KESTRIX_SOURCE_DIR "/res/skin")) {
        RegisterCustomControls();
        backend.SetScreen({1920, 1080});
        services.userUILanguage = [] { return uint16_t{1033}; };
        services.openUrl = [](const std::string&) {};
        services.isAutoRun = [] { return false; };
    }
    ~ShippedSkinTest() override { w.reset(); }
    // Each call builds a new window with id 7, replacing any earlier one, then shows it and lays
    // it out. A failed Create is only an EXPECT, so the reference is still returned.
    InstallUIMainWnd& Make() {
        w = std::make_unique<InstallUIMainWnd>(controller, 7, services);
        EXPECT_TRUE(w->Create(context, 0, "Kestrix Toolkit"));
        w->ShowMainWindow();
        w->UpdateLayout();
        return *w;
    }

    CManualClock clock;
    CHeadlessBackend backend;
    CUiContext context;
    CQuietController controller;
    SMainWindowServices services;
    std::unique_ptr<InstallUIMainWnd> w;
};

// Sizes: the first page is 650 by 371. The settings toggle adds 200 for a height of 571 and takes
// it away again, and the running page is 650 by 360. The banner strip holds one option per banner
// image, and a progress of 42 shows as "42%" in install_label.
TEST_F(ShippedSkinTest, TheMainWindowOpensOnItsFirstPageAndAnswersClicks) {
    Make();
    EXPECT_EQ(w->GetClientSize(), (SSize{650, 371}));
    EXPECT_EQ(w->FindControl("install_btn")->GetText(), "Install");
    EXPECT_EQ(w->FindControlAs<uikit::CContainerUI>("hor_option")->GetCount(), w->CountBannerImages());
    EXPECT_EQ(w->FindControl("install_setting")->GetClass(), "OptionExUI");
    w->Render();
    EXPECT_EQ(w->GetLastUnknownGlyphs(), 0);

    ASSERT_TRUE(backend.ClickControl(*w, "install_setting"));
    EXPECT_EQ(w->GetClientSize(), (SSize{650, 571}));
    ASSERT_TRUE(backend.ClickControl(*w, "install_setting"));
    EXPECT_EQ(w->GetClientSize(), (SSize{650, 371}));

    w->ShowPage(session::EPage::Running);
    w->SetProgress(42);
    w->UpdateLayout();
    EXPECT_EQ(w->GetClientSize(), (SSize{650, 360}));
    EXPECT_NE(w->FindControl("install_label")->GetText().find("42%"), std::string::npos);
    w->Render();
    EXPECT_EQ(w->GetLastUnknownGlyphs(), 0);
}

// A control with more than one focus stop, such as the license text with its two links, gets "#"
// and the stop's index after its name. With nothing focused the name is empty.
std::string FocusName(uikit::CWindowUI& w) {
    uikit::CControlUI* focus = w.GetFocus();
    if (!focus)
        return "";
    return focus->GetFocusStops() > 1 ? focus->GetName() + "#" + std::to_string(focus->GetFocusStop())
                                      : focus->GetName();
}

// Presses Tab the given number of times and records the focus after each press.
std::vector<std::string> TabWalk(uikit::CWindowUI& w, int presses) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
        w.ProcessKeyDown(uikit::KEY_TAB);
        seen.push_back(FocusName(w));
    }
    return seen;
}

// From the install button, eight Tab presses go round the first page and back to it, and the
// settings controls below the compact window are not in the walk. Pressing Tab then Down six times
// tries the arrow on the stops, and the language stays 0. Once Space opens the settings, the last
// five of nine presses reach the language box, the path box, Browse, minbtn and closebtn. Down on
// the shown language box changes the language, and Esc calls ClickClose once.
TEST_F(ShippedSkinTest, TheKeyboardReachesOnlyWhatTheFirstPageShows) {
    Make();
    EXPECT_EQ(FocusName(*w), "install_btn");
    // The settings panel waits below the compact window: nothing in it is reachable.
    EXPECT_EQ(TabWalk(*w, 8), (std::vector<std::string>{
                                  "install_setting", "license_checkbox", "license_link#0", "license_link#1",
                                  "agree_improvement", "minbtn", "closebtn", "install_btn"}));
    for (int i = 0; i < 6; ++i) {
        w->ProcessKeyDown(uikit::KEY_TAB);
        w->ProcessKeyDown(uikit::KEY_DOWN);
    }
    EXPECT_EQ(w->GetLanguage(), 0) << "no key reaches the hidden language box";

    // Space on the settings toggle opens the panel; its controls join the walk.
    while (FocusName(*w) != "install_setting")
        w->ProcessKeyDown(uikit::KEY_TAB);
    w->ProcessKeyDown(uikit::KEY_SPACE);
    ASSERT_TRUE(w->IsSettingsOpen());
    auto walk = TabWalk(*w, 9);
    EXPECT_EQ(std::vector<std::string>(walk.begin() + 4, walk.end()),
              (std::vector<std::string>{"language_combox", "install_file_path_edit", "browser_btn", "minbtn",
                                        "closebtn"}));
    while (FocusName(*w) != "language_combox")
        w->ProcessKeyDown(uikit::KEY_TAB);
    w->ProcessKeyDown(uikit::KEY_DOWN);
    EXPECT_NE(w->GetLanguage(), 0) << "the shown language box takes the arrow keys";

    // Esc asks the close question as the close button does.
    w->ProcessKeyDown(uikit::KEY_ESCAPE);
    EXPECT_EQ(controller.closes, 1);
}

// Each WhenIdle callback is queued before ShowMessageBox, which holds the box until the callback
// answers it. Both the cancel question (MsgType_Cancel) and kind 8 open with btn_yes focused.
// Escape returns 1 from the cancel question and 2 from kind 8, and Return on kind 8 returns 1.
TEST_F(ShippedSkinTest, BoxesStartOnTheirMainButtonAndEscClosesThemAsTheCloseButton) {
    Make();
    for (int kind : {static_cast<int>(MsgType_Cancel), 8}) {
        SCOPED_TRACE(kind);
        std::string focus;
        backend.WhenIdle([&] {
            CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
            ASSERT_NE(box, nullptr);
            focus = FocusName(*box);
            box->ProcessKeyDown(uikit::KEY_ESCAPE);
        });
        // The close button answers as Cancel on the cancel question and as No elsewhere.
        EXPECT_EQ(w->ShowMessageBox(kind), kind == MsgType_Cancel ? 1u : 2u);
        EXPECT_EQ(focus, "btn_yes");
    }
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        box->ProcessKeyDown(uikit::KEY_RETURN);
    });
    EXPECT_EQ(w->ShowMessageBox(8), 1) << "Return presses the main button";
}

// Every object a screen reader meets, as "role 'name'" lines.
std::vector<std::string> AccTree(uikit::CWindowUI& w, const uikit::SAccNode& parent = {}) {
    // An empty parent starts at the window's root, and each deeper level is indented by two more
    // spaces. A combo box's children are not walked, so its items never appear.
    std::vector<std::string> out;
    for (const uikit::SAccNode& n : uikit::AccChildren(w, parent)) {
        out.push_back(std::string(uikit::AccRoleName(uikit::AccRole(n))) + " '" + uikit::AccName(n) + "'");
        if (uikit::AccRole(n) != uikit::EAccRole::ComboBox)
            for (const std::string& child : AccTree(w, n))
                out.push_back("  " + child);
    }
    return out;
}

// True only when the tree holds the line exactly, indentation included.
bool Has(const std::vector<std::string>& tree, const std::string& line) {
    return std::find(tree.begin(), tree.end(), line) != tree.end();
}

// The first page's tree is checked in full, and opening the settings adds the language box, the
// path entry and Browse. Then each of "zh-cn", "ar" and "en" is chosen by the items' user data.
// For each language, every page must give every object a name, with no "''" in any line. Its main
// button must be named by its shown text, and on the running page the progress bar by
// install_label's accessible name.
TEST_F(ShippedSkinTest, EveryPageNamesItsControlsInTheCurrentLanguage) {
    Make();
    EXPECT_EQ(AccTree(*w),
              (std::vector<std::string>{
                  "push button 'Install'", "toggle button 'Install Setting'",
                  "check box 'I've read and agreed Privacy Policy and User License Agreement.'",
                  "label 'I've read and agreed Privacy Policy and User License Agreement.'",
                  "  link 'Privacy Policy'", "  link 'User License Agreement'",
                  "check box 'Agreed to participate in the customer experience improvement plan!'",
                  "push button 'Minimise'", "push button 'Close'"}));
    ASSERT_TRUE(backend.ClickControl(*w, "install_setting"));
    auto settings = AccTree(*w);
    EXPECT_TRUE(Has(settings, "combo box 'Select Language :'"));
    EXPECT_TRUE(Has(settings, "entry 'Installation Path:'"));
    EXPECT_TRUE(Has(settings, "push button 'Browse'"));

    auto* combo = w->FindControlAs<uikit::CComboUI>("language_combox");
    for (const char* code : {"zh-cn", "ar", "en"}) {
        SCOPED_TRACE(code);
        // Stays -1 when no item carries the code.
        int index = -1;
        for (int i = 0; i < combo->GetCount(); ++i)
            if (combo->GetItemAt(i)->GetUserData() == code)
                index = i;
        ASSERT_TRUE(backend.SelectComboItem(*w, "language_combox", index));
        for (auto page : {session::EPage::First, session::EPage::Running, session::EPage::Success,
                          session::EPage::Failure}) {
            w->ShowPage(page);
            auto tree = AccTree(*w);
            ASSERT_FALSE(tree.empty());
            for (const std::string& line : tree)
                EXPECT_EQ(line.find("''"), std::string::npos) << "every object has a name: " << line;
            // The main button of each page: install on the first page, start_app on success, retry
            // on failure, and the minimise button while running.
            const char* main = page == session::EPage::First     ? "install_btn"
                               : page == session::EPage::Success ? "start_app"
                               : page == session::EPage::Failure ? "retry_btn"
                                                                 : "install_minbtn";
            EXPECT_TRUE(Has(tree, "push button '" + w->FindControl(main)->GetText() + "'")) << main;
            if (page == session::EPage::Running) {
                EXPECT_TRUE(Has(
                    tree, "progress bar '" + uikit::AccName({w->FindControl("install_label"), -1}) + "'"));
            }
        }
        // Back to the first page with the settings panel open for the next language.
        w->ShowPage(session::EPage::First);
        w->ResizeHeight(true, false);
        // Every language but English must give the install button new text.
        if (std::string(code) != "en") {
            EXPECT_NE(w->FindControl("install_btn")->GetText(), "Install");
        }
    }
}

// Positions are taken in English with the settings open. After "ar" is chosen the window is right
// to left. The checkbox sits right of its link text at the same width, Browse sits left of the
// path box, and the tab order visits the checkbox before the link and the path box before Browse.
// A 25% bar fills from its right edge. Choosing "en" again must bring back every rectangle
// exactly.
TEST_F(ShippedSkinTest, ArabicMirrorsTheLiveWindowAndEnglishComesBackAsItWas) {
    Make();
    ASSERT_TRUE(backend.ClickControl(*w, "install_setting"));
    auto rectOf = [&](const char* name) { return w->FindControl(name)->GetPos(); };
    const SRect box = rectOf("license_checkbox"), link = rectOf("license_link"),
                browse = rectOf("browser_btn");
    const SRect path = rectOf("install_file_path_edit");
    auto* combo = w->FindControlAs<uikit::CComboUI>("language_combox");
    // Either index stays -1 if its item is missing.
    int arabic = -1, englishItem = -1;
    for (int i = 0; i < combo->GetCount(); ++i) {
        if (combo->GetItemAt(i)->GetUserData() == "ar")
            arabic = i;
        if (combo->GetItemAt(i)->GetUserData() == "en")
            englishItem = i;
    }
    ASSERT_TRUE(backend.SelectComboItem(*w, "language_combox", arabic));
    EXPECT_TRUE(w->IsRightToLeft()) << "Arabic is written right to left";
    w->UpdateLayout();
    EXPECT_GE(rectOf("license_checkbox").left, rectOf("license_link").right);
    EXPECT_EQ(rectOf("license_checkbox").Width(), box.Width());
    EXPECT_LT(rectOf("browser_btn").right, rectOf("install_file_path_edit").left) << "the folder row mirrors";
    // Tab reads from the right: the checked box comes before its text's links.
    std::vector<uikit::CControlUI*> order = w->GetFocusOrder();
    auto at = [&](const char* name) {
        return std::find(order.begin(), order.end(), w->FindControl(name)) - order.begin();
    };
    EXPECT_LT(at("license_checkbox"), at("license_link"));
    EXPECT_LT(at("install_file_path_edit"), at("browser_btn"));

    w->ShowPage(session::EPage::Running);
    w->SetProgress(25);
    w->UpdateLayout();
    auto* bar = w->FindControlAs<uikit::CProgressUI>("install_progress");
    EXPECT_EQ(bar->GetFilledRect().right, bar->GetPos().right) << "the bar fills from the right";
    // Returns to the first page with the settings open before English is chosen again.
    w->ShowPage(session::EPage::First);
    w->ResizeHeight(true, false);

    ASSERT_TRUE(backend.SelectComboItem(*w, "language_combox", englishItem));
    EXPECT_FALSE(w->IsRightToLeft());
    w->UpdateLayout();
    EXPECT_EQ(rectOf("license_checkbox"), box);
    EXPECT_EQ(rectOf("license_link"), link);
    EXPECT_EQ(rectOf("browser_btn"), browse);
    EXPECT_EQ(rectOf("install_file_path_edit"), path);
}

// WCAG's contrast ratio of two opaque colours.
double Contrast(uint32_t a, uint32_t b) {
    auto luminance = [](uint32_t c) {
        auto channel = [](uint32_t v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) +
               0.0722 * channel(c & 0xFF);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Clicking the license checkbox must leave the install button disabled. The frame is read straight
// from cairo's image data, each row being stride bytes long, with the alpha byte masked off. One
// pixel 6 px inside the button's left edge and one 12 px left of it, both on its middle row, must
// have a contrast of at least 3, and so must the face against white. The disabled button must also
// carry an accessible description.
TEST_F(ShippedSkinTest, TheDisabledInstallButtonStandsOutAndSaysWhy) {
    Make();
    ASSERT_TRUE(backend.ClickControl(*w, "license_checkbox"));
    auto* install = w->FindControl("install_btn");
    ASSERT_FALSE(install->IsEnabled());
    CSurfacePtr frame = w->Render();
    // Reads one 32-bit pixel; x and y must lie inside the surface.
    auto pixel = [&](int x, int y) {
        const auto* row =
            cairo_image_surface_get_data(frame.get()) + y * cairo_image_surface_get_stride(frame.get());
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
    };
    const SRect rc = install->GetPos();
    const int mid = rc.top + rc.Height() / 2;
    const uint32_t face = pixel(rc.left + 6, mid), page = pixel(rc.left - 12, mid);
    EXPECT_GE(Contrast(face, page), 3.0) << std::hex << face << " on " << page;
    EXPECT_GE(Contrast(face, 0xFFFFFF), 3.0) << "the white text on the face";
    EXPECT_FALSE(uikit::AccDescription({install, -1}).empty());
}

TEST_F(ShippedSkinTest, BoxesAndTheWaitingWindowBuildFromTheirLayouts) {
    Make();
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        box->UpdateLayout();
        EXPECT_NE(box->FindControl("msg_describe")->GetText().find("Failed to connect to the server"),
                  std::string::npos);
        EXPECT_FALSE(box->FindControl("btn_no")->IsVisible());
        EXPECT_TRUE(backend.ClickControl(*box, "btn_yes"));
    });
    EXPECT_EQ(w->ShowMessageBox(8), 1);

    auto* waiting = new CAlientWnd(0, "\"\"", "2.5.0.1", "Kestrix Toolkit", 30, 0, "\"\"");
    std::string version;
    waiting->SetLauncher([](const std::string&, int, const std::string&) { return 0; });
    backend.WhenIdle([&] {
        CWindowUI* win = FindWindowOfClass(context, "CALIENTWND_UI_Frame");
        ASSERT_NE(win, nullptr);
        version = win->FindControl("version")->GetText();
        EXPECT_EQ(win->GetClientSize(), (SSize{320, 320}));
        win->Close(2);
    });
    EXPECT_EQ(waiting->DoModal(context), 2u);
    EXPECT_TRUE(version.ends_with("2.5.0") && version.size() > 5)
        << version << ": the layout's text, then the cut version";
}

// The running page's detail line as a person reads it at each stage, in four languages with
// their own number formats; the running page with the line is kept in the build folder.
TEST_F(ShippedSkinTest, TheDetailLineSpeaksTheLanguageAtEveryStage) {
    using EKind = session::SProgressDetail::EKind;
    // One row per language: its code and the expected line at each stage.
    struct SCase {
        const char* code;
        const char* downloading;
        const char* retrying;
        const char* verifying;
        const char* installing;
    } cases[] = {
        {"en", "12.4 of 48.0 MB \u00B7 3.1 MB/s \u00B7 about 12 s left", "Connection lost, retrying in 7 s",
         "Verifying\u2026", "Installing\u2026"},
        {"de", "12,4 von 48,0 MB \u00B7 3,1 MB/s \u00B7 noch etwa 12 s",
         "Verbindung verloren, neuer Versuch in 7 s", "Wird \u00FCberpr\u00FCft\u2026",
         "Wird installiert\u2026"},
        {"ar",
         "\u0661\u0662\u066B\u0664 \u0645\u0646 \u0664\u0668\u066B\u0660 "
         "\u0645\u064A\u063A\u0627\u0628\u0627\u064A\u062A"
         " \u00B7 \u0663\u066B\u0661 \u0645\u064A\u063A\u0627\u0628\u0627\u064A\u062A/\u062B \u00B7 "
         "\u0645\u062A\u0628\u0642\u064D \u062D\u0648\u0627\u0644\u064A \u0661\u0662 \u062B",
         "\u0627\u0646\u0642\u0637\u0639 \u0627\u0644\u0627\u062A\u0635\u0627\u0644\u060C "
         "\u0625\u0639\u0627\u062F\u0629 "
         "\u0627\u0644\u0645\u062D\u0627\u0648\u0644\u0629 \u062E\u0644\u0627\u0644 \u0667 \u062B",
         "\u062C\u0627\u0631\u064D \u0627\u0644\u062A\u062D\u0642\u0642\u2026",
         "\u062C\u0627\u0631\u064D \u0627\u0644\u062A\u062B\u0628\u064A\u062A\u2026"},
        {"zh-cn", "12.4 / 48.0 MB \u00B7 3.1 MB/\u79D2 \u00B7 \u5269\u4F59\u7EA6 12 \u79D2",
         "\u8FDE\u63A5\u5DF2\u65AD\u5F00\uFF0C7 \u79D2\u540E\u91CD\u8BD5", "\u6B63\u5728\u6821\u9A8C\u2026",
         "\u6B63\u5728\u5B89\u88C5\u2026"},
    };
    const std::string folder = KESTRIX_BINARY_DIR "/tests/window-shots";
    std::filesystem::create_directories(folder);
    // Each language gets its own window, built after startLanguage is set, and the ASSERT checks
    // that the window opened in that language.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.code);
        // The old window is destroyed first, so two main windows never exist at once.
        w.reset();
        services.startLanguage = LanguageIndexOfCode(c.code);
        Make();
        ASSERT_EQ(w->GetLanguage(), LanguageIndexOfCode(c.code));
        w->ShowPage(session::EPage::Running);
        w->SetProgress(20);
        auto* bar = w->FindControlAs<CProgressExUI>("install_progress");
        ASSERT_NE(bar, nullptr);
        uikit::CControlUI* line = w->FindControl("progress_detail");
        ASSERT_NE(line, nullptr);

        session::SProgressDetail retrying{EKind::Retrying};
        retrying.nRetryInSeconds = 7;
        // The retry countdown pauses the bar's light, and a later stage starts it again.
        w->SetProgressDetail(retrying);
        EXPECT_EQ(line->GetText(), c.retrying);
        EXPECT_TRUE(bar->IsLightPaused()) << "nothing runs while the engine waits";
        w->SetProgressDetail({EKind::Verifying});
        EXPECT_EQ(line->GetText(), c.verifying);
        w->SetProgressDetail({EKind::Installing});
        EXPECT_EQ(line->GetText(), c.installing);
        EXPECT_FALSE(bar->IsLightPaused());

        session::SProgressDetail downloading{EKind::Downloading};
        // 13002342 / 1048576 is about 12.40, read as "12.4". 48 << 20 is 48 MiB, read as "48.0",
        // and 12 s left stays in seconds because it is under a minute.
        downloading.nDone = 13002342;  // 12.4 MiB
        downloading.nTotal = 48 << 20;
        downloading.rate = 3.1 * 1024 * 1024;
        downloading.secondsLeft = 12;
        w->SetProgressDetail(downloading);
        EXPECT_EQ(line->GetText(), c.downloading);
        w->UpdateLayout();
        EXPECT_TRUE(w->RenderToPng(folder + "/running-detail-" + c.code + ".png"));
        EXPECT_EQ(w->GetLastUnknownGlyphs(), 0);
        // The line stays within its row, under the bar.
        auto* label = dynamic_cast<uikit::CLabelUI*>(line);
        ASSERT_NE(label, nullptr);
        // The measured text must fit the label's width, and the label must start at or below the
        // bar's bottom.
        EXPECT_LE(label->GetTextSize().cx, label->GetPos().Width()) << line->GetText();
        EXPECT_GE(line->GetPos().top, bar->GetPos().bottom);
    }
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

// Every language re-texts the live window, and every text finds its glyphs. The pictures are kept
// in the build folder for a person to look at.
TEST_F(ShippedSkinTest, EveryLanguageRendersWithoutUnknownGlyphs) {
    // Every item of the language box is chosen in turn with the settings open. The window's
    // language must be the index of the item's code, and each render is saved as
    // settings-<code>.png with no unknown glyphs.
    Make();
    const std::string folder = KESTRIX_BINARY_DIR "/tests/window-shots";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(backend.ClickControl(*w, "install_setting"));
    auto* combo = w->FindControlAs<uikit::CComboUI>("language_combox");
    // The box lists exactly kLanguageCount languages, so the loop covers every one.
    ASSERT_EQ(combo->GetCount(), kLanguageCount);
    for (int i = 0; i < kLanguageCount; ++i) {
        const std::string code = combo->GetItemAt(i)->GetUserData();
        SCOPED_TRACE(code);
        ASSERT_TRUE(backend.SelectComboItem(*w, "language_combox", i));
        EXPECT_EQ(w->GetLanguage(), LanguageIndexOfCode(code));
        w->UpdateLayout();
        EXPECT_TRUE(w->RenderToPng(folder + "/settings-" + code + ".png"));
        EXPECT_EQ(w->GetLastUnknownGlyphs(), 0);
    }
}

}  // namespace
}  // namespace window_test
