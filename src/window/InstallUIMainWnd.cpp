/*
 * Acts as the installer's main window, a view driven by an IMainWindowController. Clicks,
 * selections, link clicks, language changes and path edits become controller calls. The controller
 * calls back through ShowPage, SetProgress, ShowInstallPath and the message-box, folder-picker and
 * waiting-window methods. Every outside effect goes through SMainWindowServices, and each service
 * the caller left empty gets a platform default. The running page shrinks the window to a compact
 * height and starts the banner carousel on a timer; the window answers the carousel's questions as
 * its IAnimaOwner. The controller hears of the window's close once.
 */
#include "window/InstallUIMainWnd.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "config/InstallerState.h"
#include "config/ServerReply.h"
#include "config/WindowMessages.h"
#include "install/InstallHost.h"
#include "install/ProgramLaunch.h"
#include "log/EventSink.h"
#include "log/Logging.h"
#include "platform/AtomicFile.h"
#include "platform/Disks.h"
#include "platform/FileManager.h"
#include "platform/Locale.h"
#include "platform/Process.h"
#include "system/CdnUrl.h"
#include "system/LanguageNames.h"
#include "system/ProcessSlots.h"
#include "system/SettingsSwitches.h"
#include "telemetry/weblog/Consent.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/GtkBackend.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/UiContext.h"
#include "window/AlientWnd.h"
#include "window/CustomControls.h"
#include "window/Languages.h"
#include "window/MessageBoxWnd.h"
#include "window/ProgressDetailText.h"
#include "window/SafeFormat.h"

