// The command line's choices in the window: the language it names instead of the system's, and
// "Use Now" pressed by itself once the product is installed.

#include <filesystem>

#include "WindowTestSupport.h"
#include "config/LabelSource.h"
#include "config/WindowMessages.h"
#include "install/InstallHost.h"
#include "install/PreInstallChecks.h"
#include "session/InstallSession.h"
#include "session/LanguageChoice.h"
#include "support/SessionOptions.h"
#include "support/TempDir.h"
#include "system/SettingsSwitches.h"
#include "uikit/Combo.h"
#include "window/MainWindowRun.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;
using namespace window;

// Reports 2^40 free bytes for any path, the same drive name for every path and /tmp as the
// temporary folder. Moving to the roomiest drive leaves the path unchanged.
class CRoomyDisks : public install::IDiskSpaceProbe {
  public:
    std::optional<uint64_t> FreeBytes(const std::string&) override { return 1ull << 40; }
    std::string DriveOf(const std::string&) override { return "disk"; }
    std::string TempFolder() override { return "/tmp"; }
    void MoveToRoomiestDrive(std::string&) override {}
};

class CommandLineChoicesTest : public ::testing::Test {
  protected:
    // Points both registry roots and the settings-switch folder into the temporary directory
    // before any session runs, and fills the labels the main window reads. The destructor removes
    // the overrides so later tests see the defaults.
    CommandLineChoicesTest()
        : backend(clock),
          context(backend, std::make_shared<CFolderResources>(KESTRIX_SOURCE_DIR "/res/skin")) {
        fs::create_directories(dir / "registry");
        fs::create_directories(dir / "switches");
        ::setenv("KESTRIX_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        ::setenv("KESTRIX_USER_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        switches::SetFolderOverride((dir / "switches").string());
        labels.Set("Downloader_id", "4343");
        labels.Set("Software_name", "Kestrix Toolkit");
        labels.Set("Software_version", "2.4.1");
        labels.Set("Extra_download_url", "http://127.0.0.1:9/KestrixToolkit_setup.run");
        labels.Set("Gif_duration", "0");  // the program starts without the waiting window
        backend.SetScreen({1920, 1080});
    }
    ~CommandLineChoicesTest() override {
        switches::SetFolderOverride("");
        ::unsetenv("KESTRIX_REGISTRY_ROOT");
        ::unsetenv("KESTRIX_USER_REGISTRY_ROOT");
    }

    // The install thread does no work: it posts the chosen message to the host at once and returns
    // 0, so that message alone decides whether the run sees a finished or a failed install.
    // Started programs are recorded rather than launched.
    session::SSessionOptions Options(uint32_t nWorkerMessage) {
        session::SSessionOptions options = MainWindowSessionOptions(TestSessionOptions(dir.Path(), disks));
        options.fnInstallThread = [nWorkerMessage](install::IInstallHost& host,
                                                   const install::SInstallWorkerOptions&) {
            host.PostMessage(nWorkerMessage, 0);
            return 0;
        };
        options.fnStartProgram = [this](const std::string& strProgram, int32_t, const std::string&) {
            vecStarted.push_back(strProgram);
            return 0;
        };
        return options;
    }

    CTempDir dir;
    CManualClock clock;
    CHeadlessBackend backend;
    CUiContext context;
    CLabelMap labels;
    CRoomyDisks disks;
    std::vector<std::string> vecStarted;
};

TEST_F(CommandLineChoicesTest, TheNamedLanguageWinsOverTheSystemsAndUseNowFollowsTheInstallation) {
    SMainWindowServices services;
    services.userUILanguage = [] { return uint16_t{1041}; };  // a Japanese desktop
    services.isAutoRun = [] { return false; };
    // The named language is turned into an index from its code, and the assertion fails if "de" is
    // not in the table.
    services.startLanguage = session::LanguageIndexOfCode("de");
    ASSERT_TRUE(services.startLanguage);
    // With this flag set, Use Now is pressed by the window itself once the install has finished.
    services.bUseNowAfterInstall = true;

    std::string strButton, strSelected;
    // Runs once the main window is idle: it records the install button's text and the code held by
    // the selected combo item, then clicks to start the install.
    backend.WhenIdle([&] {
        CWindowUI* main = FindWindowOfClass(context, "QM_UI_Frame_4343");
        ASSERT_NE(main, nullptr);
        strButton = main->FindControl("install_btn")->GetText();
        auto* combo = main->FindControlAs<uikit::CComboUI>("language_combox");
        ASSERT_NE(combo, nullptr);
        ASSERT_GE(combo->GetCurSel(), 0);
        strSelected = combo->GetItemAt(combo->GetCurSel())->GetUserData();
        main->UpdateLayout();
        EXPECT_TRUE(backend.ClickControl(*main, "install_btn"));
    });
    // Nobody presses "Use Now": the run ends because the program was started and the window closed.
    const SMainWindowRun run = RunMainWindow(context, labels, 4343, "Kestrix Toolkit",
                                             Options(WM_INSTALL_FINISHED), services, 60000);
    EXPECT_TRUE(run.bShown);
    EXPECT_EQ(strButton, "Installieren");
    EXPECT_EQ(strSelected, "de");
    EXPECT_EQ(run.eResult, session::EInstallResult::Installed);
    // Exactly one program is started, by the automatic Use Now.
    ASSERT_EQ(vecStarted.size(), 1u);
    EXPECT_EQ(FindWindowOfClass(context, "QM_UI_Frame_4343"), nullptr);
}

TEST_F(CommandLineChoicesTest, AFailedInstallationStartsNothing) {
    SMainWindowServices services;
    services.userUILanguage = [] { return uint16_t{1033}; };
    services.isAutoRun = [] { return false; };
    services.bUseNowAfterInstall = true;
    bool bFailurePage = false;
    // Re-queues itself on each idle turn until the retry button is shown, which marks the failure
    // page. It then clicks the close button to end the run.
    std::function<void()> fnWatch = [&] {
        CWindowUI* main = FindWindowOfClass(context, "QM_UI_Frame_4343");
        ASSERT_NE(main, nullptr);
        main->UpdateLayout();
        if (!main->FindControl("retry_btn")->IsShown()) {
            backend.WhenIdle(fnWatch);
            return;
        }
        bFailurePage = true;
        EXPECT_TRUE(backend.ClickControl(*main, "closebtn"));
    };
    // The verification failure's box, answered once the worker's message has opened it.
    std::function<void()> fnAnswerBox = [&] {
        CWindowUI* box = FindWindowOfClass(context, "MESSAGEBOX_UI_Frame");
        if (!box) {
            backend.WhenIdle(fnAnswerBox);
            return;
        }
        box->UpdateLayout();
        EXPECT_TRUE(backend.ClickControl(*box, "btn_yes"));
        backend.WhenIdle(fnWatch);
    };
    // fnAnswerBox is queued before the install click, so it is already polling when the worker's
    // message opens the box.
    backend.WhenIdle([&] {
        CWindowUI* main = FindWindowOfClass(context, "QM_UI_Frame_4343");
        ASSERT_NE(main, nullptr);
        main->UpdateLayout();
        backend.WhenIdle(fnAnswerBox);
        EXPECT_TRUE(backend.ClickControl(*main, "install_btn"));
    });
    const SMainWindowRun run = RunMainWindow(context, labels, 4343, "Kestrix Toolkit",
                                             Options(WM_INSTALL_VERIFY_FAIL), services, 60000);
    EXPECT_TRUE(bFailurePage);
    EXPECT_EQ(run.eResult, session::EInstallResult::VerifyFailed);
    // Although Use Now is set, a verification failure starts no program.
    EXPECT_TRUE(vecStarted.empty());
}

}  // namespace
}  // namespace window_test
