#pragma once
// The kinds of message box (what a box says; the main window and the waiting window name them).

namespace window {

enum EnumMsgType : int {
    MsgType_Replace = 0,
    MsgType_None = 1,
    MsgType_Cancel = 2,
    MsgType_AppExist = 3,
    MsgType_PathError = 4,
    MsgType_Notice = 5,
    MsgType_InstallTimeout = 6,
    MsgType_VerifyFail = 7,
    MsgType_UrlFail = 8,
    MsgType_InternetFail = 9,
    MsgType_InternetTimeout = 10,
    MsgType_NoSpace = 11,
    MsgType_ClickShortcut = 12,
};

}  // namespace window