namespace window {

using namespace uikit;

namespace {

// The running page's client width and the width of each banner page.
constexpr int kWindowWidth = 650;
constexpr const char* kInstallDisabledWhy =
    "Tick the box to agree to the Privacy Policy and the User License Agreement first.";
// The compact height is this much less than the full one: 560 becomes 360.
constexpr int kCompactLess = 200;

// A caption without the colon and spaces that lead to its box ("Installation Path:").
std::string PickerTitle(std::string text) {
    // The loop repeats until nothing is left to strip, so "Installation Path: " and a caption
    // ending in a full-width colon both lose every trailing space and colon; the full-width colon
    // is three UTF-8 bytes.
    for (;;) {
        if (!text.empty() && (text.back() == ' ' || text.back() == ':'))
            text.pop_back();
        else if (text.ends_with("\xef\xbc\x9a"))  // a full-width colon
            text.resize(text.size() - 3);
        else
            break;
    }
    return text;
}

std::string FileNameOf(const std::string& strPath) {
    size_t slash = strPath.find_last_of("/\\");
    // "dir\setup_1.exe" and "dir/setup_1.exe" both give "setup_1.exe"; a name without separators
    // comes back whole.
    return slash == std::string::npos ? strPath : strPath.substr(slash + 1);
}

}  // namespace

InstallUIMainWnd::InstallUIMainWnd(IMainWindowController& controller, int32_t nDownloaderId,
                                   SMainWindowServices services)
    : m_controller(controller), m_nDownloaderId(nDownloaderId), m_services(std::move(services)) {
    // Each service the caller left empty gets the platform's default, so later code calls them
    // without checks.
    if (!m_services.userUILanguage)
        m_services.userUILanguage = [] { return platform::UserUILanguage(); };
    if (!m_services.openUrl)
        m_services.openUrl = [](const std::string& url) { platform::OpenWithDesktop(url); };
    if (!m_services.revealFile)
        m_services.revealFile = [](const std::string& path) {
            // Only a failed reveal is logged.
            if (platform::RevealInFileManager(path) == platform::ERevealResult::Failed)
                LOG(INFO) << " Reveal package failed: " << path;
        };
    if (!m_services.freeSpace)
        m_services.freeSpace = [](const std::string& folder) { return platform::FreeSpace(folder); };
    if (!m_services.storedConsent)
        m_services.storedConsent = [] { return telemetry::CConsent::Process().StoredChoice(); };
    if (!m_services.setConsent)
        m_services.setConsent = [](bool bAgreed, bool bUserChoice) {
            // A person's choice is stored; otherwise the value holds for this run only.
            if (bUserChoice)
                telemetry::CConsent::Process().Choose(bAgreed);
            else
                telemetry::CConsent::Process().SetForRun(bAgreed);
        };
    if (!m_services.isAutoRun)
        m_services.isAutoRun = [] { return FuntionImpl::IsAutoRun(); };
    if (!m_services.startProgram)
        m_services.startProgram = [](const std::string& program, int admin, const std::string& second) {
            return FuntionImpl::StartTargetMainExe(program, admin, second);
        };
    AddNotifyHandler(kNotifyClick, [this](SNotifyUI& msg) { OnClick(msg); });
    AddNotifyHandler(kNotifyItemSelect, [this](SNotifyUI& msg) { OnLanguageSelected(msg); });
    AddNotifyHandler(kNotifySelectChanged, [this](SNotifyUI& msg) { OnSelectChanged(msg); });
    AddNotifyHandler(kNotifyTextChanged, [this](SNotifyUI& msg) {
        // m_bShowingPath is set while ShowInstallPath writes the box, so only a person's edits
        // reach the controller and m_strPathText.
        if (msg.pSender && msg.pSender == m_pPathEdit && !m_bShowingPath) {
            m_strPathText = m_pPathEdit->GetText();
            m_controller.SetInstallPathText(*m_strPathText);
        }
    });
}

InstallUIMainWnd::~InstallUIMainWnd() {
    // The carousel borrows this window's timers: it goes while the window is still whole.
    m_pCarousel.reset();
}

std::string InstallUIMainWnd::GetWindowClassName() const {
    // The name the entry built from the id's text as written (an id "027187" keeps its zero), the
    // one a second start looks for; the parsed id only when the entry stored none.
    const std::string strStored = FuntionImpl::GetMainWndClassName();
    // With no stored name, id 27187 gives "QM_UI_Frame_27187".
    return strStored.empty() ? "QM_UI_Frame_" + std::to_string(m_nDownloaderId) : strStored;
}

bool InstallUIMainWnd::AutoRun() const {
    return m_services.isAutoRun();
}

SLanguageSite InstallUIMainWnd::Site() {
    const CConfigure& record = m_controller.State().Record();
    return {record.isSecondaryServerSite(), record.isExtraTextDownloader()};
}

int InstallUIMainWnd::CountBannerImages() {
    // Probes 1.png, 2.png and so on, and stops at the first that cannot load: with 1 to 3 present
    // and 4 missing the count is 3, even if 5 exists.
    int n = 1;
    for (;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "skin\\anima\\%d.png", n);
        if (!CanLoadImage(name))
            break;
    }
    return n - 1;
}

void InstallUIMainWnd::InitWindow() {
    // Counted before FindControls, which trims the dots to this number.
    m_nBannerCount = CountBannerImages();
    // The disabled install button shows white text on this window only.
    SetDefaultDisabledColor(0xFFFFFFFF);
    FindControls();
    // The box shows the answer a person gave before; without one, the skin's state is in force.
    if (auto* box = FindControlAs<COptionUI>("agree_improvement")) {
        // Without a stored answer, the box's skin state is sent as a choice for this run, not as a
        // person's.
        if (const std::optional<bool> stored = m_services.storedConsent())
            box->Selected(*stored, false);
        else
            m_services.setConsent(box->IsSelected(), false);
    }
    // A start language given by the caller wins over the user's interface language; the chosen
    // index goes to the controller.
    const int index = m_services.startLanguage ? m_language.InitLanguageAt(*m_services.startLanguage, Site())
                                               : m_language.InitLanguage(m_services.userUILanguage(), Site());
    m_controller.SetLanguage(index);
    // The window opens at its compact height.
    ResizeHeight(true, true);
}

