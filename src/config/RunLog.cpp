/*
 * Builds the names a run's files and folders get, and the CRunLog steps that set up the run log.
 * The runlog functions keep one run timestamp per process behind a mutex, so every file named
 * after it agrees. InitLogAt sets that timestamp before it computes the work folder and log path.
 * VersionForFileNames falls back to the timestamp when a version cannot be part of a file name.
 * CRunLog reads label texts through ILabelSource and judges installer or not from the record's
 * extra download URL.
 */
#include "config/RunLog.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "log/Logging.h"
#include "platform/Folders.h"
#include "platform/PrivateFolder.h"
#include "platform/SettingsStore.h"
#include "system/SystemProbes.h"

namespace runlog {
namespace {

// One mutex guards both the timestamp and the set of versions already reported.
std::mutex g_mutexNames;
std::string g_strRunTimestamp;
// Versions already logged as unfit for file names, so each text is logged only once per process.
std::set<std::string> g_setReportedVersions;

// What follows the stem in a package file name: "_", a 17-digit timestamp or a version, ".run".
constexpr size_t kStemRoom = 1 + 32 + 4;

}  // namespace

std::string SafePackageBaseName(const std::string& strExtraUrlLabel,
                                const std::string& strSoftwareNameLabel) {
    // Leaves seven bytes of the name limit free for the suffix a temporary folder adds to this
    // name.
    return platform::SafeFileNameComponent(PackageBaseName(strExtraUrlLabel, strSoftwareNameLabel),
                                           platform::kMaxFileNameBytes - 7);
}

std::string SafePackageFileName(const std::string& strExtraUrlLabel, const std::string& strSuffix,
                                bool bInstaller) {
    // The tail is rebuilt from the same suffix and extension that PackageFileName appends, so
    // cutting its length off the end leaves only the stem.
    const std::string strPlain = PackageFileName(strExtraUrlLabel, strSuffix, bInstaller);
    const std::string strTail = "_" + strSuffix + (bInstaller ? ".run" : ".apk");
    const std::string strStem = strPlain.substr(0, strPlain.size() - strTail.size());
    // nLimit keeps kPackageNameRoom bytes free for the files named after the package. The stem
    // gets what remains after the tail, at least 1. It is also capped at nLimit - kStemRoom, so
    // for any tail up to 37 bytes ("_", 32 characters, ".run") the second cap wins and one URL
    // gives the same stem whatever suffix follows it.
    const size_t nLimit = platform::kMaxFileNameBytes - kPackageNameRoom;
    const size_t nStemMax = nLimit > strTail.size() ? nLimit - strTail.size() : 1;
    return platform::SafeFileNameComponent(strStem, std::min(nStemMax, nLimit - kStemRoom)) + strTail;
}

// When no run log has set a timestamp, it is taken from the clock on first use. The lock makes the
// first caller's value the one every later caller gets.
std::string RunTimestampForNames() {
    std::lock_guard lock(g_mutexNames);
    if (g_strRunTimestamp.empty())
        g_strRunTimestamp = FormatRunTimestamp(LocalRunTimeNow());
    return g_strRunTimestamp;
}

// Overwrites any earlier value, including one taken lazily, so names made before this call may
// carry another timestamp.
void SetRunTimestampForNames(const std::string& strTimestamp) {
    std::lock_guard lock(g_mutexNames);
    g_strRunTimestamp = strTimestamp;
}

std::string VersionForFileNames(const std::string& strVersion) {
    // A plain version of at most 32 bytes fits the room kStemRoom reserves; any other text is
    // replaced by the run timestamp.
    if (platform::IsPlainNameText(strVersion) && strVersion.size() <= 32)
        return strVersion;
    const std::string strTimestamp = RunTimestampForNames();
    bool bFirst;
    {
        std::lock_guard lock(g_mutexNames);
        // The insert's result, taken under the lock, says whether this text is new; the log line
        // is written after the lock is released.
        bFirst = g_setReportedVersions.insert(strVersion).second;
    }
    if (bFirst)
        LOG(INFO) << " Software_version [" << strVersion << "] is not a plain file name part, "
                  << strTimestamp << " names the package";
    return strTimestamp;
}

}  // namespace runlog

SRunBaseFolders SRunBaseFolders::FromPlatform() {
    return {platform::WorkFolderParent(), platform::DesktopFolder()};
}

CRunLog::CRunLog(const ILabelSource& labels, const CConfigure& record, SRunBaseFolders folders)
    : m_labels(labels), m_record(record), m_folders(std::move(folders)) {}

