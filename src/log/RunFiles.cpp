/*
 * Derives the run's names from the package URL label: a local timestamp string, the package base
 * name, the downloaded file name, the work folder and the log file path. None of these touch the
 * file system.
 */
#include "log/RunFiles.h"

#include <cstdio>
#include <ctime>

namespace runlog {

SRunTime LocalRunTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    SRunTime time;
    time.nYear = local.tm_year + 1900;
    time.nMonth = local.tm_mon + 1;
    time.nDay = local.tm_mday;
    time.nHour = local.tm_hour;
    time.nMinute = local.tm_min;
    time.nSecond = local.tm_sec;
    time.nMillisecond = static_cast<int>(now.tv_nsec / 1000000);
    return time;
}

std::string FormatRunTimestamp(const SRunTime& time) {
    char szBuffer[64];
    // Every field is zero-padded (%.4d, %.2d, %.3d), so for four-digit years the result is 17
    // digits and sorts in time order.
    std::snprintf(szBuffer, sizeof szBuffer, "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", time.nYear, time.nMonth,
                  time.nDay, time.nHour, time.nMinute, time.nSecond, time.nMillisecond);
    return szBuffer;
}

// Takes the text between the last '/' and the first '.' after it, so ".../app.v2.run" gives "app".
// Without a slash, or without a dot after it, the software-name label is used.
std::string PackageBaseName(const std::string& strExtraUrlLabel, const std::string& strSoftwareNameLabel) {
    size_t nSlash = strExtraUrlLabel.rfind('/');
    if (nSlash == std::string::npos)
        return strSoftwareNameLabel;
    size_t nDot = strExtraUrlLabel.find('.', nSlash);
    if (nDot == std::string::npos)
        return strSoftwareNameLabel;
    return strExtraUrlLabel.substr(nSlash + 1, nDot - nSlash - 1);
}

std::string PackageFileName(const std::string& strExtraUrlLabel, const std::string& strSuffix,
                            bool bInstaller) {
    // Unlike PackageBaseName, this cuts at the last dot of the final segment: "dir/app.v2.run"
    // with suffix "x" becomes "app.v2_x.run", or "app.v2_x.apk" when bInstaller is false.
    size_t nSlash = strExtraUrlLabel.rfind('/');
    std::string strName =
        nSlash == std::string::npos ? strExtraUrlLabel : strExtraUrlLabel.substr(nSlash + 1);
    size_t nDot = strName.rfind('.');
    if (nDot != std::string::npos)
        strName.resize(nDot);
    return strName + "_" + strSuffix + (bInstaller ? ".run" : ".apk");
}

std::string WorkFolderPath(const std::string& strBaseFolder, const std::string& strPackageBaseName) {
    if (strPackageBaseName.empty())
        return strBaseFolder;
    if (!strBaseFolder.empty() && strBaseFolder.back() == '/')
        return strBaseFolder + strPackageBaseName;
    return strBaseFolder + "/" + strPackageBaseName;
}

std::string LogFilePath(const std::string& strWorkFolder, const std::string& strPackageFileName) {
    std::string strName = strPackageFileName;
    // Drops the last four characters, the ".run" or ".apk" that PackageFileName adds, so
    // "app_x.run" gives "<folder>/app_x.log". Names shorter than four characters give
    // "<folder>/.log".
    strName.resize(strName.size() >= 4 ? strName.size() - 4 : 0);
    return strWorkFolder + "/" + strName + ".log";
}

}  // namespace runlog
