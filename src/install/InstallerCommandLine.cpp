/*
 * Builds the silent-install commands for the product installer and for each sub-program installer,
 * together with the setup log name and a length check. Each command carries the same switches
 * twice: as a vector of separate arguments and as one quoted text line. Folders are quoted only in
 * the text form. ProductCommandFits measures the text form in UTF-16 units against
 * kMaxInstallerCommandLine.
 */
#include "install/InstallerCommandLine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/PrivateFolder.h"

namespace install {
namespace {

// Products that take Japanese as "jp".
constexpr int32_t kJpDownloaderIds[] = {117, 118, 119, 120, 122, 123, 124, 125};

constexpr const char* kLanguageCodes[] = {"en",   "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                          "zhtw", "ko", "nl",   "id", "tr", "hi", "th", "my", "se", "cz"};

std::string FileNameOf(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

const std::vector<std::string> kSilentSwitches = {"/VERYSILENT", "/SP-", "/NORESTART"};
constexpr const char* kSilentText = " /VERYSILENT /SP- /NORESTART /DIR=";

}  // namespace

// Japanese (index 1) becomes "jp" only for the listed downloader ids and stays "ja" for all
// others; any index outside 0..19 gives "en".
std::string InstallerLanguageCode(int nLanguage, int32_t nDownloaderId) {
    if (nLanguage == 1 && std::find(std::begin(kJpDownloaderIds), std::end(kJpDownloaderIds),
                                    nDownloaderId) != std::end(kJpDownloaderIds)) {
        return "jp";
    }
    if (nLanguage < 0 || nLanguage >= static_cast<int>(std::size(kLanguageCodes))) {
        return "en";
    }
    return kLanguageCodes[nLanguage];
}

// Only the executable's file name after the last '/' is passed, and only when it contains '_':
// "/opt/x/Setup_ab" gives "Setup_ab", while "/opt/x/Setup" gives "null".
std::string TrackingArgument(bool bPackageTracking, const std::string& strExecutablePath) {
    if (!bPackageTracking) {
        return "null";
    }
    const std::string strName = FileNameOf(strExecutablePath);
    return strName.find('_') != std::string::npos ? strName : "null";
}

std::string TrackingToken(bool bPackageTracking, const std::string& strExecutablePath) {
    const std::string strArg = TrackingArgument(bPackageTracking, strExecutablePath);
    // Repeats TrackingArgument's test so that a real file name is quoted in the text and the
    // literal "null" is not.
    const bool bName = bPackageTracking && FileNameOf(strExecutablePath).find('_') != std::string::npos;
    return bName ? "\"" + strArg + "\"" : strArg;
}

std::string ProductSetupLogName(const std::string& strSoftwareName, const runlog::SRunTime& time) {
    char szTime[64];
    std::snprintf(szTime, sizeof(szTime), "%.4d%.2d%.2d%.2d%.2d%.2d", time.nYear, time.nMonth, time.nDay,
                  time.nHour, time.nMinute, time.nSecond);
    const std::string strTail = std::string("_Setup_") + szTime + ".log";
    // The software name is cut so that the whole name fits kMaxFileNameBytes, while the tail stays
    // whole: "_Setup_", fourteen digits and ".log" make 25 bytes when each field fits its width.
    return platform::SafeFileNameComponent(strSoftwareName, platform::kMaxFileNameBytes - strTail.size()) +
           strTail;
}

SInstallerCommand ProductInstallerCommand(const std::string& strInstallFolder,
                                          const std::string& strLanguageCode,
                                          const std::string& strTempFolder,
                                          const std::string& strSetupLogName, bool bPackageTracking,
                                          const std::string& strExecutablePath) {
    SInstallerCommand command;
    command.vecArgs = kSilentSwitches;
    // The product folder always gets a trailing '/', whereas the sub-program folder is used
    // exactly as given.
    command.vecArgs.push_back("/DIR=" + strInstallFolder + "/");
    command.vecArgs.push_back("/LANG=" + strLanguageCode);
    // kSilentText ends in "/DIR=", so the quoted folder follows it with no space.
    command.strText = kSilentText + ("\"" + strInstallFolder + "/\"") + " /LANG=" + strLanguageCode;
    if (!strTempFolder.empty()) {
        // A folder "/tmp" and a log name "X.log" give "/LOG=/tmp/X.log"; "/tmp/" is not doubled.
        const std::string strTemp = strTempFolder.ends_with('/') ? strTempFolder : strTempFolder + "/";
        command.vecArgs.push_back("/LOG=" + strTemp + strSetupLogName);
        command.strText += " /LOG=\"" + strTemp + strSetupLogName + "\"";
    }
    command.vecArgs.push_back("/sptrack");
    command.vecArgs.push_back(TrackingArgument(bPackageTracking, strExecutablePath));
    command.strText += " /sptrack " + TrackingToken(bPackageTracking, strExecutablePath);
    return command;
}

SInstallerCommand SubProgramInstallerCommand(const std::string& strFolder, const std::string& strLanguageCode,
                                             const std::string& strLogFile) {
    SInstallerCommand command;
    command.vecArgs = kSilentSwitches;
    command.vecArgs.push_back("/DIR=" + strFolder);
    command.vecArgs.push_back("/LANG=" + strLanguageCode);
    command.vecArgs.push_back("/LOG=" + strLogFile);
    command.vecArgs.push_back("/sptrack");
    // Sub-programs never pass a tracking name.
    command.vecArgs.push_back("null");
    command.strText = kSilentText + ("\"" + strFolder + "\"") + " /LANG=" + strLanguageCode + " /LOG=\"" +
                      strLogFile + "\" /sptrack null";
    return command;
}

// Counts UTF-16 units of UTF-8 text by skipping continuation bytes (10xxxxxx) and counting each
// lead byte. "a", "é" and a four-byte emoji give 1 + 1 + 2 = 4.
size_t Utf16Length(const std::string& strText) {
    size_t nUnits = 0;
    for (unsigned char c : strText) {
        if ((c & 0xC0) != 0x80) {
            nUnits += c >= 0xF0 ? 2 : 1;  // a four-byte character is a surrogate pair
        }
    }
    return nUnits;
}

bool ProductCommandFits(const SInstallerCommand& command) {
    return Utf16Length(command.strText) <= kMaxInstallerCommandLine;
}

}  // namespace install
