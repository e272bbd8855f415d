#pragma once
// The main window's run log operations (InitLog, GetPackageBaseName, GetPackageFileName,
// GetWorkFolder, the first lines, the machine mark), kept apart from the window so they run and are
// tested without it. The window owns one, built from its labels and its product record, and calls
// InitLog once the record has its start-up values and before any thread starts.

#include <string>

#include "config/CConfigure.h"
#include "config/LabelSource.h"
#include "log/LogSetup.h"
#include "log/RunFiles.h"
#include "log/RunReport.h"

namespace platform {
class CSettingsStore;
}

namespace runlog {

// Room kept after a package file name for the files named after it (task file and marker with
// their temporary copies).
inline constexpr size_t kPackageNameRoom = 16;

// The package base name as one path component, short enough for a folder name with a mkdtemp
// suffix; the texts shown and reported keep the original.
std::string SafePackageBaseName(const std::string& strExtraUrlLabel, const std::string& strSoftwareNameLabel);

// The package file name with its URL part made one path component and cut so the name and the
// files named after it fit a file name; strSuffix must already be plain (see VersionForFileNames).
std::string SafePackageFileName(const std::string& strExtraUrlLabel, const std::string& strSuffix,
                                bool bInstaller);

// The run timestamp that names this process's files; taken from the clock the first time when no
// run log set it.
std::string RunTimestampForNames();
void SetRunTimestampForNames(const std::string& strTimestamp);

// The version as it may appear in a file name: the version itself when it is plain text of one
// path component, else the run timestamp (with a log line, once per text).
std::string VersionForFileNames(const std::string& strVersion);

}  // namespace runlog

// The two folders a work folder can live in.
struct SRunBaseFolders {
    std::string strTemp;     // installers (".run") are downloaded and logged here
    std::string strDesktop;  // phone packages land here
    static SRunBaseFolders FromPlatform();
};

class CRunLog {
  public:
    CRunLog(const ILabelSource& labels, const CConfigure& record,
            SRunBaseFolders folders = SRunBaseFolders::FromPlatform());

    // Run timestamp from the local time, work folder (created), log file path, logger configured.
    runlog::ELogTarget InitLog();
    runlog::ELogTarget InitLogAt(const runlog::SRunTime& runTime);

    std::string GetPackageBaseName() const;
    // bWithVersion: the record's Software_version (the downloaded installer), else the run timestamp.
    std::string GetPackageFileName(bool bWithVersion) const;
    // Computes the work folder and creates it: a private folder for installers (see
    // platform::PrivateFolderIn), the desktop one with its parents for other packages (a folder that
    // cannot be created is not reported); the record's Software_name goes to strProductName.
    // Returns 1.
    int GetWorkFolder(std::string& strFolder, std::string& strProductName) const;

    // Version, screen and product request lines, from the probes and the record.
    void WriteFirstLines() const;
    // The three "PC" events, once per machine.
    runlog::EMachineMark ReportMachineMark(platform::CSettingsStore& store) const;
    runlog::EMachineMark ReportMachineMark() const;

    const std::string& RunTimestamp() const { return m_strRunTimestamp; }
    const std::string& WorkFolder() const { return m_strWorkFolder; }
    const std::string& ProductName() const { return m_strProductName; }
    const std::string& LogFilePath() const { return m_strLogFilePath; }

  private:
    std::string LabelText(const char* pszName) const;
    bool RecordIsInstaller() const;

    const ILabelSource& m_labels;
    const CConfigure& m_record;
    SRunBaseFolders m_folders;
    std::string m_strRunTimestamp;
    std::string m_strWorkFolder;
    std::string m_strProductName;
    std::string m_strLogFilePath;
    mutable std::string m_strFolderNote;
};
