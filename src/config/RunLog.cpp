#include "config/RunLog.h"

#include <unistd.h>

#include "platform/Folders.h"
#include "platform/SettingsStore.h"
#include "system/SystemProbes.h"

SRunBaseFolders SRunBaseFolders::FromPlatform() {
    return {platform::TempFolder(), platform::DesktopFolder()};
}

CRunLog::CRunLog(const ILabelSource& labels, const CConfigure& record, SRunBaseFolders folders)
    : m_labels(labels), m_record(record), m_folders(std::move(folders)) {}

runlog::ELogTarget CRunLog::InitLog() {
    return InitLogAt(runlog::LocalRunTimeNow());
}

runlog::ELogTarget CRunLog::InitLogAt(const runlog::SRunTime& runTime) {
    m_strRunTimestamp = runlog::FormatRunTimestamp(runTime);
    GetWorkFolder(m_strWorkFolder, m_strProductName);
    m_strLogFilePath = runlog::LogFilePath(m_strWorkFolder, GetPackageFileName(false));
    return runlog::ConfigureProgramLog(m_strLogFilePath);
}

std::string CRunLog::LabelText(const char* pszName) const {
    return m_labels.GetLabelText(pszName).value_or("");
}

bool CRunLog::RecordIsInstaller() const {
    return FuntionImpl::IsExeName(m_record.m_strExtraDownloadUrl);
}

std::string CRunLog::GetPackageBaseName() const {
    return runlog::PackageBaseName(LabelText("Extra_download_url"), LabelText("Software_name"));
}

std::string CRunLog::GetPackageFileName(bool bWithVersion) const {
    return runlog::PackageFileName(LabelText("Extra_download_url"),
                                   bWithVersion ? m_record.m_strSoftwareVersion : m_strRunTimestamp,
                                   RecordIsInstaller());
}

int CRunLog::GetWorkFolder(std::string& strFolder, std::string& strProductName) const {
    strFolder = runlog::WorkFolderPath(RecordIsInstaller() ? m_folders.strTemp : m_folders.strDesktop,
                                       GetPackageBaseName());
    platform::CreateFolderWithParents(strFolder);
    strProductName = m_record.m_strSoftwareName;
    return 1;
}

void CRunLog::WriteFirstLines() const {
    runlog::SFirstLineFacts facts;
    facts.strDownloaderVersion = FuntionImpl::GetFileVersion(platform::ExecutablePath());
    facts.b64Bit = FuntionImpl::IsWow64();
    facts.nProcessId = static_cast<long>(::getpid());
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
    return ReportMachineMark(store);
}
