#include "system/SettingsSwitches.h"

#include <mutex>
#include <set>

#include "log/LogSetup.h"
#include "log/Logging.h"
#include "platform/ControlFiles.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace {

// A switches file is a few lines; the first kilobytes hold every switch.
constexpr size_t kMaxFileBytes = 16384;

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
    if (strPath.empty())
        return false;
    // Anyone who can write beside the executable could otherwise switch test behaviours on.
    std::string strProblem;
    const std::optional<std::string> text = platform::ReadControlFile(strPath, kMaxFileBytes, strProblem);
    if (!text) {
        if (!strProblem.empty())
            NoteIgnoredFile(strPath, strProblem);
        return false;
    }
    const std::optional<std::string> value = platform::FindProfileValue(*text, "Settings", strKey);
    return value && !value->empty() && platform::ProfileTextToInt(*value) == 1;
}

void NoteIgnoredFile(const std::string& strPath, const std::string& strProblem) {
    // Read afresh at every query: the note is written once per file and reason, into the log
    // file (queries before the log exists are not counted).
    if (!runlog::IsProgramLogConfigured())
        return;
    static std::mutex mutexNoted;
    static std::set<std::string> setNoted;
    {
        std::lock_guard lock(mutexNoted);
        if (!setNoted.insert(strPath + "\n" + strProblem).second)
            return;
    }
    LOG(INFO) << " Ignored " << strPath << ": " << strProblem;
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
