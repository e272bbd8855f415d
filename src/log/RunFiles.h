#pragma once
// The file names of one run: run timestamp, package base and file names, work folder, log file.
// Pure text rules; the caller supplies the configure labels and the record's values.

#include <string>

namespace runlog {

struct SRunTime {
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nMillisecond = 0;
};

// The local time now, to the millisecond.
SRunTime LocalRunTimeNow();

// 17 digits: year (4), month, day, hour, minute, second (2 each), milliseconds (3).
std::string FormatRunTimestamp(const SRunTime& time);

// The text after the last "/" of the Extra_download_url label up to the first "." after it; the
// Software_name label when the URL has no "/" or no "." after it.
std::string PackageBaseName(const std::string& strExtraUrlLabel, const std::string& strSoftwareNameLabel);

// The label's text after its last "/", cut before its last ".", then "_" and the suffix (a version or
// the run timestamp), then ".run" for an installer and ".apk" otherwise.
std::string PackageFileName(const std::string& strExtraUrlLabel, const std::string& strSuffix,
                            bool bInstaller);

// The base folder joined with the package base name (the base folder itself when the name is empty).
std::string WorkFolderPath(const std::string& strBaseFolder, const std::string& strPackageBaseName);

// The work folder, "/", and the package file name with its last four characters replaced by ".log".
std::string LogFilePath(const std::string& strWorkFolder, const std::string& strPackageFileName);

}  // namespace runlog
