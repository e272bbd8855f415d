#pragma once
// The waiting window: a small animated picture with the product's version that stays on screen
// while the installed program starts, for the product's waiting time. The program is started on
// a thread of the window's own; a failed start asks the user to use the desktop shortcut. The
// object lives on the heap and releases itself when its window is destroyed.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "uikit/Window.h"

namespace window {

// "1.0.0.0" gives "1.0.0": the version up to its third dot; fewer dots keep it whole.
std::string CutVersion(const std::string& strVersion);

class CAlientWnd : public uikit::CWindowUI {
  public:
    // Starts the program (quoted path, admin flag, quoted second path): 0 started, else failed.
    using Launcher = std::function<int(const std::string&, int, const std::string&)>;

    CAlientWnd(int nAdminFlag, std::string strProgram, const std::string& strVersion, std::string strName,
               int nDuration, int nLanguage, std::string strSecond);
    ~CAlientWnd() override;

    std::string GetWindowClassName() const override { return "CALIENTWND_UI_Frame"; }
    std::string GetSkinFile() override { return "transWnd.xml"; }
    void InitWindow() override;
    void Notify(uikit::SNotifyUI& msg) override;
    uikit::LRESULT HandleMessage(uikit::UINT uMsg, uikit::WPARAM wParam, uikit::LPARAM lParam) override;
    void OnFinalMessage() override;

    // Tests replace the program start and the unattended-mode switch of the failure box.
    void SetLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
    void SetAutoRunQuery(std::function<bool()> isAutoRun) { m_isAutoRun = std::move(isAutoRun); }

    // Creates the window without an owner, centred on the screen, and runs it modally. Answers the
    // close result (2 for the close button, 0 when it closed by itself). The object is gone then.
    uikit::UINT DoModal(uikit::CUiContext& context);

    static constexpr uikit::UINT kFrameTimer = 1000;
    static constexpr uikit::UINT kFramePeriodMs = 50;
    static constexpr uikit::UINT kWaitTimer = 1001;
    static constexpr int kFrameCount = 21;
    // The frame counter is shared by every waiting window of the process.
    static int GetFrameCounter() { return s_nFrame; }

  private:
    void Launch();

    int m_nAdminFlag;
    std::string m_strProgram, m_strVersion, m_strName;
    int m_nDuration;
    int m_nLanguage;
    std::string m_strSecond;
    Launcher m_launcher;
    std::function<bool()> m_isAutoRun;
    std::thread m_thread;
    uikit::CControlUI *m_pForeImage = nullptr, *m_pVersion = nullptr, *m_pCloseBtn = nullptr,
                      *m_pMinBtn = nullptr;
    static int s_nFrame;  // UI thread only
};

}  // namespace window
