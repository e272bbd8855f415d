/*
 * Answers the main window's questions before an installation, against the live machine: the
 * process list, free disk space and the installation folder. CPreInstallChecks keeps the product
 * facts, the host window and a disk probe. CheckBeforeInstall runs its steps in a fixed order: the
 * absolute-path test, then EnoughFreeSpace (retried once after MoveInstallPathToRoomiestDrive
 * rewrites the path box), then folder creation. Only when all of them pass does it show the
 * running page. The default probe hands each question to the platform and drive helpers, so
 * another probe can be passed in place of the real disks.
 */
#include "install/PreInstallChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "log/EventSink.h"
#include "log/Logging.h"
#include "platform/Disks.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "system/Drives.h"

namespace install {
namespace {

class CSystemDiskSpaceProbe : public IDiskSpaceProbe {
  public:
    std::optional<uint64_t> FreeBytes(const std::string& strPath) override {
        return platform::FreeSpace(strPath);
    }
    std::string DriveOf(const std::string& strPath) override { return platform::MountPointOf(strPath); }
    std::string TempFolder() override { return platform::TempFolder(); }
    void MoveToRoomiestDrive(std::string& strPath) override { FuntionImpl::SelectLargestFreeDrive(strPath); }
};

// The name a process answers to: its executable's file name, or its process name (a script's
// name, or any process whose executable we may not read) when the kernel kept it whole. A name the
// kernel cut only counts when the process's first argument names the same file.
const std::string* MatchingName(const platform::SProcessEntry& process, const std::string& strName) {
    if (process.strExeName == strName) {
        return &process.strExeName;
    }
    // A name of kProcessNameMax characters or more may be a cut prefix, so it never matches here
    // and falls through to the argv0 test below.
    if (process.strComm.size() < platform::kProcessNameMax) {
        return process.strComm == strName ? &process.strComm : nullptr;
    }
    // The returned pointer tells the caller which field matched, and AppIsRunning logs that field.
    if (strName.starts_with(process.strComm) && process.strArgv0Name == strName) {
        return &process.strArgv0Name;
    }
    return nullptr;
}

// An installation folder for everyone: its nearest existing folder belongs to root.
bool IsSystemWideFolder(const std::string& strFolder) {
    std::filesystem::path path(strFolder);
    // A folder not yet created takes its owner from the nearest existing parent: with /opt/app/sub
    // missing and /opt/app missing, the owner of /opt decides.
    for (; !path.empty(); path = path.parent_path()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            return st.st_uid == 0;
        }
        // The parent of "/" is "/" again, so without this break an unreadable root would loop
        // forever; a relative path ends the loop by becoming empty instead.
        if (path == path.root_path()) {
            break;
        }
    }
    // With no readable ancestor the folder does not count as system-wide, so root's processes are
    // ignored.
    return false;
}

void SendFlowError(const char* pCode) {
    GetEventSink().AddGaEvent("Other", "FlowError", pCode, false);
}

}  // namespace

IDiskSpaceProbe& SystemDiskSpaceProbe() {
    // One probe is built on first use and shared by every caller until exit.
    static CSystemDiskSpaceProbe probe;
    return probe;
}

CPreInstallChecks::CPreInstallChecks(SProductFacts facts, IPreInstallHost& host, IDiskSpaceProbe& disks)
    : m_facts(std::move(facts)), m_host(host), m_disks(disks) {}

bool CPreInstallChecks::AppIsRunning() {
    const std::string& strName = m_facts.strProcessName;
    std::vector<platform::SProcessEntry> vecProcesses;
    // Without a process list nothing can be ruled out, so the installation is held back, and no
    // message box is shown.
    if (!platform::ListProcesses(vecProcesses) || vecProcesses.empty()) {
        return false;
    }
    // Another user's copy of the program does not hold our files; root's does when the folder is
    // the whole machine's.
    const uint32_t nSelf = ::geteuid();
    const bool bRootCounts = IsSystemWideFolder(m_host.GetInstallFolder());
    for (const auto& process : vecProcesses) {
        if (process.nUid != nSelf && !(process.nUid == 0 && bRootCounts)) {
            continue;
        }
        // An empty program name matches nothing, so every process passes.
        const std::string* pMatch = strName.empty() ? nullptr : MatchingName(process, strName);
        if (pMatch != nullptr) {
            LOG(INFO) << *pMatch << "," << strName << "ID:" << process.nPid;
            // The first match ends the scan after a single box.
            m_host.ShowMessageBox(kMsgBoxAppRunning);
            return false;
        }
    }
    return true;
}

