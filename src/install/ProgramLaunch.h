#pragma once
// Finding the installed product's program (and a toolkit's sub-program) and starting them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/PreInstallChecks.h"

namespace install {

// A downloaded sub-program of a toolkit, as far as starting it is concerned.
struct SSubProgramLaunch {
    std::string strInstallDir;  // folder below the installation folder
    std::string strLaunchName;  // program inside it
    int32_t nParentPid = 0;
    bool bDownloaded = false;
};

// Deepest sub-folder level searched for the program.
inline constexpr int kMaxProgramSearchDepth = 16;

// The product's main program in the installation folder: <folder>/<Process_name> when it exists,
// else the first match in its sub-folders (at most 16 levels down, never outside the folder);
// empty when the record is not loaded or nothing is found. For a toolkit with exactly one
// sub-program that is downloaded and to be started (StartSubProgram), strSecond and nSecondId
// receive its program path and parent_pid; otherwise they keep what the caller put there. Names
// that would leave the folder (absolute paths, "..") are refused with a log line.
std::string GetTargetExePath(const SProductFacts& facts, const std::string& strInstallFolder,
                             const std::vector<SSubProgramLaunch>& vecSubPrograms, std::string& strSecond,
                             int32_t& nSecondId);

}  // namespace install

namespace FuntionImpl {

struct SLaunchOptions {
    // The pause before the second program (2000 ms); tests replace the sleep.
    std::chrono::milliseconds secondDelay{2000};
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
};

// Starts the product's program (and, after a pause, a second one). Both paths arrive in double
// quotation marks (an empty second path is two of them); they are unquoted and passed as one
// argument each, never through a shell. admin_flag 0 starts them as the desktop user (when we run
// as root for a user through sudo or pkexec, with that user's ids and environment; otherwise as
// ourselves), each in its own folder; admin_flag 1 with our own rights, in the program's folder.
// The programs outlive the installer. 0 started, -1 not started (logged, "StartWindowError" sent).
int StartTargetMainExe(const std::string& strProgram, int admin_flag, const std::string& strSecond,
                       const SLaunchOptions& options = {});

}  // namespace FuntionImpl
