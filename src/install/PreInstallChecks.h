#pragma once
// The questions the main window asks the machine before an installation starts: is the product's
// program running, is there room on the disks, can the installation folder be made.

#include <cstdint>
#include <optional>
#include <string>

#include "config/WindowMessages.h"

namespace install {

// The product record's values these checks read.
struct SProductFacts {
    int32_t nState = 1;   // 2: loaded
    int32_t nSource = 0;  // 1: the server described the installer
    int64_t nFilesize = 0;
    int32_t nSoftwareId = 0;
    std::string strSoftwareName;
    std::string strProcessName;
    bool bToolkit = false;
    int32_t nStartSubProgram = 0;
};

// What the checks need from the main window, which implements it. Any thread may call it; the
// window forwards changes of its controls to its own thread.
class IPreInstallHost {
  public:
    virtual ~IPreInstallHost() = default;
    // The installation folder: the path box with the product folder name appended when missing.
    virtual std::string GetInstallFolder() = 0;
    // The text of the installation path box, and replacing it.
    virtual std::string GetInstallPathText() = 0;
    virtual void SetInstallPathText(const std::string& strText) = 0;
    // A message box of the given kind (3 program running, 4 folder cannot be made, 11 no space).
    virtual void ShowMessageBox(int nKind) = 0;
    // Selects the running page and its result page (main_tablayout 1, page_layout 1).
    virtual void ShowRunningPage() = 0;
};

// Free space and drives. A "drive" is the mount that holds a path.
class IDiskSpaceProbe {
  public:
    virtual ~IDiskSpaceProbe() = default;
    // Bytes available to this user where the path lives (or would live); nothing when unreadable.
    virtual std::optional<uint64_t> FreeBytes(const std::string& strPath) = 0;
    // The drive of a path; empty when unknown.
    virtual std::string DriveOf(const std::string& strPath) = 0;
    virtual std::string TempFolder() = 0;
    // Rewrites the path onto the roomiest fixed, non-USB drive the user can write, else home.
    virtual void MoveToRoomiestDrive(std::string& strPath) = 0;
};

// The machine's own disks.
IDiskSpaceProbe& SystemDiskSpaceProbe();

// Message box kinds used here (EnumMsgType, config/WindowMessages.h).
enum : int {
    kMsgBoxAppRunning = MsgType_AppExist,
    kMsgBoxCannotCreateFolder = MsgType_PathError,
    kMsgBoxNoSpace = MsgType_NoSpace,
};

class CPreInstallChecks {
  public:
    CPreInstallChecks(SProductFacts facts, IPreInstallHost& host,
                      IDiskSpaceProbe& disks = SystemDiskSpaceProbe());

    // True when the installation may go on: no running process has the product's program name
    // (exact, case-sensitive, by process name or executable file name). A match is logged and
    // shown with box 3; an unreadable process list also answers false.
    bool AppIsRunning();

    // 1 enough; -1 the temporary folder's drive has no room for nSize (checked when bCheckTemp);
    // -2 the installation drive has no room for nSize × 2, or × 3 when it is also the temporary
    // folder's drive. nFree receives the free bytes of the drive that fell short. A size of 0 and
    // unreadable free space count as enough. With strPackageFolder the first check measures that
    // folder, where the package and its verification copy are written: room for nSize × 2.
    int EnoughFreeSpace(bool bCheckTemp, int64_t nSize, uint64_t& nFree,
                        const std::string& strPackageFolder = {});

    // Puts the installation path box onto the roomiest fixed drive. Returns 1.
    int MoveInstallPathToRoomiestDrive();

    // An absolute path, room on the disks (for a server-described installer), the installation
    // folder made and writable, the running page shown; false (after the box, the flow error and,
    // for the folder, a log line with the cause) when the installation may not start.
    bool CheckBeforeInstall();

    // Linux has no pending file renames: always false.
    bool IsPendingRename(const std::string& strFolder) const;

  private:
    SProductFacts m_facts;
    IPreInstallHost& m_host;
    IDiskSpaceProbe& m_disks;
};

}  // namespace install
