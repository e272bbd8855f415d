/*
 * Runs the installer's flow on the UI kit's loop, without the window's controls. Start fills the
 * product record, sets up the log and launches the start-up query threads into the state's thread
 * slots. ClickInstall and ClickRetry run the pre-install checks, then start the install worker
 * with a fresh stop token. The worker reaches the session through the IInstallHost methods, which
 * either post messages to the message-only window or queue tasks with PostToUi. HandleMessage
 * turns those messages into progress, boxes and EndFlow, and HandleTimer drives the creeping
 * percent and the unattended clicks. OnViewClosed records the close, stops a running worker and
 * quits the loop, and the destructor waits for every thread.
 */
#include "session/InstallSession.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/CrossEndCheck.h"
#include "config/DataService.h"
#include "config/ServerQuery.h"
#include "config/UrlChoice.h"
#include "install/ConflictingServices.h"
#include "install/DownloadFiles.h"
#include "install/InstalledLanguage.h"
#include "install/PreInstallChecks.h"
#include "install/ProgramLaunch.h"
#include "log/FlowError.h"
#include "log/FlowEvents.h"
#include "log/Logging.h"
#include "platform/Folders.h"
#include "session/LanguageChoice.h"
#include "system/DeploymentSettings.h"
#include "system/FileProbes.h"
#include "system/NetFrameCheck.h"
#include "system/SettingsSwitches.h"
#include "system/SystemProbes.h"
#include "telemetry/SingleUserLog.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

namespace session {

namespace {

// The session's own messages, beside the worker's (2943 to 2951) and the banner fetcher's (2582).
constexpr uint32_t kMsgWorkerEnded = 0x8003;

// The unattended test mode's clicks.
constexpr int kTimerAutoInstall = 666;
constexpr int kTimerAutoRetry = 888;
// Bounds the wait for the start-up query.
constexpr int kTimerStartupQueryLimit = 0x7001;

// Monotonic milliseconds, so only differences are meaningful. The show time in OnShown is one such
// difference, and a change of the wall clock cannot skew it.
int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using flowevents::Event;
using flowevents::Funnel;

}  // namespace

// The Win32 message-only window of the session: a kit window without a layout that is never
// shown. Worker messages are posted to it and the session's timers are its timers, so they run
// in the kit's loop beside the views' own (and inside their modal loops).
class CSessionMessageWindow final : public uikit::CWindowUI {
  public:
    // Only a reference is kept. The session owns this window through a unique_ptr, so the window
    // never outlives it.
    explicit CSessionMessageWindow(CInstallSession& session) : m_session(session) {}
    std::string GetWindowClassName() const override { return "KestrixSessionMessages"; }
    // WM_TIMER goes to HandleTimer with the timer id taken from wParam. Messages at or above
    // WM_USER are the session's posted ones and go to HandleMessage. lParam is never forwarded.
    uikit::LRESULT HandleMessage(uikit::UINT uMsg, uikit::WPARAM wParam, uikit::LPARAM lParam) override {
        if (uMsg == uikit::WM_TIMER) {
            m_session.HandleTimer(static_cast<int>(wParam));
            return 0;
        }
        // Close and every other system message below WM_USER keep the base window's handling.
        if (uMsg == uikit::WM_CLOSE || uMsg < uikit::WM_USER)
            return uikit::CWindowUI::HandleMessage(uMsg, wParam, lParam);
        // wParam carries the worker's value, for example the download error code of
        // WM_INSTALL_DOWNLOAD_FAIL.
        m_session.HandleMessage(uMsg, static_cast<intptr_t>(wParam));
        return 0;
    }