void InstallUIMainWnd::FindControls() {
    m_pMainTab = FindControlAs<CTabLayoutUI>("main_tablayout");
    m_pPageLayout = FindControlAs<CTabLayoutUI>("page_layout");
    m_pSetLayout = FindControlAs<CTabLayoutUI>("set_layout");
    m_pInstallBtn = FindControl("install_btn");
    m_pInstallLabel = FindControl("install_label");
    m_pProgress = FindControlAs<CProgressUI>("install_progress");
    m_pProgressDetail = FindControl("progress_detail");
    m_pPathEdit = FindControl("install_file_path_edit");
    m_pLayoutOk = FindControl("layout_install_ok");
    m_pLayoutFail = FindControl("layout_install_fail");
    m_pStartApp = FindControl("start_app");
    m_pStartShortcut = FindControl("text_startshortcut");
    m_pExtraText = FindControl("extra_text");
    m_pHorBanner = FindControlAs<CContainerUI>("hor_banner");
    m_pHorOption = FindControlAs<CContainerUI>("hor_option");
    m_pLanguageCombo = FindControlAs<CComboUI>("language_combox");

    // As many dots as banners.
    if (m_pHorOption)
        for (int i = m_pHorOption->GetCount() - 1; i >= m_nBannerCount; --i)
            m_pHorOption->RemoveAt(i);
    // Only the product's languages (an empty list keeps all).
    const std::vector<std::string> offered = m_controller.State().Record().m_vecLanguageStr;
    // Items are removed from the end so the ones still to check keep their indices.
    if (m_pLanguageCombo && !offered.empty())
        for (int i = m_pLanguageCombo->GetCount() - 1; i >= 0; --i) {
            const std::string& code = m_pLanguageCombo->GetItemAt(i)->GetUserData();
            if (std::find(offered.begin(), offered.end(), code) == offered.end())
                m_pLanguageCombo->RemoveAt(i);
        }
    if (m_pExtraText)
        m_pExtraText->SetText("");
    // A path the session sent before the layout existed is shown now.
    if (m_pPathEdit && m_strPathText)
        m_pPathEdit->SetText(*m_strPathText);
}

void InstallUIMainWnd::ShowMainWindow() {
    CenterWindow();
    ShowWindow(true, true);
    m_controller.OnShown();
    // For the start-up benchmark: the first frame's time goes to the named file.
    if (const char* pFile = std::getenv("KESTRIX_FIRST_FRAME_FILE"); pFile && *pFile) {
        m_strFirstFrameFile = pFile;
        // Polls at the kit's shortest period until the backend reports a drawn frame.
        SetTimer(kFirstFrameTimer, CUiContext::kMinTimerPeriodMs);
    }
}

void InstallUIMainWnd::ReportFirstFrame() {
    auto* pScreen = GetContext() ? dynamic_cast<CGtkBackend*>(&GetContext()->GetBackend()) : nullptr;
    // Only the GTK backend can say that no frame was drawn yet; with any other backend the first
    // tick reports.
    if (pScreen && pScreen->GetFramesDrawn(GetHWND()) == 0)
        return;
    KillTimer(kFirstFrameTimer);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User plus system time: 1 s 200000 µs and 0 s 300000 µs give 1500 ms.
    const long nCpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    char line[160];
    std::snprintf(line, sizeof line,
                  "first frame at %lld.%09ld s (wall clock), peak RSS %ld KiB, CPU %ld ms\n",
                  static_cast<long long>(now.tv_sec), now.tv_nsec, usage.ru_maxrss, nCpuMs);
    // Written in one atomic step, so a reader sees either no line or the whole line.
    platform::WriteFileAtomically(m_strFirstFrameFile, line);
}

void InstallUIMainWnd::ResizeHeight(bool bApply, bool bCompact) {
    const SRect rc = GetWindowRect();
    // The height is compact only when both flags hold; the move puts the top-left corner back
    // where it was.
    const int height = bApply && bCompact ? m_nFullHeight - kCompactLess : m_nFullHeight;
    ResizeClient(rc.Width(), height);
    MoveWindow(rc.left, rc.top);
}

