#pragma once
// The window steps of the entry in one call: the custom controls registered, the main window as the
// install session's view, the session started, the window created, centred, shown and focused, the
// loop run until the window has closed, and the session's threads waited for before the window
// object goes.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "session/InstallSession.h"
#include "window/InstallUIMainWnd.h"

class ILabelSource;

namespace uikit {
class CUiContext;
}

namespace window {

struct SMainWindowRun {
    bool bShown = false;  // false: the labels hold no product or the layout could not be built
    int nLoopCode = 0;    // the quit code that ended the loop
    session::EInstallResult eResult = session::EInstallResult::None;
    intptr_t nDownloadCode = 0;  // the download's result when eResult is DownloadFailed
    bool bThreadsEnded = true;   // every thread of the session ended within its wait
};

// Window defaults for the session's options: banners fetched for the carousel, the unattended
// install two seconds after the window shows.
session::SSessionOptions MainWindowSessionOptions(session::SSessionOptions options = {});

// How long the end waits for each of the session's threads by default.
inline constexpr int64_t kSessionThreadWaitMs = 600000;

// nThreadWaitMs bounds the wait for each of the session's threads at the end. A stop requested
// on cancel (from any thread) cancels the run as the unattended run's signals do: no question, the
// window closes, a download stops and keeps what it fetched.
// The end after the loop, when the caller takes it over: called with the run's outcome and the wait
// for the session's threads (answering whether all ended), while the session and the window still
// exist; the caller runs the wait once, among its own end steps.
using FnWindowEnd = std::function<void(SMainWindowRun& run, const std::function<bool()>& fnWaitThreads)>;

SMainWindowRun RunMainWindow(uikit::CUiContext& context, const ILabelSource& labels, int32_t nDownloaderId,
                             const std::string& strTitle, session::SSessionOptions options,
                             SMainWindowServices services = {}, int64_t nThreadWaitMs = kSessionThreadWaitMs,
                             std::stop_token cancel = {}, FnWindowEnd fnEnd = {});

}  // namespace window
