// The window classes on the skin the installer ships, as a person would meet them.

#include <filesystem>
#include "WindowTestSupport.h"
#include "config/InstallerState.h"

#include "uikit/Combo.h"
#include "uikit/Container.h"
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
