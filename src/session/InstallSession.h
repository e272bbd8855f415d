#pragma once
// The install session: the main window's flow without its controls. It owns the installer state
// (product record, thread slots), the install worker's flags, the progress model, the start-up
// threads and the install worker, the creep timers, the reactions to the worker's messages, the
// install / retry / "Use Now" sequences, the close events and the stop path. It runs on the UI
// kit's loop (CUiContext): worker messages are posted to a message-only window of the session,
// timers are that window's kit timers, and what workers ask of the view goes through the loop.
//
// Threads: every public method runs on the UI thread unless it says otherwise. The install
// worker and the start-up threads reach the session only through IInstallHost, whose methods
// forward to the UI thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "config/InstallerState.h"
#include "config/LabelSource.h"
#include "config/RunLog.h"
#include "download/DownloadEnvironment.h"
#include "download/DownloadTypes.h"
#include "install/InstallHost.h"
#include "install/InstallWorker.h"
#include "install/ProgressModel.h"
#include "session/InstallView.h"
#include "session/ProgressDetail.h"

namespace uikit {
class CUiContext;
}

namespace session {

class CSessionMessageWindow;

// How a run ended, as far as the session knows it.
enum class EInstallResult {
    None,                // nothing ended yet (still on the first page or running)
    Installed,           // the product installer finished
    PackageReady,        // a package that is not an installer is on disk
    AppRunning,          // refused: the product's program runs
    FolderNotCreatable,  // refused: the folder cannot be made (or is too long)
    NoSpace,             // refused: not enough disk space
    DownloadFailed,      // DownloadCode() tells the download's result
    VerifyFailed,        // the installer's signature or MD5 did not verify
    InstallerFailed,     // the product installer timed out, failed or did not start
    Cancelled,           // closed during the download or the installation
};

struct SSessionOptions {
    // The installation path box's first text; empty: the default path.
    std::string strInstallPath;
    // The default installation path; empty: the Program Files folder and "Kestrix".
    std::string strDefaultPath;
    // The banner fetcher runs with each install (a view with a carousel).
    bool bFetchBanners = false;
    // "Use Now" delivered by the worker (the product asks to be started) starts the program;
    // otherwise the view gets EStage::StartDeclined.
    bool bStartWhenAsked = true;
    // With AutoRun: the install button is clicked this long after OnShown (negative: never).
    int nAutoInstallDelayMs = -1;
    // With AutoRun: a failure view clicks retry after this long.
    int nAutoRetryDelayMs = 1000;
    // Bounds the wait for the start-up server query in WaitForStartupQuery.
    int nStartupQueryWaitMs = 120000;
    // The install worker's options (its probes, waits and clock). The session gives each run its
    // own stop token.
    install::SInstallWorkerOptions worker;
    // The process's event queue gets the run facts and the window values (tests record events
    // through their own sink instead).
    bool bUseEventQueue = true;
    // The log set-up of a run; tests without a log folder turn it off.
    bool bInitLog = true;
    // Where the run's work folder goes; empty: the platform's folders.
    std::optional<SRunBaseFolders> runFolders;
    // The start-up threads and the fetchers; tests replace them.
    std::function<void(CInstallerState&)> fnServerQuery;  // default AsyncGetRirInfoThreadFunc
    std::function<void(CInstallerState&)> fnCrossEnd;     // default VerifyCrossEndIdThreadFunc
    std::function<void(CInstallerState&)> fnPrivacy;      // default GetRirPrivacy
    std::function<void(CInstallerState&)> fnBanners;      // default GetRirBanner
    std::function<int(install::IInstallHost&, const install::SInstallWorkerOptions&)> fnInstallThread;
    // Starts the installed program; default FuntionImpl::StartTargetMainExe. -1 on failure.
    std::function<int(const std::string&, int32_t, const std::string&)> fnStartProgram;
};

class CInstallSession final : private install::IInstallHost {
  public:
    // The labels (the configure labels among them) must outlive the session.
    CInstallSession(uikit::CUiContext& context, IInstallView& view, const ILabelSource& labels,
                    SSessionOptions options = {});
    ~CInstallSession() override;
    CInstallSession(const CInstallSession&) = delete;
    CInstallSession& operator=(const CInstallSession&) = delete;

    // The window's initialisation without its controls, in its order: the event queue, the
    // product record from the labels, the default path, the log, the start-up threads, the first
    // log lines, the event queue's facts, the launch events. False when the labels hold no
    // product (nothing was started then).
    bool Start();
    // The view has shown its first page (its language is set): "ClickToShowTime", and with
    // AutoRun the timed install click.
    void OnShown();
    // Runs the kit's loop until the start-up server query has ended (bounded); a person never
    // clicks install within moments of the start, an unattended view does.
    void WaitForStartupQuery();

    // --- Commands of the view ---
    bool ClickInstall();  // false: the checks refused (the box was shown)
    bool ClickRetry();
    void ClickUseNow();
    // The close button: asks when the flow still runs; closes the view when it may.
    void ClickClose();
    // The view is closing (once, whatever closed it): the close event and funnel record, the
    // stop path when a run is in progress, and the end of the kit's main loop.
    void OnViewClosed();
    // A close that asks nobody (SIGINT, SIGTERM): the stop path, then the view closes.
    void Cancel();
    void SetLanguage(int nLanguage);
    void SetInstallPathText(const std::string& strText);  // any thread
    // What the user typed into the path box: kept, never shown back to the box that holds it
    // (that would move its caret).
    void EditInstallPathText(const std::string& strText);
    std::string GetInstallPathText() override;  // any thread
    std::string GetInstallFolder() override;    // any thread
    // The folder picker; false when cancelled.
    bool BrowseInstallFolder();
    // Message 2943 of the boxes of kinds 6 and 7.
    void DeleteDownloadedPackage();
    // Any thread: posts a message to the session's loop (2943 to 2951, 2582).
    void Post(uint32_t nMsg, intptr_t wParam = 0);

