#pragma once
// The main window's commands delivered to the install session. The window is created before the
// session (the session takes the window as its view), so the session is attached afterwards.

#include "window/MainWindowController.h"

namespace session {
class CInstallSession;
}

namespace window {

class CSessionController final : public IMainWindowController {
  public:
    void Attach(session::CInstallSession& session) { m_pSession = &session; }

    CInstallerState& State() override;
    bool IsRetried() override;
    void ClickInstall() override;
    void ClickRetry() override;
    void ClickUseNow() override;
    void ClickClose() override;
    void OnViewClosed() override;
    void SetLanguage(int nLanguage) override;
    void SetInstallPathText(const std::string& strText) override;
    void BrowseInstallFolder() override;
    void DeleteDownloadedPackage() override;
    void OnShown() override;

  private:
    session::CInstallSession* m_pSession = nullptr;
};

}  // namespace window
