#pragma once
// What the install session shows and asks, and nothing else: the main window and the terminal
// (quiet) mode are the two views. The session reports to its view; the view sends its commands
// back through CInstallSession (install, retry, use now, close, language, folder).
//
// Threads: the session calls every method on the UI thread (the thread of the kit's CUiContext),
// also what worker threads report, which the session forwards through the kit's loop first.

#include <cstdint>
#include <optional>
#include <string>

#include "config/WindowMessages.h"
#include "session/ProgressDetail.h"

namespace session {

// The pages a user sees, in the order a run passes them.
enum class EPage {
    First,    // the first page (install button, settings panel)
    Running,  // the running page: carousel and progress
    Success,  // the result page, success view ("Use Now")
    Failure,  // the result page, failure view (retry, manual download link)
};

// What the flow does now, for a view that narrates it (the terminal); a window may ignore it.
enum class EStage {
    AskingServer,       // the start-up server query
    AskingServerAgain,  // the install worker asks the server once more
    Checking,           // product running, disk space, installation folder
    Downloading,        // nSubProgram 0: the product installer; else sub-program n of nSubPrograms
    Verifying,          // MD5 and signature
    RunningInstaller,   // the product installer runs
    Installed,          // strText: the installation folder
    PackageReady,       // strText: the package (not an installer) on disk
    Starting,           // strText: the program being started
    StartDeclined,      // the product asked to be started, the view did not allow it
    Cancelling,         // a close during the run: the engine is being stopped
};

struct SStage {
    EStage eStage = EStage::AskingServer;
    int nSubProgram = 0;
    int nSubPrograms = 0;
    std::string strText;
};

// Message box kinds (EnumMsgType of config/WindowMessages.h) under the session's names.
enum EMsgBoxKind : int {
    kMsgBoxReplace = MsgType_Replace,
    kMsgBoxPlain = MsgType_None,
    kMsgBoxCancel = MsgType_Cancel,
    kMsgBoxAppRunning = MsgType_AppExist,
    kMsgBoxBadPath = MsgType_PathError,
    kMsgBoxNotice = MsgType_Notice,
    kMsgBoxInstallerTimeout = MsgType_InstallTimeout,
    kMsgBoxVerifyFailed = MsgType_VerifyFail,
    kMsgBoxServerUnreachable = MsgType_UrlFail,
    kMsgBoxNetworkDown = MsgType_InternetFail,
    kMsgBoxInterrupted = MsgType_InternetTimeout,
    kMsgBoxNoSpace = MsgType_NoSpace,
    kMsgBoxStartFromShortcut = MsgType_ClickShortcut,
};

// A box's answer: the button that ended it (0: closed another way).
inline constexpr int kMsgBoxResultYes = 1;
inline constexpr int kMsgBoxResultNo = 2;

// Starting the installed program behind the waiting window.
struct SProgramStart {
    std::string strProgram;  // quoted path
    std::string strSecond;   // quoted path of a second program ("\"\"" when none)
    int32_t nAdminFlag = 0;
    int32_t nGifDuration = 0;  // seconds of the waiting animation
    std::string strVersion;    // Software_version
    std::string strName;       // Software_name
    int nLanguage = 0;
};

class IInstallView {
  public:
    virtual ~IInstallView() = default;

    // Select the page. Running: the view resizes for it, resets the progress text, shows the
    // success view of the result page for later and starts its carousel; leaving Running stops
    // the carousel. Failure: the failure view (the retry button). Success: "Use Now" shown.
    virtual void ShowPage(EPage ePage) = 0;
    // The progress bar and its text; no clamping.
    virtual void SetProgress(int nPercent) = 0;
    virtual void SetStage(const SStage& stage) = 0;
    // The detail line under the progress text (running page); a view without one ignores it.
    virtual void SetProgressDetail(const SProgressDetail& /*detail*/) {}
    // A modal box of a kind (EMsgBoxKind); its result. Timers and posted messages keep running
    // while it is open. Kinds 6 and 7 ask the session to delete the package through
    // CInstallSession::DeleteDownloadedPackage.
    virtual int ShowMessageBox(int nKind) = 0;
    // A plain box with one OK button; returns when it has been closed.
    virtual void ShowPlainMessage(const std::string& strCaption, const std::string& strText) = 0;
    // The installation path box shows this (the session keeps the text; the view's edits come
    // back through CInstallSession::EditInstallPathText).
    virtual void ShowInstallPath(const std::string& strPathText) = 0;
    // The folder picker; nothing when cancelled. The view may update its space texts here.
    virtual std::optional<std::string> PickFolder() = 0;
    // Every banner picture of the data service is on disk (the carousel reloads).
    virtual void OnBannersReady() = 0;
    // "Use Now" with a waiting time: true when the view ran its waiting window, which started the
    // program; false lets the session start the program at once.
    virtual bool RunWaitingWindow(const SProgramStart& start) = 0;
    // "Use Now" for a package that is not an installer: show it selected in a file window.
    virtual void RevealPackage(const std::string& strPath) = 0;
    // Hide and close. The view's close handling calls CInstallSession::OnViewClosed once,
    // however it closes (this call, the title bar, the task bar, a signal).
    virtual void CloseView() = 0;
};

}  // namespace session
