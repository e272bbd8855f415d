#pragma once
// The test switches of qm_downloader.cfg, beside the executable: section "Settings", keys "TestEnv",
// "ReplacePackage" and "AutoRun". A switch is on only when its value reads as the integer 1; a
// missing file, section or key, or any other value, is off. The file is read afresh on every query,
// so a tester may flip a switch while the installer runs. A file that the running user or root did
// not make, or that others could change, is ignored.

#include <string>

namespace FuntionImpl {

bool IsTestEnv();
bool IsReplacePackage();
bool IsAutoRun();

}  // namespace FuntionImpl

namespace switches {

inline constexpr const char* kFileName = "qm_downloader.cfg";

// Tests point the switches at a folder of their own; an empty folder restores the executable's folder.
void SetFolderOverride(const std::string& strFolder);

// The file the switches are read from right now.
std::string SwitchFilePath();

// One switch of the file at strPath: true only when the key reads as the integer 1 and the file
// is the running user's or root's and nobody else can write it (otherwise it is ignored, with a
// log line).
bool ReadSwitch(const std::string& strPath, const std::string& strKey);

// Logs once per file and reason that a control file is ignored.
void NoteIgnoredFile(const std::string& strPath, const std::string& strProblem);

}  // namespace switches