    // --- What the view reads ---
    EPage Page() const { return m_ePage; }
    int Progress() const { return m_progress.Value(); }
    // The close box kind: 2 while the flow may still be stopped, 1 once it has ended.
    int CloseKind() const { return m_nCloseKind; }
    bool IsRetried() override { return m_bRetried.load(); }
    bool IsStarting() const { return m_bStarting; }
    EInstallResult Result() const { return m_eResult; }
    // The failed download's result (DownloadSuccess unless Result() is DownloadFailed).
    EnumErrorCode DownloadCode() const { return m_eDownloadCode; }
    // The close label and step name for where the flow stands now.
    std::pair<std::string, std::string> CloseLabel() const;
    CInstallerState& State() override { return m_state; }
    const CInstallerState& State() const { return m_state; }
    CRunLog* RunLog() { return m_pRunLog.get(); }
    std::string DefaultInstallPath() const { return m_strDefaultPath; }
    std::string PackagePath() const;
    // The install worker has ended (its thread body returned) since the last click.
    bool WorkerEnded() const { return m_bWorkerEnded; }
    // The flow has reached an end the user has to act on: a refused start (bRefused), or the
    // install worker has ended.
    using FnFlowEnded = std::function<void(bool bRefused)>;
    void SetFlowEndedHandler(FnFlowEnded fn) { m_fnFlowEnded = std::move(fn); }

    // Shut-down: waits for each thread slot in order, at most nTimeoutMs each; then forgets the
    // view and tells the event queue the window values are gone. True when every thread ended.
    bool WaitForAllThreadExit(int64_t nTimeoutMs = 600000);

  private:
    friend class CSessionMessageWindow;

    // IInstallHost (worker thread).
    install::SInstallFlags& Flags() override { return m_flags; }
    const ILabelSource& Labels() override { return m_labels; }
    int64_t RecordedPackageSize() override { return m_progress.RecordedPackageSize(); }
    void PostMessage(uint32_t nMsg, intptr_t wParam) override;
    void StartTimer(int nId, int nPeriodMs) override;
    void StopTimer(int nId) override;
    void ShowPlainMessage(const std::string& strCaption, const std::string& strText) override;
    void ClickStartApp() override;
    void RequestClose() override;
    void ShowMessageBox(int nKind) override;
    void ShowRunningPage() override;
    void OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) override;
    void OnDownloadRetryWait(int64_t nRetryInMs) override;
    // The detail line: from the worker's thread (throttled), and on the UI thread for the stages.
    void PostDetail(const SProgressDetail& detail);
    void ShowDetail(const SProgressDetail& detail);
    void ResetDetail();
    int64_t DetailNowMs() const;

    // UI thread.
    void HandleMessage(uint32_t nMsg, intptr_t wParam);
    void HandleTimer(int nId);
    int Box(int nKind);
    void SetProgress(int nPercent);
    void Stage(EStage eStage, std::string strText = {}, int nSubProgram = 0, int nSubPrograms = 0);
    bool StartInstall();
    void UseNow();
    void StartTargetProgram();
    void EndFlow(EPage ePage, EInstallResult eResult);
    void ShowFailView();
    void StopCreeps();
    void StopRun();
    bool SetKitTimer(int nId, int nPeriodMs);
    void KillKitTimer(int nId);
    // Runs fn on the UI thread later, unless the session is gone by then.
    void PostToUi(std::function<void()> fn);
    void NotifyFlowEnded(bool bRefused);

    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
    uikit::CUiContext& m_context;
    IInstallView* m_pView;
    const ILabelSource& m_labels;
    SSessionOptions m_options;
    std::unique_ptr<CSessionMessageWindow> m_pWindow;
    // Stops the current run (a close on the running page, or the session's end).
    std::stop_source m_stopRun;
    install::SInstallWorkerOptions m_workerOptions;

    install::SInstallFlags m_flags;
    install::CProgressModel m_progress;
    std::unique_ptr<CRunLog> m_pRunLog;
    std::string m_strDefaultPath;
    std::string m_strProductFolder;
    int64_t m_nShowStartMs = 0;

    // The download's detail figures (worker thread) and what was last posted of them.
    std::mutex m_mutexDetail;
    CDownloadDetailModel m_detailModel;
    std::optional<SProgressDetail> m_lastPostedDetail;
    int64_t m_nLastDetailPostMs = 0;
    std::atomic<int64_t> m_nRetryInMs{0};
    SProgressDetail::EKind m_eShownDetail = SProgressDetail::EKind::None;  // UI thread

    mutable std::mutex m_mutexPath;
    std::string m_strPathText;

    std::atomic<bool> m_bRetried{false};
    std::atomic<int> m_nDownloadStage{-1};
    std::atomic<int> m_nShownPercent{-1};  // the last percent a download report forwarded
    std::atomic<bool> m_bStartupQueryDone{false};
    std::atomic<bool> m_bUseNowRequested{false};
    EPage m_ePage = EPage::First;
    int m_nCloseKind = kMsgBoxCancel;
    bool m_bStarting = false;
    bool m_bStartTimeSent = false;
    bool m_bWorkerRunning = false;
    bool m_bWorkerEnded = false;
    bool m_bClosed = false;
    bool m_bStarted = false;
    int m_nLastBox = 0;
    EInstallResult m_eResult = EInstallResult::None;
    EnumErrorCode m_eDownloadCode = DownloadSuccess;
    FnFlowEnded m_fnFlowEnded;

    // Last: destroyed first, so its threads are joined while everything they use still exists.
    CInstallerState m_state;
};

}  // namespace session
