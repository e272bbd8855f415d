#pragma once
// Flow error codes: how a failed step of the install flow reaches the funnel. A code travels as
// the label of the GA4 event ("Other", "FlowError", code), or ("Other",
// "FlowErrorIsChToolKitErrorCode", code) for a toolkit sub-program, always queued.

namespace flowerror {

inline constexpr const char* kQueryTimeout = "DL002";  // server product query: time-out (libcurl 28)
inline constexpr const char* kQueryHostUnresolved =
    "DL003";                                              // server product query: host unknown (libcurl 6)
inline constexpr const char* kPrivacyUrlEmpty = "DL004";  // privacy item "p" without a url
inline constexpr const char* kTermsUrlEmpty = "DL005";    // terms item "tc" without a url
inline constexpr const char* kNoDiskSpace = "DL008";      // download or installation drive too full
inline constexpr const char* kInstallFolderMissing =
    "DL009";                                                // installation folder not there after creating it
inline constexpr const char* kNetworkNotAlive = "DL010";    // download result 9
inline constexpr const char* kNoProgress = "DL011";         // download result 10
inline constexpr const char* kLengthProbeFailed = "DL012";  // download result 6
inline constexpr const char* kMd5Failed = "DL013";          // MD5 wrong, signature good
inline constexpr const char* kSignatureFailed = "DL014";    // MD5 good, signature wrong
inline constexpr const char* kMd5AndSignatureFailed = "DL015";  // both wrong
inline constexpr const char* kInstallTimeout = "DL016";         // installer still running at the time limit
inline constexpr const char* kDownloadFailed = "DL017";  // any other download failure (or a bad sub-program)
inline constexpr const char* kLaunchFailed = "DL019";    // the installed program did not start
inline constexpr const char* kTooManyRedirects = "DL022";  // main download result 13
inline constexpr const char* kNoUsableUrl = "DL023";       // chosen URL shorter than five characters

inline constexpr const char* kActionFlowError = "FlowError";
inline constexpr const char* kActionToolkitFlowError = "FlowErrorIsChToolKitErrorCode";

// The code of a main-product download result; nullptr for success (1).
const char* ForDownloadResult(int nResult);
// The code of a sub-program download result (13 is not singled out); nullptr for success.
const char* ForSubProgramDownloadResult(int nResult);
// The code of the package checks; nullptr when both passed.
const char* ForChecksum(bool bMd5Failed, bool bSignatureFailed);

// Queue the flow error event of the main product / of a toolkit sub-program.
int Raise(const char* code);
int RaiseToolkit(const char* code);

}  // namespace flowerror
