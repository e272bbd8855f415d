#include "window/MainWindowRun.h"

#include <memory>

#include "log/Logging.h"
#include "uikit/UiContext.h"
#include "window/CustomControls.h"
#include "window/SessionController.h"

namespace window {

session::SSessionOptions MainWindowSessionOptions(session::SSessionOptions options) {
    options.bFetchBanners = true;
    if (options.nAutoInstallDelayMs < 0)
        options.nAutoInstallDelayMs = 2000;
    return options;
}

SMainWindowRun RunMainWindow(uikit::CUiContext& context, const ILabelSource& labels, int32_t nDownloaderId,
                             const std::string& strTitle, session::SSessionOptions options,
                             SMainWindowServices services, int64_t nThreadWaitMs, std::stop_token cancel,
                             FnWindowEnd fnEnd) {
    RegisterCustomControls();
    SMainWindowRun run;
    const bool bUseNowAfterInstall = services.bUseNowAfterInstall;
    CSessionController controller;
    // The window object outlives its native window and the session's threads: it is destroyed at
    // the end of this function, after the wait below.
    InstallUIMainWnd window(controller, nDownloaderId, std::move(services));
    session::CInstallSession installSession(context, window, labels, std::move(options));
    controller.Attach(installSession);
    if (bUseNowAfterInstall) {
        // As the unattended run's --start: once the flow has ended with the product in place.
        installSession.SetFlowEndedHandler([&installSession](bool bRefused) {
            const session::EInstallResult eResult = installSession.Result();
            if (!bRefused && !installSession.IsStarting() &&
                (eResult == session::EInstallResult::Installed ||
                 eResult == session::EInstallResult::PackageReady))
                installSession.ClickUseNow();
        });
    }
    if (!installSession.Start()) {
        LOG(INFO) << " The skin's labels hold no product: no window";
        return run;
    }
    if (window.Create(context, 0, strTitle)) {
        window.ShowMainWindow();
        run.bShown = true;
        // The session is reached on the UI thread only; a cancel posted after the loop has ended
        // finds the session gone and does nothing.
        auto pLoopAlive = std::make_shared<bool>(true);
        std::stop_callback onCancel(cancel,
                                    [&context, &installSession, alive = std::weak_ptr<bool>(pLoopAlive)] {
                                        context.PostTask([&installSession, alive] {
                                            if (alive.lock())
                                                installSession.Cancel();
                                        });
                                    });
        run.nLoopCode = context.Run();
        pLoopAlive.reset();
    } else {
        LOG(INFO) << " The main window's layout cannot be built";
    }
    run.eResult = installSession.Result();
    run.nDownloadCode = installSession.DownloadCode();
    auto fnWaitThreads = [&] {
        return run.bThreadsEnded = installSession.WaitForAllThreadExit(nThreadWaitMs);
    };
    if (fnEnd)
        fnEnd(run, fnWaitThreads);
    else
        fnWaitThreads();
    run.eResult = installSession.Result();
    run.nDownloadCode = installSession.DownloadCode();
    if (window.GetHWND())
        window.DestroyWindow(0);
    return run;
}

}  // namespace window
