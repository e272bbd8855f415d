/*
 * Runs one product installation on the worker thread. Run drives a fixed sequence: load the
 * product record, check disk space and the command-line length, prepare the download folder and
 * URL, download the package and any toolkit sub-programs, verify a private runnable copy, then run
 * the installers and finish. It stops at the first step that fails or when a stop is requested.
 * Every report goes through IInstallHost: posted messages, timers, the shared flags and
 * CInstallerState, alongside flow events and errors. Steps hand each other state through members
 * such as the URL, package path, byte total and time marks, so they only work in Run's order.
 */
#include "install/InstallWorker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/UrlChoice.h"
#include "download/DownLoadImpl.h"
#include "download/LibcurlTool.h"
#include "install/DownloadFiles.h"
#include "install/InstallMeasures.h"
#include "log/FlowError.h"
#include "log/FlowEvents.h"
#include "log/Logging.h"
#include "platform/Folders.h"
#include "platform/PrivateFolder.h"
#include "system/CdnUrl.h"
#include "system/FileProbes.h"
#include "system/OsNames.h"

namespace install {
namespace {

using flowevents::CoreStep;
using flowevents::Event;

// Builds the "index/count, try/3" text for sub-program logs. Index and try are zero-based, so
// ProgressOf(0, 2, 1) gives "0/2, 1/3".
std::string ProgressOf(size_t nIndex, size_t nCount, int nTry) {
    return std::to_string(nIndex) + "/" + std::to_string(nCount) + ", " + std::to_string(nTry) + "/3";
}

// A label can replace the URL only when it is present and is not a CDN link.
bool LabelIsUsableUrl(const std::optional<std::string>& text) {
    return text && !FuntionImpl::IsCdnUrl(*text);
}

// Wraps the network probe so that once a stop is requested every liveness query answers false. The
// inner probe is then never asked again.
class CStoppableNetwork final : public INetworkProbe {
  public:
    CStoppableNetwork(INetworkProbe* pInner, std::stop_token stop)
        : m_inner(pInner ? *pInner : SystemNetworkProbe()), m_stop(std::move(stop)) {}
    bool IsNetworkAlive(const std::string& strUrl) override {
        return !m_stop.stop_requested() && m_inner.IsNetworkAlive(strUrl);
    }

