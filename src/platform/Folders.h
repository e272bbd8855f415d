#pragma once
// Well-known folders of this machine and user. Paths are "/"-separated UTF-8, without a trailing
// separator (except "/" itself).

#include <string>

namespace platform {

// True when the process runs with root rights (effective uid 0).
bool IsPrivileged();

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// $TMPDIR when it names an existing folder, else "/tmp".
std::string TempFolder();

// The desktop folder: $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of ~/.config/user-dirs.dirs
// ($XDG_CONFIG_HOME honoured), else ~/Desktop.
std::string DesktopFolder();

// Where programs are installed: /opt for root, else ~/.local/opt.
std::string ProgramFilesFolder();

// Per-user runtime folder: $XDG_RUNTIME_DIR when it names an existing folder, else "/tmp".
std::string RuntimeFolder();

// The running executable's full path (/proc/self/exe) and its folder; empty when unknown.
std::string ExecutablePath();
std::string ExecutableFolder();

// Creates the folder with any missing parents; true when it exists as a folder afterwards.
bool CreateFolderWithParents(const std::string& strPath);

// Why this process cannot make files in the folder (the system's error text, e.g. "Permission
// denied"); empty when it can. Tried with a nameless file, so nothing is left behind.
std::string CanWriteInFolder(const std::string& strPath);

// Creates the folder with any missing parents and checks that files can be made in it; the
// system's error text of the step that failed, empty on success.
std::string MakeWritableFolder(const std::string& strPath);

// Expands the $HOME / ${HOME} forms that user-dirs.dirs uses; exposed for tests.
std::string DesktopFromUserDirs(const std::string& strUserDirsText, const std::string& strHome);

}  // namespace platform
