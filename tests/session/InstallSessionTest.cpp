// The install session driven through a fake view on the kit's headless backend in virtual time:
// the install / retry / "Use Now" sequences, each worker message's effect, the creeps, the close
// labels, and stopping a run. The install worker is a script on a real thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/LabelSource.h"
#include "install/InstallHost.h"
#include "install/PreInstallChecks.h"
#include "session/InstallSession.h"
#include "session/InstallView.h"
#include "support/FakeDisks.h"
#include "support/RecordingEventSink.h"
#include "support/ScopedEnv.h"
#include "support/SessionOptions.h"
#include "support/TempDir.h"
#include "system/SettingsSwitches.h"
#include "uikit/HeadlessBackend.h"
#include "uikit/UiContext.h"

namespace {

namespace fs = std::filesystem;
using session::EInstallResult;
using session::EPage;

// Everything the session tells its view, in order, as short texts.
class CFakeView : public session::IInstallView {
  public:
    void ShowPage(EPage ePage) override {
        static const char* const kNames[] = {"first", "running", "success", "failure"};
        Note(std::string("page ") + kNames[static_cast<int>(ePage)]);
    }
    void SetProgress(int nPercent) override { vecProgress.push_back(nPercent); }
    void SetStage(const session::SStage& stage) override { vecStages.push_back(stage.eStage); }
    void SetProgressDetail(const session::SProgressDetail& detail) override { vecDetails.push_back(detail); }
    int ShowMessageBox(int nKind) override {
        bBoxOnUiThread = bBoxOnUiThread && pContext->IsUiThread();
        Note("box " + std::to_string(nKind));
        return fnBoxAnswer ? fnBoxAnswer(nKind) : session::kMsgBoxResultYes;
    }
    void ShowPlainMessage(const std::string& strCaption, const std::string&) override {
        Note("plain " + strCaption);
    }
    void ShowInstallPath(const std::string& strPath) override { strShownPath = strPath; }
    std::optional<std::string> PickFolder() override { return pickAnswer; }
    void OnBannersReady() override { Note("banners"); }
    bool RunWaitingWindow(const session::SProgramStart& start) override {
        Note("waiting window " + start.strProgram);
        return true;
    }
    void RevealPackage(const std::string& strPath) override { Note("reveal " + strPath); }
    void CloseView() override {
        Note("close");
        pSession->OnViewClosed();
    }

    void Note(const std::string& strText) { vecNotes.push_back(strText); }
    bool Noted(const std::string& strText) const {
        return std::find(vecNotes.begin(), vecNotes.end(), strText) != vecNotes.end();
    }

    uikit::CUiContext* pContext = nullptr;
    session::CInstallSession* pSession = nullptr;
    std::function<int(int)> fnBoxAnswer;
    std::optional<std::string> pickAnswer;
    std::vector<std::string> vecNotes;
    std::vector<int> vecProgress;
    std::vector<session::EStage> vecStages;
    std::vector<session::SProgressDetail> vecDetails;
    std::string strShownPath;
    bool bBoxOnUiThread = true;
};

// A worker that runs a script the test hands it, on its own thread like the real one.
using FnScript = std::function<void(install::IInstallHost&, const install::SInstallWorkerOptions&)>;

class InstallSessionTest : public ::testing::Test {
  public:
    InstallSessionTest() {
        fs::create_directories(m_dir / "registry");
        fs::create_directories(m_dir / "switches");
        switches::SetFolderOverride((m_dir / "switches").string());
        m_labels.Set("Downloader_id", "4242");
        m_labels.Set("Software_name", "Kestrix Toolkit");
        m_labels.Set("Software_version", "2.4.1");
        m_labels.Set("Extra_download_url", "https://downloads.invalid/KestrixToolkit_setup.run");
        m_view.pContext = &m_context;
    }
    ~InstallSessionTest() override {
        m_pSession.reset();
        switches::SetFolderOverride("");
    }

