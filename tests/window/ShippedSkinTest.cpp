// The window classes on the skin the installer ships, as a person would meet them.

#include <filesystem>
#include "WindowTestSupport.h"
#include "config/InstallerState.h"

#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Label.h"
#include "uikit/Option.h"
#include "window/AlientWnd.h"
#include "window/CustomControls.h"
#include "window/InstallUIMainWnd.h"

namespace window_test {
namespace {

using namespace window;

class CQuietController : public IMainWindowController {
  public:
    CInstallerState& State() override { return state; }
    bool IsRetried() override { return false; }
    void ClickInstall() override {}
    void ClickRetry() override {}
    void ClickUseNow() override {}
    void ClickClose() override {}
    void OnViewClosed() override {}
    void SetLanguage(int) override {}
    void SetInstallPathText(const std::string&) override {}
    void BrowseInstallFolder() override {}
    void DeleteDownloadedPackage() override {}
    void OnShown() override {}
    CInstallerState state;
};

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
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.code);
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
        w->SetProgressDetail(retrying);
        EXPECT_EQ(line->GetText(), c.retrying);
        EXPECT_TRUE(bar->IsLightPaused()) << "nothing runs while the engine waits";
        w->SetProgressDetail({EKind::Verifying});
        EXPECT_EQ(line->GetText(), c.verifying);
        w->SetProgressDetail({EKind::Installing});
        EXPECT_EQ(line->GetText(), c.installing);
        EXPECT_FALSE(bar->IsLightPaused());

        session::SProgressDetail downloading{EKind::Downloading};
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
    Make();
    const std::string folder = KESTRIX_BINARY_DIR "/tests/window-shots";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(backend.ClickControl(*w, "install_setting"));
    auto* combo = w->FindControlAs<uikit::CComboUI>("language_combox");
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
