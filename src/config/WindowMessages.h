#pragma once
// The messages the main window receives from the threads it starts and from its message boxes,
// and the kinds of message box: one vocabulary for the window, the install session, the install
// worker and the fetchers. Posted, never sent; lParam is always 0.

#include <cstdint>

// From the install worker.
inline constexpr uint32_t WM_INSTALL_DOWNLOAD_FAIL = 2944;  // wParam: the download's EnumErrorCode, or 14
inline constexpr uint32_t WM_INSTALL_PACKAGE_READY = 2945;  // a package that is not an installer is ready
inline constexpr uint32_t WM_INSTALL_VERIFY_BEGIN = 2946;   // the installer is about to be checked
inline constexpr uint32_t WM_INSTALL_SETUP_STARTED = 2947;  // the product installer runs
inline constexpr uint32_t WM_INSTALL_SETUP_TIMEOUT = 2948;  // the product installer failed or overran
inline constexpr uint32_t WM_INSTALL_FINISHED = 2949;       // every installer has ended
inline constexpr uint32_t WM_INSTALL_VERIFY_FAIL = 2950;    // the installer's signature did not verify
inline constexpr uint32_t WM_INSTALL_NO_SPACE = 2951;       // no room for the download or installation
// From the message boxes that offer to delete the downloaded package (kinds 6 and 7).
inline constexpr uint32_t WM_INSTALL_DELETE_PACKAGE = 2943;
// From the banner fetcher, once every banner of the reply is stored.
inline constexpr uint32_t WM_BANNER_READY = 2582;

// What a message box says.
enum EnumMsgType : int {
    MsgType_Replace = 0,           // product already installed, replace?
    MsgType_None = 1,              // no texts
    MsgType_Cancel = 2,            // cancel the installation? (the close question)
    MsgType_AppExist = 3,          // the product's program is running
    MsgType_PathError = 4,         // the installation folder cannot be created
    MsgType_Notice = 5,            // notice layout
    MsgType_InstallTimeout = 6,    // the product installer failed or took too long
    MsgType_VerifyFail = 7,        // MD5 or signature check failed
    MsgType_UrlFail = 8,           // download failed
    MsgType_InternetFail = 9,      // no network
    MsgType_InternetTimeout = 10,  // download interrupted (no progress, or the CDN failed)
    MsgType_NoSpace = 11,          // not enough disk space
    MsgType_ClickShortcut = 12,    // the program did not start: use its desktop shortcut
};