int CPreInstallChecks::EnoughFreeSpace(bool bCheckTemp, int64_t nSize, uint64_t& nFree,
                                       const std::string& strPackageFolder) {
    // In this case nFree is left as the caller passed it.
    if (nSize <= 0) {
        return 1;
    }
    const uint64_t nNeed = static_cast<uint64_t>(nSize);
    // Without a package folder, both checks measure the temporary folder's drive.
    const std::string strTemp = strPackageFolder.empty() ? m_disks.TempFolder() : strPackageFolder;
    if (bCheckTemp) {
        std::optional<uint64_t> free = m_disks.FreeBytes(strTemp);
        // The checks copy the package beside itself before it runs.
        const uint64_t nNeedHere =
            strPackageFolder.empty() ? nNeed : (nNeed > UINT64_MAX / 2 ? UINT64_MAX : nNeed * 2);
        // Equal free space is too little. For example, a 500 MiB package with a package folder
        // needs 1000 MiB, so 1000 MiB free gives -1. Unreadable free space skips the check.
        if (free && nNeedHere >= *free) {
            nFree = *free;
            LOG(INFO) << " PC space not enough1: " << nFree << "<=" << nNeedHere << " in " << strTemp;
            // Only the -1 path reports here, with a "download_" event; a -2 is reported by
            // CheckBeforeInstall.
            SendFlowError("DL008");
            GetEventSink().AddGaEvent("Other", "NoEnoughSpace", "download_" + std::to_string(nFree), false);
            return -1;
        }
    }
    const std::string strFolder = m_host.GetInstallFolder();
    // Two unknown drives (both empty) compare equal and take the factor 3. For example, 1 GiB on
    // the same drive needs more than 3 GiB free.
    const uint64_t nFactor = m_disks.DriveOf(strFolder) == m_disks.DriveOf(strTemp) ? 3 : 2;
    // A size from the server so large that the product overflows can never fit.
    const uint64_t nNeedTotal = nNeed > std::numeric_limits<uint64_t>::max() / nFactor
                                    ? std::numeric_limits<uint64_t>::max()
                                    : nNeed * nFactor;
    std::optional<uint64_t> free = m_disks.FreeBytes(strFolder);
    // nFree is written only when a check fails.
    if (free && nNeedTotal >= *free) {
        nFree = *free;
        LOG(INFO) << " PC space not enough2: " << nFree << "<=" << nNeedTotal;
        return -2;
    }
    return 1;
}

int CPreInstallChecks::MoveInstallPathToRoomiestDrive() {
    std::string strPath = m_host.GetInstallPathText();
    m_disks.MoveToRoomiestDrive(strPath);
    // GetInstallFolder builds on this text, so later checks see the new drive.
    m_host.SetInstallPathText(strPath);
    return 1;
}

bool CPreInstallChecks::CheckBeforeInstall() {
    // A relative path would land under whatever folder the installer was started from.
    std::string strPathText = m_host.GetInstallPathText();
    // Only the local copy changes; "\opt\app" passes as absolute while the box keeps its
    // backslashes.
    std::replace(strPathText.begin(), strPathText.end(), '\\', '/');
    if (strPathText.empty() || strPathText[0] != '/') {
        LOG(INFO) << " Install path is not absolute: " << strPathText;
        SendFlowError("DL009");
        m_host.ShowMessageBox(kMsgBoxCannotCreateFolder);
        return false;
    }
    // The space check runs only for a loaded product whose installer the server described.
    if (m_facts.nState == 2 && m_facts.nSource == 1) {
        uint64_t nFree = 0;
        int r = EnoughFreeSpace(true, m_facts.nFilesize, nFree);
        // Only an installation-drive shortage is retried: moving the path cannot help the
        // temporary drive, which has already reported its own events.
        if (r == -2) {
            MoveInstallPathToRoomiestDrive();
            r = EnoughFreeSpace(true, m_facts.nFilesize, nFree);
            // The second shortage reports the free bytes of the drive the path was moved to.
            if (r == -2) {
                SendFlowError("DL008");
                GetEventSink().AddGaEvent("Other", "NoEnoughSpace", "install_" + std::to_string(nFree),
                                          false);
            }
        }
        if (r != 1) {
            m_host.ShowMessageBox(kMsgBoxNoSpace);
            return false;
        }
    }
    const std::string strFolder = m_host.GetInstallFolder();
    // MakeWritableFolder answers an empty string on success and a cause text otherwise.
    if (const std::string strCause = platform::MakeWritableFolder(strFolder); !strCause.empty()) {
        LOG(INFO) << " Install folder unusable: " << strFolder << ": " << strCause;
        SendFlowError("DL009");
        m_host.ShowMessageBox(kMsgBoxCannotCreateFolder);
        return false;
    }
    // IsPendingRename is false on this platform, so this event is never sent.
    if (IsPendingRename(strFolder)) {
        GetEventSink().AddGaEvent("Other", "ProcessNeedRestartSign", "", false);
    }
    m_host.ShowRunningPage();
    return true;
}

bool CPreInstallChecks::IsPendingRename(const std::string&) const {
    return false;
}

}  // namespace install
