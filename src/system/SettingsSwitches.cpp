#include "system/SettingsSwitches.h"

#include <sys/stat.h>
#include <mutex>

#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace {

std::mutex g_mutexFolder;
std::string g_strFolderOverride;

bool SwitchOn(const char* pszKey) {
    return switches::ReadSwitch(switches::SwitchFilePath(), pszKey);
}

}  // namespace

namespace switches {

void SetFolderOverride(const std::string& strFolder) {
    std::lock_guard lock(g_mutexFolder);
    g_strFolderOverride = strFolder;
}

std::string SwitchFilePath() {
    std::string strFolder;
    {
        std::lock_guard lock(g_mutexFolder);
        strFolder = g_strFolderOverride;
    }
    if (strFolder.empty())
        strFolder = platform::ExecutableFolder();
    if (strFolder.empty())
        return {};
    if (strFolder.back() != '/')
        strFolder += '/';
    return strFolder + kFileName;
}

bool ReadSwitch(const std::string& strPath, const std::string& strKey) {
    struct stat st {};
    if (strPath.empty() || ::stat(strPath.c_str(), &st) != 0)
        return false;
    return platform::ReadProfileInt("Settings", strKey, 0, strPath) == 1;
}

}  // namespace switches

namespace FuntionImpl {

bool IsTestEnv() {
    return SwitchOn("TestEnv");
}
bool IsReplacePackage() {
    return SwitchOn("ReplacePackage");
}
bool IsAutoRun() {
    return SwitchOn("AutoRun");
}

}  // namespace FuntionImpl
