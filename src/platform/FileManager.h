#pragma once
// Showing a file selected in the desktop's file manager: the file manager's D-Bus interface on the
// session bus when something answers there, else the folder opened with the desktop's opener.

#include <optional>
#include <string>

namespace platform {

// "file://" and the absolute path with every byte outside the unreserved set and "/"
// percent-encoded (spaces, UTF-8, "%", "#", "?"). A relative path is taken from the current folder.
std::string FileUri(const std::string& strPath);

enum class ERevealResult {
    ShownByFileManager,  // the file manager took the file
    OpenedFolder,        // the fallback: the folder went to the desktop's opener
    Failed,              // neither answered
};

struct SRevealOptions {
    // The session bus address; nothing: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
    // Never a bus started on our behalf.
    std::optional<std::string> strBusAddress;
    // Bounds connecting, authenticating and the call together.
    int nTimeoutMs = 3000;
};

// Waits at most the options' time-out for the file manager, then falls back to OpenWithDesktop of
// the file's folder. Run elevated for a desktop user, it goes straight to the fallback (which runs
// as that user): the user's bus is not ours to use.
ERevealResult RevealInFileManager(const std::string& strPath, const SRevealOptions& options = {});

}  // namespace platform