  private:
    INetworkProbe& m_inner;
    std::stop_token m_stop;
};

}  // namespace

CInstallWorker::CInstallWorker(IInstallHost& host, SInstallWorkerOptions options)
    : m_host(host),
      m_options(std::move(options)),
      m_pNetwork(std::make_unique<CStoppableNetwork>(m_options.pNetwork, m_options.stopToken)),
      m_state(host.State()),
      m_record(host.State().Record()),
      m_flags(host.Flags()) {
    // An empty temp-folder option falls back to the platform's work-folder parent.
    m_strTempFolder =
        m_options.strTempFolder.empty() ? platform::WorkFolderParent() : m_options.strTempFolder;
}

CInstallWorker::~CInstallWorker() {
    // Runnable copies made for verification are removed here, also when Run ended early or threw.
    platform::RemoveRunnableCopy(m_productCopy);
    for (platform::SRunnableCopy& copy : m_vecSubCopies) {
        platform::RemoveRunnableCopy(copy);
    }
}

int CInstallWorker::Run() {
    NoteStart();
    LoadProductRecord();
    // Each check and preparation step that fails has already posted its own message to the host
    // before returning false.
    if (!CheckDiskSpace() || !CheckCommandLineFits()) {
        return kFailed;
    }
    if (!PrepareDownloadFolder() || !ChooseDownloadUrl()) {
        return kFailed;
    }
    PreparePackageFile();
    const EnumErrorCode eResult = DownloadMainPackage();
    // A cancelled main download returns before any sub-program is fetched or any measure is
    // reported.
    if (eResult == DownloadCancelled) {
        return EndStopped("downloading");
    }
    if (m_state.IsToolkit()) {
        DownloadSubPrograms();
    }
    if (Stopped()) {
        return EndStopped("downloading");
    }
    ReportDownloadMeasures();
    // A package that is not an installer yields kPackageReady and ends the run here, so only
    // installers are verified and run.
    const int nOutcome = HandleDownloadOutcome(eResult);
    if (nOutcome != kInstalled) {
        return nOutcome;
    }
    if (!VerifyPackage()) {
        return kFailed;
    }
    if (!ConfirmManualReplacement()) {
        return kFailed;
    }
    if (Stopped()) {
        return EndStopped("verifying");
    }
    const SInstallerCommand command = BuildProductCommand();
    if (!RunProductInstaller(command)) {
        // An installer that fails while a stop is pending ends as stopped rather than failed.
        return Stopped() ? EndStopped("installing") : kFailed;
    }
    RunSubProgramInstallers();
    if (Stopped()) {
        return EndStopped("installing the sub-programs");
    }
    CompleteInstallation();
    AfterInstallation();
    return kInstalled;
}

int CInstallWorker::EndStopped(const char* pszWhere) {
    LOG(INFO) << " Install worker stopped while " << pszWhere << ": the installer is closing";
    return kStopped;
}

// The run's start: its clock and the state's install mark.
void CInstallWorker::NoteStart() {
    m_nStartMs = NowMs();
    // The sub-program stage is reset so the window's creep starts from the main package.
    m_flags.nSubProgramStage.store(0);
    m_state.BeginInstall();
}

// The product record: the server's description, else the configure labels.
void CInstallWorker::LoadProductRecord() {
    // Only an unloaded record is queried. The timer runs around the blocking server query so the
    // window keeps moving its progress meanwhile.
    if (RecordState() != CConfigure::kStateLoaded) {
        m_host.StartTimer(kTimerServerQuery, kTimerServerQueryPeriodMs);
        m_record.getDownloadInfoXml(true);
        m_host.StopTimer(kTimerServerQuery);
        m_record.parseDownloadInfoXml();
        if (RecordState() != CConfigure::kStateLoaded) {
            const ILabelSource& labels = m_host.Labels();
            // If the server's description still did not load, the record is filled from the
            // configure labels under its query lock.
            m_record.withQueryLock([&] { return m_record.loadFromLabels(labels); });
        }
    }
    if (RecordState() == CConfigure::kStateLoaded) {
        m_record.printContent();
    }
}

// Room for the download and the installation (the server gives the installer's size).
bool CInstallWorker::CheckDiskSpace() {
    // Only server-sourced records are checked; any other record passes without a space check.
    if (RecordState() != CConfigure::kStateLoaded || m_record.m_nSource != CConfigure::kSourceServer) {
        return true;
    }
    const SProductFacts facts = ProductFactsOf(m_state);
    CPreInstallChecks checks(facts, m_host, m_options.pDisks ? *m_options.pDisks : SystemDiskSpaceProbe());
    uint64_t nFree = 0;
    // Where the package and its verification copy will be written, not wherever TMPDIR points.
    const std::string strPackageFolder =
        FuntionImpl::IsExeName(m_record.m_strExtraDownloadUrl) ? m_strTempFolder : m_state.GetWorkFolder();
    // A result of -2 moves the install path to the roomiest drive and checks once more; a second
    // -2 raises the no-space error and an event carrying the free bytes. Any result other than 1
    // posts WM_INSTALL_NO_SPACE and ends the run.
    int r = checks.EnoughFreeSpace(true, m_record.m_nFilesize, nFree, strPackageFolder);
    if (r == -2) {
        checks.MoveInstallPathToRoomiestDrive();
        r = checks.EnoughFreeSpace(true, m_record.m_nFilesize, nFree, strPackageFolder);
        if (r == -2) {
            flowerror::Raise(flowerror::kNoDiskSpace);
            Event("Other", "NoEnoughSpace", "install_" + std::to_string(nFree));
        }
    }
    if (r != 1) {
        m_host.PostMessage(WM_INSTALL_NO_SPACE, 0);
        return false;
    }
    return true;
}

// The installer's command line has a hard limit: a folder that would overrun it is refused like a
// folder that cannot be made, before anything is downloaded, never cut.
bool CInstallWorker::CheckCommandLineFits() {
    // The host's folder is stored in m_strInstallFolder before the command is built. The log line
    // reports the command's UTF-16 length against kMaxInstallerCommandLine.
    m_strInstallFolder = m_host.GetInstallFolder();
    const SInstallerCommand command = BuildProductCommand();
    if (ProductCommandFits(command)) {
        return true;
    }
    LOG(INFO) << " Install CmdLine too long (" << Utf16Length(command.strText) << " > "
              << kMaxInstallerCommandLine << "): " << m_strInstallFolder;
    flowerror::Raise(flowerror::kInstallFolderMissing);
    // This case is shown to the user as a folder that cannot be made, then WM_INSTALL_NO_SPACE is
    // posted.
    m_host.ShowMessageBox(kMsgBoxCannotCreateFolder);
    m_host.PostMessage(WM_INSTALL_NO_SPACE, 0);
    return false;
}

// The download folder. Without one nothing can be downloaded: the window must leave the
// running page.
bool CInstallWorker::PrepareDownloadFolder() {
    if (GetDownloadFolder(m_strTempFolder, m_host.Labels(), m_strDownloadFolder)) {
        // A run killed while its installer ran left the installer's copy behind: a whole package.
        if (const int nSwept = platform::SweepRunnableCopies(m_strDownloadFolder); nSwept > 0) {
            LOG(INFO) << " Removed " << nSwept << " installer copies left by earlier runs";
        }
        return true;
    }
    LOG(INFO) << " Download folder cannot be made: " << m_strDownloadFolder;
    flowerror::Raise(flowerror::kInstallFolderMissing);
    // DownloadLocalFileError travels as wParam, so the window treats this like a local file
    // failure.
    m_host.PostMessage(WM_INSTALL_DOWNLOAD_FAIL, DownloadLocalFileError);
    return false;
}

// The download URL: the record's candidates checked in turn, a 64-bit link the server lacks
// replaced, and the failover list for further attempts.
bool CInstallWorker::ChooseDownloadUrl() {
    m_strUrl = checkRemotePath(m_record.m_vecUrlCandidates, m_record.m_strSoftwareName);
    // When the b64BitSystem option is set, it replaces IsWow64 detection.
    const bool b64Bit = m_options.b64BitSystem.value_or(FuntionImpl::IsWow64());
    // Only a "_64.run" URL on a 64-bit system gets the HEAD probe.
    if (b64Bit && m_strUrl.find("_64.run") != std::string::npos) {
        CheckSixtyFourBitLink();
    }
    // The advice URL is set to the chosen URL even when the length check below rejects it.
    m_state.SetAdviceUrl(m_strUrl);
    // A URL shorter than five characters counts as none. The record is marked not loaded under its
    // lock, a flow error is raised and DownloadNoUrl is posted.
    if (m_strUrl.size() < 5) {
        m_record.withQueryLock([this] { return m_record.m_nState = CConfigure::kStateNotLoaded; });
        flowerror::Raise(flowerror::kNoUsableUrl);
        m_host.PostMessage(WM_INSTALL_DOWNLOAD_FAIL, DownloadNoUrl);
        return false;
    }
    {
        const ILabelSource& labels = m_host.Labels();
        std::vector<std::string> vecLabelUrls;
        for (const char* pszLabel : {"Download_url", "Extra_download_url"})
            if (const auto text = labels.GetLabelText(pszLabel))
                vecLabelUrls.push_back(*text);
        // The failover list combines the record's two URLs with whichever of the two labels are
        // present, honouring this software's CDN ban.
        m_vecFailoverUrls = FailoverUrls({m_record.m_strDownloadUrl, m_record.m_strExtraDownloadUrl},
                                         vecLabelUrls, isCdnForbidden(m_record.m_strSoftwareName));
    }
    // The download clock starts here; the time since NoteStart (record, checks and URL choice) is
    // logged as the speed-test time.
    m_nDownloadMarkMs = NowMs();
    LOG(INFO) << " Speed-Test Totally Take " << (m_nDownloadMarkMs - m_nStartMs) << " ms";
    GetIEProxyConfig();
    return true;
}

// A 64-bit link that the server does not have falls back to the build's own 32-bit URL.
void CInstallWorker::CheckSixtyFourBitLink() {
    char szHeaders[CLibcurlTool::kHeaderBufferSize] = {};
    long nStatus = 0;
    int nResult;
    {
        CLibcurlTool tool;
        nResult = tool.httpGetHeader(m_strUrl, szHeaders, nStatus);
    }
    // Only the HTTP status decides what happens next; the curl result code is just logged.
    LOG(INFO) << " Curl check 64Bit link, http code is " << nStatus << ", curl code is " << nResult;
    const ILabelSource& labels = m_host.Labels();
    const std::optional<std::string> downloadUrl = labels.GetLabelText("Download_url");
    // Any status but 404 keeps the 64-bit URL. Without a Download_url label nothing is replaced,
    // even when Extra_download_url would qualify.
    if (nStatus != 404 || !downloadUrl) {
        return;
    }
    std::optional<std::string> replacement;
    // Download_url is preferred. Extra_download_url is used only when Download_url is a CDN link,
    // and when both are CDN links the URL stays.
    if (LabelIsUsableUrl(downloadUrl)) {
        replacement = downloadUrl;
    } else if (const auto extraUrl = labels.GetLabelText("Extra_download_url"); LabelIsUsableUrl(extraUrl)) {
        replacement = extraUrl;
    }
    if (replacement) {
        m_strUrl = *replacement;
        LOG(INFO) << " UrlUsed change to: " << m_strUrl;
        Event("Download", "64PC32Link", "");
    }
}

// The package file, what an earlier run left of it, and its marker.
void CInstallWorker::PreparePackageFile() {
    m_strPackage = PackageFilePath(m_strDownloadFolder, m_state.GetWorkFolder(), m_host.Labels(), m_record);
    // The marker is consumed before any download, so a package of another version or digest is
    // deleted, and a matching one is kept.
    ConsumeDownloadMarker(m_strPackage, m_record.m_strSoftwareVersion, m_record.m_strMd5,
                          m_record.m_strMd5Extra);
    // For a label-sourced record, the package and its task file are deleted whatever the marker
    // said.
    if (m_record.m_nSource == CConfigure::kSourceLabels) {
        LOG(INFO) << " Configure Load From File, clearAppData Before Download! ";
        DeleteDownloadedPackage(m_strPackage);
    }
}

// The main download: up to four attempts, each failure reported by its code. A stop ends it at
// once, unreported, with DownloadCancelled.
EnumErrorCode CInstallWorker::DownloadMainPackage() {
    std::string strCdnSummary;
    // The CDN flag reflects the URL the download starts with, and it picks the DownloadTime
    // event's category later.
    m_bUrlIsCdn = FuntionImpl::IsCdnUrl(m_strUrl);
    Event("Download", "3.Downloading...", AttemptLabel());
    CoreStep("Downloading", 2, "Downloading");

    CDownLoadImpl download(&m_host);
    download.SetTransferOptions(TransferOptions());
    download.SetClock(m_options.pDownloadClock);
    download.SetNetworkProbe(m_pNetwork.get());
    EnumErrorCode nResult = DownloadSuccess;
    int nAttempt = 1;
    for (;; ++nAttempt) {
        // Attempt 1 uses the chosen URL, and each later attempt advances through the failover
        // list. A first-attempt success logs nothing; success on attempt 3 logs 2 retries; four
        // failures log 3.
        if (nAttempt > 1) {
            // A dead server must not fail every attempt: each retry moves to the next URL.
            m_strUrl = NextDownloadUrl(m_vecFailoverUrls, m_strUrl);
            m_state.SetAdviceUrl(m_strUrl);
        }
        nResult = download.SuperDownloadFile(m_strUrl, m_strPackage, strCdnSummary, true);
        // A failing attempt during a stop returns with no event or flow error. A success during a
        // stop carries on to Run's own check.
        if (nResult != DownloadSuccess && Stopped()) {
            return DownloadCancelled;
        }
        if (!strCdnSummary.empty()) {
            Event("Other", "CDNInfor", strCdnSummary);
        }
        // Too many redirects sends an exception report instead of a flow error. Other codes go
        // through ForDownloadResult, which may map a code to nothing.
        if (nResult == DownloadTooManyRedirects) {
            ReportException(EExceptionKind::TooManyRedirects);
        } else if (const char* pCode = flowerror::ForDownloadResult(nResult)) {
            flowerror::Raise(pCode);
        }
        if (nResult == DownloadSuccess && nAttempt == 1) {
            break;
        }
        // No space is checked before success, so a full disk ends the loop at once on any attempt.
        if (nResult == DownloadNoSpace) {
            // Another attempt would meet the same full disk.
            LOG(INFO) << " No room for the package: no more attempts";
            break;
        }
        if (nResult == DownloadSuccess) {
            LOG(INFO) << "Success，The Retry Frequency is: " << (nAttempt - 1);
            break;
        }
        if (nAttempt == 4) {
            LOG(INFO) << " The Retry Frequency is: " << 3;
            break;
        }
        LOG(INFO) << " The Retry Frequency is: " << (nAttempt - 1);
    }

    // The label depends only on how many attempts ran, not on the result: "Retry" after the retry
    // button, else "First" or "AutoRetry".
    const char* pszLabel = m_host.IsRetried() ? "Retry" : (nAttempt == 1 ? "First" : "AutoRetry");
    Event("Download", "4.DownFinsh", pszLabel);
    CoreStep("Downloading", 3, "DownFinsh");
    Event("Other", "MDownloadTime", std::to_string((NowMs() - m_nDownloadMarkMs) / 1000));
    // The speed counts the main package as the progress display recorded it, plus any sub-programs.
    m_nByteTotal = m_host.RecordedPackageSize();
    return nResult;
}

// The sub-programs of a toolkit, each with three tries; a failing one is left out.
void CInstallWorker::DownloadSubPrograms() {
    // Waits up to nListWaitTries pauses for the sub-program list, and a stop ends the wait. If no
    // entry has arrived by then, nCount is 0 and nothing is fetched.
    for (int nTry = 0; nTry < m_options.nListWaitTries; ++nTry) {
        // An entry is enough: an empty folder name is allowed (the product's own folder).
        if (!m_state.SubProgramInstallDirs().empty() || !Sleep(m_options.listWaitPause)) {
            break;
        }
    }
    const size_t nCount = m_state.SubProgramInstallDirs().size();
    for (size_t i = 0; i < nCount && !Stopped(); ++i) {
        // The stage rises before each sub-program, so the window's creep advances even when that
        // download fails.
        m_flags.nSubProgramStage.fetch_add(1);
        for (int nTry = 0; nTry < m_options.nListWaitTries; ++nTry) {
            const std::vector<std::string> vecUrls = m_state.SubProgramUrls();
            if ((i < vecUrls.size() && !vecUrls[i].empty()) || !Sleep(m_options.listWaitPause)) {
                break;
            }
        }
        // The result is ignored; a sub-program that fails simply stays unmarked as downloaded.
        DownloadSubProgram(i, nCount);
    }
}

bool CInstallWorker::DownloadSubProgram(size_t i, size_t nCount) {
    CDownLoadImpl download(&m_host);
    download.SetTransferOptions(TransferOptions());
    download.SetClock(m_options.pDownloadClock);
    download.SetNetworkProbe(m_pNetwork.get());
    // There are three tries, and a stop ends them early. A missing URL or path uses up a try
    // without any pause.
    for (int nTry = 0; nTry < 3 && !Stopped(); ++nTry) {
        LOG(INFO) << " SubProgram Info: " << ProgressOf(i, nCount, nTry);
        const std::vector<std::string> vecUrls = m_state.SubProgramUrls();
        const std::vector<std::string> vecPaths = m_state.SubProgramLocalPaths();
        if (i >= vecUrls.size() || i >= vecPaths.size()) {
            LOG(INFO) << " SubProgram no url: " << ProgressOf(i, nCount, nTry);
            continue;
        }
        if (vecUrls[i].empty() || vecPaths[i].empty()) {
            LOG(INFO) << " SubProgram url no length: " << ProgressOf(i, nCount, nTry);
            continue;
        }
        const std::vector<SSubProgram> vecRecords = m_state.SubPrograms();
        // Without a matching record, the file is still downloaded but sends no events, adds no
        // bytes and is never marked downloaded.
        const SSubProgram* pRecord = i < vecRecords.size() ? &vecRecords[i] : nullptr;
        const std::string strId = pRecord ? std::to_string(pRecord->nParentPid) : std::string();
        // Core-step numbers come in pairs after the main download's 2 and 3: index 0 uses 4 and 5,
        // index 1 uses 6 and 7.
        const int nStep = 2 * static_cast<int>(i);
        if (pRecord) {
            Event("Download", "3.DownloadingIsChToolKit", strId);
            CoreStep("Downloading", nStep + 4, "Downloading_" + strId, true);
            m_nByteTotal += labelvalue::ReadInt64(pRecord->strFileSize);
        }
        std::string strCdnSummary;
        const EnumErrorCode nResult =
            download.SuperDownloadFile(vecUrls[i], vecPaths[i], strCdnSummary, false);
        if (!strCdnSummary.empty()) {
            Event("Other", "CDNInfor", strCdnSummary);
        }
        if (nResult == DownloadSuccess) {
            if (pRecord) {
                m_state.SetSubProgramDownloaded(i, 1);
                Event("Download", "4.DownFinshIsChToolKit", strId);
                CoreStep("Downloading", nStep + 5, "DownFinsh_" + strId, true);
            }
            return true;
        }
        // A failure caused by a stop raises no toolkit error.
        if (Stopped()) {
            return false;
        }
        flowerror::RaiseToolkit(flowerror::ForSubProgramDownloadResult(nResult));
        LOG(INFO) << " SubProgram Download Fail: " << nResult << ", " << ProgressOf(i, nCount, nTry);
    }
    return false;
}

// Speed and time of the whole download.
void CInstallWorker::ReportDownloadMeasures() {
    CoreStep("Downloading", 0, "CoreFuncEnd");
    // The span runs from the mark set in ChooseDownloadUrl, so it covers the main package and
    // every sub-program. For example, 45200 ms gives 45 s and the bucket "[41~50s]".
    const int64_t nElapsedMs = NowMs() - m_nDownloadMarkMs;
    Event("Other", "DownloadSpeed", DownloadSpeedText(m_nByteTotal, nElapsedMs));
    const int64_t nSeconds = nElapsedMs / 1000;
    const std::string strBucket = DownloadTimeBucket(nSeconds);
    LOG(INFO) << " Download Totally Takes about " << strBucket << " And Send To Server";
    // The category follows the first URL, even if retries moved to a non-CDN one.
    Event("DownloadTime", m_bUrlIsCdn ? "CDN" : "Server", strBucket);
    Event("Other", "DownloadTime", std::to_string(nSeconds));
}

// What the main download's result means: kInstalled goes on to the checks.
int CInstallWorker::HandleDownloadOutcome(EnumErrorCode eResult) {
    if (eResult == DownloadNoSpace) {
        Event("Other", "DownErrorCode", "error" + std::to_string(eResult));
        EndForNoSpace(false);  // the attempt already raised its flow error
        return kFailed;
    }
    if (eResult != DownloadSuccess) {
        Event("Other", "DownErrorCode", "error" + std::to_string(eResult));
        m_host.PostMessage(WM_INSTALL_DOWNLOAD_FAIL, eResult);
        return kFailed;
    }
    // A non-installer is ready as soon as it arrives: the window gets WM_INSTALL_PACKAGE_READY and
    // Run returns without verifying.
    if (!FuntionImpl::IsExeName(m_record.m_strExtraDownloadUrl)) {
        m_host.PostMessage(WM_INSTALL_PACKAGE_READY, 0);
        LOG(INFO) << "APP DownloaderSucceed";
        return kPackageReady;
    }
    return kInstalled;
}

// MD5 and embedded signature of the installer (and of each downloaded sub-program).
bool CInstallWorker::VerifyPackage() {
    const int64_t nVerifyStartMs = NowMs();
    // nInstallStarted is cleared while checks run and set to 1 only after the signature passes.
    m_flags.nInstallStarted.store(0);
    m_host.PostMessage(WM_INSTALL_VERIFY_BEGIN, 0);
    Event("Download", "Md5CheckStart", "");
    CoreStep("Md5Check", 0, "CoreFuncStart");
    CoreStep("Md5Check", 1, "Md5CheckStart");

    bool bMd5 = true;
    // A label-sourced record skips the MD5 check, so bMd5 stays true. The marker is written with
    // the record's version.
    const bool bSignature =
        VerifyCopy(m_strPackage, m_productCopy, m_record.m_strMd5, m_record.m_strMd5Extra,
                   &m_record.m_strSoftwareVersion, m_record.m_nSource != CConfigure::kSourceLabels, bMd5);
    // A copy error is examined before any finish events, and it turns into a disk-full ending.
    if (IsNoSpaceError(m_nCopyError)) {
        // Nothing was checked: the package is not suspect, the disk is full.
        EndForNoSpace(true);
        return false;
    }
    const std::string strSeconds = std::to_string((NowMs() - nVerifyStartMs) / 1000);
    Event("Download", "Md5CheckFinsh", "");
    Event("Other", "MMD5CheckTime", strSeconds);
    CoreStep("Md5Check", 2, "Md5CheckFinsh");

    VerifySubPrograms();

    Event("Other", "MD5CheckTime", std::to_string((NowMs() - nVerifyStartMs) / 1000));
    CoreStep("Md5Check", 0, "CoreFuncEnd");
    // Either failure is reported, but only a bad signature stops the run; an MD5 mismatch alone
    // goes on to install.
    if (!bMd5 || !bSignature) {
        const SExceptionFacts facts = ExceptionFacts();
        // An injected poster replaces the default reporting path, for instance in tests.
        if (m_options.pExceptionPoster) {
            ReportChecksumOutcome(!bMd5, !bSignature, facts, *m_options.pExceptionPoster);
        } else {
            ReportChecksumOutcome(!bMd5, !bSignature, facts);
        }
    }
    if (!bSignature) {
        m_host.PostMessage(WM_INSTALL_VERIFY_FAIL, 0);
        return false;
    }
    m_flags.nInstallStarted.store(1);
    return true;
}

// A sub-program that fails either check is not installed: its file goes, so a retry fetches it
// afresh, and it no longer counts as downloaded.
void CInstallWorker::VerifySubPrograms() {
    const std::vector<std::string> vecPaths = m_state.SubProgramLocalPaths();
    const std::vector<SSubProgram> vecRecords = m_state.SubPrograms();
    for (size_t i = 0; i < vecPaths.size() && i < vecRecords.size(); ++i) {
        const SSubProgram& record = vecRecords[i];
        if (record.nDownloaded == 0) {
            continue;
        }
        const std::string strId = std::to_string(record.nParentPid);
        const int nStep = 2 * static_cast<int>(i);
        Event("Download", "Md5CheckStartIsChToolKit", strId);
        CoreStep("Md5Check", nStep + 3, "Md5CheckStart_" + strId, true);
        // The expected MD5 is lowercased because VerifyCopy compares the digest text directly.
        std::string strMd5 = record.strFileMd5;
        std::transform(strMd5.begin(), strMd5.end(), strMd5.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The copies list grows to this index; slots for skipped entries stay as default copies.
        if (m_vecSubCopies.size() <= i) {
            m_vecSubCopies.resize(i + 1);
        }
        bool bMd5 = true;
        // Sub-programs write no marker, have no second digest, and always check MD5.
        const bool bSignature = VerifyCopy(vecPaths[i], m_vecSubCopies[i], strMd5, "", nullptr, true, bMd5);
        Event("Download", "Md5CheckFinshIsChToolKit", strId);
        CoreStep("Md5Check", nStep + 4, "Md5CheckFinsh_" + strId, true);
        // When the copy cannot be made, the file is kept but unmarked, so it is not installed.
        if (m_nCopyError != 0) {
            // Unchecked is not bad: it failed like a download that did not arrive.
            flowerror::RaiseToolkit(flowerror::kDownloadFailed);
            LOG(INFO) << " SubProgram cannot be copied for its checks, counted as not downloaded: "
                      << vecPaths[i];
            m_state.SetSubProgramDownloaded(i, 0);
            platform::RemoveRunnableCopy(m_vecSubCopies[i]);
            continue;
        }
        if (const char* pCode = flowerror::ForChecksum(!bMd5, !bSignature)) {
            flowerror::RaiseToolkit(pCode);
            LOG(INFO) << " SubProgram check failed (md5 " << bMd5 << ", signature " << bSignature
                      << "), not installed: " << vecPaths[i];
            m_state.SetSubProgramDownloaded(i, 0);
            platform::RemoveRunnableCopy(m_vecSubCopies[i]);
            // When a check fails, the copy is removed and the file plus its task file are deleted.
            DeleteDownloadedPackage(vecPaths[i]);
        }
    }
}

// The checks run on a private copy, and that copy is what will run: nobody can change it between
// the check and the start. The MD5 (when asked for) goes to bMd5 and the marker beside the package;
// the answer is the signature's verdict.
bool CInstallWorker::VerifyCopy(const std::string& strPackage, platform::SRunnableCopy& copy,
                                const std::string& strMd5A, const std::string& strMd5B,
                                const std::string* pMarkerVersion, bool bCheckMd5, bool& bMd5) {
    // Any copy from an earlier call is dropped first, so repeated verification never leaves two
    // copies.
    platform::RemoveRunnableCopy(copy);
    const size_t nSlash = strPackage.find_last_of('/');
    // A bare file name uses "."; the copy is made in the package's own folder, so a full disk
    // there shows up as the error number in m_nCopyError.
    const std::string strFolder = nSlash == std::string::npos ? "." : strPackage.substr(0, nSlash);
    m_nCopyError = platform::MakeRunnableCopy(strPackage, strFolder, copy);
    if (m_nCopyError != 0) {
        LOG(INFO) << " Installer cannot be copied for its checks: " << strPackage << " ("
                  << std::strerror(m_nCopyError) << ")";
        // When the copy fails, bMd5 becomes false if an MD5 was requested and stays true if not,
        // and the signature counts as failed.
        bMd5 = !bCheckMd5;
        return false;
    }
    // The checks read the copy through the descriptor that will be executed, not by its name.
    const std::string strThroughFd = "/proc/self/fd/" + std::to_string(copy.nFd);
    if (bCheckMd5) {
        const std::string strDigest = CDownLoadImpl::FileMd5Hex(strThroughFd);
        // An empty digest never matches either expected value.
        bMd5 = !strDigest.empty() && (strDigest == strMd5A || strDigest == strMd5B);
        if (pMarkerVersion) {
            // The marker stores the digest even when it does not match, so the next run's
            // ConsumeDownloadMarker can discard the package.
            WriteDownloadMarker(strPackage, *pMarkerVersion, strDigest);
        }
        LOG(INFO) << " MD5 of file " << strPackage << " is " << strDigest << ", result " << (bMd5 ? 1 : 0);
    }
    if (pMarkerVersion) {
        LOG(INFO) << " after md5 ";
    }
    const bool bSignature = FuntionImpl::VerifyEmbeddedSignature(strThroughFd, m_options.trustAnchor);
    if (!bSignature) {
        // A copy whose signature fails is removed so it is never left to run.
        platform::RemoveRunnableCopy(copy);
    }
    return bSignature;
}

bool CInstallWorker::IsNoSpaceError(int nError) {
    // EDQUOT counts too: a full quota is handled like a full disk.
    return nError == ENOSPC || nError == EDQUOT;
}

// A full disk ends the run as a shortage of room, whichever step met it: never as a failed
// check, which would also accuse the package before the maker.
void CInstallWorker::EndForNoSpace(bool bRaise) {
    LOG(INFO) << " No room left on the disk for the package and its checks";
    // Callers whose step already raised a flow error pass false, so the error is not raised twice.
    if (bRaise) {
        flowerror::Raise(flowerror::kNoDiskSpace);
    }
    m_host.ShowMessageBox(kMsgBoxNoSpace);
    m_host.PostMessage(WM_INSTALL_NO_SPACE, 0);
}

bool CInstallWorker::Sleep(std::chrono::milliseconds pause) {
    // A pending stop skips the pause altogether.
    if (Stopped()) {
        return false;
    }
    if (m_options.fnSleep) {
        m_options.fnSleep(pause);
    } else {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate never becomes true, so the wait lasts the whole pause unless the stop
        // token wakes it early.
        wake.wait_for(lock, m_options.stopToken, pause, [] { return false; });
    }
    // A stop arriving during the pause also returns false.
    return !Stopped();
}

int64_t CInstallWorker::NowMs() const {
    // The injected clock serves tests; otherwise the steady clock is used, so only differences
    // between readings mean anything.
    if (m_options.fnNowMs) {
        return m_options.fnNowMs();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

STransferOptions CInstallWorker::TransferOptions() const {
    // Only the rate limit is carried over; every other transfer option keeps its default.
    STransferOptions options;
    options.nMaxBytesPerSecond = m_options.nMaxBytesPerSecond;
    return options;
}

std::string CInstallWorker::AttemptLabel() {
    return m_host.IsRetried() ? "Retry" : "First";
}

SExceptionFacts CInstallWorker::ExceptionFacts() {
    SExceptionFacts facts;
    facts.downloaderId = m_record.m_nDownloaderId;
    facts.source = m_record.m_nSource;
    facts.queryUrl = m_record.getQueryUrl();
    facts.adviceLink = m_state.GetAdviceUrl();
    return facts;
}

void CInstallWorker::ReportException(EExceptionKind kind) {
    if (m_options.pExceptionPoster) {
        SendExceptionReport(kind, ExceptionFacts(), *m_options.pExceptionPoster);
    } else {
        SendExceptionReport(kind, ExceptionFacts());
    }
}

int32_t CInstallWorker::RecordState() {
    // The query lock is taken because a start-up query may be writing the record.
    return m_record.withQueryLock([this] { return m_record.m_nState; });
}

int InstallThreadFunc(IInstallHost& host, const SInstallWorkerOptions& options) {
    // Any exception from constructing or running the worker is logged and turned into kFailed;
    // unwinding still runs the destructor, which removes the runnable copies.
    try {
        CInstallWorker worker(host, options);
        return worker.Run();
    } catch (const std::exception& e) {
        LOG(INFO) << " Install worker stopped: " << e.what();
    } catch (...) {
        LOG(INFO) << " Install worker stopped by an unknown exception";
    }
    return CInstallWorker::kFailed;
}

}  // namespace install