  private:
    CInstallSession& m_session;
};

// Builds the message window first, so Post and the kit timers work before Start.
CInstallSession::CInstallSession(uikit::CUiContext& context, IInstallView& view, const ILabelSource& labels,
                                 SSessionOptions options)
    : m_context(context),
      m_pView(&view),
      m_labels(labels),
      m_options(std::move(options)),
      m_pWindow(std::make_unique<CSessionMessageWindow>(*this)) {
    // The window is created here rather than in Start, because the state's post hook and the
    // timers need a live window.
    m_pWindow->Create(m_context, 0, "KestrixSession");
    // Each run writes its stop token into this copy; m_options.worker keeps the caller's values
    // untouched.
    m_workerOptions = m_options.worker;
    // Every hook left empty is replaced by its default, so later code calls the hooks without null
    // checks.
    if (!m_options.fnServerQuery)
        m_options.fnServerQuery = [](CInstallerState& state) { AsyncGetRirInfoThreadFunc(state); };
    if (!m_options.fnCrossEnd)
        m_options.fnCrossEnd = [](CInstallerState& state) { VerifyCrossEndIdThreadFunc(state); };
    if (!m_options.fnPrivacy)
        m_options.fnPrivacy = [](CInstallerState& state) { GetRirPrivacy(state); };
    if (!m_options.fnBanners)
        m_options.fnBanners = [](CInstallerState& state) { GetRirBanner(state); };
    if (!m_options.fnInstallThread)
        m_options.fnInstallThread = install::InstallThreadFunc;
    if (!m_options.fnStartProgram) {
        m_options.fnStartProgram = [](const std::string& strProgram, int32_t nAdmin,
                                      const std::string& strSecond) {
            // The return value passes through unchanged; StartTargetProgram treats -1 as a failed
            // launch.
            return FuntionImpl::StartTargetMainExe(strProgram, nAdmin, strSecond);
        };
    }
}

CInstallSession::~CInstallSession() {
    // Whatever still runs ends as fast as it can and is waited for while everything it uses
    // lives (past the limit the state's destructor ends the process).
    m_stopRun.request_stop();
    // Threads are joined before any member they use is destroyed.
    m_state.WaitForThreadsNotWaitedFor();
    // Expires the weak pointers held by tasks still queued through PostToUi, so none of them
    // touches this object afterwards.
    m_pAlive.reset();
    // Undoes the window info only when Start ran with the event queue; otherwise there is nothing
    // to clear.
    if (m_bStarted && m_options.bUseEventQueue)
        CSingleUserLog::GetInstance().SetWindowInfo(nullptr);
    m_pView = nullptr;
}

// The task holds a weak_ptr, not ownership. Once the destructor resets m_pAlive, lock() fails and
// fn, which captures this, is skipped.
void CInstallSession::PostToUi(std::function<void()> fn) {
    std::weak_ptr<int> alive = m_pAlive;
    m_context.PostTask([alive, fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

// ---- start-up ----

bool CInstallSession::Start() {
    // The time origin for the ClickToShowTime value sent in OnShown.
    m_nShowStartMs = SteadyNowMs();
    m_bStarted = true;
    // The queue exists before any thread that may raise an event, so none is dropped.
    if (m_options.bUseEventQueue)
        CSingleUserLog::GetInstance();
    m_bRetried = false;
    m_state.SetPackageTracking(true);
    // Messages raised by the state's threads reach the message window. The third argument is
    // dropped.
    m_state.SetPostMessage([this](uint32_t nMsg, intptr_t wParam, intptr_t) { Post(nMsg, wParam); });

    CConfigure& record = m_state.Record();
    // The record must hold the labels before the default path, the log and the threads read it.
    record.loadStartupLabels(m_labels);

    // An empty option falls back to the Program Files folder plus the fixed product folder name.
    m_strDefaultPath = m_options.strDefaultPath.empty() ? platform::ProgramFilesFolder() + "/Kestrix"
                                                        : m_options.strDefaultPath;
    // Also shows the text on the view, since this runs on the UI thread.
    SetInstallPathText(m_options.strInstallPath.empty() ? m_strDefaultPath : m_options.strInstallPath);

    m_pRunLog = std::make_unique<CRunLog>(m_labels, record,
                                          m_options.runFolders.value_or(SRunBaseFolders::FromPlatform()));
    if (m_options.bInitLog)
        m_pRunLog->InitLog();
    // Filled on every start, but used as the work folder only when bInitLog is off.
    std::string strWorkFolder;
    // Also fills m_strProductFolder, which GetInstallFolder later appends to the path text.
    m_pRunLog->GetWorkFolder(strWorkFolder, m_strProductFolder);
    m_state.SetWorkFolder(m_options.bInitLog ? m_pRunLog->WorkFolder() : strWorkFolder);

    m_state.ClearSubPrograms();
    m_state.SetToolkit(record.m_nIsToolkit != 0);

    // The flag is set only after the query returns. The empty task then wakes
    // WaitForStartupQuery's RunUntil, so its predicate is checked again at once.
    m_state.StartThread(kSlotServerQuery, [this] {
        m_options.fnServerQuery(m_state);
        m_bStartupQueryDone = true;
        // Wakes a loop waiting for the query (the task itself has nothing to do).
        m_context.PostTask([] {});
    });
    // Runs in the same slot that ClickRetry may restart for a toolkit without sub-programs.
    m_state.StartThread(kSlotCrossEnd, [this] { m_options.fnCrossEnd(m_state); });
    m_state.StartThread(kSlotPrivacy, [this] { m_options.fnPrivacy(m_state); });

    // From here on the background query may be loading the record: its fields are read under the
    // record's query lock.
    record.withQueryLock([&] { m_pRunLog->WriteFirstLines(); });

    // Copies are taken under the query lock, so SetInfo gets one consistent snapshot while the
    // query thread may still be writing the record.
    int32_t nSiteId = 0, nMainPid = 0;
    std::string strName, strExtraUrl;
    record.withQueryLock([&] {
        nSiteId = record.m_nSiteId;
        nMainPid = record.m_nMainPid;
        strName = record.m_strSoftwareName;
        strExtraUrl = record.m_strExtraDownloadUrl;
    });
    if (m_options.bUseEventQueue) {
        CSingleUserLog::GetInstance().SetInfo(nSiteId, strName, strExtraUrl, m_state.IsToolkit(),
                                              m_state.GetWorkFolder(), nMainPid, &m_state);
    }

    // Launch events; the machine mark sits between them only when logging was initialised.
    Event("CrashRate", "Start", "");
    Funnel("Keypoint", "null", 0, "CorePublicModule", "Start");
    if (m_options.bInitLog)
        m_pRunLog->ReportMachineMark();
    Event("Download", "1.Launch", "");
    Funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncStart");
    Funnel("CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch");
    Funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncEnd");
    return true;
}

// The event value is the milliseconds between Start and the first shown page.
void CInstallSession::OnShown() {
    Event("Other", "ClickToShowTime", std::to_string(SteadyNowMs() - m_nShowStartMs));
    // The install click happens only under AutoRun with a non-negative delay; the default of -1
    // never sets the timer.
    if (FuntionImpl::IsAutoRun() && m_options.nAutoInstallDelayMs >= 0)
        SetKitTimer(kTimerAutoInstall, m_options.nAutoInstallDelayMs);
}

// The limit timer is not in HandleTimer's switch, so when it fires the default branch kills it.
// HasTimer then turns false and bLimit ends the loop. bLimit is sticky, so a later timer with the
// same id cannot revive the wait.
void CInstallSession::WaitForStartupQuery() {
    Stage(EStage::AskingServer);
    bool bLimit = false;
    SetKitTimer(kTimerStartupQueryLimit, m_options.nStartupQueryWaitMs);
    m_context.RunUntil([&] {
        bLimit = bLimit || !m_pWindow->HasTimer(kTimerStartupQueryLimit);
        return m_bStartupQueryDone.load() || bLimit;
    });
    // Removes the limit timer when the query finished first.
    KillKitTimer(kTimerStartupQueryLimit);
}

void CInstallSession::SetLanguage(int nLanguage) {
    m_state.SetLanguage(nLanguage);
}

// ---- the click sequences ----

bool CInstallSession::ClickInstall() {
    // A second click while the worker runs, or after the view closed, does nothing and reports
    // false.
    if (m_bWorkerRunning || m_bClosed)
        return false;
    LOG(INFO) << " Click install button";
    Event("Download", "2.DownStart", "");
    Funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart");
    Funnel("CoreFuncEvent", "Downloading", 1, "Download", "DownStart");
    // The start date and hour are sent once per session, not again on retries.
    if (!m_bStartTimeSent) {
        m_bStartTimeSent = true;
        const std::string strTime = FuntionImpl::GetUtc8TimeString();
        Event("Download", "StartTimeDate", strTime.substr(0, 10));
        // The date is the first ten characters and the hour the two from position 11; a string too
        // short for the hour yields an empty value.
        Event("Download", "StartTimeHour", strTime.size() > 11 ? strTime.substr(11, 2) : std::string());
    }
    Event("Other", "SetLanguage", LanguageEventName(m_state.GetLanguage()));
    // SetPath is sent only when the path box differs from the default path.
    if (GetInstallPathText() != m_strDefaultPath)
        Event("Other", "SetPath", "");
    return StartInstall();
}

// Refused while a worker runs or after close, like ClickInstall.
bool CInstallSession::ClickRetry() {
    if (m_bWorkerRunning || m_bClosed)
        return false;
    LOG(INFO) << " User click try again button to retry";
    // m_bRetried is read before it is set, so the first retry reports "First" and later ones
    // "Retry".
    Event("Download", "8-1.ClickTryAgain", m_bRetried ? "Retry" : "First");
    Funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart");
    m_bRetried = true;
    // The bar restarts from zero, since the progress model keeps the last run's value.
    SetProgress(0);
    // A toolkit without sub-programs asks the cross-end check again before retrying.
    if (m_state.IsToolkit() && m_state.SubProgramCount() == 0)
        m_state.StartThread(kSlotCrossEnd, [this] { m_options.fnCrossEnd(m_state); });
    return StartInstall();
}

// Resets the per-run state. Setting the stage and shown percent to -1 makes the first download
// report of the new run differ in OnDownloadProgress's exchange, so it always posts.
bool CInstallSession::StartInstall() {
    m_nLastBox = 0;
    m_nDownloadStage = -1;
    m_nShownPercent = -1;
    ResetDetail();
    m_eResult = EInstallResult::None;
    m_eDownloadCode = DownloadSuccess;
    Stage(EStage::Checking);
    // The checks get this session as their host, so their boxes go through ShowMessageBox and set
    // m_nLastBox.
    const install::SProductFacts facts = install::ProductFactsOf(m_state);
    // Uses a disk probe from the worker options when one is set, otherwise the system's probe.
    install::IDiskSpaceProbe& disks =
        m_workerOptions.pDisks ? *m_workerOptions.pDisks : install::SystemDiskSpaceProbe();
    install::CPreInstallChecks checks(facts, *this, disks);
    // False here ends the attempt with AppRunning, and the flow-ended handler hears of the
    // refusal.
    if (!checks.AppIsRunning()) {
        m_eResult = EInstallResult::AppRunning;
        NotifyFlowEnded(true);
        return false;
    }
    // The kind of the last box shown by the checks tells the two refusals apart: the bad-path box
    // gives FolderNotCreatable, any other gives NoSpace.
    if (!checks.CheckBeforeInstall()) {
        m_eResult =
            m_nLastBox == kMsgBoxBadPath ? EInstallResult::FolderNotCreatable : EInstallResult::NoSpace;
        NotifyFlowEnded(true);
        return false;
    }
    // Runs only after both checks passed, just before the worker starts.
    install::StopConflictingServices(facts.nSoftwareId, GetDeploymentSettings()->ConflictingServices());
    // While the run goes on, the close button asks before closing.
    m_nCloseKind = kMsgBoxCancel;
    // A stop_source stays stopped once requested, so each run gets a new one. Its token is written
    // before the worker's lambda copies the options.
    m_stopRun = std::stop_source();
    m_workerOptions.stopToken = m_stopRun.get_token();
    // The page is shown only on a change, so a retry from the running page does not re-show it.
    if (m_ePage != EPage::Running) {
        m_ePage = EPage::Running;
        m_pView->ShowPage(EPage::Running);
    }
    m_bWorkerRunning = true;
    m_bWorkerEnded = false;
    if (m_options.bFetchBanners)
        m_state.StartThread(kSlotBanner, [this] { m_options.fnBanners(m_state); });
    // The options are captured by value, so the worker keeps this run's token. Its end is always
    // posted, and HandleMessage accepts that message even after close.
    m_state.StartThread(kSlotInstall, [this, options = m_workerOptions] {
        m_options.fnInstallThread(*this, options);
        Post(kMsgWorkerEnded);
    });
    return true;
}

// Ignored once a start of the program has begun.
void CInstallSession::ClickUseNow() {
    if (m_bStarting)
        return;
    UseNow();
}

// When the extra download URL is not an executable name, the downloaded package is revealed
// instead of launched.
void CInstallSession::UseNow() {
    const std::string strFolder = GetInstallFolder();
    CConfigure& record = m_state.Record();
    if (!FuntionImpl::IsExeName(record.m_strExtraDownloadUrl)) {
        m_pView->RevealPackage(PackagePath());
        return;
    }
    // A duration of zero makes StartTargetProgram skip the waiting window.
    if (FuntionImpl::WillShowNetFrameCheck(strFolder))
        record.m_nGifDuration = 0;
    Event("Download", "7.ProgramLaunch", "", record.m_nGifDuration == 0);
    Funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncStart");
    Funnel("CoreFuncEvent", "Starting", 1, "Download", "ProgramLaunch");
    StartTargetProgram();
}

// Marks the start first, so ClickUseNow and CloseLabel see it even if a box runs a loop below.
void CInstallSession::StartTargetProgram() {
    m_bStarting = true;
    CConfigure& record = m_state.Record();
    const install::SProductFacts facts = install::ProductFactsOf(m_state);
    // Each sub-program's folder, launch name, parent and whether it was downloaded feed
    // GetTargetExePath, which also fills strSecond and nSecondId.
    std::vector<install::SSubProgramLaunch> vecLaunch;
    for (const SSubProgram& sub : m_state.SubPrograms())
        vecLaunch.push_back({sub.strInstallDir, sub.strLaunchName, sub.nParentPid, sub.nDownloaded != 0});
    std::string strSecond;
    int32_t nSecondId = 0;
    const std::string strProgram =
        install::GetTargetExePath(facts, GetInstallFolder(), vecLaunch, strSecond, nSecondId);
    const int nGif = record.m_nGifDuration;

    Event("Download", "9.StartWindow", std::to_string(nGif), nGif == 0);
    Funnel("CoreFuncEvent", "Starting", 2, "Download", "StartWindow");
    // The extra events are sent only when a second program was chosen.
    if (nSecondId != 0) {
        Event("Download", "9.StartWindowIsChToolKit", std::to_string(nSecondId));
        Funnel("CoreFuncEvent", "Starting", 3, "Download", "StartWindow_" + std::to_string(nSecondId), true);
    }
    Funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncEnd");

    // An empty target path falls back to the record's process name for the stage text.
    Stage(EStage::Starting, strProgram.empty() ? record.m_strProcessName : strProgram);
    SProgramStart start;
    // Both paths are quoted, including when strSecond is empty.
    start.strProgram = "\"" + strProgram + "\"";
    start.strSecond = "\"" + strSecond + "\"";
    start.nAdminFlag = record.m_nAdminFlag;
    start.nGifDuration = nGif;
    start.strVersion = record.m_strSoftwareVersion;
    start.strName = record.m_strSoftwareName;
    start.nLanguage = m_state.GetLanguage();
    // The waiting window runs only when the duration is nonzero. When it reports true the direct
    // start is skipped; otherwise fnStartProgram is called, and -1 raises kLaunchFailed and shows
    // the shortcut box.
    const bool bWaited = nGif != 0 && m_pView->RunWaitingWindow(start);
    if (!bWaited && m_options.fnStartProgram(start.strProgram, start.nAdminFlag, start.strSecond) == -1) {
        flowerror::Raise(flowerror::kLaunchFailed);
        Box(kMsgBoxStartFromShortcut);
    }
    // The view closes after either path, including a failed launch.
    if (m_pView)
        m_pView->CloseView();
}

// ---- closing ----

std::pair<std::string, std::string> CInstallSession::CloseLabel() const {
    // On the running page the label follows the percent: below kPercentVerifyBegin gives
    // Downloading, up to kPercentSetupStarted inclusive gives Md5Check, and above that gives
    // Installing.
    switch (m_ePage) {
        case EPage::First:
            return {"close01", "BeforeDownload"};
        case EPage::Running: {
            const int nProgress = m_progress.Value();
            if (nProgress < install::kPercentVerifyBegin)
                return {"close02", "Downloading"};
            if (nProgress <= install::kPercentSetupStarted)
                return {"close04", "Md5Check"};
            return {"close03", "Installing"};
        }
        case EPage::Failure:
            return {"close05", "Installing"};
        case EPage::Success:
            return m_bStarting ? std::pair<std::string, std::string>{"close07", "Starting"}
                               : std::pair<std::string, std::string>{"close06", "Installing"};
    }
    // Reached only by a value outside the listed pages.
    return {"", ""};
}

// Does nothing after the view has closed.
void CInstallSession::ClickClose() {
    if (m_bClosed)
        return;
    // After EndFlow the kind is plain, so the view closes without asking.
    if (m_nCloseKind == kMsgBoxPlain) {
        m_pView->CloseView();
        return;
    }
    // The kind is copied because the modal box runs the loop, and EndFlow may set m_nCloseKind
    // meanwhile. The view may also have closed during the box, hence the second m_bClosed check.
    const int nKind = m_nCloseKind;
    // The cancel box answers "no" for its cancel button (it has hidden the window itself).
    if (Box(nKind) == kMsgBoxResultNo && nKind == kMsgBoxCancel && !m_bClosed)
        m_pView->CloseView();
}

// Only closes the view; OnViewClosed, which the view's close reaches, does the stop path.
void CInstallSession::Cancel() {
    if (m_bClosed)
        return;
    if (m_pView)
        m_pView->CloseView();
}

// m_bClosed is set first, so repeated closes return here and HandleMessage drops later worker
// messages.
void CInstallSession::OnViewClosed() {
    if (m_bClosed)
        return;
    m_bClosed = true;
    const auto [strLabel, strStep] = CloseLabel();
    Event("CrashRate", "Close", strLabel, true);
    Funnel("Keypoint", strStep, 0, "CorePublicModule", "Close", false, true);
    // The worker is stopped only when it runs and the running page is shown.
    if (m_bWorkerRunning && m_ePage == EPage::Running) {
        LOG(INFO) << " Closed while the install worker runs: stopping it";
        StopRun();
    }
    // Creep and auto timers would otherwise keep firing into a closed view.
    StopCreeps();
    KillKitTimer(kTimerAutoInstall);
    KillKitTimer(kTimerAutoRetry);
    // Ends the kit's main loop; the threads are waited for elsewhere.
    m_context.PostQuitMessage(0);
}

// An earlier result such as DownloadFailed is kept; only an undecided run becomes Cancelled.
void CInstallSession::StopRun() {
    Stage(EStage::Cancelling);
    if (m_eResult == EInstallResult::None)
        m_eResult = EInstallResult::Cancelled;
    // The worker polls this token through its copy of the options.
    m_stopRun.request_stop();
}

// Reports the state's own result.
bool CInstallSession::WaitForAllThreadExit(int64_t nTimeoutMs) {
    LOG(INFO) << "InstallUIMainWnd WaitForAllThreadExit";
    const bool bAll = m_state.WaitForAllThreadExit(nTimeoutMs);
    // Clears the queue's window info, as the destructor does, when Start used the queue.
    if (m_bStarted && m_options.bUseEventQueue)
        CSingleUserLog::GetInstance().SetWindowInfo(nullptr);
    return bAll;
}

// ---- the loop ----

void CInstallSession::Post(uint32_t nMsg, intptr_t wParam) {
    // Callable from any thread; the message window delivers it to HandleMessage on the UI thread.
    m_pWindow->PostMessage(nMsg, static_cast<uikit::WPARAM>(wParam));
}

// The IInstallHost entry point for the worker.
void CInstallSession::PostMessage(uint32_t nMsg, intptr_t wParam) {
    Post(nMsg, wParam);
}

// Negative periods are clamped to zero before the unsigned cast.
bool CInstallSession::SetKitTimer(int nId, int nPeriodMs) {
    return m_pWindow->SetTimer(static_cast<uikit::UINT>(nId),
                               static_cast<uikit::UINT>(std::max(nPeriodMs, 0)));
}

void CInstallSession::KillKitTimer(int nId) {
    m_pWindow->KillTimer(static_cast<uikit::UINT>(nId));
}

// Called on the worker thread; the timer is set later on the UI thread. A request arriving after
// close is dropped. The server query timer also shows AskingServerAgain.
void CInstallSession::StartTimer(int nId, int nPeriodMs) {
    PostToUi([this, nId, nPeriodMs] {
        if (m_bClosed)
            return;
        SetKitTimer(nId, nPeriodMs);
        if (nId == install::kTimerServerQuery)
            Stage(EStage::AskingServerAgain);
    });
}

// Deferred like StartTimer, so a start and a later stop keep their order on the loop.
void CInstallSession::StopTimer(int nId) {
    PostToUi([this, nId] { KillKitTimer(nId); });
}

// Kills the three progress creep timers; the auto and limit timers are handled elsewhere.
void CInstallSession::StopCreeps() {
    KillKitTimer(install::kTimerServerQuery);
    KillKitTimer(install::kTimerVerifyCreep);
    KillKitTimer(install::kTimerInstallCreep);
}

// Each creep step returns the next percent, or nothing when the creep must stop, and that kills
// the timer.
void CInstallSession::HandleTimer(int nId) {
    std::optional<int> next;
    switch (nId) {
        case install::kTimerServerQuery:
            next = install::ServerQueryCreepStep(m_progress.Value());
            break;
        case install::kTimerVerifyCreep:
            next = install::VerifyCreepStep(m_progress.Value(), m_flags.nInstallStarted.load() != 0);
            break;
        case install::kTimerInstallCreep:
            next = install::InstallCreepStep(m_progress.Value(), m_flags.nInstallFinished.load() != 0);
            break;
        // The auto timers fire once: each is killed before its click.
        case kTimerAutoInstall:
            KillKitTimer(nId);
            ClickInstall();
            return;
        case kTimerAutoRetry:
            KillKitTimer(nId);
            ClickRetry();
            return;
        // Unknown ids, the start-up limit among them, are killed so they fire only once.
        default:
            KillKitTimer(nId);
            return;
    }
    if (next) {
        SetProgress(*next);
    } else {
        KillKitTimer(nId);
    }
}

// After close only the worker-ended message passes, so the running flags still reset.
void CInstallSession::HandleMessage(uint32_t nMsg, intptr_t wParam) {
    if (m_bClosed && nMsg != kMsgWorkerEnded)
        return;
    switch (nMsg) {
        // NoNetwork maps to the network box, NoSpeed and CdnFailed to the interrupted box, and any
        // other code to the server-unreachable box. A CDN failure also records the product name.
        case install::WM_INSTALL_DOWNLOAD_FAIL: {
            const auto eCode = static_cast<EnumErrorCode>(wParam);
            int nKind = kMsgBoxServerUnreachable;
            if (eCode == DownloadNoNetwork) {
                nKind = kMsgBoxNetworkDown;
            } else if (eCode == DownloadNoSpeed) {
                nKind = kMsgBoxInterrupted;
            } else if (eCode == DownloadCdnFailed) {
                addCdnFailure(m_state.Record().m_strSoftwareName);
                nKind = kMsgBoxInterrupted;
            }
            // Kept for DownloadCode() before the box and the failure page.
            m_eDownloadCode = eCode;
            Box(nKind);
            Event("Download", "8.DownFail", m_bRetried ? "Retry" : "First");
            EndFlow(EPage::Failure, EInstallResult::DownloadFailed);
            break;
        }
        // A package that is not an installer: it is marked at its percent, the chosen language is
        // saved and the flow ends in success.
        case install::WM_INSTALL_PACKAGE_READY:
            SetProgress(install::kPercentPackageReady);
            install::SaveInstalledLanguage(m_state.Record().m_nDownloaderId, m_state.GetLanguage(),
                                           m_state.Record().m_strSoftwareName);
            Stage(EStage::PackageReady, PackagePath());
            EndFlow(EPage::Success, EInstallResult::PackageReady);
            break;
        // Starts the verify creep, which HandleTimer advances from kPercentVerifyBegin.
        case install::WM_INSTALL_VERIFY_BEGIN:
            ShowDetail({SProgressDetail::EKind::Verifying});
            Stage(EStage::Verifying);
            SetProgress(install::kPercentVerifyBegin);
            SetKitTimer(install::kTimerVerifyCreep, install::kTimerVerifyCreepPeriodMs);
            break;
        // The verify creep stops here. The install creep's interval is derived from the bytes of
        // the package and downloaded sub-programs on disk.
        case install::WM_INSTALL_SETUP_STARTED: {
            KillKitTimer(install::kTimerVerifyCreep);
            ShowDetail({SProgressDetail::EKind::Installing});
            Stage(EStage::RunningInstaller);
            SetProgress(install::kPercentSetupStarted);
            std::vector<int32_t> vecDownloaded;
            for (const SSubProgram& sub : m_state.SubPrograms())
                vecDownloaded.push_back(sub.nDownloaded);
            const int64_t nTotal =
                install::DownloadedBytesOnDisk(PackagePath(), m_state.SubProgramLocalPaths(), vecDownloaded);
            SetKitTimer(install::kTimerInstallCreep,
                        static_cast<int>(install::InstallCreepIntervalMs(nTotal)));
            break;
        }
        case install::WM_INSTALL_SETUP_TIMEOUT:
            Box(kMsgBoxInstallerTimeout);
            EndFlow(EPage::Failure, EInstallResult::InstallerFailed);
            break;
        case install::WM_INSTALL_FINISHED:
            Stage(EStage::Installed, GetInstallFolder());
            EndFlow(EPage::Success, EInstallResult::Installed);
            break;
        case install::WM_INSTALL_VERIFY_FAIL:
            Box(kMsgBoxVerifyFailed);
            EndFlow(EPage::Failure, EInstallResult::VerifyFailed);
            break;
        // Ends the flow without a box of its own; m_nLastBox picks the result as in StartInstall.
        case install::WM_INSTALL_NO_SPACE:
            // The box was shown where the shortage (or the over-long folder) was found.
            EndFlow(EPage::Failure, m_nLastBox == kMsgBoxBadPath ? EInstallResult::FolderNotCreatable
                                                                 : EInstallResult::NoSpace);
            break;
        case install::WM_INSTALL_DELETE_PACKAGE:
            DeleteDownloadedPackage();
            break;
        case WM_BANNER_READY:
            m_pView->OnBannersReady();
            break;
        // Clears the running flag, so the next click is accepted. The flow-ended handler hears of
        // it only while the view is open.
        case kMsgWorkerEnded:
            m_bWorkerRunning = false;
            m_bWorkerEnded = true;
            if (!m_bClosed)
                NotifyFlowEnded(false);
            break;
        default:
            break;
    }
}

// Stops the creeps and clears the detail line before the page changes. The plain close kind lets
// ClickClose close without asking.
void CInstallSession::EndFlow(EPage ePage, EInstallResult eResult) {
    StopCreeps();
    ShowDetail({});
    m_eResult = eResult;
    m_nCloseKind = kMsgBoxPlain;
    m_ePage = ePage;
    m_pView->ShowPage(ePage);
    // Only the failure page may arm the automatic retry.
    if (ePage == EPage::Failure)
        ShowFailView();
}

void CInstallSession::ShowFailView() {
    if (FuntionImpl::IsAutoRun() && m_options.nAutoRetryDelayMs >= 0)
        SetKitTimer(kTimerAutoRetry, m_options.nAutoRetryDelayMs);
}

// No handler set means nobody is told.
void CInstallSession::NotifyFlowEnded(bool bRefused) {
    if (m_fnFlowEnded)
        m_fnFlowEnded(bRefused);
}

// The model is updated first, so CloseLabel and HandleTimer read the new value.
void CInstallSession::SetProgress(int nPercent) {
    m_progress.SetValue(nPercent);
    m_pView->SetProgress(nPercent);
}

// After the destructor clears the view, stages are dropped.
void CInstallSession::Stage(EStage eStage, std::string strText, int nSubProgram, int nSubPrograms) {
    if (!m_pView)
        return;
    SStage stage;
    stage.eStage = eStage;
    stage.strText = std::move(strText);
    stage.nSubProgram = nSubProgram;
    stage.nSubPrograms = nSubPrograms;
    m_pView->SetStage(stage);
}

// The kind is recorded before the box shows, so it is set even while the box is up. The answer is
// 0 without a view.
int CInstallSession::Box(int nKind) {
    LOG(INFO) << " ShowMsgBox: " << nKind;
    m_nLastBox = nKind;
    return m_pView ? m_pView->ShowMessageBox(nKind) : 0;
}

// ---- the worker's questions (worker thread unless on the UI thread already) ----

void CInstallSession::OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) {
    // The exchange lets only the report that first sees a new stage post the stage line. For
    // example, after StartInstall the stage is -1; a report with stage 0 gets -1 back and posts
    // stage 0 of the sub-program count.
    const int nStage = m_flags.nSubProgramStage.load();
    if (m_nDownloadStage.exchange(nStage) != nStage) {
        const int nCount = static_cast<int>(m_state.SubProgramCount());
        PostToUi([this, nStage, nCount] {
            if (!m_bClosed)
                Stage(EStage::Downloading, {}, nStage, nCount);
        });
    }
    // The detail line follows the product installer only; while the engine backs off the line
    // says so until it has something again.
    if (nStage != 0) {
        // A sub-program's download clears the detail line.
        PostDetail({});
    } else if (m_nRetryInMs.load() <= 0) {
        // While a retry countdown is pending, download figures are not shown.
        SProgressDetail detail;
        {
            std::lock_guard lock(m_mutexDetail);
            detail = m_detailModel.OnProgress(nDownloaded, nTotal, DetailNowMs());
        }
        PostDetail(detail);
    }
    // The model may return nothing; then no percent is forwarded.
    std::optional<int> percent = m_progress.OnDownloadProgress(nDownloaded, nTotal, m_state.IsToolkit(),
                                                               nStage, m_state.SubProgramCount());
    // Posted only when the shown percent moves, so reports never starve the loop's timers.
    if (percent && m_nShownPercent.exchange(*percent) != *percent) {
        // The task only runs when the model has not passed this percent, for example through a
        // creep. It then shows the model's current value.
        const int nPercent = *percent;
        PostToUi([this, nPercent] {
            if (!m_bClosed && m_progress.Value() <= nPercent)
                m_pView->SetProgress(m_progress.Value());
        });
    }
}

// The worker options' clock when set (tests), otherwise the steady clock.
int64_t CInstallSession::DetailNowMs() const {
    return m_workerOptions.fnNowMs ? m_workerOptions.fnNowMs() : SteadyNowMs();
}

// The model and the throttle are reset under the same lock the worker uses. The countdown goes to
// zero so figures resume, and the line is cleared on the UI thread.
void CInstallSession::ResetDetail() {
    {
        std::lock_guard lock(m_mutexDetail);
        m_detailModel.Reset();
        m_lastPostedDetail.reset();
        m_nLastDetailPostMs = 0;
    }
    m_nRetryInMs = 0;
    ShowDetail({});
}

// Worker thread. A changed kind or countdown goes at once; the figures at most every half second,
// so the loop is never flooded.
void CInstallSession::PostDetail(const SProgressDetail& detail) {
    // Example: Downloading figures last posted at 1000 ms. New figures at 1300 ms are dropped (300
    // < 500). At 1500 ms they post. A report with nDone equal to nTotal posts at once.
    constexpr int64_t kFiguresEveryMs = 500;
    const int64_t nNow = DetailNowMs();
    {
        std::lock_guard lock(m_mutexDetail);
        const bool bChanged = !m_lastPostedDetail || m_lastPostedDetail->eKind != detail.eKind ||
                              m_lastPostedDetail->nRetryInSeconds != detail.nRetryInSeconds;
        const bool bFigures =
            !bChanged && detail.eKind == SProgressDetail::EKind::Downloading &&
            *m_lastPostedDetail != detail &&
            (nNow - m_nLastDetailPostMs >= kFiguresEveryMs || detail.nDone == detail.nTotal);
        // Nothing posts when neither the kind or countdown changed nor fresh figures are due.
        if (!bChanged && !bFigures)
            return;
        m_lastPostedDetail = detail;
        m_nLastDetailPostMs = nNow;
    }
    // The detail is copied into the task, since the worker's object may be gone by then.
    PostToUi([this, detail] {
        if (!m_bClosed)
            ShowDetail(detail);
    });
}

// Download and retry details are dropped once verifying or installing is shown, or when the
// running page is not shown.
void CInstallSession::ShowDetail(const SProgressDetail& detail) {
    using EKind = SProgressDetail::EKind;
    // A report of the download still on its way when the next stage has begun is stale.
    const bool bFromDownload = detail.eKind == EKind::Downloading || detail.eKind == EKind::Retrying;
    if (bFromDownload && (m_eShownDetail == EKind::Verifying || m_eShownDetail == EKind::Installing ||
                          m_ePage != EPage::Running))
        return;
    // Remembers the kind shown, which the stale check above compares against.
    m_eShownDetail = detail.eKind;
    if (m_pView)
        m_pView->SetProgressDetail(detail);
}

// Only the product installer's download, stage 0, shows countdowns.
void CInstallSession::OnDownloadRetryWait(int64_t nRetryInMs) {
    if (m_flags.nSubProgramStage.load() != 0)
        return;
    // Zero or less clears the countdown, which lets OnDownloadProgress show figures again.
    m_nRetryInMs = nRetryInMs;
    if (nRetryInMs <= 0)
        return;
    SProgressDetail detail;
    {
        std::lock_guard lock(m_mutexDetail);
        detail = m_detailModel.OnRetryWait(nRetryInMs);
    }
    PostDetail(detail);
}

// Any thread: the text is copied under the path mutex.
std::string CInstallSession::GetInstallPathText() {
    std::lock_guard lock(m_mutexPath);
    return m_strPathText;
}

// The text is stored under the mutex, then shown on the view.
void CInstallSession::SetInstallPathText(const std::string& strText) {
    {
        std::lock_guard lock(m_mutexPath);
        m_strPathText = strText;
    }
    // On the UI thread the view is updated at once; from another thread it is posted.
    if (m_context.IsUiThread()) {
        if (m_pView)
            m_pView->ShowInstallPath(strText);
    } else {
        PostToUi([this, strText] {
            if (m_pView)
                m_pView->ShowInstallPath(strText);
        });
    }
}

// Stores the text without showing it back.
void CInstallSession::EditInstallPathText(const std::string& strText) {
    std::lock_guard lock(m_mutexPath);
    m_strPathText = strText;
}

// Backslashes become slashes, and the product folder is appended unless the text already contains
// it. With the product folder "Prod", "C:\A" gives "C:/A/Prod" and "C:\Prod\x" stays "C:/Prod/x".
// An empty product folder appends only "/".
std::string CInstallSession::GetInstallFolder() {
    std::string strText = GetInstallPathText();
    std::replace(strText.begin(), strText.end(), '\\', '/');
    if (!m_strProductFolder.empty() && strText.find(m_strProductFolder) != std::string::npos)
        return strText;
    return strText + "/" + m_strProductFolder;
}

// A cancelled picker leaves the path unchanged.
bool CInstallSession::BrowseInstallFolder() {
    std::optional<std::string> folder = m_pView->PickFolder();
    if (!folder)
        return false;
    std::string strPath = *folder;
    // When the picked path lacks the fixed folder name, it is appended after a slash.
    if (strPath.find("Kestrix") == std::string::npos) {
        if (strPath.empty() || strPath.back() != '/')
            strPath += '/';
        strPath += "Kestrix";
    }
    SetInstallPathText(strPath);
    return true;
}

// On the UI thread the box is shown directly.
void CInstallSession::ShowMessageBox(int nKind) {
    if (m_context.IsUiThread()) {
        Box(nKind);
        return;
    }
    // The worker waits for the box, as it waits for the window's modal box.
    if (!m_context.InvokeAndWait([this, nKind] { Box(nKind); }))
        m_nLastBox = nKind;
}

void CInstallSession::ShowRunningPage() {
    // StartInstall selects the running page once the checks have passed.
}

// Blocks until the task ran, so its reference captures stay valid. The message is skipped once
// closed.
void CInstallSession::ShowPlainMessage(const std::string& strCaption, const std::string& strText) {
    m_context.InvokeAndWait([&] {
        if (m_pView && !m_bClosed)
            m_pView->ShowPlainMessage(strCaption, strText);
    });
}

// The exchange admits one start request. When starting is declined the flag is reset, so a later
// request is handled again.
void CInstallSession::ClickStartApp() {
    PostToUi([this] {
        if (m_bClosed || m_bUseNowRequested.exchange(true))
            return;
        if (!m_options.bStartWhenAsked) {
            Stage(EStage::StartDeclined);
            m_bUseNowRequested = false;
            return;
        }
        ClickUseNow();
    });
}

// Closes through the view, so OnViewClosed runs the close path.
void CInstallSession::RequestClose() {
    PostToUi([this] {
        if (!m_bClosed && m_pView)
            m_pView->CloseView();
    });
}

// The worker options' temp folder when set, otherwise the platform's.
std::string CInstallSession::PackagePath() const {
    return install::PackagePathFor(
        m_workerOptions.strTempFolder.empty() ? platform::TempFolder() : m_workerOptions.strTempFolder,
        m_state.GetWorkFolder(), m_labels, m_state.Record());
}

// Deletes the file at the same path PackagePath reports for this run.
void CInstallSession::DeleteDownloadedPackage() {
    install::DeleteDownloadedPackage(PackagePath());
}

}  // namespace session
