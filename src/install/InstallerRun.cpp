// The install worker's second half: the product installer's silent run with its time limit, the
// sub-program installers, completion and what follows it.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "install/DownloadFiles.h"
#include "install/InstallMeasures.h"
#include "install/InstallWorker.h"
#include "install/InstalledLanguage.h"
#include "log/FlowError.h"
#include "log/FlowEvents.h"
#include "log/Logging.h"
#include "platform/Process.h"
#include "system/ProcessSlots.h"
#include "system/SettingsSwitches.h"

namespace install {
namespace {

constexpr const char* kReplaceCaption = "提示";
constexpr const char* kReplaceText =
    "程序包下载已完成且通过了校验，请手动替换程序包再继续。程序包路径是：\r\n";

// Label names of the product web page, by language index.
constexpr const char* kProductUrlLabels[] = {
    "product_url_english",    "product_url_japanese",   "product_url_chinesesimp", "product_url_spanish",
    "product_url_german",     "product_url_french",     "product_url_russian",     "product_url_portuguese",
    "product_url_arabic",     "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
    "product_url_nederlands", "product_url_indonesian", "product_url_turkish",     "product_url_hindi",
    "product_url_thai",       "product_url_malay",      "product_url_swedish",     "product_url_czech"};

using flowevents::CoreStep;
using flowevents::Event;

// What runs is the verified copy, through its descriptor. The installer inherits our environment
// and folder, never reads our terminal, and leads a process group so a hung one can be ended with
// whatever it started.
int StartInstaller(const platform::SRunnableCopy& copy, const SInstallerCommand& command,
                   platform::SChildProcess& child) {
    if (copy.nFd < 0) {
        return ENOENT;
    }
    platform::SSpawnRequest request;
    request.strProgram = copy.strPath;
    request.nProgramFd = copy.nFd;
    request.vecArgs = command.vecArgs;
    request.bStdinNull = true;
    request.bNewProcessGroup = true;
    return platform::SpawnProcess(request, child);
}

// While an installer runs, what it starts and leaves (a daemon that called setsid) becomes our
// child instead of init's, so that ending the installer ends it too.
class CAdoptOrphans {
  public:
    CAdoptOrphans() : m_bOn(platform::SetChildSubreaper(true)) {
        if (!m_bOn) {
            LOG(INFO) << " Installer children cannot be adopted: " << std::strerror(errno);
        }
    }
    ~CAdoptOrphans() {
        if (m_bOn) {
            platform::SetChildSubreaper(false);
        }
    }
    CAdoptOrphans(const CAdoptOrphans&) = delete;
    CAdoptOrphans& operator=(const CAdoptOrphans&) = delete;