    session::CInstallSession& Make(std::function<void(session::SSessionOptions&)> fnOptions = {}) {
        session::SSessionOptions options = TestSessionOptions(m_dir.Path(), m_disks);
        options.fnInstallThread = [this](install::IInstallHost& host,
                                         const install::SInstallWorkerOptions& opts) {
            ++m_nWorkers;
            FnScript script = m_script;
            if (script)
                script(host, opts);
            return 0;
        };
        options.fnStartProgram = [this](const std::string& strProgram, int32_t, const std::string&) {
            m_view.Note("start " + strProgram);
            return 0;
        };
        if (fnOptions)
            fnOptions(options);
        m_pSession =
            std::make_unique<session::CInstallSession>(m_context, m_view, m_labels, std::move(options));
        m_view.pSession = m_pSession.get();
        m_pSession->Start();
        return *m_pSession;
    }

    // A worker that waits for the test's word before it ends, so the session stays on the running
    // page while the test posts the worker's messages itself.
    void HoldWorker() {
        m_script = [this](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
            m_pHost = &host;
            m_release.get_future().wait();
        };
    }
    // The bar at a value through the worker's own reports and marks (-1: as it is).
    void ReachProgress(int nPercent) {
        WaitFor([&] { return m_pHost.load() != nullptr; });
        if (nPercent == 79) {
            m_pHost.load()->OnDownloadProgress(79, 80);
        } else if (nPercent == 80) {
            m_pSession->Post(install::WM_INSTALL_VERIFY_BEGIN);
        } else if (nPercent >= 90) {
            m_pSession->Post(install::WM_INSTALL_SETUP_STARTED);
        }
        m_backend.Pump();
        if (nPercent == 91)
            m_backend.AdvanceTime(10);
        if (nPercent >= 0) {
            ASSERT_EQ(m_pSession->Progress(), nPercent);
        }
    }
    void ReleaseWorker() {
        m_release.set_value();
        EXPECT_TRUE(m_pSession->WaitForAllThreadExit(60000));
        m_backend.Pump();
    }

    // Pumps the loop (no virtual time passes) until the condition holds; bounded.
    void WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            m_backend.Pump();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done());
    }

    std::vector<SRecordedEvent> EventsNamed(const std::string& strAction) const {
        std::vector<SRecordedEvent> out;
        for (const auto& e : m_sink.Events())
            if (e.action == strAction)
                out.push_back(e);
        return out;
    }

    CTempDir m_dir;
    // The stores the session writes (CDN failures, the installed language) stay in the test's folder.
    CScopedEnv m_machineStore{"KESTRIX_REGISTRY_ROOT", (m_dir / "registry").string()};
    CScopedEnv m_userStore{"KESTRIX_USER_REGISTRY_ROOT", (m_dir / "registry").string()};
    CScopedRecordingSink m_sink;
    uikit::CManualClock m_clock;
    uikit::CHeadlessBackend m_backend{m_clock};
    uikit::CUiContext m_context{m_backend, nullptr};
    CLabelMap m_labels;
    CFakeDisks m_disks;
    CFakeView m_view;
    FnScript m_script;
    std::promise<void> m_release;
    std::atomic<int> m_nWorkers{0};
    std::atomic<install::IInstallHost*> m_pHost{nullptr};
    std::unique_ptr<session::CInstallSession> m_pSession;
};

