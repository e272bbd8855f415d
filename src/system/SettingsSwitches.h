#pragma once
// The test switches of qm_downloader.cfg, beside the executable: section "Settings", keys "TestEnv",
// "ReplacePackage" and "AutoRun". A switch is on only when its value reads as the integer 1; a
// missing file, section or key, or any other value, is off. The file is read afresh on every query,
// so a tester may flip a switch while the installer runs.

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

// One switch of the file at strPath: true only when the key reads as the integer 1.
bool ReadSwitch(const std::string& strPath, const std::string& strKey);

}  // namespace switches
