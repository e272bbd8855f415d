/*
 * Runs the installer with no window: CQuietHost plays the window's part for the install worker,
 * turning the worker's messages and questions into lines on an output stream and an exit status.
 * InitWindow reads the skin, checks the requested language, sets the installation path, opens the
 * run log, starts the background server, cross-end and privacy threads and sends the start-up
 * events; Run then waits for the start-up query, performs the steps of a click on Install and
 * drives a single message loop. While that loop runs, Post and Line from other threads queue
 * messages and text under m_mutexQueue, and NextMessage hands them, or the earliest due timer, to
 * the loop. m_nOutcome is reset to -1 for each attempt and holds the exit status once a handler
 * decides it; after the loop, queued lines are flushed and the close events sent.
 */
#include "app/QuietHost.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/LanguageChoice.h"
#include "app/QuietExitStatus.h"
#include "app/SkinResource.h"
#include "config/CrossEndCheck.h"
#include "config/DataService.h"
#include "config/ServerQuery.h"
#include "config/UrlChoice.h"
#include "install/ConflictingServices.h"
#include "install/DownloadFiles.h"
#include "install/InstalledLanguage.h"
#include "install/PreInstallChecks.h"
#include "install/ProgramLaunch.h"
#include "install/TrustAnchor.h"
#include "log/EventSink.h"
#include "log/Logging.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/ZipArchive.h"
#include "system/DeploymentSettings.h"
#include "system/FileProbes.h"
#include "system/NetFrameCheck.h"
#include "system/SettingsSwitches.h"
#include "system/SystemProbes.h"
#include "telemetry/FlowError.h"
#include "telemetry/SingleUserLog.h"