TEST_F(InstallSessionTest, StartSendsTheLaunchEventsAndInstallRunsTheWorkerOnTheRunningPage) {
    session::CInstallSession& s = Make();
    EXPECT_EQ(m_view.strShownPath, (m_dir / "opt" / "Kestrix").string());
    std::vector<std::string> vecActions;
    for (const auto& e : m_sink.Events())
        vecActions.push_back(e.category + "/" + e.action);
    EXPECT_EQ(vecActions, (std::vector<std::string>{"CrashRate/Start", "Download/1.Launch"}));

    m_script = [](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
        host.OnDownloadProgress(0, 1000);
        host.OnDownloadProgress(500, 1000);
        host.OnDownloadProgress(1000, 1000);
        host.PostMessage(install::WM_INSTALL_VERIFY_BEGIN, 0);
        host.PostMessage(install::WM_INSTALL_SETUP_STARTED, 0);
        host.Flags().nInstallFinished = 1;
        host.PostMessage(install::WM_INSTALL_FINISHED, 0);
    };
    ASSERT_TRUE(s.ClickInstall());
    EXPECT_EQ(s.Page(), EPage::Running);
    WaitFor([&] { return s.WorkerEnded(); });

    EXPECT_EQ(s.Page(), EPage::Success);
    EXPECT_EQ(s.Result(), EInstallResult::Installed);
    EXPECT_EQ(s.CloseKind(), session::kMsgBoxPlain);
    EXPECT_EQ(m_view.vecNotes, (std::vector<std::string>{"page running", "page success"}));
    // Reports move the bar forward only; the marks follow.
    ASSERT_FALSE(m_view.vecProgress.empty());
    EXPECT_EQ(m_view.vecProgress.back(), 90);
    EXPECT_TRUE(std::is_sorted(m_view.vecProgress.begin(), m_view.vecProgress.end()));
    EXPECT_EQ(EventsNamed("2.DownStart").size(), 1u);
    ASSERT_EQ(EventsNamed("SetLanguage").size(), 1u);
    EXPECT_EQ(EventsNamed("SetLanguage")[0].label, "English");
    EXPECT_TRUE(EventsNamed("SetPath").empty());
    EXPECT_TRUE(m_view.bBoxOnUiThread);
}

struct SMessageCase {
    const char* pszName;
    uint32_t nMsg;
    intptr_t wParam;
    const char* pszBox;  // the box shown, or nullptr
    EPage ePage;
    EInstallResult eResult;
};

