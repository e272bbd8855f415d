/*
 * Forwards each main-window command to the install session given to Attach, and does nothing while
 * no session is attached, because the window exists before the session. Before attachment, State
 * returns a function-local static state, so the layout can be built without a session, and
 * IsRetried reports false.
 */
#include "window/SessionController.h"

#include "session/InstallSession.h"

namespace window {

// A state for the moments before a session is attached (the layout is built then).
static CInstallerState& DetachedState() {
    // A single instance for the whole program, built on first use, so every call made before
    // Attach sees the same state object.
    static CInstallerState state;
    return state;
}

CInstallerState& CSessionController::State() {
    // After Attach, the session's own state is returned instead, so nothing written into the
    // detached state carries over to the session.
    return m_pSession ? m_pSession->State() : DetachedState();
}

bool CSessionController::IsRetried() {
    return m_pSession && m_pSession->IsRetried();
}

void CSessionController::ClickInstall() {
    if (m_pSession)
        m_pSession->ClickInstall();
}

void CSessionController::ClickRetry() {
    if (m_pSession)
        m_pSession->ClickRetry();
}

void CSessionController::ClickUseNow() {
    if (m_pSession)
        m_pSession->ClickUseNow();
}

void CSessionController::ClickClose() {
    if (m_pSession)
        m_pSession->ClickClose();
}

void CSessionController::OnViewClosed() {
    if (m_pSession)
        m_pSession->OnViewClosed();
}

void CSessionController::SetLanguage(int nLanguage) {
    if (m_pSession)
        m_pSession->SetLanguage(nLanguage);
}

// The session's method is named EditInstallPathText; the text is passed on unchanged.
void CSessionController::SetInstallPathText(const std::string& strText) {
    if (m_pSession)
        m_pSession->EditInstallPathText(strText);
}

void CSessionController::BrowseInstallFolder() {
    if (m_pSession)
        m_pSession->BrowseInstallFolder();
}

void CSessionController::DeleteDownloadedPackage() {
    if (m_pSession)
        m_pSession->DeleteDownloadedPackage();
}

void CSessionController::OnShown() {
    if (m_pSession)
        m_pSession->OnShown();
}

}  // namespace window