namespace app {

namespace {

// The host's own messages, beside the worker's (2943 to 2951) and the banner fetcher's (2582).
constexpr uint32_t kMsgDownloadReport = 0x8001;  // wParam: the new percent
constexpr uint32_t kMsgDownloadStage = 0x8002;   // wParam: the sub-program stage
// Posted by the install thread when InstallThreadFunc returns; Run then ends or schedules a retry.
constexpr uint32_t kMsgWorkerEnded = 0x8003;
// Posted by RequestClose; the loop stops at once, even while the worker still runs.
constexpr uint32_t kMsgClose = 0x8004;
// Posted by the second-start listener; answered only by a note line.
constexpr uint32_t kMsgComeForward = 0x8005;
constexpr uint32_t kMsgLine = 0x8006;  // strText: a line to write

// The unattended test mode's retry, one second after a failure.
constexpr int kTimerAutoRetry = 888;
// The retry timer acts once: Run stops it as soon as it fires, before calling ClickRetry.
constexpr int kTimerAutoRetryPeriodMs = 1000;
// The start-up server query ends by its own request limits; this only bounds a stuck one.
constexpr std::chrono::seconds kStartupQueryWait{120};
// A creep period of 0 runs at the shortest timer period.
constexpr int kShortestTimerMs = 10;

// steady_clock, so measured durations such as ClickToShowTime do not jump with wall-clock changes.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Thin wrappers over the event sink; Funnel always sends "null" as the label and false for the
// sink's wait flag.
void Event(const std::string& strCategory, const std::string& strAction, const std::string& strLabel,
           bool bWait = false) {
    GetEventSink().AddGaEvent(strCategory, strAction, strLabel, bWait);
}

void Funnel(const std::string& strEventType, const std::string& strCoreFunc, int nStep,
            const std::string& strCategory, const std::string& strAction, bool bToolkitItem = false) {
    GetEventSink().AddUserLog_funnel(strEventType, strCoreFunc, nStep, strCategory, strAction, "null", false,
                                     bToolkitItem);
}

// What a box says, in the program's own English wording (the skin carries no language files yet).
const char* BoxText(int nKind) {
    // Kinds with no text, such as 1 or 5, give an empty string, so the line reads "box: " alone.
    switch (nKind) {
        case 2:
            return "Cancel the installation?";
        case 3:
            return "The product is running. Close it and try again.";
        case 4:
            return "The installation folder cannot be created.";
        case 6:
            return "The product installer failed or did not finish in time.";
        case 7:
            return "The downloaded installer failed its verification.";
        case 8:
            return "The download server cannot be reached.";
        case 9:
            return "The network is not available.";
        case 10:
            return "The download was interrupted.";
        case 11:
            return "There is not enough disk space.";
        case 12:
            return "Start the program from its desktop shortcut.";
    }
    return "";
}

// Skin images "skin/anima/1.png", "2.png", ... up to the first one missing.
int CountBannerImages(const std::vector<uint8_t>& archive) {
    // An empty or unreadable archive counts as no banners. Numbering starts at 1 and stops at the
    // first gap: with 1.png, 2.png and 4.png present the loop stops at 3 and answers 2.
    platform::CZipArchive zip;
    if (archive.empty() || !zip.Open(archive.data(), archive.size()))
        return 0;
    int n = 1;
    while (zip.ReadText("skin/anima/" + std::to_string(n) + ".png"))
        ++n;
    return n - 1;
}

}  // namespace

// pIn may be null; ShowPlainMessage then returns without waiting for input.
CQuietHost::CQuietHost(const std::vector<uint8_t>& skinArchive, SQuietOptions options, std::FILE* pOut,
                       std::FILE* pIn)
    : m_skinArchive(skinArchive), m_options(std::move(options)), m_pOut(pOut), m_pIn(pIn) {}

// The listener's callback captures this, so the listener is stopped before the host's members go
// away.
CQuietHost::~CQuietHost() {
    m_listener.Stop();
}

void CQuietHost::ListenForSecondStart(const std::string& strClassName) {
    // A second start of the same product asks this one to come forward; without a window there is
    // nothing to raise, so the request is only noted.
    m_listener.Start(strClassName, [this] { Post(kMsgComeForward); });
}

// Read under the query lock because the background server query may be writing the record at the
// same time.
int32_t CQuietHost::DownloaderId() const {
    const CConfigure& record = m_state.Record();
    return record.withQueryLock([&] { return record.m_nDownloaderId; });
}

// Mirrors a window's start-up, with the numbered steps kept as markers. Returns false with
// nExitStatus set when the skin has no readable configure entry (kExitFailed) or the requested
// language is not among the product's (kExitUsage); on success nExitStatus is left untouched.
bool CQuietHost::InitWindow(int& nExitStatus) {
    const int64_t nShowStart = NowMs();  // 1
    m_bRetried = false;                  // 2
    m_state.SetPackageTracking(true);
    // Worker messages sent through the session state are queued like the host's own; the third
    // argument is dropped.
    m_state.SetPostMessage([this](uint32_t nMsg, intptr_t wParam, intptr_t) { PostMessage(nMsg, wParam); });
    const int nBanners = CountBannerImages(m_skinArchive);  // 3

    std::optional<std::string> configure = ReadConfigureEntry(m_skinArchive);  // 5
    // The labels must parse before anything reads the record, because loadStartupLabels fills the
    // record from them.
    if (!configure || !m_labels.Parse(*configure)) {
        Line("error: the skin holds no readable configure/configure.xml");
        nExitStatus = kExitFailed;
        return false;
    }
    CConfigure& record = m_state.Record();
    record.loadStartupLabels(m_labels);

    // The language box keeps the product's languages (6.4); the choice itself follows the log.
    const std::vector<std::string> vecOffered = OfferedLanguageCodes(record.m_vecLanguageStr);
    // Checked against the product's offered list, not only the global table the parser used: a
    // code the parser accepted can still be refused here with exit status 2.
    if (!m_options.strLang.empty() &&
        std::find(vecOffered.begin(), vecOffered.end(), m_options.strLang) == vecOffered.end()) {
        std::string strList;
        for (const std::string& strCode : vecOffered)
            strList += " " + strCode;
        Line("error: this product does not offer the language \"" + m_options.strLang +
             "\"; it offers:" + strList);
        nExitStatus = kExitUsage;
        return false;
    }

    m_strDefaultPath = platform::ProgramFilesFolder() + "/Kestrix";  // 7
    // --dir replaces the default path text outright; either way GetInstallFolder later adds the
    // product folder when the text does not already contain it.
    SetInstallPathText(m_options.strDir.empty() ? m_strDefaultPath : m_options.strDir);

    m_pRunLog = std::make_unique<CRunLog>(m_labels, record);  // 8
    m_pRunLog->InitLog();
    // m_strProductFolder is what GetInstallFolder appends, so it is set here before any
    // installation folder is computed or printed.
    m_strProductFolder = m_pRunLog->ProductName();
    m_state.SetWorkFolder(m_pRunLog->WorkFolder());

    m_state.ClearSubPrograms();  // 9
    m_state.SetToolkit(record.m_nIsToolkit != 0);

    // The query thread sets m_bStartupQueryDone under the queue mutex before notifying, so Run's
    // predicate wait cannot miss the signal.
    m_state.StartThread(kSlotServerQuery, [this] {  // 10
        AsyncGetRirInfoThreadFunc(m_state);
        {
            std::lock_guard lock(m_mutexQueue);
            m_bStartupQueryDone = true;
        }
        m_cvQueue.notify_all();
    });
    m_state.StartThread(kSlotCrossEnd, [this] { VerifyCrossEndIdThreadFunc(m_state); });
    m_state.StartThread(kSlotPrivacy, [this] { GetRirPrivacy(m_state); });

    // From here on the background query may be loading the record: its fields are read under the
    // record's query lock.
    record.withQueryLock([&] { m_pRunLog->WriteFirstLines(); });  // 12
    LOG(INFO) << " Unattended run, banners in the skin: " << nBanners;

    int32_t nSiteId = 0, nMainPid = 0;  // 13
    std::string strName, strExtraUrl, strVersion;
    // Copies the fields out under one lock so the single-user log gets one consistent set even
    // while the query is still loading.
    record.withQueryLock([&] {
        nSiteId = record.m_nSiteId;
        nMainPid = record.m_nMainPid;
        strName = record.m_strSoftwareName;
        strExtraUrl = record.m_strExtraDownloadUrl;
    });
    CSingleUserLog::GetInstance().SetInfo(nSiteId, strName, strExtraUrl, m_state.IsToolkit(),
                                          m_state.GetWorkFolder(), nMainPid, &m_state);

    Event("CrashRate", "Start", "");  // 14
    Funnel("Keypoint", "null", 0, "CorePublicModule", "Start");
    m_pRunLog->ReportMachineMark();
    Event("Download", "1.Launch", "");
    Funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncStart");
    Funnel("CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch");
    Funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncEnd");

    int nLanguage = 0;  // 16
    if (!m_options.strLang.empty()) {
        // An explicit --lang has already passed both checks, so value_or(0) is only a fallback;
        // without it the user's interface language is matched against the offered codes.
        nLanguage = LanguageIndexOfCode(m_options.strLang).value_or(0);
    } else {
        nLanguage = ChooseStartupLanguage(LanguageIndexOfLangId(platform::UserUILanguage()), vecOffered);
    }
    m_state.SetLanguage(nLanguage);

    // Milliseconds from entering InitWindow to here, reported where a window would report its time
    // to show.
    Event("Other", "ClickToShowTime", std::to_string(NowMs() - nShowStart));  // 17

    auto pSettings = GetDeploymentSettings();
    // Handed to the worker through m_workerOptions, so it is in place before StartInstall starts
    // the install thread.
    m_workerOptions.trustAnchor = install::TrustAnchorFromSkin(m_skinArchive, *pSettings);

    record.withQueryLock([&] {
        // Without a version the first line reads "Name: unattended ..." with no extra space.
        if (!record.m_strSoftwareVersion.empty())
            strVersion = " " + record.m_strSoftwareVersion;
    });
    Line(strName + strVersion + ": unattended installation into " + GetInstallFolder());
    Line("log: " + m_pRunLog->LogFilePath());
    return true;
}

// Returns the exit status. Waits up to kStartupQueryWait for the start-up query so the checks see
// the server's record, then loops until a close request or a worker end without retry; when
// ClickInstall refuses, the loop never runs.
int CQuietHost::Run() {
    // Nobody clicks within moments of the start: the product's own description (its program name,
    // its size) is there before the checks, as it is when a person clicks.
    Stage("asking the update server");
    {
        std::unique_lock lock(m_mutexQueue);
        // The predicate covers an early finish and spurious wake-ups; after 120 seconds the
        // install goes ahead with whatever the record holds.
        m_cvQueue.wait_for(lock, kStartupQueryWait, [this] { return m_bStartupQueryDone; });
    }
    bool bRunning = ClickInstall();
    // Records whether the last attempt got past the pre-install checks; OnClose uses it to choose
    // the "close01" label.
    m_bWorkerStarted = bRunning;
    SMessage message;
    int nTimerId = 0;
    // Timers are checked first because NextMessage reports a fired timer through nTimerId and
    // leaves message as it was.
    while (bRunning && NextMessage(message, nTimerId)) {
        if (nTimerId == kTimerAutoRetry) {
            StopTimer(kTimerAutoRetry);
            bRunning = ClickRetry();
            m_bWorkerStarted = bRunning;
        } else if (nTimerId) {
            HandleTimer(nTimerId);
        } else if (message.nMsg == kMsgClose) {
            bRunning = false;
        } else if (message.nMsg == kMsgWorkerEnded) {
            // The unattended test mode retries every failure a second later, as its window does.
            const bool bFailed = m_nOutcome > kExitInstalled;
            if (bFailed && FuntionImpl::IsAutoRun()) {
                StartTimer(kTimerAutoRetry, kTimerAutoRetryPeriodMs);
            } else {
                bRunning = false;
            }
        } else {
            HandleMessage(message);
        }
    }
    const bool bRefused = !m_bWorkerStarted;
    // A worker end or a close before any handler set an outcome gives kExitFailed.
    if (m_nOutcome < 0)
        m_nOutcome = kExitFailed;
    // The exchange keeps --start from launching twice when ClickStartApp already started the
    // product during the run.
    if (m_nOutcome == kExitInstalled && m_options.bStart && !m_bStartRequested.exchange(true))
        UseNow();
    // From here on the worker (still running after a close request) writes its lines itself.
    std::deque<SMessage> rest;
    {
        std::lock_guard lock(m_mutexQueue);
        m_bLoopDone = true;
        // Setting m_bLoopDone and taking the queue under one lock means every line is either in
        // rest or, from then on, written directly by Line.
        rest.swap(m_queue);
    }
    for (SMessage& left : rest) {
        // Only text lines are written; other messages left in the queue are dropped. Each pDone is
        // fulfilled so a ShowPlainMessage waiting on its prompt is released.
        if (left.nMsg != kMsgLine)
            continue;
        WriteLine(left.strText);
        if (left.pDone)
            left.pDone->set_value();
    }
    // Runs before the result line, using the final outcome for its label.
    OnClose(bRefused);
    Line("result: " + DescribeQuietExit(m_nOutcome) + " (exit status " + std::to_string(m_nOutcome) + ")");
    return m_nOutcome;
}

// Chooses the label a window would send on close from how far the run got: an outcome of
// kExitFailed with progress below kPercentVerifyBegin gives close02, while a failure with another
// status, such as kExitNoSpace, gives close05.
void CQuietHost::OnClose(bool bStartRefused) {
    // Where the window would stand when it closes.
    std::string strLabel, strStep;
    const int nProgress = m_progress.Value();
    if (bStartRefused) {
        strLabel = "close01", strStep = "BeforeDownload";
    } else if (m_nOutcome == kExitFailed) {  // still on the running page
        if (nProgress < install::kPercentVerifyBegin) {
            strLabel = "close02", strStep = "Downloading";
        } else if (nProgress <= install::kPercentSetupStarted) {
            strLabel = "close04", strStep = "Md5Check";
        } else {
            strLabel = "close03", strStep = "Installing";
        }
    } else if (m_nOutcome != kExitInstalled) {
        strLabel = "close05", strStep = "Installing";
    } else if (m_bStarting.load()) {
        strLabel = "close07", strStep = "Starting";
    } else {
        strLabel = "close06", strStep = "Installing";
    }
    Event("CrashRate", "Close", strLabel, true);
    // Sent with the sink's wait flag set, like the close event above.
    GetEventSink().AddUserLog_funnel("Keypoint", strStep, 0, "CorePublicModule", "Close", "null", true,
                                     false);
}

void CQuietHost::WaitForAllThreadExit() {
    LOG(INFO) << "InstallUIMainWnd WaitForAllThreadExit";
    m_state.WaitForAllThreadExit();
}

// ---- the click sequences ----

bool CQuietHost::ClickInstall() {
    // Sends the events a click on Install would, then runs StartInstall; the start date and hour
    // go once per run however many attempts follow.
    LOG(INFO) << " Click install button";
    Event("Download", "2.DownStart", "");
    Funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart");
    Funnel("CoreFuncEvent", "Downloading", 1, "Download", "DownStart");
    if (!m_bStartTimeSent) {
        m_bStartTimeSent = true;
        const std::string strTime = FuntionImpl::GetUtc8TimeString();
        Event("Download", "StartTimeDate", strTime.substr(0, 10));
        // Split at fixed offsets: the first ten characters as the date and two from offset 11 as
        // the hour, or an empty hour when the string is too short.
        Event("Download", "StartTimeHour", strTime.size() > 11 ? strTime.substr(11, 2) : std::string());
    }
    Event("Other", "SetLanguage", LanguageEventName(m_state.GetLanguage()));
    // Sent only when the path text differs from the default, that is when --dir named another
    // folder.
    if (GetInstallPathText() != m_strDefaultPath)
        Event("Other", "SetPath", "");
    return StartInstall();
}

// The first retry is labelled "First", later ones "Retry". Progress is reset to 0 and, for a
// toolkit whose sub-program list is still empty, the cross-end thread is started again before the
// next attempt.
bool CQuietHost::ClickRetry() {
    LOG(INFO) << " User click try again button to retry";
    Event("Download", "8-1.ClickTryAgain", m_bRetried ? "Retry" : "First");
    Funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart");
    m_bRetried = true;
    SetProgress(0);
    if (m_state.IsToolkit() && m_state.SubProgramCount() == 0) {
        m_state.StartThread(kSlotCrossEnd, [this] { VerifyCrossEndIdThreadFunc(m_state); });
    }
    return StartInstall();
}

bool CQuietHost::StartInstall() {
    // No outcome, no box and download stage -1, so the first progress report of this attempt
    // always posts a stage line.
    m_nOutcome = -1;
    m_nLastBox = 0;
    m_nDownloadStage = -1;
    Stage("checking the product, the disk space and the installation folder");
    install::SProductFacts facts;
    int32_t nSoftwareId = 0;
    // The facts are copied under the query lock; the checks then run on the copy.
    m_state.Record().withQueryLock([&] {
        const CConfigure& record = m_state.Record();
        facts.nState = record.m_nState;
        facts.nSource = record.m_nSource;
        facts.nFilesize = record.m_nFilesize;
        facts.nSoftwareId = record.m_nSoftwareId;
        facts.strSoftwareName = record.m_strSoftwareName;
        facts.strProcessName = record.m_strProcessName;
        facts.bToolkit = m_state.IsToolkit();
        facts.nStartSubProgram = record.m_nStartSubProgram;
        nSoftwareId = record.m_nSoftwareId;
    });
    install::CPreInstallChecks checks(facts, *this);
    // A false answer from AppIsRunning ends the attempt as kExitAppRunning.
    if (!checks.AppIsRunning()) {
        Fail(kExitAppRunning);
        return false;
    }
    if (!checks.CheckBeforeInstall()) {
        // The checks show their box through this host, so m_nLastBox tells which check refused:
        // the folder box gives status 4, anything else 5.
        Fail(m_nLastBox == install::kMsgBoxCannotCreateFolder ? kExitFolderNotCreatable : kExitNoSpace);
        return false;
    }
    install::StopConflictingServices(nSoftwareId, GetDeploymentSettings()->ConflictingServices());
    // No banner fetcher: nothing would show its pictures.
    m_state.StartThread(kSlotInstall, [this] {
        install::InstallThreadFunc(*this, m_workerOptions);
        Post(kMsgWorkerEnded);
    });
    return true;
}

void CQuietHost::UseNow() {
    const std::string strFolder = GetInstallFolder();
    CConfigure& record = m_state.Record();
    // A package whose extra download URL does not name a program is not started; its path is
    // printed instead.
    if (!FuntionImpl::IsExeName(record.m_strExtraDownloadUrl)) {
        // The desktop would show the package in a file window; here its path is the answer.
        Line("package: " + PackagePath());
        return;
    }
    if (FuntionImpl::WillShowNetFrameCheck(strFolder))
        record.m_nGifDuration = 0;
    Event("Download", "7.ProgramLaunch", "", record.m_nGifDuration == 0);
    Funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncStart");
    Funnel("CoreFuncEvent", "Starting", 1, "Download", "ProgramLaunch");
    StartTargetProgram();
}

void CQuietHost::StartTargetProgram() {
    m_bStarting = true;
    CConfigure& record = m_state.Record();
    install::SProductFacts facts;
    facts.nState = record.m_nState;
    facts.nSource = record.m_nSource;
    facts.strSoftwareName = record.m_strSoftwareName;
    facts.strProcessName = record.m_strProcessName;
    facts.bToolkit = m_state.IsToolkit();
    facts.nStartSubProgram = record.m_nStartSubProgram;
    // Each sub-program's folder, launch name, parent and downloaded flag let GetTargetExePath
    // choose the program; strSecond and nSecondId come back for a toolkit's second program.
    std::vector<install::SSubProgramLaunch> vecLaunch;
    for (const SSubProgram& sub : m_state.SubPrograms()) {
        vecLaunch.push_back({sub.strInstallDir, sub.strLaunchName, sub.nParentPid, sub.nDownloaded != 0});
    }
    std::string strSecond;
    int32_t nSecondId = 0;
    const std::string strProgram =
        install::GetTargetExePath(facts, GetInstallFolder(), vecLaunch, strSecond, nSecondId);
    const int nGif = record.m_nGifDuration;

    Event("Download", "9.StartWindow", std::to_string(nGif), nGif == 0);
    Funnel("CoreFuncEvent", "Starting", 2, "Download", "StartWindow");
    // A non-zero nSecondId adds the toolkit events naming that program's id.
    if (nSecondId != 0) {
        Event("Download", "9.StartWindowIsChToolKit", std::to_string(nSecondId));
        Funnel("CoreFuncEvent", "Starting", 3, "Download", "StartWindow_" + std::to_string(nSecondId), true);
    }
    Funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncEnd");

    // Without a window there is no waiting animation: the program starts at once.
    Stage("starting " + (strProgram.empty() ? record.m_strProcessName : strProgram));
    // Both paths are passed in quotes; a -1 result raises the launch flow error and shows box 12.
    if (FuntionImpl::StartTargetMainExe("\"" + strProgram + "\"", record.m_nAdminFlag,
                                        "\"" + strSecond + "\"") == -1) {
        flowerror::Raise(flowerror::kLaunchFailed);
        ShowMessageBox(12);
    }
}

// ---- the loop ----

void CQuietHost::Post(uint32_t nMsg, intptr_t wParam) {
    {
        std::lock_guard lock(m_mutexQueue);
        // Plain messages carry no text or completion; notify_one wakes the loop waiting in
        // NextMessage.
        m_queue.push_back({nMsg, wParam, std::string(), nullptr});
    }
    m_cvQueue.notify_one();
}

void CQuietHost::PostMessage(uint32_t nMsg, intptr_t wParam) {
    // The name the worker and the session state use; it queues exactly as Post does.
    Post(nMsg, wParam);
}

// Restarting an existing id replaces its period and due time. Periods below kShortestTimerMs are
// raised to it: a period of 0 fires every 10 ms.
void CQuietHost::StartTimer(int nId, int nPeriodMs) {
    {
        std::lock_guard lock(m_mutexQueue);
        STimer& timer = m_timers[nId];
        timer.period = std::chrono::milliseconds(std::max(nPeriodMs, kShortestTimerMs));
        timer.due = std::chrono::steady_clock::now() + timer.period;
    }
    if (nId == install::kTimerServerQuery)
        Stage("asking the update server again");
    // Wakes the loop so it recomputes its wait against the new due time.
    m_cvQueue.notify_one();
}

void CQuietHost::StopTimer(int nId) {
    std::lock_guard lock(m_mutexQueue);
    m_timers.erase(nId);
}

// Queued messages always come before timers; among timers the earliest due wins. It never returns
// false, so Run leaves its loop only through bRunning.
bool CQuietHost::NextMessage(SMessage& message, int& nTimerId) {
    std::unique_lock lock(m_mutexQueue);
    while (true) {
        nTimerId = 0;
        if (!m_queue.empty()) {
            message = m_queue.front();
            m_queue.pop_front();
            return true;
        }
        auto itDue = std::min_element(m_timers.begin(), m_timers.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        });
        if (itDue == m_timers.end()) {
            // With no timers the loop sleeps until a Post, Line or StartTimer notifies.
            m_cvQueue.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= itDue->second.due) {
            // The due time moves one period from its old value, not from now, so a loop that fell
            // behind gets back-to-back ticks until it catches up.
            itDue->second.due += itDue->second.period;
            nTimerId = itDue->first;
            return true;
        }
        // Woken early by a new message or timer, it rechecks everything from the top.
        m_cvQueue.wait_until(lock, itDue->second.due);
    }
}

