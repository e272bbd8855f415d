/*
 * Builds and runs a modal message box whose texts, visible buttons and close results depend on its
 * kind. The constructor registers the click handler, and DoModal creates, restores the owner,
 * centres and runs the window. InitWindow finds the controls and fills texts from the language
 * file's message page, except for the notice kind, which has its own skin. A click or the auto-run
 * timer closes the box with 1 or 2, after some kinds have posted a delete-package request or
 * hidden the owner. The object deletes itself when its window ends, so ShowMessageBox hands over a
 * heap object it never touches again.
 */
#include "window/MessageBoxWnd.h"

#include <array>

#include "config/WindowMessages.h"
#include "log/Logging.h"
#include "system/SettingsSwitches.h"
#include "window/LanguageTexts.h"
#include "window/Languages.h"

namespace window {

using namespace uikit;

namespace {

// Description, question, yes-button and no-button keys of the language file's message page.
struct SBoxTexts {
    const char* describe;
    const char* question;
    const char* yes;
    const char* no;
};

// Indexed by kind value 0..12; the rows for kinds 1 and 5 hold no keys, and a row with an empty
// key leaves that text blank.
constexpr std::array<SBoxTexts, 13> kTexts = {{
    {"ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText"},
    {"", "", "", ""},
    {"CancelDesText", "CancelQueText", "ContinueText", "CancelText"},
    {"AppExistDesText", "AppExistQueText", "OkButtonText", "NoText"},
    {"PathErrorDesText", "", "OkButtonText", ""},
    {"", "", "", ""},
    {"InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", "CancelText"},
    {"MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText"},
    {"UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText"},
    {"InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText"},
    {"InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText"},
    {"NoEnoughSpaceDesText", "", "OkButtonText", ""},
    {"ClickShortcutToLaunchText", "", "ConfirmText", ""},
}};

// An empty key short-circuits to an empty string without consulting the page.
std::string Text(CControlUI* pPage, const char* key) {
    return *key ? PageText(pPage, key) : std::string();
}

// Kinds 3, 4 and 6 through 12 show a single button, and all other kinds keep both. Example: kind 7
// hides No, so an unattended box of that kind arms the self-press timer.
bool HidesNoButton(int nKind) {
    return nKind == 3 || nKind == 4 || (nKind >= 6 && nKind <= 12);
}

void SetTextOf(CControlUI* pControl, const std::string& text) {
    if (pControl)
        pControl->SetText(text);
}

}  // namespace

MessageBoxWnd::MessageBoxWnd(int nKind, int nLanguage, std::function<bool()> isAutoRun)
    : m_nKind(nKind), m_nLanguage(nLanguage), m_isAutoRun(std::move(isAutoRun)) {
    // Without a supplied predicate, the settings switch decides whether the box presses itself.
    if (!m_isAutoRun)
        m_isAutoRun = [] { return FuntionImpl::IsAutoRun(); };
    AddNotifyHandler(kNotifyClick, [this](SNotifyUI& msg) { OnClick(msg); });
}

std::string MessageBoxWnd::GetSkinFile() {
    return m_nKind == MsgType_Notice ? "MessageBox_down.xml" : "MessageBox.xml";
}

void MessageBoxWnd::InitWindow() {
    LOG(INFO) << " Error Msg Box Tip: " << m_nKind;
    // Layout direction follows the language's code, with an out-of-range language treated as
    // English.
    SetRightToLeft(IsRightToLeftLanguage(LanguageInfo(m_nLanguage).code));
    m_pCloseBtn = FindControl("closebtn");
    m_pMinBtn = FindControl("minbtn");
    m_pYesBtn = FindControl("btn_yes");
    m_pNoBtn = FindControl("btn_no");
    m_pDescribe = FindControl("msg_describe");
    m_pQuestion = FindControl("msg_question");
    m_pIcon = FindControl("iconimage");

    // The notice kind gets no texts here; its own skin or SetPlainTexts supplies them.
    if (m_nKind != MsgType_Notice) {
        std::unique_ptr<CControlUI> tree =
            LoadLanguageTree(GetContext() ? GetContext()->GetResources() : nullptr, m_nLanguage);
        if (tree) {
            CControlUI* page = tree->FindSubControl("message_page");
            // A kind outside the table reads all-empty keys, so every text slot is cleared.
            SBoxTexts keys = m_nKind >= 0 && m_nKind < static_cast<int>(kTexts.size())
                                 ? kTexts[m_nKind]
                                 : SBoxTexts{"", "", "", ""};
            std::string describe, question, yes, no;
            // Without a message page the four strings stay empty and are still written, blanking
            // the controls, while the icon and No button keep their skin visibility.
            if (page) {
                describe = Text(page, keys.describe);
                question = Text(page, keys.question);
                yes = Text(page, keys.yes);
                no = Text(page, keys.no);
                if (m_nKind == MsgType_Cancel && m_pIcon)
                    m_pIcon->SetVisible(false);
                if (HidesNoButton(m_nKind) && m_pNoBtn)
                    m_pNoBtn->SetVisible(false);
            }
            SetTextOf(m_pYesBtn, yes);
            SetTextOf(m_pNoBtn, no);
            SetTextOf(m_pDescribe, describe);
            SetTextOf(m_pQuestion, question);
        }
    }

    // Applied after the language texts, so a caller's description replaces the kind's for every
    // kind, including the notice.
    if (!m_strPlainDescribe.empty())
        SetTextOf(m_pDescribe, m_strPlainDescribe);

    // Unattended runs press the only button by themselves; a question waits for a person.
    if (m_isAutoRun() && !(m_pNoBtn && m_pNoBtn->IsVisible()))
        SetTimer(kAutoRunTimer, 1000);
}

void MessageBoxWnd::Notify(SNotifyUI& msg) {
    DispatchNotify(msg);
}

LRESULT MessageBoxWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The one-shot timer is killed before the synthetic click so it cannot fire again while the
    // box closes.
    if (uMsg == WM_TIMER && wParam == kAutoRunTimer) {
        KillTimer(kAutoRunTimer);
        SNotifyUI click;
        click.sType = kNotifyClick;
        // The click carries the Yes button pointer; if the skin has no btn_yes it is null and
        // OnClick returns without closing.
        click.pSender = m_pYesBtn;
        OnClick(click);
        return 0;
    }
    return CWindowUI::HandleMessage(uMsg, wParam, lParam);
}