runlog::ELogTarget CRunLog::InitLog() {
    return InitLogAt(runlog::LocalRunTimeNow());
}

runlog::ELogTarget CRunLog::InitLogAt(const runlog::SRunTime& runTime) {
    m_strRunTimestamp = runlog::FormatRunTimestamp(runTime);
    runlog::SetRunTimestampForNames(m_strRunTimestamp);
    // The work folder comes before the log path because the log file lives in it.
    // GetPackageFileName(false) names the log with the timestamp just set.
    GetWorkFolder(m_strWorkFolder, m_strProductName);
    m_strLogFilePath = runlog::LogFilePath(m_strWorkFolder, GetPackageFileName(false));
    const runlog::ELogTarget eTarget = runlog::ConfigureProgramLog(m_strLogFilePath);
    // The note is what PrivateFolderIn reported while making the folder. It is logged only after
    // the logger is configured, so it reaches the log file.
    if (!m_strFolderNote.empty())
        LOG(INFO) << " Work folder: " << m_strFolderNote;
    return eTarget;
}

std::string CRunLog::LabelText(const char* pszName) const {
    // A missing label reads as empty text.
    return m_labels.GetLabelText(pszName).value_or("");
}

bool CRunLog::RecordIsInstaller() const {
    return FuntionImpl::IsExeName(m_record.m_strExtraDownloadUrl);
}

std::string CRunLog::GetPackageBaseName() const {
    return runlog::SafePackageBaseName(LabelText("Extra_download_url"), LabelText("Software_name"));
}

std::string CRunLog::GetPackageFileName(bool bWithVersion) const {
    return runlog::SafePackageFileName(
        LabelText("Extra_download_url"),
        bWithVersion ? runlog::VersionForFileNames(m_record.m_strSoftwareVersion) : m_strRunTimestamp,
        RecordIsInstaller());
}

int CRunLog::GetWorkFolder(std::string& strFolder, std::string& strProductName) const {
    // The note is cleared on every call; it is mutable so this const method can record the latest
    // one.
    m_strFolderNote.clear();
    if (RecordIsInstaller()) {
        // Installers run from here with our rights: nobody else may be able to change what is in it.
        const platform::SPrivateFolder folder =
            platform::PrivateFolderIn(m_folders.strTemp, GetPackageBaseName());
        m_strFolderNote = folder.strNote;
        // When no private folder could be made, the plain work-folder path under the temp folder
        // is used instead, and it is not created here.
        strFolder = folder.strPath.empty() ? runlog::WorkFolderPath(m_folders.strTemp, GetPackageBaseName())
                                           : folder.strPath;
    } else {
        strFolder = runlog::WorkFolderPath(m_folders.strDesktop, GetPackageBaseName());
        platform::CreateFolderWithParents(strFolder);
    }
    strProductName = m_record.m_strSoftwareName;
    // Always 1, whatever happened while the folder was made.
    return 1;
}

void CRunLog::WriteFirstLines() const {
    runlog::SFirstLineFacts facts;
    facts.strDownloaderVersion = FuntionImpl::GetFileVersion(platform::ExecutablePath());
    facts.b64Bit = FuntionImpl::IsWow64();
    facts.nProcessId = static_cast<long>(::getpid());
    // GetScreenResolution fills the width and height and returns the scale.
    facts.dScreenScale = FuntionImpl::GetScreenResolution(facts.nScreenWidth, facts.nScreenHeight);
    facts.nDownloaderId = m_record.m_nDownloaderId;
    facts.nSiteId = m_record.m_nSiteId;
    facts.nLanguageId = m_record.m_nLanguageId;
    runlog::WriteFirstLines(facts);
}

runlog::EMachineMark CRunLog::ReportMachineMark(platform::CSettingsStore& store) const {
    runlog::SMachineFacts facts;
    facts.strOsText = FuntionImpl::GetOsTextWithBitness();
    facts.strUiLanguageName = FuntionImpl::GetUILanguageName();
    FuntionImpl::GetScreenResolution(facts.nScreenWidth, facts.nScreenHeight);
    return runlog::ReportMachineMarkOnce(facts, store);
}

runlog::EMachineMark CRunLog::ReportMachineMark() const {
    platform::CSettingsStore store = platform::CSettingsStore::Machine();
    // Passes the machine-wide settings store to the overload above, which decides through it
    // whether the mark was already reported.
    return ReportMachineMark(store);
}