void CQuietHost::HandleTimer(int nId) {
    // Each creep step answers the next percentage or nothing; nothing stops that timer, and an
    // unknown id is stopped at once.
    std::optional<int> next;
    switch (nId) {
        case install::kTimerServerQuery:
            next = install::ServerQueryCreepStep(m_progress.Value());
            break;
        case install::kTimerVerifyCreep:
            // The verify and install creeps also take whether the next stage has begun, read from
            // the worker's flags.
            next = install::VerifyCreepStep(m_progress.Value(), m_flags.nInstallStarted.load() != 0);
            break;
        case install::kTimerInstallCreep:
            next = install::InstallCreepStep(m_progress.Value(), m_flags.nInstallFinished.load() != 0);
            break;
        default:
            StopTimer(nId);
            return;
    }
    if (next) {
        SetProgress(*next);
    } else {
        StopTimer(nId);
    }
}

void CQuietHost::HandleMessage(const SMessage& message) {
    switch (message.nMsg) {
        case install::WM_INSTALL_DOWNLOAD_FAIL: {
            // wParam is the download result code: 9 and 10 get their own boxes, 11 records a CDN
            // failure and shows box 10, anything else box 8. The status goes through
            // DownloadFailureExit, so 11 exits as 11 and 20 as 15.
            int nKind = 8;
            if (message.wParam == 9) {
                nKind = 9;
            } else if (message.wParam == 10) {
                nKind = 10;
            } else if (message.wParam == 11) {
                addCdnFailure(m_state.Record().m_strSoftwareName);
                nKind = 10;
            }
            ShowMessageBox(nKind);
            Event("Download", "8.DownFail", m_bRetried ? "Retry" : "First");
            Fail(DownloadFailureExit(message.wParam));
            break;
        }
        case install::WM_INSTALL_PACKAGE_READY:
            SetProgress(install::kPercentPackageReady);
            install::SaveInstalledLanguage(m_state.Record().m_nDownloaderId, m_state.GetLanguage(),
                                           m_state.Record().m_strSoftwareName);
            Stage("the package is ready: " + PackagePath());
            // Set without Fail, so Run ends with status 0 when the worker then ends.
            m_nOutcome = kExitInstalled;
            break;
        case install::WM_INSTALL_VERIFY_BEGIN:
            Stage("verifying the download");
            SetProgress(install::kPercentVerifyBegin);
            StartTimer(install::kTimerVerifyCreep, install::kTimerVerifyCreepPeriodMs);
            break;
        case install::WM_INSTALL_SETUP_STARTED: {
            StopTimer(install::kTimerVerifyCreep);
            Stage("running the product installer");
            SetProgress(install::kPercentSetupStarted);
            std::vector<int32_t> vecDownloaded;
            for (const SSubProgram& sub : m_state.SubPrograms())
                vecDownloaded.push_back(sub.nDownloaded);
            // The install creep's interval comes from the bytes on disk across the package and the
            // downloaded sub-programs.
            const int64_t nTotal =
                install::DownloadedBytesOnDisk(PackagePath(), m_state.SubProgramLocalPaths(), vecDownloaded);
            StartTimer(install::kTimerInstallCreep,
                       static_cast<int>(install::InstallCreepIntervalMs(nTotal)));
            break;
        }
        case install::WM_INSTALL_SETUP_TIMEOUT:
            ShowMessageBox(6);
            DeleteDownloadedPackage();  // what both buttons of that box ask for
            // Deleting the package first is what both buttons of that box would do; the status is
            // 17.
            Fail(kExitInstallerFailed);
            break;
        case install::WM_INSTALL_FINISHED:
            StopTimer(install::kTimerInstallCreep);
            Stage("installed into " + GetInstallFolder());
            m_nOutcome = kExitInstalled;
            break;
        case install::WM_INSTALL_VERIFY_FAIL:
            ShowMessageBox(7);
            DeleteDownloadedPackage();
            Fail(kExitVerifyFailed);
            break;
        case install::WM_INSTALL_NO_SPACE:
            // The box was shown where the shortage (or the over-long folder) was found.
            Fail(m_nLastBox == install::kMsgBoxCannotCreateFolder ? kExitFolderNotCreatable : kExitNoSpace);
            break;
        case install::WM_INSTALL_DELETE_PACKAGE:
            DeleteDownloadedPackage();
            break;
        case kMsgDownloadReport:
            // Download reports only raise the printed percent; an equal or lower value prints
            // nothing.
            if (static_cast<int>(message.wParam) > m_nPrinted) {
                m_nPrinted = static_cast<int>(message.wParam);
                Line("progress: " + std::to_string(m_nPrinted) + "%");
            }
            break;
        case kMsgDownloadStage: {
            const size_t nCount = m_state.SubProgramCount();
            // Stage 0 is the main installer; another stage is counted against the current
            // sub-program count, as in "sub-program 2 of 3".
            if (message.wParam == 0) {
                Stage("downloading the product installer");
            } else {
                Stage("downloading sub-program " + std::to_string(message.wParam) + " of " +
                      std::to_string(nCount));
            }
            break;
        }
        case kMsgLine:
            // Lines queued by other threads are written here, in order, and a waiting
            // ShowPlainMessage is released.
            WriteLine(message.strText);
            if (message.pDone)
                message.pDone->set_value();
            break;
        case kMsgComeForward:
            Line("note: another start of this product was asked to wait for this one");
            break;
        default:
            break;
    }
}

