/*
 * Shows the waiting window while a program starts, then closes it. InitWindow finds the controls,
 * adds the cut version to the version label, starts the frame timer and runs Launch on a worker
 * thread. Launch calls the launcher and posts WM_ALIENT_LAUNCHED with the result. On that message
 * the UI thread does one of three things: waits m_nDuration seconds on kWaitTimer, closes at once,
 * or shows the shortcut message box when the start failed. DoModal creates and runs the window,
 * OnFinalMessage deletes the object, and the destructor joins the worker.
 */
#include "window/AlientWnd.h"

#include <algorithm>
#include <cstdio>

#include "config/WindowMessages.h"
#include "install/ProgramLaunch.h"
#include "log/EventSink.h"
#include "log/Logging.h"
#include "window/Languages.h"
#include "window/MessageBoxWnd.h"

namespace window {

using namespace uikit;

namespace {

// Posted by the launcher thread: wParam 1 when the program started, 0 when it did not.
constexpr UINT WM_ALIENT_LAUNCHED = WM_USER + 1;

}  // namespace

// Static, so every waiting window of the process advances and reads the same counter; a new window
// goes on from wherever the last one stopped.
int CAlientWnd::s_nFrame = 0;

std::string CutVersion(const std::string& strVersion) {
    size_t pos = std::string::npos;
    for (int dots = 0; dots < 3; ++dots) {
        // npos marks the first round, which searches from 0; each later round starts just after
        // the previous dot.
        pos = strVersion.find('.', pos == std::string::npos ? 0 : pos + 1);
        if (pos == std::string::npos)
            return strVersion;
    }
    return strVersion.substr(0, pos);
}

CAlientWnd::CAlientWnd(int nAdminFlag, std::string strProgram, const std::string& strVersion,
                       std::string strName, int nDuration, int nLanguage, std::string strSecond)
    : m_nAdminFlag(nAdminFlag),
      m_strProgram(std::move(strProgram)),
      m_strVersion(CutVersion(strVersion)),
      m_strName(std::move(strName)),
      m_nDuration(nDuration),
      m_nLanguage(nLanguage),
      m_strSecond(std::move(strSecond)) {
    m_launcher = [](const std::string& program, int admin, const std::string& second) {
        return FuntionImpl::StartTargetMainExe(program, admin, second);
    };
    // The close button ends the modal loop with 2, the value DoModal then answers; the paths that
    // close by themselves use 0.
    AddNotifyHandler(kNotifyClick, [this](SNotifyUI& msg) {
        if (msg.pSender && msg.pSender == m_pCloseBtn)
            Close(2);
        else if (msg.pSender && msg.pSender == m_pMinBtn)
            Minimize();
    });
}

// The worker captures this, so joining keeps the object alive until Launch has returned; Launch
// only calls the launcher and posts, so the wait lasts at most one launcher call.
CAlientWnd::~CAlientWnd() {
    if (m_thread.joinable())
        m_thread.join();
}

void CAlientWnd::InitWindow() {
    SetRightToLeft(IsRightToLeftLanguage(LanguageInfo(m_nLanguage).code));
    m_pForeImage = FindControl("foreImage");
    m_pVersion = FindControl("version");
    m_pCloseBtn = FindControl("closebtn");
    m_pMinBtn = FindControl("minbtn");
    // The skin's label text is kept as a prefix, e.g. "Version " becomes "Version 1.2.3".
    if (m_pVersion)
        m_pVersion->SetText(m_pVersion->GetText() + m_strVersion);
    SetTimer(kFrameTimer, kFramePeriodMs);
    m_thread = std::thread([this] { Launch(); });
}

void CAlientWnd::Launch() {
    int result = m_launcher(m_strProgram, m_nAdminFlag, m_strSecond);
    if (result != 0)
        GetEventSink().AddGaEvent("Other", "FlowError", "DL019", false);
    // The window's own thread shows the box and keeps the time: this thread never waits for it,
    // so the window may close (and join it) at any moment.
    PostMessage(WM_ALIENT_LAUNCHED, result == 0 ? 1 : 0);
}

void CAlientWnd::Notify(SNotifyUI& msg) {
    DispatchNotify(msg);
}

LRESULT CAlientWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TIMER && wParam == kFrameTimer) {
        if (m_pForeImage) {
            char name[32];
            // %.2d pads to two digits and the modulo cycles 0 to 20: counter 45 gives
            // "skin/gif/bg03.png".
            std::snprintf(name, sizeof name, "skin/gif/bg%.2d.png", s_nFrame % kFrameCount);
            m_pForeImage->SetBkImage(name);
        }
        ++s_nFrame;
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kWaitTimer) {
        KillTimer(kWaitTimer);
        Close(0);
        return 0;
    }
    if (uMsg == WM_ALIENT_LAUNCHED) {
        if (wParam == 1) {
            // A duration of 5 gives a 5000 ms one-shot wait; zero or less closes at once.
            if (m_nDuration > 0)
                SetTimer(kWaitTimer, static_cast<UINT>(m_nDuration) * 1000u);
            else
                Close(0);
        } else {
            // Handle and context are taken before the box's modal loop, during which this window
            // may be closed; afterwards it is closed only if the context still maps that handle to
            // this object.
            const WindowHandle self = GetHWND();
            CUiContext* ctx = GetContext();
            ShowMessageBox(*ctx, self, MsgType_ClickShortcut, m_nLanguage, m_isAutoRun);
            if (ctx->GetWindow(self) == this)
                Close(0);
        }
        return 0;
    }
    return CWindowUI::HandleMessage(uMsg, wParam, lParam);
}

void CAlientWnd::OnFinalMessage() {
    delete this;
}

UINT CAlientWnd::DoModal(CUiContext& context) {
    SSize screen = context.GetBackend().GetScreenSize();
    // A 600 by 400 rectangle centred on the screen: 1920 by 1080 gives left 660, top 340.
    SRect rc{(screen.cx - 600) / 2, (screen.cy - 400) / 2, 0, 0};
    rc.right = rc.left + 600;
    rc.bottom = rc.top + 400;
    if (!Create(context, 0, m_strName, rc)) {
        delete this;
        return 0;
    }
    const WindowHandle hSelf = GetHWND();
    CenterWindow();
    ShowWindow(true, true);
    UINT result = ShowModal();
    // The object may already be deleted when ShowModal returns, so only the saved handle and the
    // context are used to destroy a window still left.
    if (CWindowUI* still = context.GetWindow(hSelf))
        still->DestroyWindow(0);
    return result;
}

}  // namespace window
