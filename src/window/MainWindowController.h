#pragma once
// What the main window sends back to the install session: the user's commands and the few facts
// the window reads for its links and its language box. The session implements it; tests record.

#include <string>

class CInstallerState;

namespace window {

class IMainWindowController {
  public:
    virtual ~IMainWindowController() = default;

    // The product record, the advice link, the package-tracking flag and the language index.
    virtual CInstallerState& State() = 0;
    // The retry button has been used ("Retry" rather than "First" in events).
    virtual bool IsRetried() = 0;

    virtual void ClickInstall() = 0;
    virtual void ClickRetry() = 0;
    virtual void ClickUseNow() = 0;
    // The close buttons: the session asks (or not) and closes the view when it may.
    virtual void ClickClose() = 0;
    // The window is closing, however it closes; called once.
    virtual void OnViewClosed() = 0;
    virtual void SetLanguage(int nLanguage) = 0;
    virtual void SetInstallPathText(const std::string& strText) = 0;
    virtual void BrowseInstallFolder() = 0;
    // A box of kind 6 or 7 asked for the downloaded package to go.
    virtual void DeleteDownloadedPackage() = 0;
    // The first page is on screen.
    virtual void OnShown() = 0;
};

}  // namespace window