void CQuietHost::Fail(int nStatus) {
    // All three creep timers stop so the percentage stops moving; the retry timer is left to Run.
    m_nOutcome = nStatus;
    StopTimer(install::kTimerServerQuery);
    StopTimer(install::kTimerVerifyCreep);
    StopTimer(install::kTimerInstallCreep);
    Stage("failed: " + DescribeQuietExit(nStatus));
}

void CQuietHost::SetProgress(int nPercent) {
    m_progress.SetValue(nPercent);
    // Unlike download reports, any change prints, a fall too: ClickRetry's SetProgress(0) prints
    // "progress: 0%".
    if (nPercent != m_nPrinted) {
        m_nPrinted = nPercent;
        Line("progress: " + std::to_string(nPercent) + "%");
    }
}

// ---- the worker's questions ----

void CQuietHost::OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) {
    // Called on the worker's thread; the exchange posts a stage message only when the stage
    // differs from the last one seen, so each stage gets one stage line.
    const int nStage = m_flags.nSubProgramStage.load();
    if (m_nDownloadStage.exchange(nStage) != nStage)
        Post(kMsgDownloadStage, nStage);
    std::optional<int> percent = m_progress.OnDownloadProgress(nDownloaded, nTotal, m_state.IsToolkit(),
                                                               nStage, m_state.SubProgramCount());
    // Posted only when the progress model answers a percentage.
    if (percent)
        Post(kMsgDownloadReport, *percent);
}