void MessageBoxWnd::OnClick(SNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    if (!sender)
        return;
    CUiContext* ctx = GetContext();
    // Hides this box and its owner without destroying either; the owner is looked up by handle, so
    // an owner that no longer exists is skipped.
    auto hideOwner = [&] {
        ShowWindow(false, false);
        if (CWindowUI* owner = ctx ? ctx->GetWindow(m_hOwnerWnd) : nullptr)
            owner->ShowWindow(false, false);
    };
    // Posted rather than sent, so the owner handles the deletion after this click has returned.
    auto askDelete = [&] {
        if (ctx && m_hOwnerWnd)
            ctx->PostMessage(m_hOwnerWnd, WM_INSTALL_DELETE_PACKAGE);
    };
    // Only the timeout (6) and verify-fail (7) boxes ask for the package to go, on Yes or on
    // close.
    const bool deletes = m_nKind == MsgType_InstallTimeout || m_nKind == MsgType_VerifyFail;
    if (sender == m_pYesBtn) {
        if (deletes)
            askDelete();
        else if (m_nKind == MsgType_None)
            hideOwner();
        Close(1);
    } else if (sender == m_pNoBtn) {
        if (m_nKind == MsgType_Cancel)
            hideOwner();
        Close(2);
    } else if (sender == m_pCloseBtn) {
        if (deletes)
            askDelete();
        // Closing a cancel box answers 1, the same as its Yes; closing any other kind answers 2,
        // like No.
        Close(m_nKind == MsgType_Cancel ? 1 : 2);
    } else if (sender == m_pMinBtn) {
        Minimize();
    }
}

UINT MessageBoxWnd::DoModal(CUiContext& context, WindowHandle hOwner) {
    m_hOwnerWnd = hOwner;
    // On a failed create the object frees itself here, since no window exists whose end would
    // delete it.
    if (!Create(context, hOwner, "MSGUIDemo", {0, 0, 452, 190})) {
        delete this;
        return 0;
    }
    // The handle is kept because the object itself may already be deleted when ShowModal returns.
    const WindowHandle hSelf = GetHWND();
    // The owner is restored first, so a minimised main window shows beneath the centred box.
    if (context.GetWindow(hOwner))
        context.SendMessage(hOwner, WM_SYSCOMMAND, SC_RESTORE);
    CenterWindow();
    ShowWindow(true, true);
    UINT result = ShowModal();
    // A quit message ended the loop with the box still open: it goes now, and takes its object.
    if (CWindowUI* still = context.GetWindow(hSelf))
        still->DestroyWindow(0);
    return result;
}

UINT ShowMessageBox(CUiContext& context, WindowHandle hOwner, int nKind, int nLanguage,
                    std::function<bool()> isAutoRun) {
    // Heap allocation is required because DoModal or OnFinalMessage deletes the object; the
    // pointer is not used after DoModal.
    auto* box = new MessageBoxWnd(nKind, nLanguage, std::move(isAutoRun));
    return box->DoModal(context, hOwner);
}

}  // namespace window
