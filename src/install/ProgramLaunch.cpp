/*
 * Picks the installed programs to start after an installation and starts them. GetTargetExePath
 * joins the installation folder with the product's program name and searches sub-folders when the
 * program is not directly there. It rejects any result that resolves outside the folder, and it
 * may also set a second path for a single toolkit sub-program. StartTargetMainExe starts the main
 * program detached and then, after a pause, the second one; it starts them as the desktop user
 * when admin_flag is 0.
 */
#include "install/ProgramLaunch.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "log/EventSink.h"
#include "log/Logging.h"
#include "platform/Process.h"
#include "system/FileProbes.h"

namespace fs = std::filesystem;

namespace install {
namespace {

std::string Trim(const std::string& strText) {
    // Only spaces are trimmed, not tabs or line breaks; a text of only spaces gives an empty
    // string.
    size_t nBegin = strText.find_first_not_of(' ');
    if (nBegin == std::string::npos) {
        return {};
    }
    size_t nEnd = strText.find_last_not_of(' ');
    return strText.substr(nBegin, nEnd - nBegin + 1);
}

// A relative path that stays below its folder: not absolute, no "." or ".." parts, not empty.
bool IsContainedRelativePath(const std::string& strPath) {
    if (strPath.empty() || strPath.front() == '/') {
        return false;
    }
    // "bin/tool" passes; "../bin" and "./x" fail part by part.
    for (const auto& part : fs::path(strPath)) {
        if (part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

bool IsPlainFileName(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." && strName.find('/') == std::string::npos;
}

// The found file really lies inside the folder (links resolved) and at most kMaxProgramSearchDepth
// sub-folders down.
bool IsInsideFolder(const std::string& strFound, const std::string& strFolder) {
    std::error_code ec;
    // canonical needs the file to exist and resolves links, so a link inside the folder that
    // points elsewhere yields a relative path starting with "..".
    fs::path folder = fs::canonical(strFolder, ec);
    if (ec) {
        return false;
    }
    fs::path found = fs::canonical(strFound, ec);
    if (ec) {
        return false;
    }
    fs::path relative = found.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") {
        return false;
    }
    // Depth is counted on the unresolved paths: folder /opt/app and found /opt/app/bin/x/app give
    // the parts bin, x, app, so 2 sub-folders.
    int nParts = 0;
    for (const auto& part : fs::path(strFound).lexically_relative(strFolder)) {
        (void)part;
        ++nParts;
    }
    return nParts >= 1 && nParts - 1 <= kMaxProgramSearchDepth;
}

bool RegularFileExists(const std::string& strPath) {
    std::error_code ec;
    // A missing or unreadable path answers false without throwing; a link to a regular file
    // counts.
    return fs::is_regular_file(strPath, ec);
}

}  // namespace

std::string GetTargetExePath(const SProductFacts& facts, const std::string& strInstallFolder,
                             const std::vector<SSubProgramLaunch>& vecSubPrograms, std::string& strSecond,
                             int32_t& nSecondId) {
    // Trailing slashes are dropped, though a lone "/" is kept: "/opt/app//" gives the base
    // "/opt/app/".
    std::string strFolder = Trim(strInstallFolder);
    while (strFolder.size() > 1 && strFolder.back() == '/') {
        strFolder.pop_back();
    }
    const std::string strBase = strFolder + "/";

    // A second program is set only for a toolkit with exactly one downloaded sub-program and the
    // start flag on.
    if (facts.bToolkit && vecSubPrograms.size() == 1 && facts.nStartSubProgram != 0 &&
        vecSubPrograms[0].bDownloaded) {
        const SSubProgramLaunch& sub = vecSubPrograms[0];
        // No program name: nothing to start. No folder name: the product's own folder.
        if (sub.strLaunchName.empty()) {
            LOG(INFO) << " [GetTargetExePath]: sub-program " << sub.nParentPid
                      << " names no program to start";
        } else if ((sub.strInstallDir.empty() || IsContainedRelativePath(sub.strInstallDir)) &&
                   IsContainedRelativePath(sub.strLaunchName)) {
            // Base "/opt/app/", folder "tools" and name "run" give "/opt/app/tools/run"; its
            // existence is not checked here. In every other case strSecond and nSecondId keep the
            // caller's values.
            strSecond =
                strBase + (sub.strInstallDir.empty() ? "" : sub.strInstallDir + "/") + sub.strLaunchName;
            nSecondId = sub.nParentPid;
        } else {
            LOG(INFO) << " [GetTargetExePath]: sub-program path leaves the installation folder, not started: "
                      << sub.strInstallDir << ", " << sub.strLaunchName;
        }
    }

    // The sub-program path is already set even when the product is not loaded.
    if (facts.nState != 2) {
        return {};
    }
    if (!IsPlainFileName(facts.strProcessName)) {
        LOG(INFO) << " [GetTargetExePath]: Process_name is not a file name: " << facts.strProcessName;
        return {};
    }
    const std::string strCandidate = strBase + facts.strProcessName;
    if (RegularFileExists(strCandidate)) {
        return strCandidate;
    }
    std::string strFound = FuntionImpl::FindFileInSubDirs(strBase, facts.strProcessName);
    if (strFound.empty()) {
        return {};
    }
    // The search result is checked again, because links or deep folders may put it outside.
    if (!IsInsideFolder(strFound, strFolder)) {
        LOG(INFO) << " [GetTargetExePath]: " << strFound << " lies outside the installation folder, not used";
        return {};
    }
    return strFound;
}

}  // namespace install

namespace FuntionImpl {
namespace {

std::string Unquote(const std::string& strQuoted) {
    // Only a surrounding pair of double quotes is removed; a lone '"' stays.
    if (strQuoted.size() >= 2 && strQuoted.front() == '"' && strQuoted.back() == '"') {
        return strQuoted.substr(1, strQuoted.size() - 2);
    }
    return strQuoted;
}

std::string FolderOf(const std::string& strPath) {
    size_t nSlash = strPath.find_last_of('/');
    // The trailing slash is kept; a bare name gives an empty work folder.
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

// 0 or the errno of what failed.
int StartDetached(const std::string& strProgram, bool bAsDesktopUser) {
    platform::SSpawnRequest request;
    request.strProgram = strProgram;
    request.strWorkDir = FolderOf(strProgram);
    request.bStdinNull = true;
    if (bAsDesktopUser) {
        // With no desktop user found, the current identity and environment stay; the environment
        // and identity are always set together.
        if (std::optional<platform::SUserIdentity> user = platform::DesktopUserOfElevatedProcess()) {
            request.env = platform::EnvironmentForUser(*user);
            request.runAs = std::move(user);
        }
    }
    return platform::SpawnDetached(request);
}

void ReportStartError(int nCode) {
    GetEventSink().AddGaEvent("Other", "StartWindowError", std::to_string(nCode), false);
}

void Pause(const SLaunchOptions& options) {
    // A supplied sleep replaces the real pause.
    if (options.sleep) {
        options.sleep(options.secondDelay);
    } else {
        std::this_thread::sleep_for(options.secondDelay);
    }
}

}  // namespace

int StartTargetMainExe(const std::string& strProgram, int admin_flag, const std::string& strSecond,
                       const SLaunchOptions& options) {
    LOG(INFO) << " [StartTargetMainExe]: " << admin_flag << ", " << strProgram << ", " << strSecond;
    const std::string strProgramPath = Unquote(strProgram);
    // Any nonzero admin_flag starts the program under the current identity, with no existence
    // check; the spawn's error reports a missing file.
    const bool bAsDesktopUser = admin_flag == 0;
    if (bAsDesktopUser) {
        std::error_code ec;
        if (!fs::exists(strProgramPath, ec)) {
            LOG(INFO) << " CreateProcess failed1 (" << 2 << ")";
            ReportStartError(2);
            return -1;
        }
        if (int nErr = StartDetached(strProgramPath, true); nErr != 0) {
            LOG(INFO) << " CreateProcess failed2 (" << nErr << ")";
            ReportStartError(nErr);
            return -1;
        }
    } else if (int nErr = StartDetached(strProgramPath, false); nErr != 0) {
        char szText[64];
        std::snprintf(szText, sizeof(szText), "CreateProcess failed3 (%d)", nErr);
        LOG(INFO) << szText;
        ReportStartError(nErr);
        return -1;
    }
    // A second path of 6 characters or fewer, including an empty one, is skipped. Its failure is
    // logged only and does not change the result of 0.
    if (strSecond.size() > 6) {
        Pause(options);
        int nErr = StartDetached(Unquote(strSecond), bAsDesktopUser);
        if (nErr != 0) {
            LOG(INFO) << " [StartTargetMainExe]: second program not started (" << nErr << ")";
        }
    }
    return 0;
}

}  // namespace FuntionImpl