std::string CQuietHost::GetInstallPathText() {
    std::lock_guard lock(m_mutexPath);
    return m_strPathText;
}

void CQuietHost::SetInstallPathText(const std::string& strText) {
    std::lock_guard lock(m_mutexPath);
    m_strPathText = strText;
}

std::string CQuietHost::GetInstallFolder() {
    std::string strText = GetInstallPathText();
    // Backslashes become slashes. The product folder is appended unless the text already contains
    // it anywhere: with "Tool", "/opt/Tool/x" is kept and "/opt" becomes "/opt/Tool".
    std::replace(strText.begin(), strText.end(), '\\', '/');
    if (!m_strProductFolder.empty() && strText.find(m_strProductFolder) != std::string::npos)
        return strText;
    return strText + "/" + m_strProductFolder;
}

void CQuietHost::ShowMessageBox(int nKind) {
    LOG(INFO) << " ShowMsgBox: " << nKind;
    // Kept so later handlers can tell which check refused before the text is printed.
    m_nLastBox = nKind;
    Line("box: " + std::string(BoxText(nKind)));
}

void CQuietHost::ShowPlainMessage(const std::string& strCaption, const std::string& strText) {
    const std::string strPrompt = strCaption + "\n" + strText + "\nPress Enter to continue.";
    // While the loop runs, the prompt goes through the queue and this thread waits until the loop
    // has written it, keeping it in order with other lines; after the loop it is written directly.
    std::future<void> printed;
    {
        std::unique_lock lock(m_mutexQueue);
        if (!m_bLoopDone) {
            auto pDone = std::make_shared<std::promise<void>>();
            printed = pDone->get_future();
            m_queue.push_back({kMsgLine, 0, strPrompt, pDone});
        }
    }
    if (printed.valid()) {
        m_cvQueue.notify_one();
        printed.wait();
    } else {
        WriteLine(strPrompt);
    }
    if (!m_pIn)
        return;
    // Waits for the tester as the box would; the end of the input counts as the button.
    int c;
    while ((c = std::fgetc(m_pIn)) != EOF && c != '\n') {
    }
}