// ---------------------------------------------------------------- notifications

void InstallUIMainWnd::Notify(SNotifyUI& msg) {
    // Link notifications go to OnLink first and then, like every other notification, to the
    // registered handlers.
    if (EqualsNoCase(msg.sType, kNotifyLink))
        OnLink(msg);
    DispatchNotify(msg);
}

void InstallUIMainWnd::OnLink(SNotifyUI& msg) {
    if (!msg.pSender)
        return;
    CInstallerState& state = m_controller.State();
    const std::string& name = msg.pSender->GetName();
    if (name == "license_link") {
        const std::string code = FuntionImpl::GetLanguageCode(GetLanguage());
        std::string url;
        // wParam 0 opens the privacy link and 1 the license link; any other value leaves the URL
        // empty, so nothing opens.
        if (msg.wParam == 0)
            url = state.Record().privacyLinkFor(code);
        else if (msg.wParam == 1)
            url = state.Record().licenseLinkFor(code);
        OpenWebLink(url);
        return;
    }
    if (name != "text_fail_advice")
        return;
    GetEventSink().AddGaEvent("Download", "8-2.ClickInstallLink",
                              m_controller.IsRetried() ? "Retry" : "First", false);
    std::string url = state.GetAdviceUrl();
    // Without an advice URL, the first candidate of the right kind is used: types 1 and 3 take an
    // address that is not on the CDN, type 2 one that is, and other types none.
    if (url.empty()) {
        const int type = state.Record().m_nDownloaderType;
        for (const std::string& candidate : state.Record().m_vecUrlCandidates) {
            const bool cdn = FuntionImpl::IsCdnUrl(candidate);
            if (((type == 1 || type == 3) && !cdn) || (type == 2 && cdn)) {
                url = candidate;
                break;
            }
        }
    }
    if (url.empty())
        return;
    if (state.GetPackageTracking()) {
        const std::string file = FileNameOf(state.GetExecutablePath());
        // The file name is appended only when it has an underscore: ".../setup_42.exe" adds
        // "?package=setup_42.exe".
        if (file.find('_') != std::string::npos)
            url += "?package=" + file;
    }
    LOG(INFO) << " Open Advice Url: " << url;
    OpenWebLink(url);
}

// The desktop's opener runs anything it is given; links come from servers, so only web pages go.
void InstallUIMainWnd::OpenWebLink(const std::string& strUrl) {
    if (strUrl.empty())
        return;
    if (!serverreply::IsHttpUrl(strUrl)) {
        LOG(INFO) << " Link not opened, not http or https: " << strUrl;
        return;
    }
    m_services.openUrl(strUrl);
}

void InstallUIMainWnd::OnClick(SNotifyUI& msg) {
    if (!msg.pSender)
        return;
    const std::string& name = msg.pSender->GetName();
    // The three close names go to the controller; finish_btn closes the window directly.
    if (name == "closebtn" || name == "install_closebtn" || name == "cancel_btn")
        m_controller.ClickClose();
    else if (name == "minbtn" || name == "install_minbtn")
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    else if (name == "install_btn")
        m_controller.ClickInstall();
    else if (name == "retry_btn")
        m_controller.ClickRetry();
    else if (name == "start_app")
        m_controller.ClickUseNow();
    else if (name == "browser_btn")
        m_controller.BrowseInstallFolder();
    else if (name == "finish_btn")
        Close(0);
    else if (name == "install_setting")
        ToggleSettings();
}

void InstallUIMainWnd::ToggleSettings() {
    if (!m_pSetLayout)
        return;
    // From closed, the settings open on page 1 at full height. Open on page 1, they go back to
    // compact and closed. Open on another page, they show page 1 at full height and stay open.
    if (!m_bSettingsOpen) {
        m_pSetLayout->SelectItem(1);
        ResizeHeight(true, false);
        m_bSettingsOpen = true;
        ShowSpaceRow();
    } else if (m_pSetLayout->GetCurSel() == 1) {
        ResizeHeight(true, true);
        m_bSettingsOpen = false;
    } else {
        ResizeHeight(true, false);
        m_pSetLayout->SelectItem(1);
    }
}

