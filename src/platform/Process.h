#pragma once
// Processes: start a program with an argument vector (never through a shell), wait for it in
// slices, list the running processes, start the desktop's opener, and find the desktop user a
// root process works for (sudo / pkexec).

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Who a started program runs as.
struct SUserIdentity {
    uint32_t nUid = 0;
    uint32_t nGid = 0;
    std::vector<uint32_t> vecGroups;  // supplementary groups
    std::string strName;
    std::string strHome;
    std::string strShell;
};

struct SSpawnRequest {
    std::string strProgram;            // path of the program; looked up in $PATH only with bSearchPath
    std::vector<std::string> vecArgs;  // arguments after argv[0]
    std::string strArgv0;              // empty: the program path
    bool bSearchPath = false;
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: this process's environment
    std::string strWorkDir;                       // empty: this process's current folder
    std::optional<SUserIdentity> runAs;           // none: this process's own rights
    bool bCaptureStdout = false;                  // see RunAndCapture
    bool bStdinNull = false;                      // standard input from /dev/null instead of ours
    bool bNewProcessGroup = false;                // the child leads a process group of its own
    int nProgramFd = -1;  // when set, what runs is this open file (strProgram is only its name)
};

// A started child. The pid stays valid until a wait has seen it end.
struct SChildProcess {
    int nPid = -1;
    int nStdoutFd = -1;  // read end of the child's standard output when captured, else -1
};

// Every started program inherits only standard input, output and error of ours.

// Starts the program; 0 on success, else the errno of what failed (ENOENT when the program does
// not exist, EACCES when it may not be run, ...). The child is ours to wait for.
int SpawnProcess(const SSpawnRequest& request, SChildProcess& child);

// Starts the program in a session of its own that is not our child (it outlives us and is never
// left as a zombie); 0 or the errno of what failed, including a failed exec.
int SpawnDetached(const SSpawnRequest& request);

enum class EWaitResult { Exited, TimedOut, Failed };

// Waits up to nTimeoutMs (0: just looks) for the child to end. Exited: nExitCode holds its exit
// status, or 128 + the signal that ended it. Failed: the pid is not a child of ours.
EWaitResult WaitProcess(int nPid, int nTimeoutMs, int& nExitCode);

// Ends a child that leads its own process group: SIGTERM to the group, up to nGraceMs for the
// child to end, then SIGKILL to whatever of the group is left; the child is reaped. True when the
// child was ours and is gone.
bool EndProcessGroup(int nPid, int nGraceMs);

// While on, the orphans of what we started become our children instead of init's, so that
// EndProcessTree can reach them (a process that called setsid among them). False when the kernel
// refuses.
bool SetChildSubreaper(bool bOn);

// Ends a started program with everything it started: its process group, its descendants, and the
// orphans we adopted as sub-reaper that started after it (setsid or not). SIGTERM to all, up to
// nGraceMs for the program, then SIGKILL until none is left (bounded); the program and the adopted
// orphans are reaped. True when the program was ours and everything is gone.
bool EndProcessTree(int nPid, int nGraceMs);

// A verified copy of a file that only this process can change: "<folder>/<name>" in a fresh 0700
// folder, mode 0700 (set through the descriptor), held open read-only.
struct SRunnableCopy {
    std::string strFolder;
    std::string strPath;
    int nFd = -1;
    int nFolderFd = -1;  // the folder, locked while the copy exists
};

// Copies strSource (never through a link) into a fresh folder under strParent. 0 or the errno of
// what failed (nothing is left behind then).
int MakeRunnableCopy(const std::string& strSource, const std::string& strParent, SRunnableCopy& copy);

// Removes the copies (".run.XXXXXX" folders of ours) that runs killed before they could remove
// them left in strParent; a copy a running process holds is left alone. Answers how many went.
int SweepRunnableCopies(const std::string& strParent);

// Closes the copy and removes it with its folder; harmless on an empty one.
void RemoveRunnableCopy(SRunnableCopy& copy);

// Runs the program to its end with standard output captured, waiting at most nTimeoutMs (the
// child is killed when it overruns). true when it ran and ended; its status goes to nExitCode.
bool RunAndCapture(SSpawnRequest request, int nTimeoutMs, std::string& strStdout, int& nExitCode);

struct SProcessEntry {
    int nPid = 0;
    std::string strComm;         // /proc/<pid>/comm (the kernel keeps at most 15 bytes)
    std::string strExeName;      // base name of /proc/<pid>/exe; empty when it cannot be read
    std::string strArgv0Name;    // base name of the first argument in /proc/<pid>/cmdline
    uint32_t nUid = UINT32_MAX;  // the process's owner (of /proc/<pid>); UINT32_MAX when unknown
};

// The kernel keeps at most this many bytes of a process name; a longer name arrives cut.
inline constexpr size_t kProcessNameMax = 15;

// The running processes in pid order, without zombies (ended, not yet reaped); false when the list
// cannot be read at all.
bool ListProcesses(std::vector<SProcessEntry>& vecOut);

// The desktop user this process acts for: when it runs as root on behalf of a user through sudo
// (SUDO_UID) or pkexec (PKEXEC_UID), that user; otherwise nothing.
std::optional<SUserIdentity> DesktopUserOfElevatedProcess();

// The user's identity from the password database; nothing when unknown.
std::optional<SUserIdentity> LookUpUser(uint32_t nUid);

// A fresh environment for a program started as that user: HOME, USER, LOGNAME, SHELL, PATH, the
// user's runtime folder and session bus when they exist, and the display and locale variables of
// this process.
std::vector<std::string> EnvironmentForUser(const SUserIdentity& user);

// Opens a URL or file with the desktop's opener (xdg-open), detached, as the desktop user when we
// run elevated on a user's behalf. 0 or the errno of what failed.
int OpenWithDesktop(const std::string& strTarget);

}  // namespace platform