void CQuietHost::ClickStartApp() {
    // The worker's request to start the product is honoured only with --start, and the exchange
    // shared with Run starts it at most once.
    if (!m_options.bStart) {
        Line("note: the product asks to be started; it starts only with --start");
        return;
    }
    if (m_bStartRequested.exchange(true))
        return;
    UseNow();
}

void CQuietHost::RequestClose() {
    Post(kMsgClose);
}

std::string CQuietHost::PackagePath() const {
    // An empty configured temp folder falls back to the platform's temp folder.
    return install::PackagePathFor(
        m_workerOptions.strTempFolder.empty() ? platform::TempFolder() : m_workerOptions.strTempFolder,
        m_state.GetWorkFolder(), m_labels, m_state.Record());
}

void CQuietHost::DeleteDownloadedPackage() {
    install::DeleteDownloadedPackage(PackagePath());
}

// ---- the terminal ----

void CQuietHost::Line(const std::string& strText) {
    // From any thread but the loop's, while the loop runs, the line is queued and written later by
    // the loop in order; the loop thread, and any thread after the loop ends, writes at once.
    if (std::this_thread::get_id() != m_loopThread) {
        std::unique_lock lock(m_mutexQueue);
        if (!m_bLoopDone) {
            m_queue.push_back({kMsgLine, 0, strText, nullptr});
            // Unlocked before notifying so the woken loop can take the mutex at once.
            lock.unlock();
            m_cvQueue.notify_one();
            return;
        }
    }
    WriteLine(strText);
}

void CQuietHost::WriteLine(const std::string& strText) {
    // m_mutexOut keeps lines from two threads from mixing; the flush puts each line out at once
    // for a script reading a pipe.
    std::lock_guard lock(m_mutexOut);
    std::fprintf(m_pOut, "%s\n", strText.c_str());
    std::fflush(m_pOut);
}

void CQuietHost::Stage(const std::string& strText) {
    Line("stage: " + strText);
}

}  // namespace app