void InstallUIMainWnd::OnSelectChanged(SNotifyUI& msg) {
    auto* option = dynamic_cast<COptionUI*>(msg.pSender);
    if (!option)
        return;
    if (option->GetName() == "license_checkbox") {
        if (m_pInstallBtn) {
            // A screen reader says why the button cannot be pressed.
            m_pInstallBtn->SetAttribute("accdescription", option->IsSelected() ? "" : kInstallDisabledWhy);
            m_pInstallBtn->SetEnabled(option->IsSelected());
        }
        return;
    }
    if (option->GetName() == "agree_improvement") {
        m_services.setConsent(option->IsSelected(), true);
        return;
    }
    // Dot changes are ignored before the carousel exists and while a slide runs.
    if (option->GetGroup() != "image_play_option" || !m_pCarousel || m_pCarousel->IsSliding())
        return;
    // A newly selected dot slides the carousel to that dot's position among its siblings.
    if (option->IsSelected()) {
        auto* parent = dynamic_cast<CContainerUI*>(option->GetParent());
        if (parent)
            m_pCarousel->GoTo(parent->GetItemIndex(option));
    } else {
        // The next automatic slide is a full period away.
        KillTimer(kCarouselTimer);
        SetTimer(kCarouselTimer, kCarouselPeriodMs);
    }
}

void InstallUIMainWnd::OnLanguageSelected(SNotifyUI& msg) {
    if (!msg.pSender || msg.pSender != m_pLanguageCombo)
        return;
    const int sel = m_pLanguageCombo->GetCurSel();
    // Each item's user data holds its language code; with no selection an empty code goes to
    // LanguageIndexOfCode.
    const std::string code = sel >= 0 ? m_pLanguageCombo->GetItemAt(sel)->GetUserData() : std::string();
    const int index = LanguageIndexOfCode(code);
    m_language.SetLanguage(index, Site());
    m_controller.SetLanguage(index);
    // The detail line is redrawn in the new language.
    ShowProgressDetail();
}

// ---------------------------------------------------------------- messages and closing

LRESULT InstallUIMainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TIMER && wParam == kCarouselTimer) {
        // Each carousel tick asks for the next page; GoTo ignores the request while a slide runs.
        if (m_pCarousel)
            m_pCarousel->Next();
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kFirstFrameTimer) {
        ReportFirstFrame();
        return 0;
    }
    if (uMsg == WM_INSTALL_DELETE_PACKAGE) {
        m_controller.DeleteDownloadedPackage();
        return 0;
    }
    return CWindowUI::HandleMessage(uMsg, wParam, lParam);
}

LRESULT InstallUIMainWnd::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // bHandled stays false so the base class still closes the window; m_bClosed makes the
    // controller hear of the close only once.
    bHandled = false;
    if (!m_bClosed) {
        m_bClosed = true;
        StopCarousel();
        m_controller.OnViewClosed();
    }
    return 0;
}

// ---------------------------------------------------------------- the session's view

