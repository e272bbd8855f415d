#pragma once
// The installer's main window: the first page with the settings panel, the running page with the
// carousel and the progress bar, the result page. It is the install session's view: it shows what
// the session reports (pages, progress, boxes, the waiting window) and hands the user's clicks back
// to the session. The window object outlives its native window; its owner deletes it after the
// session's threads have been waited for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/InstallView.h"
#include "uikit/Window.h"
#include "window/AnimaEx.h"
#include "window/LanguageTexts.h"
#include "window/MainWindowController.h"

namespace uikit {
class CContainerUI;
class CTabLayoutUI;
class CProgressUI;
class CComboUI;
}  // namespace uikit

namespace window {

// The outside world the window calls into; tests replace each part.
struct SMainWindowServices {
    // The system's interface language identifier; default: the locale's.
    std::function<uint16_t()> userUILanguage;
    // Opens a URL with the desktop (links, the advice link).
    std::function<void(const std::string&)> openUrl;
    // Shows a file selected in the file manager (a package that is not an installer).
    std::function<void(const std::string&)> revealFile;
    // Free bytes of a folder's filesystem; nothing when unknown.
    std::function<std::optional<uint64_t>(const std::string&)> freeSpace;
    // The unattended test mode (boxes press their only button).
    std::function<bool()> isAutoRun;
    // The waiting window's program start (0 started); default FuntionImpl::StartTargetMainExe.
    std::function<int(const std::string&, int, const std::string&)> startProgram;
    // The user's stored answer to the improvement plan (nothing: never answered); default the
    // process's consent.
    std::function<std::optional<bool>()> storedConsent;
    // The improvement-plan box's state: bUserChoice for a click (stored for later runs), else the
    // skin's first state for someone who never answered (this run only).
    std::function<void(bool bAgreed, bool bUserChoice)> setConsent;
    // The command line's language index instead of the system's interface language.
    std::optional<int> startLanguage;
    // "Use Now" as soon as an installation has succeeded (RunMainWindow applies it).
    bool bUseNowAfterInstall = false;
};

class InstallUIMainWnd : public uikit::CWindowUI, public session::IInstallView, public IAnimaOwner {
  public:
    InstallUIMainWnd(IMainWindowController& controller, int32_t nDownloaderId,
                     SMainWindowServices services = {});
    ~InstallUIMainWnd() override;

    // --- Kit hooks ---
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
    void InitWindow() override;
    void Notify(uikit::SNotifyUI& msg) override;
    uikit::LRESULT HandleMessage(uikit::UINT uMsg, uikit::WPARAM wParam, uikit::LPARAM lParam) override;
    uikit::LRESULT OnClose(uikit::UINT uMsg, uikit::WPARAM wParam, uikit::LPARAM lParam,
                           bool& bHandled) override;

    // Centres the first page on the screen, shows it with the focus and tells the session.
    void ShowMainWindow();

    // --- The session's view ---
    void ShowPage(session::EPage ePage) override;
    void SetProgress(int nPercent) override;
    void SetStage(const session::SStage&) override {}
    void SetProgressDetail(const session::SProgressDetail& detail) override;
    int ShowMessageBox(int nKind) override;
    void ShowPlainMessage(const std::string& strCaption, const std::string& strText) override;
    void ShowInstallPath(const std::string& strPathText) override;
    std::optional<std::string> PickFolder() override;
    void OnBannersReady() override;
    bool RunWaitingWindow(const session::SProgramStart& start) override;
    void RevealPackage(const std::string& strPath) override;
    void CloseView() override;

    // --- The carousel's owner ---
    int GetBannerMetric(int nKind) override;
    std::string GetBannerFontName() override;
    std::string GetBannerPicture(int nSortNo) override;

    // --- Parts the tests and the entry look at ---
    void OnClick(uikit::SNotifyUI& msg);
    void OnSelectChanged(uikit::SNotifyUI& msg);
    void OnLanguageSelected(uikit::SNotifyUI& msg);
    // Keeps left, top and width; compact height (full − 200) when both are true, else full height.
    void ResizeHeight(bool bApply, bool bCompact);
    int CountBannerImages();
    int GetLanguage() const { return m_language.GetLanguage(); }
    const CLanguageTexts& Language() const { return m_language; }
    CAnimaEx* GetCarousel() const { return m_pCarousel.get(); }
    bool IsSettingsOpen() const { return m_bSettingsOpen; }
    bool UpdateSpaceTexts(const std::string& strFolder);  // false: free space unknown
    // The required and available space under the path box, for the path it holds.
    void ShowSpaceRow();

    static constexpr uikit::UINT kCarouselTimer = 2000;
    static constexpr int kCarouselPeriodMs = 3000;
    static constexpr uikit::UINT kFirstFrameTimer = 4711;

  private:
    void FindControls();
    void OnLink(uikit::SNotifyUI& msg);
    void OpenWebLink(const std::string& strUrl);
    void ShowProgressDetail();
    void ToggleSettings();
    void StartCarousel();
    void StopCarousel();
    SLanguageSite Site();
    bool AutoRun() const;
    void ReportFirstFrame();

    IMainWindowController& m_controller;
    int32_t m_nDownloaderId;
    SMainWindowServices m_services;
    CLanguageTexts m_language{*this};
    std::unique_ptr<CAnimaEx> m_pCarousel;
    int m_nBannerCount = 0;
    int m_nFullHeight = 571;
    bool m_bSettingsOpen = false;
    bool m_bClosed = false;
    std::optional<std::string> m_strPathText;
    bool m_bShowingPath = false;
    std::string m_strFirstFrameFile;

    uikit::CTabLayoutUI *m_pMainTab = nullptr, *m_pPageLayout = nullptr, *m_pSetLayout = nullptr;
    uikit::CControlUI *m_pInstallBtn = nullptr, *m_pInstallLabel = nullptr, *m_pPathEdit = nullptr,
                      *m_pLayoutOk = nullptr, *m_pLayoutFail = nullptr, *m_pStartApp = nullptr,
                      *m_pStartShortcut = nullptr, *m_pExtraText = nullptr;
    uikit::CProgressUI* m_pProgress = nullptr;
    uikit::CControlUI* m_pProgressDetail = nullptr;
    session::SProgressDetail m_progressDetail;
    uikit::CContainerUI *m_pHorBanner = nullptr, *m_pHorOption = nullptr;
    uikit::CComboUI* m_pLanguageCombo = nullptr;
};

}  // namespace window
