#pragma once
// The exit status of an unattended run: what the admin's script learns about the outcome.

#include <cstdint>
#include <string>

#include "session/InstallSession.h"

namespace app {

enum EQuietExit : int {
    kExitInstalled = 0,           // installed (or a package that is not an installer is ready)
    kExitFailed = 1,              // ended otherwise (no skin, worker ended without an outcome)
    kExitUsage = 2,               // the command line was refused
    kExitAppRunning = 3,          // the product's program is running
    kExitFolderNotCreatable = 4,  // the installation folder cannot be created (or is too long)
    kExitNoSpace = 5,             // not enough disk space
    // 6 to 14: the download failed; the status is the download's result code
    kExitDownloadFirst = 6,
    kExitDownloadLast = 14,
    kExitDownloadOther = 15,    // the download failed with another result
    kExitVerifyFailed = 16,     // the installer's signature did not verify
    kExitInstallerFailed = 17,  // the product installer timed out, failed or could not start
    kExitCancelled = 18,        // stopped by Ctrl-C or SIGTERM; a partial download stays resumable
    kExitAlreadyRunning = 19,   // --quiet while another copy of this product's installer runs
};

// 6..14 as they are, anything else 15.
int DownloadFailureExit(intptr_t nErrorCode);

// The status of a run that ended with eResult; nothing ended counts as cancelled when bCancelled.
int InstallResultExit(session::EInstallResult eResult, intptr_t nDownloadCode, bool bCancelled);

// A short English description of a status, for the last line of the run.
std::string DescribeQuietExit(int nStatus);

}  // namespace app