void InstallUIMainWnd::ShowPage(session::EPage ePage) {
    using session::EPage;
    auto show = [](CControlUI* c, bool b) {
        if (c)
            c->SetVisible(b);
    };
    switch (ePage) {
        case EPage::First:
            StopCarousel();
            if (m_pMainTab)
                m_pMainTab->SelectItem(0);
            if (m_pPageLayout)
                m_pPageLayout->SelectItem(0);
            break;
        case EPage::Running: {
            if (m_pMainTab)
                m_pMainTab->SelectItem(1);
            if (m_pPageLayout)
                m_pPageLayout->SelectItem(1);
            // The running page fixes the full height at 560 and shows the window centred at 650 by
            // 360, with the progress label at 0.
            m_nFullHeight = 560;
            const SRect rc = GetWindowRect();
            ResizeClient(kWindowWidth, m_nFullHeight - kCompactLess);
            MoveWindow(rc.left, rc.top);
            CenterWindow();
            if (m_pInstallLabel)
                m_pInstallLabel->SetText(FormatTemplate(m_language.GetProgressTemplate(), 0));
            show(m_pLayoutOk, true);
            show(m_pLayoutFail, false);
            StartCarousel();
            break;
        }
        // Success and failure both show page 1 of the page layout under main tab 0 and differ in
        // the result layout shown: ok or fail.
        case EPage::Success:
            StopCarousel();
            if (m_pMainTab)
                m_pMainTab->SelectItem(0);
            if (m_pPageLayout)
                m_pPageLayout->SelectItem(1);
            show(m_pLayoutOk, true);
            show(m_pLayoutFail, false);
            show(m_pStartApp, true);
            show(m_pStartShortcut, false);
            break;
        case EPage::Failure:
            StopCarousel();
            if (m_pMainTab)
                m_pMainTab->SelectItem(0);
            if (m_pPageLayout)
                m_pPageLayout->SelectItem(1);
            show(m_pLayoutOk, false);
            show(m_pLayoutFail, true);
            show(m_pStartShortcut, false);
            break;
    }
    // Each page starts the keyboard on its main button.
    FocusMainButton();
}

void InstallUIMainWnd::SetProgress(int nPercent) {
    // Nothing changes unless both the label and the bar exist.
    if (!m_pInstallLabel || !m_pProgress)
        return;
    m_pInstallLabel->SetText(FormatTemplate(m_language.GetProgressTemplate(), nPercent));
    m_pProgress->SetValue(nPercent);
}

// The detail is kept so that a language change can redraw it.
void InstallUIMainWnd::SetProgressDetail(const session::SProgressDetail& detail) {
    m_progressDetail = detail;
    ShowProgressDetail();
}

// The light pauses only for a Retrying detail and runs again for any other kind.
void InstallUIMainWnd::ShowProgressDetail() {
    // While the engine waits to try again nothing moves: the running light waits too.
    if (auto* bar = dynamic_cast<CProgressExUI*>(m_pProgress))
        bar->SetLightPaused(m_progressDetail.eKind == session::SProgressDetail::EKind::Retrying);
    if (!m_pProgressDetail)
        return;
    m_pProgressDetail->SetText(ProgressDetailText(m_progressDetail, m_language.GetDetailTexts(),
                                                  FuntionImpl::GetLanguageCode(GetLanguage())));
}

int InstallUIMainWnd::ShowMessageBox(int nKind) {
    CUiContext* ctx = GetContext();
    // Without a context the answer is 0.
    if (!ctx)
        return 0;
    return static_cast<int>(
        window::ShowMessageBox(*ctx, GetHWND(), nKind, GetLanguage(), m_services.isAutoRun));
}

void InstallUIMainWnd::ShowPlainMessage(const std::string& strCaption, const std::string& strText) {
    CUiContext* ctx = GetContext();
    if (!ctx)
        return;
    LOG(INFO) << " [Plain Message]: " << strCaption;
    // The caption is only logged; the box shows the path-error kind with the given text.
    auto* box = new MessageBoxWnd(MsgType_PathError, GetLanguage(), m_services.isAutoRun);
    box->SetPlainTexts(strText);
    box->DoModal(*ctx, GetHWND());
}

void InstallUIMainWnd::ShowInstallPath(const std::string& strPathText) {
    // The session may say it before the layout exists; FindControls shows it then.
    m_strPathText = strPathText;
    // What the session shows is not a user's edit to send back.
    m_bShowingPath = true;
    if (m_pPathEdit)
        m_pPathEdit->SetText(strPathText);
    m_bShowingPath = false;
}