  private:
    bool m_bOn;
};

void RemoveIfThere(const std::string& strPath) {
    std::error_code ec;
    if (std::filesystem::exists(strPath, ec)) {
        std::filesystem::remove(strPath, ec);
    }
}

}  // namespace

// The tester may swap the verified package before it runs. The swapped one is checked again:
// its signature must hold, as for any installer we start.
bool CInstallWorker::ConfirmManualReplacement() {
    if (FuntionImpl::IsReplacePackage()) {
        m_host.ShowPlainMessage(kReplaceCaption, kReplaceText + m_strPackage);
        bool bMd5 = true;
        if (!VerifyCopy(m_strPackage, m_productCopy, "", "", nullptr, false, bMd5)) {
            LOG(INFO) << " Replaced package refused: " << m_strPackage;
            m_host.PostMessage(WM_INSTALL_VERIFY_FAIL, 0);
            return false;
        }
    }
    m_nInstallStartMs = NowMs();
    m_strInstallFolder = m_host.GetInstallFolder();
    return true;
}

// The product installer's silent command line.
SInstallerCommand CInstallWorker::BuildProductCommand() {
    m_strLanguageCode = InstallerLanguageCode(m_state.GetLanguage(), m_record.m_nDownloaderId);
    const std::string strLogName = ProductSetupLogName(m_record.m_strSoftwareName, runlog::LocalRunTimeNow());
    // The setup log goes into the private download folder, like everything else of the run.
    const std::string strLogFolder = m_strDownloadFolder.empty()
                                         ? DownloadFolderPath(m_strTempFolder, m_host.Labels())
                                         : m_strDownloadFolder;
    return ProductInstallerCommand(m_strInstallFolder, m_strLanguageCode, strLogFolder, strLogName,
                                   m_state.GetPackageTracking(), m_state.GetExecutablePath());
}

// Runs the product installer within its slices. One that overruns, cannot start or ends with a
// failure status ends the worker the same way; one ended by the stop token ends it unreported.
bool CInstallWorker::RunProductInstaller(const SInstallerCommand& command) {
    LOG(INFO) << " [Download File Path]: " << m_strPackage;
    LOG(INFO) << " [Start Install CmdLine]: " << command.strText;
    Event("Download", "5.ProgramInstall", AttemptLabel());
    CoreStep("Installing", 0, "CoreFuncStart");
    CoreStep("Installing", 1, "ProgramInstall");

    if (m_options.fnBeforeInstallerStart) {
        m_options.fnBeforeInstallerStart();
    }
    platform::SChildProcess child;
    CAdoptOrphans adopt;
    const int nSpawnError = StartInstaller(m_productCopy, command, child);
    m_nWaitCounter = 0;
    m_flags.nInstallStarted.store(1);
    m_flags.nInstallFinished.store(0);
    if (nSpawnError != 0) {
        LOG(INFO) << " Installer cannot start: " << std::strerror(nSpawnError);
        platform::RemoveRunnableCopy(m_productCopy);
        FailInstaller();
        return false;
    }
    m_host.PostMessage(WM_INSTALL_SETUP_STARTED, 0);

    int nExitCode = 0;
    const EInstallerEnd eEnd = WaitForInstaller(child.nPid, nExitCode);
    platform::RemoveRunnableCopy(m_productCopy);
    if (eEnd == EInstallerEnd::Stopped) {
        return false;
    }
    if (eEnd != EInstallerEnd::Exited) {
        if (eEnd == EInstallerEnd::NotWaitable) {
            LOG(INFO) << " Installer cannot be waited for";
        }
        FailInstaller();
        return false;
    }
    if (nExitCode != 0) {
        LOG(INFO) << " Installer exit code: " << nExitCode;
        FailInstaller();
        return false;
    }
    Event("Other", "MInstallTime", std::to_string((NowMs() - m_nInstallStartMs) / 1000));
    CoreStep("Installing", 2, "ProgramFinsh");
    return true;
}

void CInstallWorker::FailInstaller() {
    flowerror::Raise(flowerror::kInstallTimeout);
    CoreStep("Installing", 0, "CoreFuncEnd");
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << m_nWaitCounter;
    m_host.PostMessage(WM_INSTALL_SETUP_TIMEOUT, 0);
}

// Each downloaded sub-program's installer, one after the other. Their outcome is logged only; a
// stop ends the one running and starts no other.
void CInstallWorker::RunSubProgramInstallers() {
    const std::vector<std::string> vecPaths = m_state.SubProgramLocalPaths();
    const std::vector<std::string> vecDirs = m_state.SubProgramInstallDirs();
    const std::vector<SSubProgram> vecRecords = m_state.SubPrograms();
    for (size_t i = 0; i < vecPaths.size() && i < vecRecords.size() && i < vecDirs.size() && !Stopped();
         ++i) {
        if (vecRecords[i].nDownloaded == 0) {
            continue;
        }
        const std::string strId = std::to_string(vecRecords[i].nParentPid);
        const int nStep = 2 * static_cast<int>(i);
        Event("Download", "5.ProgramInstallIsChToolKit", strId);
        CoreStep("Installing", nStep + 3, "ProgramInstall_" + strId, true);

        // An empty folder name installs into the product's folder.
        const std::string strFolder =
            vecDirs[i].empty() ? m_strInstallFolder : m_strInstallFolder + "/" + vecDirs[i];
        const SInstallerCommand command =
            SubProgramInstallerCommand(strFolder, m_strLanguageCode, vecPaths[i] + ".install.log");
        LOG(INFO) << " [Download File Path]: " << vecPaths[i];
        LOG(INFO) << " [Start Install CmdLine]: " << command.strText;
        platform::SRunnableCopy noCopy;
        platform::SRunnableCopy& copy = i < m_vecSubCopies.size() ? m_vecSubCopies[i] : noCopy;
        platform::SChildProcess child;
        CAdoptOrphans adopt;
        const int nSpawnError = StartInstaller(copy, command, child);
        if (nSpawnError != 0) {
            LOG(INFO) << " Install finish: cannot start, " << std::strerror(nSpawnError);
        } else {
            const int nResult = WaitForSubProgramInstaller(child.nPid);
            LOG(INFO) << " Install finish: " << nResult;
        }
        platform::RemoveRunnableCopy(copy);
        if (Stopped()) {
            break;
        }
        Event("Download", "6.ProgramFinshIsChToolKit", strId);
        CoreStep("Installing", nStep + 4, "ProgramFinsh_" + strId, true);
    }
}

// An installer gets its slices; one that overruns has its process group ended (logged). The stop
// token is looked at every kStopLookMs within a slice, and ends the process group too.
CInstallWorker::EInstallerEnd CInstallWorker::WaitForInstaller(int nPid, int& nExitCode) {
    constexpr int64_t kStopLookMs = 100;
    const int nGraceMs = static_cast<int>(m_options.installerGrace.count());
    for (;;) {
        int64_t nLeftMs = std::max<int64_t>(m_options.installerSlice.count(), 0);
        do {
            const int64_t nWaitMs = std::min(nLeftMs, kStopLookMs);
            const platform::EWaitResult eWait =
                platform::WaitProcess(nPid, static_cast<int>(nWaitMs), nExitCode);
            if (eWait == platform::EWaitResult::Exited) {
                return EInstallerEnd::Exited;
            }
            if (eWait == platform::EWaitResult::Failed) {
                return EInstallerEnd::NotWaitable;
            }
            if (Stopped()) {
                const bool bGone = platform::EndProcessTree(nPid, nGraceMs);
                LOG(INFO) << " Installer stopped: the installer is closing, process group " << nPid
                          << (bGone ? " ended" : " could not be ended");
                return EInstallerEnd::Stopped;
            }
            nLeftMs -= nWaitMs;
        } while (nLeftMs > 0);
        if (m_nWaitCounter > m_options.nInstallerWaitSlices - 2) {
            const bool bGone = platform::EndProcessTree(nPid, nGraceMs);
            LOG(INFO) << " Installer still running after " << (m_nWaitCounter + 1)
                      << " slices, process group " << nPid << (bGone ? " ended" : " could not be ended");
            return EInstallerEnd::TimedOut;
        }
        ++m_nWaitCounter;
    }
}

// A sub-program installer gets the product installer's slices. Its exit status, or -1 when it
// timed out (its process group is ended) or cannot be waited for.
int CInstallWorker::WaitForSubProgramInstaller(int nPid) {
    const int nProductCounter = m_nWaitCounter;
    m_nWaitCounter = 0;
    int nExitCode = 0;
    const EInstallerEnd eEnd = WaitForInstaller(nPid, nExitCode);
    m_nWaitCounter = nProductCounter;
    return eEnd == EInstallerEnd::Exited ? nExitCode : -1;
}

// Completion: timings, the product web page, the language for the product, the message.
void CInstallWorker::CompleteInstallation() {
    m_flags.nInstallFinished.store(1);
    LOG(INFO) << " Cmd Finished, nWaitSeconds: " << m_nWaitCounter;
    Event("Download", "6.ProgramFinsh", AttemptLabel());
    CoreStep("Installing", 0, "CoreFuncEnd");
    Event("Other", "InstallTime", std::to_string((NowMs() - m_nInstallStartMs) / 1000));
    if (!m_record.m_strSoftwareVersion.empty()) {
        Event("Other", "ProductVersion", m_record.m_strSoftwareVersion);
    }
    const int nLanguage = m_state.GetLanguage();
    if (nLanguage >= 0 && nLanguage < static_cast<int>(std::size(kProductUrlLabels))) {
        const std::optional<std::string> url = m_host.Labels().GetLabelText(kProductUrlLabels[nLanguage]);
        if (url && !url->empty()) {
            LOG(INFO) << " Open Url: " << *url;
            ShellOpen(*url);
        }
    }
    SaveInstalledLanguage(m_record.m_nDownloaderId, nLanguage, m_record.m_strSoftwareName);
    m_host.PostMessage(WM_INSTALL_FINISHED, 0);
    LOG(INFO) << " Install Totally Take " << InstallMinutesText(NowMs() - m_nDownloadMarkMs)
              << " minutes And Send To Server";
}

// The unattended test mode starts the installer afresh; a self-starting product starts. (A stop
// only shortens the pause: the installation is done by then.)
void CInstallWorker::AfterInstallation() {
    if (FuntionImpl::IsAutoRun()) {
        Sleep(m_options.autoRunPause);
        LOG(INFO) << " Force Exit 1";
        RemoveIfThere(m_strPackage);
        LOG(INFO) << " Force Exit 2";
        RemoveIfThere(TaskFilePath(m_strPackage));
        LOG(INFO) << " Force Exit 3";
        RemoveIfThere(MarkerFilePath(m_strPackage));
        LOG(INFO) << " Force Exit 4";
        if (auto pLock = FuntionImpl::GetInstanceMutex()) {
            pLock->Release();
        }
        LOG(INFO) << " Force Exit 5";
        const std::string strSelf = m_state.GetExecutablePath();
        LOG(INFO) << " Force Exit 6";
        const int nResult = RestartSelf(strSelf);
        LOG(INFO) << " Force Exit 7 error code = " << nResult << ", " << errno;
        m_host.RequestClose();
        LOG(INFO) << " Force Exit 8";
    }
    if (m_record.m_nNeedStartFlag == 1) {
        m_host.ClickStartApp();
    }
}

int CInstallWorker::RestartSelf(const std::string& strExecutable) {
    if (m_options.fnRestartSelf) {
        return m_options.fnRestartSelf(strExecutable);
    }
    platform::SSpawnRequest request;
    request.strProgram = strExecutable;
    return platform::SpawnDetached(request);
}

int CInstallWorker::ShellOpen(const std::string& strTarget) {
    return m_options.fnShellOpen ? m_options.fnShellOpen(strTarget) : platform::OpenWithDesktop(strTarget);
}

}  // namespace install
