// Stages 11 to 16 of the install worker: the product installer's silent run with its time limit,
// the sub-program installers, completion and what follows it.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "install/DownloadFiles.h"
#include "install/InstallMeasures.h"
#include "install/InstallWorker.h"
#include "install/InstalledLanguage.h"
#include "log/EventSink.h"
#include "log/FlowError.h"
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

void Event(const std::string& strCategory, const std::string& strAction, const std::string& strLabel) {
    GetEventSink().AddGaEvent(strCategory, strAction, strLabel, false);
}

void Funnel(const std::string& strCoreFunc, int nStep, const std::string& strAction,
            bool bToolkitItem = false) {
    GetEventSink().AddUserLog_funnel("CoreFuncEvent", strCoreFunc, nStep, "Download", strAction, "null",
                                     false, bToolkitItem);
}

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

void RemoveIfThere(const std::string& strPath) {
    std::error_code ec;
    if (std::filesystem::exists(strPath, ec)) {
        std::filesystem::remove(strPath, ec);
    }
}

}  // namespace

// 11. The tester may swap the verified package before it runs. The swapped one is checked again:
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

// 12. The product installer's silent command line.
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

// 13. Runs the product installer within its slices. One that overruns, cannot start or ends with
// a failure status ends the worker the same way.
bool CInstallWorker::RunProductInstaller(const SInstallerCommand& command) {
    LOG(INFO) << " [Download File Path]: " << m_strPackage;
    LOG(INFO) << " [Start Install CmdLine]: " << command.strText;
    Event("Download", "5.ProgramInstall", AttemptLabel());
    Funnel("Installing", 0, "CoreFuncStart");
    Funnel("Installing", 1, "ProgramInstall");

    if (m_options.fnBeforeInstallerStart) {
        m_options.fnBeforeInstallerStart();
    }
    platform::SChildProcess child;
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
    bool bTimedOut = false;
    const bool bEnded = WaitForInstaller(child.nPid, nExitCode, bTimedOut);
    platform::RemoveRunnableCopy(m_productCopy);
    if (!bEnded) {
        if (!bTimedOut) {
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
    Funnel("Installing", 2, "ProgramFinsh");
    return true;
}

void CInstallWorker::FailInstaller() {
    flowerror::Raise(flowerror::kInstallTimeout);
    Funnel("Installing", 0, "CoreFuncEnd");
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << m_nWaitCounter;
    m_host.PostMessage(WM_INSTALL_SETUP_TIMEOUT, 0);
}

// 14. Each downloaded sub-program's installer, one after the other. Their outcome is logged only.
void CInstallWorker::RunSubProgramInstallers() {
    const std::vector<std::string> vecPaths = m_state.SubProgramLocalPaths();
    const std::vector<std::string> vecDirs = m_state.SubProgramInstallDirs();
    const std::vector<SSubProgram> vecRecords = m_state.SubPrograms();
    for (size_t i = 0; i < vecPaths.size() && i < vecRecords.size() && i < vecDirs.size(); ++i) {
        if (vecRecords[i].nDownloaded == 0) {
            continue;
        }
        const std::string strId = std::to_string(vecRecords[i].nParentPid);
        const int nStep = 2 * static_cast<int>(i);
        Event("Download", "5.ProgramInstallIsChToolKit", strId);
        Funnel("Installing", nStep + 3, "ProgramInstall_" + strId, true);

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
        const int nSpawnError = StartInstaller(copy, command, child);
        if (nSpawnError != 0) {
            LOG(INFO) << " Install finish: cannot start, " << std::strerror(nSpawnError);
        } else {
            const int nResult = WaitForSubProgramInstaller(child.nPid);
            LOG(INFO) << " Install finish: " << nResult;
        }
        platform::RemoveRunnableCopy(copy);
        Event("Download", "6.ProgramFinshIsChToolKit", strId);
        Funnel("Installing", nStep + 4, "ProgramFinsh_" + strId, true);
    }
}

// An installer gets its slices; one that overruns has its process group ended (logged) and counts
// as not ended. False too when it cannot be waited for.
bool CInstallWorker::WaitForInstaller(int nPid, int& nExitCode, bool& bTimedOut) {
    bTimedOut = false;
    const int nSliceMs = static_cast<int>(m_options.installerSlice.count());
    for (;;) {
        const platform::EWaitResult eWait = platform::WaitProcess(nPid, nSliceMs, nExitCode);
        if (eWait == platform::EWaitResult::Exited) {
            return true;
        }
        if (eWait == platform::EWaitResult::Failed) {
            return false;
        }
        if (m_nWaitCounter > m_options.nInstallerWaitSlices - 2) {
            bTimedOut = true;
            const bool bGone =
                platform::EndProcessGroup(nPid, static_cast<int>(m_options.installerGrace.count()));
            LOG(INFO) << " Installer still running after " << (m_nWaitCounter + 1)
                      << " slices, process group " << nPid << (bGone ? " ended" : " could not be ended");
            return false;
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
    bool bTimedOut = false;
    const bool bEnded = WaitForInstaller(nPid, nExitCode, bTimedOut);
    m_nWaitCounter = nProductCounter;
    return bEnded ? nExitCode : -1;
}

// 15. Completion: timings, the product web page, the language for the product, the message.
void CInstallWorker::CompleteInstallation() {
    m_flags.nInstallFinished.store(1);
    LOG(INFO) << " Cmd Finished, nWaitSeconds: " << m_nWaitCounter;
    Event("Download", "6.ProgramFinsh", AttemptLabel());
    Funnel("Installing", 0, "CoreFuncEnd");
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

// 16. The unattended test mode starts the installer afresh; a self-starting product starts.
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
