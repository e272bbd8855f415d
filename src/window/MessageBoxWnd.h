#pragma once
// The installer's one message box: a modal skinned window that says what its kind names in the
// current language, with one or two buttons, and answers which one ended it. The box object lives
// on the heap and releases itself when its window is destroyed.

#include <functional>
#include <string>

#include "uikit/Window.h"

namespace window {

class MessageBoxWnd : public uikit::CWindowUI {
  public:
    // isAutoRun answers whether the unattended test mode is on (default: the settings switch).
    MessageBoxWnd(int nKind, int nLanguage, std::function<bool()> isAutoRun = {});

    std::string GetWindowClassName() const override { return "MESSAGEBOX_UI_Frame"; }
    std::string GetSkinFile() override;
    void InitWindow() override;
    void Notify(uikit::SNotifyUI& msg) override;
    uikit::LRESULT HandleMessage(uikit::UINT uMsg, uikit::WPARAM wParam, uikit::LPARAM lParam) override;
    void OnFinalMessage() override { delete this; }

    // Creates the box over its owner, restores the owner, centres the box over it and runs it
    // modally. Answers the result of the close that ended it (0 when it could not be built or a
    // quit message ended the loop). The object is gone when this returns.
    uikit::UINT DoModal(uikit::CUiContext& context, uikit::WindowHandle hOwner);
    void OnClick(uikit::SNotifyUI& msg);
    // A description of the caller's own instead of the kind's (set before DoModal).
    void SetPlainTexts(const std::string& strDescribe) { m_strPlainDescribe = strDescribe; }

    static constexpr uikit::UINT kAutoRunTimer = 777;

  private:
    int m_nKind;
    int m_nLanguage;
    std::function<bool()> m_isAutoRun;
    uikit::WindowHandle m_hOwnerWnd = 0;
    std::string m_strPlainDescribe;
    uikit::CControlUI *m_pCloseBtn = nullptr, *m_pMinBtn = nullptr, *m_pYesBtn = nullptr, *m_pNoBtn = nullptr,
                      *m_pDescribe = nullptr, *m_pQuestion = nullptr, *m_pIcon = nullptr;
};

// Opens a box of the kind over the owner in the language and answers its result; logs the kind.
uikit::UINT ShowMessageBox(uikit::CUiContext& context, uikit::WindowHandle hOwner, int nKind, int nLanguage,
                           std::function<bool()> isAutoRun = {});

}  // namespace window
