#pragma once
// The silent command lines of the installers the worker runs: the product installer (folder with
// its trailing separator, language, setup log, tracking token) and each toolkit sub-program. Each
// switch travels as one argument of its own; the text form with its quotation marks is what the
// log shows and what the length limit is measured on.

#include <cstdint>
#include <string>
#include <vector>

#include "log/RunFiles.h"

namespace install {

// The longest command line an installer may be given, in characters.
inline constexpr size_t kMaxInstallerCommandLine = 1023;

// The installer's "/LANG=" code of a language index ("jp" instead of "ja" for a few products).
std::string InstallerLanguageCode(int nLanguage, int32_t nDownloaderId);

// The running installer's file name in quotation marks when it holds "_", else "null"; "null" too
// when package tracking is off. The name is taken as it is.
std::string TrackingToken(bool bPackageTracking, const std::string& strExecutablePath);
// The same without the quotation marks, as the installer receives it.
std::string TrackingArgument(bool bPackageTracking, const std::string& strExecutablePath);

// "<Software_name>_Setup_<YYYYMMDDhhmmss>.log", the name made one path component that fits a file
// name.
std::string ProductSetupLogName(const std::string& strSoftwareName, const runlog::SRunTime& time);

struct SInstallerCommand {
    std::vector<std::string> vecArgs;  // after the program path
    std::string strText;               // " /VERYSILENT /SP- ..." as logged
};

// The product installer's command. strTempFolder empty leaves out "/LOG=".
SInstallerCommand ProductInstallerCommand(const std::string& strInstallFolder,
                                          const std::string& strLanguageCode,
                                          const std::string& strTempFolder,
                                          const std::string& strSetupLogName, bool bPackageTracking,
                                          const std::string& strExecutablePath);

// A sub-program installer's command: into strFolder (no trailing separator), its log beside the
// downloaded file, token "null".
SInstallerCommand SubProgramInstallerCommand(const std::string& strFolder, const std::string& strLanguageCode,
                                             const std::string& strLogFile);

// Characters of a text as the platform's wide strings count them.
size_t Utf16Length(const std::string& strText);

// True when the command's text stays within the limit.
bool ProductCommandFits(const SInstallerCommand& command);

}  // namespace install
