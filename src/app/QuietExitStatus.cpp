/*
 * Maps outcomes of an unattended run to EQuietExit numbers, and those numbers back to short
 * English texts for the run's last line. DownloadFailureExit passes download result codes 6 to 14
 * straight through as statuses, InstallResultExit folds a session result into one status, and
 * DescribeQuietExit names each status, spelling out the download range code by code.
 */
#include "app/QuietExitStatus.h"

namespace app {

// Inclusive bounds: a code of 9 stays 9, while 5, 15 or a negative code become kExitDownloadOther,
// so the answer is always between 6 and 15.
int DownloadFailureExit(intptr_t nErrorCode) {
    if (nErrorCode >= kExitDownloadFirst && nErrorCode <= kExitDownloadLast)
        return static_cast<int>(nErrorCode);
    return kExitDownloadOther;
}

// Only DownloadFailed consults nDownloadCode; bCancelled matters only when no outcome was recorded
// (None).
int InstallResultExit(session::EInstallResult eResult, intptr_t nDownloadCode, bool bCancelled) {
    using session::EInstallResult;
    switch (eResult) {
        case EInstallResult::Installed:
        // A package that is not an installer counts as success, the same as a completed
        // installation.
        case EInstallResult::PackageReady:
            return kExitInstalled;
        case EInstallResult::AppRunning:
            return kExitAppRunning;
        case EInstallResult::FolderNotCreatable:
            return kExitFolderNotCreatable;
        case EInstallResult::NoSpace:
            return kExitNoSpace;
        case EInstallResult::DownloadFailed:
            return DownloadFailureExit(nDownloadCode);
        case EInstallResult::VerifyFailed:
            return kExitVerifyFailed;
        case EInstallResult::InstallerFailed:
            return kExitInstallerFailed;
        case EInstallResult::Cancelled:
            return kExitCancelled;
        // Breaks out of the switch so None, and any value not listed, reach the final return.
        case EInstallResult::None:
            break;
    }
    return bCancelled ? kExitCancelled : kExitFailed;
}

// Numbers 6 to 14 are matched as literals because they are the download's own result codes;
// unknown statuses, negatives included, read "failed".
std::string DescribeQuietExit(int nStatus) {
    switch (nStatus) {
        case kExitInstalled:
            return "installed";
        case kExitFailed:
            return "failed";
        case kExitUsage:
            return "bad command line";
        case kExitAppRunning:
            return "the product is running";
        case kExitFolderNotCreatable:
            return "the installation folder cannot be created";
        case kExitNoSpace:
            return "not enough disk space";
        case 6:
            return "download failed: the server gave no length";
        case 7:
            return "download failed: the local file cannot be opened";
        case 8:
            return "download failed: no download thread started";
        case 9:
            return "download failed: no network";
        case 10:
            return "download failed: no progress for 30 seconds";
        case 11:
            return "download failed: the CDN failed too often";
        case 12:
            return "download failed: the download ended short";
        case 13:
            return "download failed: too many redirects";
        case 14:
            return "download failed: no usable download URL";
        case kExitDownloadOther:
            return "download failed";
        case kExitVerifyFailed:
            return "the installer failed its verification";
        case kExitInstallerFailed:
            return "the installer timed out or failed";
        case kExitCancelled:
            return "cancelled";
        case kExitAlreadyRunning:
            return "another copy of this installer is running";
    }
    return "failed";
}

}  // namespace app
