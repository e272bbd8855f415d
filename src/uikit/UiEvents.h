#pragma once
// Window messages, notifications and the events the input model hands to controls.

#include <cstdint>
#include <string>

#include "uikit/UiTypes.h"

namespace uikit {

class CControlUI;

// Window message numbers (the values the installer's messages are counted from).
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// WM_SYSCOMMAND commands.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr UINT IDOK = 1;
constexpr UINT IDCANCEL = 2;

// Notification types a window receives in Notify.
inline constexpr const char* kNotifyClick = "click";
inline constexpr const char* kNotifyLink = "link";
inline constexpr const char* kNotifyItemSelect = "itemselect";
inline constexpr const char* kNotifySelectChanged = "selectchanged";
inline constexpr const char* kNotifyTimer = "timer";
inline constexpr const char* kNotifyTextChanged = "textchanged";
inline constexpr const char* kNotifyReturn = "return";
inline constexpr const char* kNotifySetFocus = "setfocus";
inline constexpr const char* kNotifyKillFocus = "killfocus";
inline constexpr const char* kNotifyDropDown = "dropdown";
inline constexpr const char* kNotifyWindowInit = "windowinit";

struct SNotifyUI {
    std::string sType;
    CControlUI* pSender = nullptr;
    std::int64_t dwTimestamp = 0;
    SPoint ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

enum class EEventType {
    MouseMove,
    MouseEnter,
    MouseLeave,
    ButtonDown,
    ButtonUp,
    ScrollWheel,
    KeyDown,
    TextInput,
    SetFocus,
    KillFocus,
    Timer,
    DoubleClick,
    // An input method's composition changed: text is the composition (empty: it ended), wParam
    // the cursor's byte offset in it.
    Preedit,
};

// Key codes for KeyDown (letters and digits are their upper-case ASCII codes).
enum EKeyCode : UINT {
    KEY_BACK = 8,
    KEY_TAB = 9,
    KEY_RETURN = 13,
    KEY_ESCAPE = 27,
    KEY_SPACE = 32,
    KEY_PAGEUP = 33,
    KEY_PAGEDOWN = 34,
    KEY_END = 35,
    KEY_HOME = 36,
    KEY_LEFT = 37,
    KEY_UP = 38,
    KEY_RIGHT = 39,
    KEY_DOWN = 40,
    KEY_DELETE = 46,
    KEY_F4 = 115,
};

// Modifier flags of input events.
enum EModifier : UINT {
    MOD_SHIFT = 1,
    MOD_CONTROL = 2,
    MOD_ALT = 4,
};

enum class EMouseButton { Left, Middle, Right };

struct SEventUI {
    EEventType Type = EEventType::MouseMove;
    CControlUI* pSender = nullptr;
    std::int64_t dwTimestamp = 0;
    SPoint ptMouse;
    UINT chKey = 0;      // KeyDown: key code
    UINT wKeyState = 0;  // modifiers
    int wheelDelta = 0;  // ScrollWheel: positive = away from the user, 120 per notch
    std::string text;    // TextInput
    WPARAM wParam = 0;   // Timer: timer id
    LPARAM lParam = 0;
};

}  // namespace uikit