std::optional<std::string> InstallUIMainWnd::PickFolder() {
    CUiContext* ctx = GetContext();
    // It opens where the path box points (the backend walks up to a folder that exists), under
    // the caption the settings page gives the path.
    std::string folder = m_strPathText.value_or("");
    // The settings caption without its trailing colon titles the picker; when that is empty, the
    // window's title is used.
    std::string title = PickerTitle(
        FindControl("install_path_text") ? FindControl("install_path_text")->GetText() : std::string());
    if (title.empty())
        title = GetWindowText();
    // No context, or a pick that fails or is cancelled, answers nullopt; otherwise the string
    // handed to the backend is the one returned.
    if (!ctx || !ctx->GetBackend().PickFolder(this, title, folder))
        return std::nullopt;
    // The space texts follow the chosen folder.
    UpdateSpaceTexts(folder);
    return folder;
}

void InstallUIMainWnd::ShowSpaceRow() {
    CControlUI* row = FindControl("space_row");
    // Nothing happens without the row or a known path.
    if (!row || !m_strPathText)
        return;
    // Shown only with a figure for the free space.
    row->SetVisible(UpdateSpaceTexts(*m_strPathText));
}

bool InstallUIMainWnd::UpdateSpaceTexts(const std::string& strFolder) {
    std::optional<uint64_t> free = m_services.freeSpace(strFolder);
    if (!free || !FindControl("space_free"))
        return false;
    // Bytes to gigabytes by three divisions by 1024: 53687091200 gives 50.0.
    m_language.SetFreeGigabytes(static_cast<float>(*free) / 1024.0f / 1024.0f / 1024.0f);
    m_language.UpdateSpaceTexts();
    return true;
}

void InstallUIMainWnd::OnBannersReady() {
    // Pictures that arrived after the carousel was built replace the skin's ones on pages built
    // later.
    if (m_pCarousel)
        m_pCarousel->ReloadPictures();
}

bool InstallUIMainWnd::RunWaitingWindow(const session::SProgramStart& start) {
    CUiContext* ctx = GetContext();
    if (!ctx)
        return false;
    // The main window is hidden first and stays hidden. The waiting window deletes itself when it
    // closes, so the pointer is not used after DoModal; true means the waiting window ran.
    ShowWindow(false, false);
    auto* waiting = new CAlientWnd(start.nAdminFlag, start.strProgram, start.strVersion, start.strName,
                                   start.nGifDuration, start.nLanguage, start.strSecond);
    waiting->SetLauncher(m_services.startProgram);
    waiting->SetAutoRunQuery(m_services.isAutoRun);
    waiting->DoModal(*ctx);
    return true;
}

void InstallUIMainWnd::RevealPackage(const std::string& strPath) {
    m_services.revealFile(strPath);
}

void InstallUIMainWnd::CloseView() {
    ShowWindow(false, false);
    Close(0);
}

// ---------------------------------------------------------------- carousel

void InstallUIMainWnd::StartCarousel() {
    if (!m_pCarousel && m_pHorBanner) {
        // The carousel is built once, on the first running page; later calls only restart the
        // timer.
        m_pCarousel = std::make_unique<CAnimaEx>(this, m_pHorBanner, m_pHorOption);
        m_pCarousel->Init();
    }
    SetTimer(kCarouselTimer, kCarouselPeriodMs);
}

void InstallUIMainWnd::StopCarousel() {
    // Only the timer stops; a slide already running finishes on the carousel's own timer.
    KillTimer(kCarouselTimer);
}

int InstallUIMainWnd::GetBannerMetric(int nKind) {
    // Kind 0 is the banner count, 1 the page width and 2 the page height of 300; any other kind
    // gives 0.
    switch (nKind) {
        case 0:
            return m_nBannerCount;
        case 1:
            return kWindowWidth;
        case 2:
            return 300;
        default:
            return 0;
    }
}

std::string InstallUIMainWnd::GetBannerFontName() {
    return window::GetBannerFontName(GetLanguage());
}

std::string InstallUIMainWnd::GetBannerPicture(int nSortNo) {
    return m_controller.State().Record().getBanner(nSortNo).strLocalPath;
}

}  // namespace window
