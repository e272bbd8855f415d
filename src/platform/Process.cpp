/*
 * Starts, waits for and ends child processes on Linux, with helpers for temporary runnable copies
 * of programs, the process list and user identities. SpawnProcess resolves the program and picks
 * posix_spawn or a fork-and-exec path; it takes the second when credentials change or an open
 * descriptor is run. It records each pid in a mutex-guarded set, which WaitProcess and
 * RunAndCapture clear and EndProcessTree consults. The ending helpers signal a group or a whole
 * descendant tree and wait without reaping, so pids cannot be reused, then reap through
 * WaitProcess. MakeRunnableCopy builds a locked private copy that a request can run by descriptor,
 * RemoveRunnableCopy undoes it, and SweepRunnableCopies clears copies no process holds.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

// Signals a started program must find at their defaults even when we ignore or catch them.
constexpr int kResetSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                 SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM};

// Owns one descriptor and closes it on destruction or Reset; -1 means empty. It is not copyable,
// so exactly one owner closes each descriptor.
class CFd {
  public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor to the caller without closing it, leaving this object empty, as
    // SpawnProcess does for the read end it returns.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

// The children SpawnProcess started and no wait has reaped yet: any other child of ours is an
// orphan we adopted as sub-reaper.
std::mutex g_spawnedMutex;
// A function-local static, so the set exists before first use whatever the order of static
// initialisation; every access goes through g_spawnedMutex.
std::set<int>& SpawnedChildren() {
    static std::set<int> setPids;
    return setPids;
}
void NoteSpawned(int nPid) {
    std::lock_guard lock(g_spawnedMutex);
    SpawnedChildren().insert(nPid);
}
void NoteReaped(int nPid) {
    std::lock_guard lock(g_spawnedMutex);
    SpawnedChildren().erase(nPid);
}
bool IsSpawned(int nPid) {
    std::lock_guard lock(g_spawnedMutex);
    return SpawnedChildren().count(nPid) != 0;
}

// access checks against the real ids, so this reports what the real user may run. Directories with
// the execute bit are rejected by the S_ISREG test.
bool IsExecutableFile(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(strPath.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a path, else the first executable of that name in
// our $PATH. Empty when there is none.
std::string ResolveProgram(const SSpawnRequest& request) {
    // A name with a slash, or a request that turns searching off, is used as given without
    // checking that it exists.
    if (!request.bSearchPath || request.strProgram.find('/') != std::string::npos) {
        return request.strProgram;
    }
    const char* pPath = std::getenv("PATH");
    // With no PATH set, a fixed default list is searched instead.
    std::string strPath = pPath ? pPath : "/usr/local/bin:/usr/bin:/bin";
    size_t nStart = 0;
    // Using <= lets a trailing colon produce one last empty piece. Empty pieces are skipped, so
    // "/usr/bin::/bin" tries only /usr/bin and /bin.
    while (nStart <= strPath.size()) {
        size_t nEnd = strPath.find(':', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strPath.size();
        }
        std::string strDir = strPath.substr(nStart, nEnd - nStart);
        if (!strDir.empty()) {
            std::string strCandidate = strDir + "/" + request.strProgram;
            if (IsExecutableFile(strCandidate)) {
                return strCandidate;
            }
        }
        nStart = nEnd + 1;
    }
    return {};
}

// argv / envp arrays that point into strings owned by this object.
class CExecArrays {
  public:
    // Built before any fork, because allocating is not async-signal-safe in the child. The
    // pointers stay valid because no string vector changes after they are taken.
    explicit CExecArrays(const SSpawnRequest& request) {
        // argv[0] is the requested display name when given, else the program string as the caller
        // wrote it.
        m_vecArgStrings.push_back(request.strArgv0.empty() ? request.strProgram : request.strArgv0);
        m_vecArgStrings.insert(m_vecArgStrings.end(), request.vecArgs.begin(), request.vecArgs.end());
        for (auto& s : m_vecArgStrings) {
            m_vecArgv.push_back(s.data());
        }
        m_vecArgv.push_back(nullptr);
        // An env that is present but empty still yields a lone nullptr, so the child gets an empty
        // environment rather than ours.
        if (request.env) {
            m_vecEnvStrings = *request.env;
            for (auto& s : m_vecEnvStrings) {
                m_vecEnvp.push_back(s.data());
            }
            m_vecEnvp.push_back(nullptr);
        }
    }
    char* const* Argv() { return m_vecArgv.data(); }
    // Without an env in the request the child inherits our current environment.
    char* const* Envp() { return m_vecEnvp.empty() ? environ : m_vecEnvp.data(); }

  private:
    std::vector<std::string> m_vecArgStrings, m_vecEnvStrings;
    std::vector<char*> m_vecArgv, m_vecEnvp;
};

// Marks every descriptor from 3 up close-on-exec; async-signal-safe, for a forked child.
void CloseOnExecFromThree() {
#if defined(SYS_close_range)
    // close_range with this flag marks the whole range close-on-exec instead of closing it, so
    // descriptors stay usable until the exec itself.
    constexpr unsigned kCloseRangeCloexec = 1u << 2;
    if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) {
        return;
    }
#endif
    // Fallback when close_range is missing or fails: every slot is tried one by one, capped at
    // 65536 so a huge or unknown limit cannot make the loop unbounded.
    long nMax = ::sysconf(_SC_OPEN_MAX);
    if (nMax < 0 || nMax > 65536) {
        nMax = 65536;
    }
    for (int fd = 3; fd < nMax; ++fd) {
        int nFlags = ::fcntl(fd, F_GETFD);
        if (nFlags >= 0 && (nFlags & FD_CLOEXEC) == 0) {
            ::fcntl(fd, F_SETFD, nFlags | FD_CLOEXEC);
        }
    }
}

// Sends the raw int through the error pipe and leaves with _exit, so no atexit handlers or stdio
// flushes run in the forked child. 127 is the exit status the parent then reaps.
void WriteErrnoAndExit(int fdErr, int nErr) {
    ssize_t n = ::write(fdErr, &nErr, sizeof(nErr));
    (void)n;
    ::_exit(127);
}

// Reads the errno a forked child reports before its exec; 0 when the exec happened.
int ReadChildError(int fdErrRead) {
    // A short read, or EOF because the exec closed the close-on-exec write end, counts as success.
    int nErr = 0;
    for (;;) {
        ssize_t n = ::read(fdErrRead, &nErr, sizeof(nErr));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == static_cast<ssize_t>(sizeof(nErr)) ? nErr : 0;
    }
}

// Blocks until the pid is reaped, retrying only on EINTR; the status is discarded.
void WaitForExit(int nPid) {
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
}

// posix_spawn cannot change credentials or leave a grandchild behind, so these two cases fork and
// do it in the child. Everything the child needs is prepared here; between fork and exec only
// async-signal-safe calls run.
int ForkAndExec(const SSpawnRequest& request, const std::string& strProgram, bool bDetached, int fdStdout,
                int& nPidOut) {
    // Argument arrays, the /dev/null descriptor and the group list are all built before fork, so
    // the child only calls system functions.
    CExecArrays arrays(request);
    // The kernel hands a "#!" file to its interpreter as /dev/fd/N: that descriptor must outlive
    // the exec, or the interpreter finds nothing to read.
    bool bKeepProgramFd = false;
    // Only the first two bytes are read, with pread, so the descriptor's file offset is unchanged
    // for the exec.
    if (request.nProgramFd >= 0) {
        char magic[2] = {};
        bKeepProgramFd =
            ::pread(request.nProgramFd, magic, sizeof(magic), 0) == 2 && magic[0] == '#' && magic[1] == '!';
    }
    CFd nullIn;
    if (request.bStdinNull) {
        nullIn.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (nullIn.Get() < 0) {
            return errno;
        }
    }
    // setgroups needs the full list, so the primary gid is appended when the supplied list lacks
    // it.
    std::vector<gid_t> vecGroups;
    if (request.runAs) {
        vecGroups.assign(request.runAs->vecGroups.begin(), request.runAs->vecGroups.end());
        if (std::find(vecGroups.begin(), vecGroups.end(), request.runAs->nGid) == vecGroups.end()) {
            vecGroups.push_back(request.runAs->nGid);
        }
    }
    int fdsErr[2];
    // The error pipe is close-on-exec: a successful exec closes it and the parent reads EOF, while
    // a failure writes errno into it first.
    if (::pipe2(fdsErr, O_CLOEXEC) != 0) {
        return errno;
    }
    CFd errRead(fdsErr[0]), errWrite(fdsErr[1]);
    // previous holds the caller's mask so the parent can restore it. empty is what the child
    // unblocks to just before exec.
    sigset_t allBlocked, previous, empty;
    sigfillset(&allBlocked);
    sigemptyset(&empty);
    // No handler of ours may run in the child before exec.
    pthread_sigmask(SIG_SETMASK, &allBlocked, &previous);
    // In the child every branch either execs or calls WriteErrnoAndExit, so control never returns
    // to the caller.
    pid_t nPid = ::fork();
    if (nPid == 0) {
        int fdErr = errWrite.Get();
        for (int nSig : kResetSignals) {
            struct sigaction sa {};
            sa.sa_handler = SIG_DFL;
            ::sigaction(nSig, &sa, nullptr);
        }
        // setsid gives the child its own session. The second fork leaves a grandchild that is not
        // a session leader, and its parent, the middle process, exits at once.
        if (bDetached) {
            if (::setsid() < 0) {
                WriteErrnoAndExit(fdErr, errno);
            }
            pid_t nGrandChild = ::fork();
            if (nGrandChild < 0) {
                WriteErrnoAndExit(fdErr, errno);
            }
            // The middle process exits 0 without writing, but the grandchild still holds the
            // pipe's write end, so the parent's read waits for the grandchild's exec or error.
            if (nGrandChild > 0) {
                ::_exit(0);
            }
        }
        // Redirection happens before the credentials change, so it uses descriptors we already
        // opened.
        if (fdStdout >= 0 && ::dup2(fdStdout, STDOUT_FILENO) < 0) {
            WriteErrnoAndExit(fdErr, errno);
        }
        if (nullIn.Get() >= 0 && ::dup2(nullIn.Get(), STDIN_FILENO) < 0) {
            WriteErrnoAndExit(fdErr, errno);
        }
        if (request.runAs) {
            // The order matters: setgroups and setgid need privileges that setuid gives up, so the
            // uid changes last.
            if (::setgroups(vecGroups.size(), vecGroups.data()) != 0 || ::setgid(request.runAs->nGid) != 0 ||
                ::setuid(request.runAs->nUid) != 0) {
                WriteErrnoAndExit(fdErr, errno);
            }
        }
        // chdir runs after the uid change, so the directory must be reachable by the target user.
        if (!request.strWorkDir.empty() && ::chdir(request.strWorkDir.c_str()) != 0) {
            WriteErrnoAndExit(fdErr, errno);
        }
        // Skipped when detached, because the grandchild already sits in the group that setsid
        // created.
        if (request.bNewProcessGroup && !bDetached && ::setpgid(0, 0) != 0) {
            WriteErrnoAndExit(fdErr, errno);
        }
        // Runs after dup2, because the descriptors it leaves are 0 to 2 and the error pipe is
        // already close-on-exec.
        CloseOnExecFromThree();
        // Clearing FD_CLOEXEC keeps the script descriptor open through the exec for its
        // interpreter.
        if (bKeepProgramFd && ::fcntl(request.nProgramFd, F_SETFD, 0) != 0) {
            WriteErrnoAndExit(fdErr, errno);
        }
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        // fexecve runs the open descriptor and ignores strProgram.
        if (request.nProgramFd >= 0) {
            ::fexecve(request.nProgramFd, arrays.Argv(), arrays.Envp());
        } else {
            ::execve(strProgram.c_str(), arrays.Argv(), arrays.Envp());
        }
        // Reached only if the exec returned, which means it failed.
        WriteErrnoAndExit(fdErr, errno);
    }
    // errno is saved before pthread_sigmask, which may overwrite it.
    int nForkErr = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (nPid < 0) {
        return nForkErr;
    }
    // The parent must drop its copy of the write end, or the read below would never see EOF.
    errWrite.Close();
    int nErr = ReadChildError(errRead.Get());
    // The detached middle process is always reaped here and no pid is reported. A child that
    // failed before exec is reaped too, so the caller never owns it.
    if (bDetached) {
        WaitForExit(nPid);  // the short-lived middle process
        nPidOut = -1;
    } else if (nErr != 0) {
        WaitForExit(nPid);
        nPidOut = -1;
    } else {
        nPidOut = nPid;
    }
    return nErr;
}

// The posix_spawn path. It has no credential change and no descriptor to run, and its setup
// mirrors the child steps of ForkAndExec.
int PosixSpawn(const SSpawnRequest& request, const std::string& strProgram, int fdStdout, int& nPidOut) {
    CExecArrays arrays(request);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // dup2 onto stdout clears close-on-exec on the new descriptor, so the child keeps stdout while
    // the pipe's original ends still close.
    if (fdStdout >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fdStdout, STDOUT_FILENO);
    }
    if (request.bStdinNull) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (!request.strWorkDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.strWorkDir.c_str());
    }
    // Closes everything from 3 up in the child, so none of our descriptors leak into the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigemptyset(&empty);
    // Sets the listed signals to their default action and clears the mask in the child, matching
    // what the forked child does by hand.
    for (int nSig : kResetSignals) {
        sigaddset(&defaults, nSig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    short nFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A pgroup of 0 makes the child the leader of a new group named by its own pid, which
    // EndProcessGroup relies on.
    if (request.bNewProcessGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        nFlags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, nFlags);
    pid_t nPid = -1;
    // posix_spawn returns the error number itself rather than setting errno.
    int nErr = ::posix_spawn(&nPid, strProgram.c_str(), &actions, &attr, arrays.Argv(), arrays.Envp());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // On failure the pid is reported as -1 even if posix_spawn wrote one.
    nPidOut = nErr == 0 ? nPid : -1;
    return nErr;
}

// A signal death maps to 128 plus the signal number, as shells report it: SIGKILL, which is 9,
// gives 137. Any other status gives -1.
int StatusToExitCode(int nStatus) {
    if (WIFEXITED(nStatus)) {
        return WEXITSTATUS(nStatus);
    }
    if (WIFSIGNALED(nStatus)) {
        return 128 + WTERMSIG(nStatus);
    }
    return -1;
}

// Returns -1 with errno ENOSYS when the system call is unknown at build time. Callers then fall
// back to polling every 20 ms.
int OpenPidFd(int nPid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, nPid, 0));
#else
    (void)nPid;
    errno = ENOSYS;
    return -1;
#endif
}

std::string ReadSmallFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::string strText;
    // Reads up to the first NUL or to EOF. A file that cannot be opened gives an empty string,
    // which callers treat as a parse failure.
    std::getline(in, strText, '\0');
    return strText;
}

bool ParseUid(const char* pText, uint32_t& nUid) {
    if (pText == nullptr || *pText == '\0') {
        return false;
    }
    char* pEnd = nullptr;
    errno = 0;
    unsigned long nValue = std::strtoul(pText, &pEnd, 10);
    // Null, empty, non-numeric, trailing text, overflow and anything above 0xFFFFFFFE are all
    // rejected, so nUid is only written on success.
    if (errno != 0 || *pEnd != '\0' || nValue > 0xFFFFFFFEul) {
        return false;
    }
    nUid = static_cast<uint32_t>(nValue);
    return true;
}

}  // namespace

// Returns 0 or an errno value. On success child holds the pid and, when capture was asked for, the
// pipe's read end, which the caller then owns.
int SpawnProcess(const SSpawnRequest& request, SChildProcess& child) {
    child = {};
    std::string strProgram = ResolveProgram(request);
    if (strProgram.empty()) {
        return ENOENT;
    }
    CFd outRead, outWrite;
    // outWrite is closed when this function returns, so the caller's read end gets EOF once the
    // child and its inheritors close stdout.
    if (request.bCaptureStdout) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return errno;
        }
        outRead.Reset(fds[0]);
        outWrite.Reset(fds[1]);
    }
    int nPid = -1;
    // posix_spawn cannot change credentials or run a descriptor, so either need makes the fork
    // path necessary.
    const bool bFork = request.runAs || request.nProgramFd >= 0;
    int nErr = bFork ? ForkAndExec(request, strProgram, false, outWrite.Get(), nPid)
                     : PosixSpawn(request, strProgram, outWrite.Get(), nPid);
    if (nErr != 0) {
        return nErr;
    }
    child.nPid = nPid;
    // -1 when capture was not requested.
    child.nStdoutFd = outRead.Release();
    // Recorded so that EndProcessTree does not take it for an adopted orphan, and cleared again
    // once a wait reaps it.
    NoteSpawned(nPid);
    return 0;
}

int SpawnDetached(const SSpawnRequest& request) {
    std::string strProgram = ResolveProgram(request);
    if (strProgram.empty()) {
        return ENOENT;
    }
    // A copy is used so the caller's request is untouched; stdout capture is forced off because
    // nobody would read it.
    SSpawnRequest detached = request;
    detached.bCaptureStdout = false;
    int nPid = -1;
    return ForkAndExec(detached, strProgram, true, -1, nPid);
}

// Returns Exited with nExitCode set once reaped, Failed for a bad pid or any waitpid error such as
// ECHILD, and TimedOut otherwise.
EWaitResult WaitProcess(int nPid, int nTimeoutMs, int& nExitCode) {
    if (nPid <= 0) {
        return EWaitResult::Failed;
    }
    // One non-blocking waitpid. It returns true when the outcome is final, and false while the
    // child still runs.
    auto tryReap = [&](EWaitResult& result) {
        int nStatus = 0;
        pid_t n;
        do {
            n = ::waitpid(nPid, &nStatus, WNOHANG);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            result = EWaitResult::Failed;
            return true;
        }
        if (n == nPid) {
            NoteReaped(nPid);
            nExitCode = StatusToExitCode(nStatus);
            result = EWaitResult::Exited;
            return true;
        }
        return false;
    };
    EWaitResult result = EWaitResult::TimedOut;
    // A timeout of 0 or less makes this a single check.
    if (tryReap(result) || nTimeoutMs <= 0) {
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // A pidfd becomes readable when the process exits, so poll sleeps exactly until then or until
    // the deadline.
    CFd pidFd(OpenPidFd(nPid));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return tryReap(result) ? result : EWaitResult::TimedOut;
        }
        // Wake-ups from EINTR or an early poll return just go round the loop and recompute the
        // time left.
        if (pidFd.Get() >= 0) {
            struct pollfd pfd {
                pidFd.Get(), POLLIN, 0
            };
            ::poll(&pfd, 1, static_cast<int>(left.count()));
        } else {
            // Kernels without pidfds: look again every 20 ms.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
        if (tryReap(result)) {
            return result;
        }
    }
}

namespace {

// Waits up to nTimeoutMs for the child to end without reaping it, so its pid (and the group it
// leads) cannot be reused meanwhile. True when it has ended.
bool WaitEndedNotReaped(int nPid, int nTimeoutMs) {
    // WNOWAIT reports the exit but leaves the zombie in place. A waitid error such as ECHILD is
    // treated as ended, and si_pid stays 0 while the child runs because info starts zeroed.
    auto ended = [nPid] {
        siginfo_t info{};
        int n;
        do {
            n = ::waitid(P_PID, static_cast<id_t>(nPid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (n < 0 && errno == EINTR);
        return n < 0 || info.si_pid == nPid;
    };
    if (ended()) {
        return true;
    }
    // A negative timeout is clamped to 0, giving only the checks before and at the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 0));
    CFd pidFd(OpenPidFd(nPid));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ended();
        }
        if (pidFd.Get() >= 0) {
            struct pollfd pfd {
                pidFd.Get(), POLLIN, 0
            };
            ::poll(&pfd, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
        if (ended()) {
            return true;
        }
    }
}

}  // namespace

// Signals both the group -nPid and the pid itself, so it works whether or not the child leads its
// own group. A failing kill on a missing group is ignored.
bool EndProcessGroup(int nPid, int nGraceMs) {
    if (nPid <= 0) {
        return false;
    }
    ::kill(-nPid, SIGTERM);
    ::kill(nPid, SIGTERM);
    // Its result is ignored: survivors after the grace period get SIGKILL anyway.
    WaitEndedNotReaped(nPid, nGraceMs);
    // The leader is not reaped yet, so the group id still names only its own group.
    ::kill(-nPid, SIGKILL);
    ::kill(nPid, SIGKILL);
    int nExitCode = 0;
    // True only when the leader was reaped within 10 s; that clears it from the spawned set.
    return WaitProcess(nPid, 10000, nExitCode) == EWaitResult::Exited;
}

namespace {

// The fields of /proc/<pid>/stat that the tree search needs.
struct SProcStat {
    int nPid = 0;
    int nPpid = 0;
    int nPgrp = 0;
    char cState = '?';
    // Together with nPid, this identifies a process across pid reuse.
    unsigned long long nStart = 0;  // clock ticks after boot
};

// False when the file is missing, as for a process that has gone, or when it does not parse.
bool ReadProcStat(int nPid, SProcStat& out) {
    const std::string strStat = ReadSmallFile("/proc/" + std::to_string(nPid) + "/stat");
    // The command name may contain spaces and ")", so parsing starts after the last ")" and skips
    // the following space.
    const size_t nParen = strStat.rfind(')');
    if (nParen == std::string::npos || nParen + 2 >= strStat.size()) {
        return false;
    }
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice threads itrealvalue starttime.
    std::istringstream in(strStat.substr(nParen + 2));
    out.nPid = nPid;
    in >> out.cState >> out.nPpid >> out.nPgrp;
    std::string strSkip;
    // Skips the 16 fields between pgrp and starttime.
    for (int i = 0; i < 16 && in; ++i) {
        in >> strSkip;
    }
    in >> out.nStart;
    return static_cast<bool>(in);
}

// One snapshot of every readable process. Names like "self" fail the *pEnd test, and processes
// that vanish mid-scan are left out.
std::vector<SProcStat> ProcessTable() {
    std::vector<SProcStat> vecTable;
    DIR* pDir = ::opendir("/proc");
    if (pDir == nullptr) {
        return vecTable;
    }
    while (const dirent* pEntry = ::readdir(pDir)) {
        char* pEnd = nullptr;
        const long nPid = std::strtol(pEntry->d_name, &pEnd, 10);
        SProcStat stat;
        // The pid is parsed in base 10, and the whole name must be digits up to the end.
        if (nPid > 0 && *pEnd == '\0' && ReadProcStat(static_cast<int>(nPid), stat)) {
            vecTable.push_back(stat);
        }
    }
    ::closedir(pDir);
    return vecTable;
}

// Z is a zombie and X is dead; both still show in /proc but can no longer be signalled into
// ending.
bool HasEnded(char cState) {
    return cState == 'Z' || cState == 'X';
}

}  // namespace

// As a sub-reaper we become the parent of orphaned descendants, which is how EndProcessTree finds
// them by ppid.
bool SetChildSubreaper(bool bOn) {
    return ::prctl(PR_SET_CHILD_SUBREAPER, bOn ? 1 : 0, 0, 0, 0) == 0;
}

// Kills nPid and every descendant it can find, including ones re-parented to us, and returns true
// only if the leader was reaped and nothing marked was left alive.
bool EndProcessTree(int nPid, int nGraceMs) {
    if (nPid <= 0) {
        return false;
    }
    SProcStat leader;
    // If the leader's stat cannot be read, ULLONG_MAX stops any orphan from qualifying by start
    // time.
    const unsigned long long nSince = ReadProcStat(nPid, leader) ? leader.nStart : ULLONG_MAX;
    const int nSelf = static_cast<int>(::getpid());
    // Every process marked once stays marked (by pid and start time, so a reused pid is spared):
    // a descendant whose parent died may have been handed to init before we saw it again.
    std::map<int, unsigned long long> mapMarked;
    // Each call rescans /proc, adds new roots and their descendants to mapMarked, and returns the
    // marked pids still alive. It also reaps marked zombies that are our children.
    auto live = [&] {
        const std::vector<SProcStat> vecTable = ProcessTable();
        std::map<int, unsigned long long> mapSeen;
        for (const SProcStat& p : vecTable) {
            mapSeen[p.nPid] = p.nStart;
            // Roots are members of the leader's group, or children of ours started no earlier than
            // the leader that we did not spawn. For example, leader 100 forks 101, 101 forks 102
            // and then exits; 102 is adopted by us and marked as a root.
            const bool bRoot =
                p.nPid != nPid &&
                (p.nPgrp == nPid || (p.nPpid == nSelf && p.nStart >= nSince && !IsSpawned(p.nPid)));
            if (bRoot) {
                mapMarked.emplace(p.nPid, p.nStart);
            }
        }
        // Repeats until a full pass adds nothing, so chains of any depth are marked whatever order
        // /proc lists them in.
        for (bool bGrew = true; bGrew;) {
            bGrew = false;
            for (const SProcStat& p : vecTable) {
                if (!mapMarked.count(p.nPid) && (p.nPpid == nPid || mapMarked.count(p.nPpid))) {
                    mapMarked.emplace(p.nPid, p.nStart);
                    bGrew = true;
                }
            }
        }
        std::vector<int> vecLive;
        for (const SProcStat& p : vecTable) {
            auto it = mapMarked.find(p.nPid);
            // A pid whose start time differs from the marked one was reused by an unrelated
            // process and is left alone.
            if (it != mapMarked.end() && it->second == p.nStart && !HasEnded(p.cState)) {
                vecLive.push_back(p.nPid);
            }
            // An adopted orphan that has ended is ours to reap.
            if (it != mapMarked.end() && HasEnded(p.cState) && p.nPpid == nSelf) {
                int nStatus = 0;
                ::waitpid(p.nPid, &nStatus, WNOHANG);
            }
        }
        return vecLive;
    };
    ::kill(-nPid, SIGTERM);
    ::kill(nPid, SIGTERM);
    // SIGTERM reaches descendants outside the group too, such as those that called setsid.
    for (int nOther : live()) {
        ::kill(nOther, SIGTERM);
    }
    // The leader stays unreaped, so its pid and group id cannot be reused by another process.
    WaitEndedNotReaped(nPid, nGraceMs);
    // SIGKILL until nothing marked lives; bounded, each round a short pause for the kernel.
    constexpr int kRounds = 250;
    bool bAllGone = false;
    // At most 250 rounds with 20 ms pauses, about five seconds plus the scanning time.
    for (int nRound = 0; nRound < kRounds && !bAllGone; ++nRound) {
        ::kill(-nPid, SIGKILL);
        ::kill(nPid, SIGKILL);
        const std::vector<int> vecLive = live();
        for (int nOther : vecLive) {
            ::kill(nOther, SIGKILL);
        }
        // Finishing needs both no live marked process and an ended leader; a zero timeout makes
        // the second a single check.
        bAllGone = vecLive.empty() && WaitEndedNotReaped(nPid, 0);
        if (!bAllGone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    live();  // reaps the orphans that ended in the last round
    int nExitCode = 0;
    // The leader is reaped either way; the result also reflects whether the sweep finished.
    return WaitProcess(nPid, 10000, nExitCode) == EWaitResult::Exited && bAllGone;
}

namespace {

bool IsRunnableCopyName(const char* pName) {
    constexpr std::string_view kPrefix = ".run.";
    const std::string_view name(pName);
    // Matches the ".run." prefix plus exactly six characters, the length mkdtemp fills in for
    // MakeRunnableCopy's template.
    return name.size() == kPrefix.size() + 6 && name.starts_with(kPrefix);
}

}  // namespace

int SweepRunnableCopies(const std::string& strParent) {
    // O_NOFOLLOW refuses a parent that is a symlink. Every later step works relative to this
    // descriptor.
    CFd parent(::open(strParent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.Get() < 0) {
        return 0;
    }
    // closedir closes the descriptor it was given, so a duplicate is handed over and parent stays
    // open for openat.
    DIR* pDir = ::fdopendir(::dup(parent.Get()));
    if (pDir == nullptr) {
        return 0;
    }
    // Names are collected before anything is removed, so the directory is not changed while it is
    // being read.
    std::vector<std::string> vecNames;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (IsRunnableCopyName(pEntry->d_name)) {
            vecNames.emplace_back(pEntry->d_name);
        }
    }
    ::closedir(pDir);
    int nRemoved = 0;
    for (const std::string& strName : vecNames) {
        CFd folder(::openat(parent.Get(), strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // Only folders owned by our effective uid are touched; symlinked entries fail to open
        // because of O_NOFOLLOW.
        if (folder.Get() < 0 || ::fstat(folder.Get(), &st) != 0 || st.st_uid != ::geteuid()) {
            continue;
        }
        // A running process holds its copy's folder locked.
        if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // The lock taken above is held through the deletion and released when folder closes at the
        // end of the iteration.
        DIR* pInner = ::fdopendir(::dup(folder.Get()));
        if (pInner == nullptr) {
            continue;
        }
        std::vector<std::string> vecFiles;
        while (const dirent* pEntry = ::readdir(pInner)) {
            const std::string_view name(pEntry->d_name);
            if (name != "." && name != "..") {
                vecFiles.emplace_back(name);
            }
        }
        ::closedir(pInner);
        // Only plain entries are unlinked; a subdirectory would survive, and then the rmdir below
        // fails and the folder is not counted.
        for (const std::string& strFile : vecFiles) {
            ::unlinkat(folder.Get(), strFile.c_str(), 0);
        }
        // Returns how many folders were actually removed.
        if (::unlinkat(parent.Get(), strName.c_str(), AT_REMOVEDIR) == 0) {
            ++nRemoved;
        }
    }
    return nRemoved;
}

// Copies strSource into a fresh locked folder under strParent and opens it read-only for running.
// It returns 0 or an errno value, and on failure copy is left empty.
int MakeRunnableCopy(const std::string& strSource, const std::string& strParent, SRunnableCopy& copy) {
    copy = {};
    std::string strTemplate = strParent;
    if (!strTemplate.ends_with('/')) {
        strTemplate += '/';
    }
    strTemplate += ".run.XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable NUL-terminated buffer. It creates
    // the folder with mode 0700.
    std::vector<char> folder(strTemplate.begin(), strTemplate.end());
    folder.push_back('\0');
    if (::mkdtemp(folder.data()) == nullptr) {
        return errno;
    }
    SRunnableCopy made;
    made.strFolder = folder.data();
    // Held locked while the copy exists, so that a sweep by another run leaves it alone.
    made.nFolderFd = ::open(made.strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // When the lock fails the error is reported as EAGAIN.
    if (made.nFolderFd < 0 || ::flock(made.nFolderFd, LOCK_EX | LOCK_NB) != 0) {
        const int nErr = made.nFolderFd < 0 ? errno : EAGAIN;
        RemoveRunnableCopy(made);
        return nErr;
    }
    // The copy keeps the source's base name, so argv[0] resolution and messages show the same
    // name.
    const size_t nSlash = strSource.find_last_of('/');
    made.strPath =
        made.strFolder + "/" + (nSlash == std::string::npos ? strSource : strSource.substr(nSlash + 1));
    // Undoes whatever exists so far. RemoveRunnableCopy tolerates a path that was never created.
    auto fail = [&made](int nErr) {
        RemoveRunnableCopy(made);
        return nErr;
    };
    // O_NOFOLLOW refuses a source whose last component is a symlink.
    CFd in(::open(strSource.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (in.Get() < 0) {
        return fail(errno);
    }
    if (::fstat(in.Get(), &st) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EINVAL);
    }
    {
        // O_EXCL with mode 0600 ensures the file is new, and it stays unexecutable until fully
        // written.
        CFd out(::open(made.strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0) {
            return fail(errno);
        }
        for (;;) {
            // Copies in chunks of up to 1 GiB until a call returns 0 at end of file.
            ssize_t n = ::copy_file_range(in.Get(), nullptr, out.Get(), nullptr, 1 << 30, 0);
            // These errors mean copy_file_range cannot serve this pair of files, so the same chunk
            // is retried with sendfile.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                n = ::sendfile(out.Get(), in.Get(), nullptr, 1 << 30);
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return fail(errno);
            }
            if (n == 0) {
                break;
            }
        }
        // Made executable only after the content is complete.
        if (::fchmod(out.Get(), 0700) != 0) {
            return fail(errno);
        }
        // close is checked because a failing close can be the only sign that the data was not
        // written.
        if (::close(out.Release()) != 0) {
            return fail(errno);
        }
    }
    // A writer's descriptor would make the exec fail (ETXTBSY): only a reading one stays open.
    made.nFd = ::open(made.strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (made.nFd < 0) {
        return fail(errno);
    }
    // The caller's copy is only filled on full success.
    copy = std::move(made);
    return 0;
}

// Safe on a partly built or empty copy, because each step checks its own field.
void RemoveRunnableCopy(SRunnableCopy& copy) {
    if (copy.nFd >= 0) {
        ::close(copy.nFd);
    }
    if (!copy.strPath.empty()) {
        ::unlink(copy.strPath.c_str());
    }
    if (!copy.strFolder.empty()) {
        ::rmdir(copy.strFolder.c_str());
    }
    // The folder descriptor is closed last, so its lock lasts until the folder is gone and a
    // concurrent sweep cannot act on it mid-removal.
    if (copy.nFolderFd >= 0) {
        ::close(copy.nFolderFd);
    }
    // Resetting makes a second call do nothing.
    copy = {};
}

// The request is taken by value, so forcing capture does not change the caller's. It returns true
// only when the child exits before the deadline, with its output in strStdout.
bool RunAndCapture(SSpawnRequest request, int nTimeoutMs, std::string& strStdout, int& nExitCode) {
    strStdout.clear();
    request.bCaptureStdout = true;
    SChildProcess child;
    if (SpawnProcess(request, child) != 0) {
        return false;
    }
    // The read end is owned here and closed on every return.
    CFd out(child.nStdoutFd);
    // A timeout of 0 or less sets the deadline to now, so no output is read and the child gets one
    // wait check before it is killed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 0));
    bool bOpen = true;
    while (bOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        struct pollfd pfd {
            out.Get(), POLLIN, 0
        };
        int nReady = ::poll(&pfd, 1, static_cast<int>(left.count()));
        // EINTR falls through to the continue below, which recomputes the time left.
        if (nReady < 0 && errno != EINTR) {
            break;
        }
        if (nReady <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::read(out.Get(), buffer, sizeof(buffer));
        if (n > 0) {
            strStdout.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            bOpen = false;
        }
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Whatever time reading left over is used to wait for the exit; if none is left this is one
    // non-blocking check.
    if (WaitProcess(child.nPid, static_cast<int>(std::max<int64_t>(left.count(), 0)), nExitCode) ==
        EWaitResult::Exited) {
        return true;
    }
    ::kill(child.nPid, SIGKILL);
    // After SIGKILL the blocking wait cannot hang, and the pid is dropped from the spawned set by
    // hand because WaitProcess did not reap it.
    WaitForExit(child.nPid);
    NoteReaped(child.nPid);
    return false;
}

// Lists live processes sorted by pid. It is false only when /proc cannot be opened.
bool ListProcesses(std::vector<SProcessEntry>& vecOut) {
    vecOut.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) {
        return false;
    }
    for (const auto& entry : it) {
        const std::string strName = entry.path().filename().string();
        // Only all-digit names are pids; "self" and other entries are skipped.
        if (strName.empty() ||
            !std::all_of(strName.begin(), strName.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        SProcessEntry process;
        process.nPid = std::atoi(strName.c_str());
        // "<pid> (<comm>) <state> ...": the state follows the last ")"; Z and X have ended.
        const std::string strStat = ReadSmallFile("/proc/" + strName + "/stat");
        const size_t nParen = strStat.rfind(')');
        // Zombies and dead entries are left out even though their /proc folders still exist.
        if (nParen != std::string::npos && nParen + 2 < strStat.size() &&
            (strStat[nParen + 2] == 'Z' || strStat[nParen + 2] == 'X')) {
            continue;
        }
        std::string strComm = ReadSmallFile("/proc/" + strName + "/comm");
        if (!strComm.empty() && strComm.back() == '\n') {
            strComm.pop_back();
        }
        process.strComm = strComm;
        struct stat stProcess {};
        // The owner of /proc/<pid> gives the process's uid. If stat fails, the field keeps its
        // default.
        if (::stat(("/proc/" + strName).c_str(), &stProcess) == 0) {
            process.nUid = stProcess.st_uid;
        }
        std::error_code ecLink;
        // Reading another user's exe link usually fails, which leaves strExeName empty.
        std::string strExe = std::filesystem::read_symlink("/proc/" + strName + "/exe", ecLink).string();
        if (!ecLink) {
            constexpr std::string_view kDeleted = " (deleted)";
            // The kernel appends " (deleted)" when the binary was removed, so it is stripped to
            // keep the plain name.
            if (strExe.size() > kDeleted.size() && strExe.ends_with(kDeleted)) {
                strExe.resize(strExe.size() - kDeleted.size());
            }
            process.strExeName = strExe.substr(strExe.find_last_of('/') + 1);
        }
        std::string strArgv0 = ReadSmallFile("/proc/" + strName + "/cmdline");  // up to the first NUL
        // Keeps only the last path component of argv[0]; when there is no slash, the whole string
        // is kept.
        process.strArgv0Name = strArgv0.substr(
            strArgv0.find_last_of('/') == std::string::npos ? 0 : strArgv0.find_last_of('/') + 1);
        if (strComm.empty() && process.strExeName.empty()) {
            continue;  // ended while we looked
        }
        vecOut.push_back(std::move(process));
    }
    // The listing order of /proc is not relied on, so entries are sorted by pid.
    std::sort(vecOut.begin(), vecOut.end(), [](const auto& a, const auto& b) { return a.nPid < b.nPid; });
    return true;
}

std::optional<SUserIdentity> LookUpUser(uint32_t nUid) {
    // sysconf can return -1, in which case 16384 bytes are used as the starting size.
    long nSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(nSize > 0 ? static_cast<size_t>(nSize) : 16384);
    struct passwd pw {};
    struct passwd* pResult = nullptr;
    // The buffer doubles while the lookup reports ERANGE, stopping once it reaches 1 MiB.
    while (::getpwuid_r(nUid, &pw, buffer.data(), buffer.size(), &pResult) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown uid and a failed lookup both give nullopt.
    if (pResult == nullptr) {
        return std::nullopt;
    }
    SUserIdentity user;
    user.nUid = pw.pw_uid;
    user.nGid = pw.pw_gid;
    user.strName = pw.pw_name ? pw.pw_name : "";
    user.strHome = pw.pw_dir ? pw.pw_dir : "";
    user.strShell = pw.pw_shell ? pw.pw_shell : "";
    int nGroups = 32;
    std::vector<gid_t> vecGroups(static_cast<size_t>(nGroups));
    // When 32 is too few, getgrouplist returns -1 and sets nGroups to the needed count, so one
    // retry with that size is enough. A second failure leaves the list empty.
    if (::getgrouplist(user.strName.c_str(), user.nGid, vecGroups.data(), &nGroups) < 0) {
        vecGroups.resize(static_cast<size_t>(nGroups));
        if (::getgrouplist(user.strName.c_str(), user.nGid, vecGroups.data(), &nGroups) < 0) {
            nGroups = 0;
        }
    }
    vecGroups.resize(static_cast<size_t>(std::max(nGroups, 0)));
    user.vecGroups.assign(vecGroups.begin(), vecGroups.end());
    // An empty list falls back to the primary group, so ForkAndExec always has at least one group
    // to set.
    if (user.vecGroups.empty()) {
        user.vecGroups.push_back(user.nGid);
    }
    return user;
}

// Only a process running with effective uid 0 gets a result: the user named by SUDO_UID, or else
// PKEXEC_UID.
std::optional<SUserIdentity> DesktopUserOfElevatedProcess() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    uint32_t nUid = 0;
    // If SUDO_UID is missing or invalid, PKEXEC_UID is tried.
    if (!ParseUid(std::getenv("SUDO_UID"), nUid) && !ParseUid(std::getenv("PKEXEC_UID"), nUid)) {
        return std::nullopt;
    }
    // A root caller gives no result, so there is nobody to drop privileges to.
    if (nUid == 0) {
        return std::nullopt;
    }
    return LookUpUser(nUid);
}

// Builds an environment from scratch for running as user, rather than passing on root's.
std::vector<std::string> EnvironmentForUser(const SUserIdentity& user) {
    std::vector<std::string> vecEnv = {
        "HOME=" + user.strHome,
        "USER=" + user.strName,
        "LOGNAME=" + user.strName,
        "SHELL=" + (user.strShell.empty() ? std::string("/bin/sh") : user.strShell),
        "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    const std::string strRuntime = "/run/user/" + std::to_string(user.nUid);
    struct stat st {};
    // The runtime folder is offered only if it exists, is a directory and belongs to that user.
    // The session bus address is added only if its socket path exists.
    if (::stat(strRuntime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.nUid) {
        vecEnv.push_back("XDG_RUNTIME_DIR=" + strRuntime);
        if (::stat((strRuntime + "/bus").c_str(), &st) == 0) {
            vecEnv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + strRuntime + "/bus");
        }
    }
    // Display and locale settings are copied from our own environment so the program reaches the
    // same desktop session.
    static const char* const kKept[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "TZ"};
    for (const char* pName : kKept) {
        if (const char* pValue = std::getenv(pName)) {
            vecEnv.push_back(std::string(pName) + "=" + pValue);
        }
    }
    // Every LC_* variable is copied as it stands.
    for (char** p = environ; p && *p; ++p) {
        if (std::strncmp(*p, "LC_", 3) == 0) {
            vecEnv.emplace_back(*p);
        }
    }
    return vecEnv;
}

// Opens a file or URL through xdg-open found on PATH, detached, and returns 0 or an errno value.
int OpenWithDesktop(const std::string& strTarget) {
    SSpawnRequest request;
    request.strProgram = "xdg-open";
    request.bSearchPath = true;
    request.vecArgs = {strTarget};
    // When we are elevated from a desktop user, the opener runs as that user, with their
    // environment and home folder.
    if (auto user = DesktopUserOfElevatedProcess()) {
        request.env = EnvironmentForUser(*user);
        request.strWorkDir = user->strHome;
        request.runAs = std::move(user);
    }
    // Detached, so nothing needs reaping and no pid comes back.
    return SpawnDetached(request);
}

}  // namespace platform