void PrintTo(const SMessageCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class WorkerMessage : public InstallSessionTest, public ::testing::WithParamInterface<SMessageCase> {};

TEST_P(WorkerMessage, ShowsItsBoxBeforeItsResultPage) {
    const SMessageCase& c = GetParam();
    session::CInstallSession& s = Make();
    HoldWorker();
    ASSERT_TRUE(s.ClickInstall());
    s.Post(c.nMsg, c.wParam);
    m_backend.Pump();

    std::vector<std::string> vecExpected = {"page running"};
    if (c.pszBox)
        vecExpected.push_back(c.pszBox);
    vecExpected.push_back(c.ePage == EPage::Success ? "page success" : "page failure");
    EXPECT_EQ(m_view.vecNotes, vecExpected);
    EXPECT_EQ(s.Page(), c.ePage);
    EXPECT_EQ(s.Result(), c.eResult);
    EXPECT_EQ(s.CloseKind(), session::kMsgBoxPlain);
    const bool bDownloadFail = c.nMsg == install::WM_INSTALL_DOWNLOAD_FAIL;
    EXPECT_EQ(EventsNamed("8.DownFail").size(), bDownloadFail ? 1u : 0u);
    ReleaseWorker();
}

const SMessageCase kMessages[] = {
    {"NoLength", install::WM_INSTALL_DOWNLOAD_FAIL, 6, "box 8", EPage::Failure,
     EInstallResult::DownloadFailed},
    {"NoNetwork", install::WM_INSTALL_DOWNLOAD_FAIL, 9, "box 9", EPage::Failure,
     EInstallResult::DownloadFailed},
    {"NoProgress", install::WM_INSTALL_DOWNLOAD_FAIL, 10, "box 10", EPage::Failure,
     EInstallResult::DownloadFailed},
    {"CdnFailed", install::WM_INSTALL_DOWNLOAD_FAIL, 11, "box 10", EPage::Failure,
     EInstallResult::DownloadFailed},
    {"NoUrl", install::WM_INSTALL_DOWNLOAD_FAIL, 14, "box 8", EPage::Failure, EInstallResult::DownloadFailed},
    {"PackageReady", install::WM_INSTALL_PACKAGE_READY, 0, nullptr, EPage::Success,
     EInstallResult::PackageReady},
    {"InstallerTimeout", install::WM_INSTALL_SETUP_TIMEOUT, 0, "box 6", EPage::Failure,
     EInstallResult::InstallerFailed},
    {"Finished", install::WM_INSTALL_FINISHED, 0, nullptr, EPage::Success, EInstallResult::Installed},
    {"VerifyFailed", install::WM_INSTALL_VERIFY_FAIL, 0, "box 7", EPage::Failure,
     EInstallResult::VerifyFailed},
    {"NoSpace", install::WM_INSTALL_NO_SPACE, 0, nullptr, EPage::Failure, EInstallResult::NoSpace},
};

INSTANTIATE_TEST_SUITE_P(Session, WorkerMessage, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(InstallSessionTest, CreepsStepAtTheirPeriodsAndStopAtTheirMarks) {
    session::CInstallSession& s = Make();
    m_script = [this](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
        host.StartTimer(install::kTimerServerQuery, install::kTimerServerQueryPeriodMs);
        m_release.get_future().wait();
    };
    ASSERT_TRUE(s.ClickInstall());
    WaitFor([&] {
        return std::count(m_view.vecStages.begin(), m_view.vecStages.end(),
                          session::EStage::AskingServerAgain) == 1;
    });
    m_backend.AdvanceTime(2000 * 10);
    EXPECT_EQ(s.Progress(), 5);  // the query creep ends at 5

    s.Post(install::WM_INSTALL_VERIFY_BEGIN);
    m_backend.Pump();
    EXPECT_EQ(s.Progress(), 80);
    m_backend.AdvanceTime(1999);
    EXPECT_EQ(s.Progress(), 80);
    m_backend.AdvanceTime(1);
    EXPECT_EQ(s.Progress(), 81);
    m_backend.AdvanceTime(2000 * 20);
    EXPECT_EQ(s.Progress(), 90);  // never beyond 90

    // Nothing downloaded on disk: the period is the shortest; the creep stops short of 100.
    s.Post(install::WM_INSTALL_SETUP_STARTED);
    m_backend.Pump();
    EXPECT_EQ(s.Progress(), 90);
    m_backend.AdvanceTime(10000);
    EXPECT_EQ(s.Progress(), 99);
    ReleaseWorker();
}

struct SCloseCase {
    const char* pszName;
    // Brings the session where the close happens (after the install click unless bFirstPage).
    std::function<void(InstallSessionTest&, session::CInstallSession&)> fnReach;
    bool bFirstPage;
    bool bAsks;  // the close question is shown
    const char* pszLabel;
    const char* pszStep;
};

void PrintTo(const SCloseCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class CloseLabel : public InstallSessionTest, public ::testing::WithParamInterface<SCloseCase> {};

TEST_P(CloseLabel, FollowsThePageAndTheProgress) {
    const SCloseCase& c = GetParam();
    session::CInstallSession& s = Make();
    HoldWorker();
    if (!c.bFirstPage) {
        ASSERT_TRUE(s.ClickInstall());
    }
    c.fnReach(*this, s);
    m_view.fnBoxAnswer = [](int) { return session::kMsgBoxResultNo; };
    const size_t nBoxesBefore = std::count_if(m_view.vecNotes.begin(), m_view.vecNotes.end(),
                                              [](const std::string& n) { return n == "box 2"; });
    s.ClickClose();
    const size_t nBoxes = std::count_if(m_view.vecNotes.begin(), m_view.vecNotes.end(),
                                        [](const std::string& n) { return n == "box 2"; });
    EXPECT_EQ(nBoxes - nBoxesBefore, c.bAsks ? 1u : 0u);
    ASSERT_TRUE(m_view.Noted("close"));
    const auto closes = EventsNamed("Close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].category, "CrashRate");
    EXPECT_EQ(closes[0].label, c.pszLabel);
    EXPECT_TRUE(closes[0].bWait);
    const auto funnels = m_sink.Funnels();
    ASSERT_FALSE(funnels.empty());
    EXPECT_EQ(funnels.back().coreFuncName, c.pszStep);
    EXPECT_EQ(funnels.back().action, "Close");
    EXPECT_TRUE(funnels.back().bWait);
    if (!c.bFirstPage)
        ReleaseWorker();
}

const SCloseCase kCloses[] = {
    {"FirstPage", [](InstallSessionTest&, session::CInstallSession&) {}, true, true, "close01",
     "BeforeDownload"},
    {"Downloading79", [](InstallSessionTest& t, session::CInstallSession&) { t.ReachProgress(79); }, false,
     true, "close02", "Downloading"},
    {"Md5Check80", [](InstallSessionTest& t, session::CInstallSession&) { t.ReachProgress(80); }, false, true,
     "close04", "Md5Check"},
    {"Md5Check90", [](InstallSessionTest& t, session::CInstallSession&) { t.ReachProgress(90); }, false, true,
     "close04", "Md5Check"},
    {"Installing91", [](InstallSessionTest& t, session::CInstallSession&) { t.ReachProgress(91); }, false,
     true, "close03", "Installing"},
    {"FailureView",
     [](InstallSessionTest& t, session::CInstallSession& s) {
         s.Post(install::WM_INSTALL_VERIFY_FAIL);
         t.ReachProgress(-1);
     },
     false, false, "close05", "Installing"},
    {"SuccessView",
     [](InstallSessionTest& t, session::CInstallSession& s) {
         s.Post(install::WM_INSTALL_FINISHED);
         t.ReachProgress(-1);
     },
     false, false, "close06", "Installing"},
};

INSTANTIATE_TEST_SUITE_P(Session, CloseLabel, ::testing::ValuesIn(kCloses),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(InstallSessionTest, TheConfirmingButtonOfTheCloseQuestionKeepsTheRunGoing) {
    session::CInstallSession& s = Make();
    HoldWorker();
    ASSERT_TRUE(s.ClickInstall());
    m_view.fnBoxAnswer = [](int) { return session::kMsgBoxResultYes; };
    s.ClickClose();
    EXPECT_TRUE(m_view.Noted("box 2"));
    EXPECT_FALSE(m_view.Noted("close"));
    EXPECT_TRUE(EventsNamed("Close").empty());
    EXPECT_EQ(s.Page(), EPage::Running);
    ReleaseWorker();
}

TEST_F(InstallSessionTest, RetryStartsAFreshWorkerAndLabelsItsEventsRetry) {
    session::CInstallSession& s = Make();
    m_script = [](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
        host.OnDownloadProgress(40, 80);
        host.PostMessage(install::WM_INSTALL_DOWNLOAD_FAIL, 10);
    };
    ASSERT_TRUE(s.ClickInstall());
    WaitFor([&] { return s.WorkerEnded(); });
    EXPECT_EQ(s.Page(), EPage::Failure);
    EXPECT_EQ(s.Progress(), 40);

    ASSERT_TRUE(s.ClickRetry());
    EXPECT_EQ(m_view.vecProgress.back(), 0);
    EXPECT_EQ(s.Page(), EPage::Running);
    WaitFor([&] { return s.WorkerEnded() && m_nWorkers == 2; });
    EXPECT_TRUE(s.IsRetried());
    const auto fails = EventsNamed("8.DownFail");
    ASSERT_EQ(fails.size(), 2u);
    EXPECT_EQ(fails[0].label, "First");
    EXPECT_EQ(fails[1].label, "Retry");
    const auto tries = EventsNamed("8-1.ClickTryAgain");
    ASSERT_EQ(tries.size(), 1u);
    EXPECT_EQ(tries[0].label, "First");
}

TEST_F(InstallSessionTest, UnattendedTestModeClicksInstallAndRetryByItself) {
    std::ofstream(m_dir / "switches" / "qm_downloader.cfg") << "[Settings]\nAutoRun=1\n";
    session::CInstallSession& s = Make([](session::SSessionOptions& o) { o.nAutoInstallDelayMs = 2000; });
    m_script = [this](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
        host.PostMessage(m_nWorkers == 1 ? install::WM_INSTALL_DOWNLOAD_FAIL : install::WM_INSTALL_FINISHED,
                         9);
    };
    s.OnShown();
    m_backend.AdvanceTime(1999);
    EXPECT_EQ(m_nWorkers, 0);
    m_backend.AdvanceTime(1);
    WaitFor([&] { return s.WorkerEnded() && m_nWorkers == 1; });
    EXPECT_EQ(s.Page(), EPage::Failure);
    m_backend.AdvanceTime(1000);
    WaitFor([&] { return s.WorkerEnded() && m_nWorkers == 2; });
    EXPECT_EQ(s.Page(), EPage::Success);
}

struct SCancelCase {
    const char* pszName;
    int nProgress;
    const char* pszLabel;
};

void PrintTo(const SCancelCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class CancelRun : public InstallSessionTest, public ::testing::WithParamInterface<SCancelCase> {};

TEST_P(CancelRun, StopsTheWorkerThroughItsTokenAndIgnoresWhatItSendsAfterwards) {
    const SCancelCase& c = GetParam();
    session::CInstallSession& s = Make();
    std::atomic<bool> bStoppedByToken{false};
    // Like the real worker: it runs until its token is set, then reports what a run cut short
    // would look like from outside.
    m_script = [&](install::IInstallHost& host, const install::SInstallWorkerOptions& opts) {
        m_pHost = &host;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, opts.stopToken, [] { return false; });
        bStoppedByToken = opts.stopToken.stop_requested();
        host.PostMessage(install::WM_INSTALL_DOWNLOAD_FAIL, DownloadNoNetwork);
    };
    ASSERT_TRUE(s.ClickInstall());
    ReachProgress(c.nProgress);
    s.Cancel();
    EXPECT_TRUE(m_view.Noted("close"));
    EXPECT_EQ(s.Result(), EInstallResult::Cancelled);
    const auto closes = EventsNamed("Close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].label, c.pszLabel);
    EXPECT_TRUE(s.WaitForAllThreadExit(60000));
    EXPECT_TRUE(bStoppedByToken);
    m_backend.Pump();
    EXPECT_EQ(s.Result(), EInstallResult::Cancelled);
    EXPECT_FALSE(m_view.Noted("box 9"));
}

INSTANTIATE_TEST_SUITE_P(Session, CancelRun,
                         ::testing::Values(SCancelCase{"Downloading", 79, "close02"},
                                           SCancelCase{"Installing", 91, "close03"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

class UseNow : public InstallSessionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UseNow, StartsTheProgramBehindTheWaitingWindowOrAtOnce) {
    const std::string strGif = GetParam();
    m_labels.Set("Gif_duration", strGif);
    session::CInstallSession& s = Make();
    HoldWorker();
    ASSERT_TRUE(s.ClickInstall());
    s.Post(install::WM_INSTALL_FINISHED);
    m_backend.Pump();
    s.ClickUseNow();
    const std::string strStart = strGif == "0" ? "start " : "waiting window ";
    EXPECT_EQ(std::count_if(m_view.vecNotes.begin(), m_view.vecNotes.end(),
                            [&](const std::string& n) { return n.rfind(strStart, 0) == 0; }),
              1);
    EXPECT_TRUE(m_view.Noted("close"));
    ASSERT_EQ(EventsNamed("Close").size(), 1u);
    EXPECT_EQ(EventsNamed("Close")[0].label, "close07");
    ASSERT_EQ(EventsNamed("9.StartWindow").size(), 1u);
    EXPECT_EQ(EventsNamed("9.StartWindow")[0].label, strGif);
    EXPECT_EQ(EventsNamed("9.StartWindow")[0].bWait, strGif == "0");
    ReleaseWorker();
}

INSTANTIATE_TEST_SUITE_P(Session, UseNow, ::testing::Values("0", "3"));

TEST_F(InstallSessionTest, UseNowShowsAPackageThatIsNotAnInstaller) {
    m_labels.Set("Extra_download_url", "https://downloads.invalid/KestrixToolkit.apk");
    session::CInstallSession& s = Make();
    HoldWorker();
    ASSERT_TRUE(s.ClickInstall());
    s.Post(install::WM_INSTALL_PACKAGE_READY);
    m_backend.Pump();
    s.ClickUseNow();
    EXPECT_TRUE(m_view.Noted("reveal " + s.PackagePath()));
    EXPECT_FALSE(m_view.Noted("close"));  // the installer stays open
    ReleaseWorker();
}

TEST_F(InstallSessionTest, TheWorkerAsksThroughTheLoopAndWaitsForTheAnswer) {
    session::CInstallSession& s = Make();
    std::atomic<bool> bAnswered{false};
    m_script = [&](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
        host.ShowMessageBox(session::kMsgBoxNoSpace);
        host.ShowPlainMessage("Replace the package", "path");
        host.SetInstallPathText("/elsewhere/Kestrix");
        bAnswered = true;
        host.PostMessage(install::WM_INSTALL_NO_SPACE, 0);
    };
    ASSERT_TRUE(s.ClickInstall());
    WaitFor([&] { return s.WorkerEnded(); });
    EXPECT_TRUE(bAnswered);
    EXPECT_TRUE(m_view.bBoxOnUiThread);
    EXPECT_EQ(m_view.vecNotes, (std::vector<std::string>{"page running", "box 11",
                                                         "plain Replace the package", "page failure"}));
    EXPECT_EQ(m_view.strShownPath, "/elsewhere/Kestrix");
    EXPECT_EQ(s.Result(), EInstallResult::NoSpace);
}

TEST_F(InstallSessionTest, BrowsingAddsTheProductFolderUnlessNamed) {
    session::CInstallSession& s = Make();
    const struct {
        std::optional<std::string> pick;
        std::string strExpected;
    } cases[] = {
        {"/data", "/data/Kestrix"},
        {"/data/", "/data/Kestrix"},
        {"/data/Kestrix Apps", "/data/Kestrix Apps"},
        {std::nullopt, "/data/Kestrix Apps"},  // cancelled: unchanged
    };
    for (const auto& c : cases) {
        m_view.pickAnswer = c.pick;
        EXPECT_EQ(s.BrowseInstallFolder(), c.pick.has_value());
        EXPECT_EQ(s.GetInstallPathText(), c.strExpected);
    }
    EXPECT_EQ(s.GetInstallFolder(), "/data/Kestrix Apps/Kestrix Toolkit");
}

}  // namespace

// The detail line through a whole run, on a virtual clock: the size at once, the rate after two
// seconds, the time left once the estimate has held for three more, the countdown while the
// engine backs off (a fresh measurement after it), then the stages, and nothing on the result page.
TEST_F(InstallSessionTest, TheDetailLineFollowsTheDownloadTheBackOffAndTheStages) {
    using EKind = session::SProgressDetail::EKind;
    std::atomic<int64_t> nowMs{100000};
    constexpr int64_t kTotal = 48 << 20;
    constexpr int64_t kPerSecond = 3250586;  // 3.1 MiB/s
    m_script = [&](install::IInstallHost& host, const install::SInstallWorkerOptions&) {
        int64_t nDone = 0;
        for (int second = 0; second <= 6; ++second) {
            host.OnDownloadProgress(nDone, kTotal);
            host.OnDownloadRetryWait(0);
            nowMs += 1000;
            nDone += kPerSecond;
        }
        // The server goes away: the engine waits 4.2 s, then 3.1 s, then has bytes again.
        host.OnDownloadProgress(nDone, kTotal);
        host.OnDownloadRetryWait(4200);
        nowMs += 1100;
        host.OnDownloadProgress(nDone, kTotal);
        host.OnDownloadRetryWait(3100);
        nowMs += 3100;
        host.OnDownloadProgress(nDone, kTotal);
        host.OnDownloadRetryWait(0);
        nowMs += 1000;
        host.OnDownloadProgress(nDone + kPerSecond, kTotal);
        host.OnDownloadRetryWait(0);
        host.OnDownloadProgress(kTotal, kTotal);
        host.PostMessage(install::WM_INSTALL_VERIFY_BEGIN, 0);
        // A report still on its way when the check has begun changes nothing.
        host.OnDownloadProgress(kTotal, kTotal);
        host.PostMessage(install::WM_INSTALL_SETUP_STARTED, 0);
        host.Flags().nInstallFinished = 1;
        host.PostMessage(install::WM_INSTALL_FINISHED, 0);
    };
    session::CInstallSession& s = Make(
        [&](session::SSessionOptions& options) { options.worker.fnNowMs = [&] { return nowMs.load(); }; });
    ASSERT_TRUE(s.ClickInstall());
    WaitFor([&] { return s.WorkerEnded(); });

    std::vector<session::SProgressDetail> seen;
    for (const auto& d : m_view.vecDetails)
        if (seen.empty() || !(seen.back() == d))
            seen.push_back(d);
    auto download = [](int64_t nDone, std::optional<double> rate = {}, std::optional<int64_t> left = {}) {
        session::SProgressDetail d{EKind::Downloading};
        d.nDone = nDone;
        d.nTotal = kTotal;
        d.rate = rate;
        d.secondsLeft = left;
        return d;
    };
    auto retrying = [](int nSeconds) {
        session::SProgressDetail d{EKind::Retrying};
        d.nRetryInSeconds = nSeconds;
        return d;
    };
    const double rate = kPerSecond;
    // Left after n seconds: (kTotal - n * kPerSecond) / kPerSecond, rounded up.
    const std::vector<session::SProgressDetail> expected = {
        {EKind::None},
        download(0),
        download(kPerSecond),
        download(2 * kPerSecond, rate),
        download(3 * kPerSecond, rate),
        download(4 * kPerSecond, rate),
        download(5 * kPerSecond, rate, 11),
        download(6 * kPerSecond, rate, 10),
        download(7 * kPerSecond, rate, 9),
        retrying(5),
        retrying(4),
        download(8 * kPerSecond),
        download(kTotal),
        {EKind::Verifying},
        {EKind::Installing},
        {EKind::None},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(static_cast<int>(seen[i].eKind), static_cast<int>(expected[i].eKind)) << i;
        EXPECT_EQ(seen[i].nDone, expected[i].nDone) << i;
        EXPECT_EQ(seen[i].rate.has_value(), expected[i].rate.has_value()) << i;
        if (seen[i].rate && expected[i].rate) {
            EXPECT_NEAR(*seen[i].rate, *expected[i].rate, 1.0) << i;
        }
        EXPECT_EQ(seen[i].secondsLeft, expected[i].secondsLeft) << i;
        EXPECT_EQ(seen[i].nRetryInSeconds, expected[i].nRetryInSeconds) << i;
    }
}

TEST(DownloadDetailModel, TheTimeLeftWaitsUntilTheEstimateHolds) {
    session::CDownloadDetailModel model;
    constexpr int64_t kTotal = int64_t{1000} << 20;
    int64_t nDone = 0, nNow = 0;
    // While the rate keeps climbing (a connection speeding up) the expected end keeps moving.
    for (int second = 0; second < 8; ++second) {
        nDone += int64_t{1} << (20 + second);
        nNow += 1000;
        EXPECT_FALSE(model.OnProgress(nDone, kTotal, nNow).secondsLeft.has_value()) << second;
    }
    // Steady from now on: shown once the window no longer sees the swings and the estimate held.
    std::optional<int> nFirstShown;
    for (int second = 0; second < 20 && !nFirstShown; ++second) {
        nDone += 2 << 20;
        nNow += 1000;
        if (model.OnProgress(nDone, kTotal, nNow).secondsLeft)
            nFirstShown = second;
    }
    ASSERT_TRUE(nFirstShown.has_value()) << "a steady rate settles within the rate's window and the watch";
    // A count that goes back (the file started over) measures afresh.
    session::SProgressDetail restarted = model.OnProgress(0, kTotal, nNow + 1000);
    EXPECT_FALSE(restarted.rate.has_value());
    EXPECT_FALSE(restarted.secondsLeft.has_value());
}
