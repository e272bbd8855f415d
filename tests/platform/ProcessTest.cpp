// Process primitives against real programs of the base system (coreutils).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using platform::EWaitResult;
using platform::SSpawnRequest;

namespace {

// Runs the request with a time limit of 20000 and returns its output. A failed run is an
// expectation failure, but whatever output came back is still returned. pExit, when given,
// receives the exit code.
std::string Capture(SSpawnRequest request, int* pExit = nullptr) {
    std::string strOut;
    int nExit = -1;
    EXPECT_TRUE(platform::RunAndCapture(std::move(request), 20000, strOut, nExit));
    if (pExit) {
        *pExit = nExit;
    }
    return strOut;
}

// Waits (bounded) until a file appears; a detached program is not ours to wait for.
bool WaitForFile(const fs::path& path) {
    // Polls every 50 ms up to 600 times, about 30 seconds, then checks once more so a file that
    // appears during the last sleep still counts.
    for (int i = 0; i < 600 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(path);
}

}  // namespace

TEST(ProcessTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    CTempDir dir;
    const std::string strTrap = (dir / "pwned").string();
    SSpawnRequest request;
    request.strProgram = "printf";
    request.bSearchPath = true;
    // printf reuses "%s|" for each argument, so every argument comes back followed by '|'. The
    // command substitution, ';', '*' and quotes return literally and the trap file is never made,
    // so no shell interpreted them.
    request.vecArgs = {"%s|", "two words", "$(touch " + strTrap + ")", "; touch " + strTrap, "*", "\"q\""};
    EXPECT_EQ(Capture(request), "two words|$(touch " + strTrap + ")|; touch " + strTrap + "|*|\"q\"|");
    EXPECT_FALSE(fs::exists(strTrap));
}

// A death by signal is reported as 128 plus the signal number, the way a shell does: SIGTERM, 15,
// gives 143.
TEST(ProcessTest, ExitStatusesAndSignalsAreReported) {
    struct SCase {
        const char* pProgram;
        std::vector<std::string> vecArgs;
        int nExpected;
    } cases[] = {
        {"true", {}, 0},
        {"false", {}, 1},
        {"sh", {"-c", "exit 7"}, 7},
        {"sh", {"-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SSpawnRequest request;
        request.strProgram = c.pProgram;
        request.bSearchPath = true;
        request.vecArgs = c.vecArgs;
        int nExit = -1;
        Capture(request, &nExit);
        EXPECT_EQ(nExit, c.nExpected) << c.pProgram;
    }
}

// SpawnProcess and SpawnDetached both return the errno of a failed start rather than starting a
// process that then fails. A missing path and a name not found on PATH give ENOENT; a file without
// execute permission gives EACCES. The child's pid stays -1.
TEST(ProcessTest, StartFailuresAnswerTheirErrno) {
    CTempDir dir;
    const fs::path notExecutable = dir / "plain.txt";
    std::ofstream(notExecutable) << "not a program";
    struct SCase {
        std::string strProgram;
        bool bSearchPath;
        int nErr;
    } cases[] = {
        {(dir / "missing").string(), false, ENOENT},
        {"kestrix-no-such-program", true, ENOENT},
        {notExecutable.string(), false, EACCES},
    };
    for (const auto& c : cases) {
        SSpawnRequest request;
        request.strProgram = c.strProgram;
        request.bSearchPath = c.bSearchPath;
        platform::SChildProcess child;
        EXPECT_EQ(platform::SpawnProcess(request, child), c.nErr) << c.strProgram;
        EXPECT_EQ(child.nPid, -1);
        EXPECT_EQ(platform::SpawnDetached(request), c.nErr) << c.strProgram;
    }
}

TEST(ProcessTest, EnvironmentWorkingFolderAndStdinAreTheRequested) {
    CTempDir dir;
    SSpawnRequest request;
    request.strProgram = "sh";
    request.bSearchPath = true;
    request.vecArgs = {"-c", "echo \"$KX_ONE|$HOME|$(pwd)\"; cat"};
    // The environment replaces ours entirely, so HOME is empty in the output; PATH is given so sh
    // can find cat.
    request.env = std::vector<std::string>{"KX_ONE=1", "PATH=/usr/bin:/bin"};
    request.strWorkDir = dir.Path().string();
    // With standard input null, cat reads end of file at once and adds nothing, so the run cannot
    // block on our input.
    request.bStdinNull = true;
    // pwd reports the resolved folder, so the expected path is canonicalized in case the temporary
    // folder lies under a link.
    EXPECT_EQ(Capture(request), "1||" + fs::canonical(dir.Path()).string() + "\n");
}

TEST(ProcessTest, WaitTimesOutOnARunningChildAndSeesItsEnd) {
    SSpawnRequest request;
    request.strProgram = "sleep";
    request.bSearchPath = true;
    request.vecArgs = {"600"};
    platform::SChildProcess child;
    ASSERT_EQ(platform::SpawnProcess(request, child), 0);
    int nExit = -1;
    // A timeout of 0 only polls; 50 actually waits and still sees the child running.
    EXPECT_EQ(platform::WaitProcess(child.nPid, 0, nExit), EWaitResult::TimedOut);
    EXPECT_EQ(platform::WaitProcess(child.nPid, 50, nExit), EWaitResult::TimedOut);
    ::kill(child.nPid, SIGKILL);
    EXPECT_EQ(platform::WaitProcess(child.nPid, 60000, nExit), EWaitResult::Exited);
    // SIGKILL, 9, is reported as 137.
    EXPECT_EQ(nExit, 128 + SIGKILL);
    // The previous wait collected the exit, so the pid is no longer a child that can be waited
    // for.
    EXPECT_EQ(platform::WaitProcess(child.nPid, 0, nExit), EWaitResult::Failed);  // already reaped
}

TEST(ProcessTest, CaptureKillsAProgramThatOverrunsItsTime) {
    SSpawnRequest request;
    request.strProgram = "sleep";
    request.bSearchPath = true;
    request.vecArgs = {"600"};
    std::string strOut;
    int nExit = -1;
    // sleep 600 outlives a limit of 100, so the capture reports failure instead of waiting for it
    // to end.
    EXPECT_FALSE(platform::RunAndCapture(request, 100, strOut, nExit));
}

TEST(ProcessTest, DetachedProgramRunsOnItsOwnAndIsNoChildOfOurs) {
    CTempDir dir;
    const fs::path pidFile = dir / "pid";
    SSpawnRequest request;
    request.strProgram = "sh";
    request.bSearchPath = true;
    // The script writes its own pid and parent pid to a .tmp file and renames it, so WaitForFile
    // never sees a half-written file. "sh" fills $0 and the pid file path becomes $1.
    request.vecArgs = {"-c", "echo $$ $PPID > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", pidFile.string()};
    ASSERT_EQ(platform::SpawnDetached(request), 0);
    ASSERT_TRUE(WaitForFile(pidFile));
    int nPid = 0, nParent = 0;
    std::ifstream(pidFile) >> nPid >> nParent;
    ASSERT_GT(nPid, 0);
    // The parent is not us, because the detached program does not stay our child; waiting on its
    // pid therefore fails.
    EXPECT_NE(nParent, ::getpid());
    int nExit = 0;
    EXPECT_EQ(platform::WaitProcess(nPid, 0, nExit), EWaitResult::Failed);
}

TEST(ProcessTest, ListFindsProcessesByNameAndExecutable) {
    CTempDir dir;
    // A long name: the kernel keeps 15 bytes of it as the process name, the executable keeps it all.
    const fs::path program = dir / "KxProcessListTestProgram";
    fs::copy_file("/bin/sleep", program);
    SSpawnRequest request;
    request.strProgram = program.string();
    request.vecArgs = {"600"};
    platform::SChildProcess child;
    ASSERT_EQ(platform::SpawnProcess(request, child), 0);

    std::vector<platform::SProcessEntry> processes;
    ASSERT_TRUE(platform::ListProcesses(processes));
    // The listing is sorted by pid, and our own entry's executable name matches the file that
    // /proc/self/exe points at.
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto& a, const auto& b) { return a.nPid < b.nPid; }));
    auto it =
        std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.nPid == child.nPid; });
    ASSERT_NE(it, processes.end());
    EXPECT_EQ(it->strExeName, "KxProcessListTestProgram");
    EXPECT_EQ(it->strComm, "KxProcessListTe");
    auto self =
        std::find_if(processes.begin(), processes.end(), [](const auto& p) { return p.nPid == ::getpid(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->strExeName, fs::read_symlink("/proc/self/exe").filename().string());

    ::kill(child.nPid, SIGKILL);
    int nExit = 0;
    // The child is killed and reaped so it does not outlive the test as a sleeping or zombie
    // process.
    platform::WaitProcess(child.nPid, 60000, nExit);
}

// Without root the answer is always empty. As root, SUDO_UID or PKEXEC_UID names the desktop user,
// but uid 0, text that is not a number and a uid with no account are all refused.
TEST(ProcessTest, DesktopUserComesFromSudoOrPkexecOnlyWhenRoot) {
    struct SCase {
        const char* pSudo;
        const char* pPkexec;
        std::optional<uint32_t> expected;  // when running as root
    } cases[] = {
        {nullptr, nullptr, std::nullopt}, {"65534", nullptr, 65534u},
        {nullptr, "65534", 65534u},       {"0", nullptr, std::nullopt},
        {"abc", nullptr, std::nullopt},   {"4294000000", nullptr, std::nullopt},  // no such user
    };
    for (const auto& c : cases) {
        CScopedEnv sudo("SUDO_UID", c.pSudo), pkexec("PKEXEC_UID", c.pPkexec);
        auto user = platform::DesktopUserOfElevatedProcess();
        if (::geteuid() != 0) {
            EXPECT_FALSE(user.has_value());
            continue;
        }
        ASSERT_EQ(user.has_value(), c.expected.has_value()) << (c.pSudo ? c.pSudo : "-");
        if (user) {
            EXPECT_EQ(user->nUid, *c.expected);
            EXPECT_FALSE(user->strName.empty());
        }
    }
}

// The result must hold HOME, USER and LOGNAME taken from the user, SHELL set to /bin/sh, and the
// display and locale variables copied from our environment. An unrelated variable of ours, here
// KX_SECRET_OF_ROOT, must be left out.
TEST(ProcessTest, EnvironmentForUserIsBuiltFromTheUserNotFromUs) {
    CScopedEnv display("DISPLAY", ":7"), secret("KX_SECRET_OF_ROOT", "1"), lc("LC_TIME", "de_DE.UTF-8");
    platform::SUserIdentity user;
    user.nUid = 4242;
    user.strName = "alice";
    user.strHome = "/home/alice";
    const auto env = platform::EnvironmentForUser(user);
    auto has = [&](const std::string& s) { return std::find(env.begin(), env.end(), s) != env.end(); };
    EXPECT_TRUE(has("HOME=/home/alice"));
    EXPECT_TRUE(has("USER=alice"));
    EXPECT_TRUE(has("LOGNAME=alice"));
    EXPECT_TRUE(has("SHELL=/bin/sh"));
    EXPECT_TRUE(has("DISPLAY=:7"));
    EXPECT_TRUE(has("LC_TIME=de_DE.UTF-8"));
    EXPECT_FALSE(
        std::any_of(env.begin(), env.end(), [](const std::string& s) { return s.starts_with("KX_SECRET"); }));
}

TEST(ProcessTest, RunsAsAnotherUserWhenRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing user needs root";
    }
    auto nobody = platform::LookUpUser(65534);
    if (!nobody) {
        GTEST_SKIP() << "no user 65534";
    }
    CTempDir dir;
    // The folder is opened to everyone so user 65534 can enter it as its working folder.
    fs::permissions(dir.Path(), fs::perms::all);
    SSpawnRequest request;
    request.strProgram = "sh";
    request.bSearchPath = true;
    request.vecArgs = {"-c", "id -u; id -g; id -G; pwd"};
    request.runAs = nobody;
    request.strWorkDir = dir.Path().string();
    std::string strGroups;
    // The expected "id -G" line joins the looked-up group list with spaces, so the child must
    // receive exactly those supplementary groups.
    for (size_t i = 0; i < nobody->vecGroups.size(); ++i) {
        strGroups += (i ? " " : "") + std::to_string(nobody->vecGroups[i]);
    }
    EXPECT_EQ(Capture(request), "65534\n" + std::to_string(nobody->nGid) + "\n" + strGroups + "\n" +
                                    fs::canonical(dir.Path()).string() + "\n");
}

TEST(ProcessTest, DesktopOpenerGetsTheTargetAsOneArgument) {
    CTempDir dir;
    const fs::path opener = dir / "xdg-open";
    const fs::path seen = dir / "seen";
    // A script of the opener's name, placed first on PATH, records its argument count and
    // arguments. It writes to .tmp and renames, so the reader sees a complete file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << seen.string() << ".tmp\"\nmv \""
                          << seen.string() << ".tmp\" \"" << seen.string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    const std::string strPath =
        dir.Path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // SUDO_UID and PKEXEC_UID are cleared so no desktop user is taken from them.
    CScopedEnv path("PATH", strPath.c_str()), sudo("SUDO_UID", nullptr), pkexec("PKEXEC_UID", nullptr);
    const std::string strTarget = "https://downloads.example/a b?x=$(id)&y=`id`;z";
    ASSERT_EQ(platform::OpenWithDesktop(strTarget), 0);
    ASSERT_TRUE(WaitForFile(seen));
    std::ifstream in(seen);
    std::string strSeen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The target, with its spaces, $(...), backticks, '&' and ';', must arrive as one argument and
    // unexpanded.
    EXPECT_EQ(strSeen, "1|" + strTarget + "|");
}

// A product that has ended but that its parent has not reaped yet is not running any more.
TEST(ProcessTest, ListLeavesOutProcessesThatHaveEnded) {
    SSpawnRequest request;
    request.strProgram = "/bin/true";
    platform::SChildProcess child;
    ASSERT_EQ(platform::SpawnProcess(request, child), 0);
    // Ended but not reaped: a zombie until the wait below.
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping, so the child stays a zombie while the list is
    // taken. The later WaitProcess reaps it and still reports Exited.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.nPid), &info, WEXITED | WNOWAIT), 0);
    std::vector<platform::SProcessEntry> processes;
    ASSERT_TRUE(platform::ListProcesses(processes));
    EXPECT_TRUE(std::none_of(processes.begin(), processes.end(),
                             [&](const auto& p) { return p.nPid == child.nPid; }));
    int nExit = -1;
    EXPECT_EQ(platform::WaitProcess(child.nPid, 0, nExit), EWaitResult::Exited);
}

// Started programs see only standard input, output and error of ours, whichever way they start.
TEST(ProcessTest, ChildrenInheritOnlyTheStandardDescriptors) {
    CTempDir dir;
    // Not close-on-exec on purpose, and above the numbers the listing program takes for itself.
    const int nOpened = ::open(dir.Path().c_str(), O_RDONLY);
    ASSERT_GE(nOpened, 0);
    // F_DUPFD gives the lowest free number at or above 40 and, unlike F_DUPFD_CLOEXEC, leaves
    // close-on-exec off. Only the spawn code can therefore keep this descriptor from the child.
    const int nLeaky = ::fcntl(nOpened, F_DUPFD, 40);
    ::close(nOpened);
    ASSERT_GE(nLeaky, 40);
    // Both ways of starting are checked: directly, and with runAs set to our own identity.
    for (bool bRunAs : {false, true}) {
        SSpawnRequest request;
        request.strProgram = "/bin/ls";
        request.vecArgs = {"/proc/self/fd"};
        if (bRunAs) {
            // The forking path; our own identity keeps it runnable without root.
            request.runAs = platform::LookUpUser(::geteuid());
            ASSERT_TRUE(request.runAs.has_value());
        }
        std::string strOut = Capture(request);
        std::vector<std::string> vecFds;
        std::istringstream in(strOut);
        for (std::string strLine; std::getline(in, strLine);) {
            vecFds.push_back(strLine);
        }
        // ls itself holds one descriptor open on /proc/self/fd while it lists it.
        EXPECT_LE(vecFds.size(), 4u) << strOut;
        // Three standard descriptors plus the one ls holds make the four allowed above, and the
        // number duplicated at 40 or higher must not appear.
        EXPECT_EQ(std::count(vecFds.begin(), vecFds.end(), std::to_string(nLeaky)), 0) << strOut;
    }
    ::close(nLeaky);
}

// A hung program and what it started are ended together; the leader is reaped.
TEST(ProcessTest, EndingAProcessGroupEndsEveryMember) {
    CTempDir dir;
    const fs::path pidFile = dir / "grandchild.pid";
    SSpawnRequest request;
    request.strProgram = "/bin/sh";
    // The shell ignores SIGTERM, so the group's SIGKILL must come; its child sleeps on.
    request.vecArgs = {"-c", "trap '' TERM; sleep 600 & echo $! > '" + pidFile.string() + "'; wait"};
    // The shell leads a new process group, which the check below confirms by its group id
    // equalling its pid.
    request.bNewProcessGroup = true;
    platform::SChildProcess child;
    ASSERT_EQ(platform::SpawnProcess(request, child), 0);
    ASSERT_TRUE(WaitForFile(pidFile));
    // The file may exist before the shell has written the number into it.
    int nGrandChild = 0;
    // Retries for up to about 2 seconds, since the file can exist while still empty.
    for (int i = 0; i < 100 && nGrandChild == 0; ++i) {
        std::ifstream(pidFile) >> nGrandChild;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(nGrandChild, 0);
    EXPECT_EQ(::getpgid(child.nPid), child.nPid);

    // The shell ignores SIGTERM, so with a grace of 200 the group must receive SIGKILL. The call
    // also reaps the leader, which is why the wait after it fails.
    EXPECT_TRUE(platform::EndProcessGroup(child.nPid, 200));
    int nExit = 0;
    EXPECT_EQ(platform::WaitProcess(child.nPid, 0, nExit), EWaitResult::Failed) << "already reaped";
    // The grandchild was re-parented; it is gone once the kernel has delivered the SIGKILL.
    bool bGone = false;
    for (int i = 0; i < 500 && !bGone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(nGrandChild) + "/stat");
        std::string strStat;
        std::getline(stat, strStat);
        // A missing /proc entry, or the zombie state that follows the ')' closing the name, means
        // the grandchild is dead. A reparented zombie is for its new parent to reap.
        bGone = !stat.is_open() || strStat.find(") Z") != std::string::npos;
        if (!bGone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(bGone);
}

// The copy that runs is the one that was checked: later changes to the original do not reach it.
TEST(ProcessTest, RunnableCopyIsPrivateAndRunsThroughItsDescriptor) {
    CTempDir dir;
    const fs::path original = dir / "tool.run";
    fs::copy_file("/bin/echo", original);
    platform::SRunnableCopy copy;
    // The copy gets its own 0700 folder inside the given parent and keeps the original's file
    // name; the descriptor open on it shows mode 0700 too.
    ASSERT_EQ(platform::MakeRunnableCopy(original.string(), dir.Path().string(), copy), 0);
    struct stat st {};
    ASSERT_EQ(::stat(copy.strFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::fstat(copy.nFd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(copy.strPath).filename(), "tool.run");

    // The original is rewritten in place: the copy keeps the checked bytes.
    fs::copy_file("/bin/false", original, fs::copy_options::overwrite_existing);
    SSpawnRequest request;
    request.strProgram = copy.strPath;
    // Running through nProgramFd runs the bytes copied earlier. The original now holds /bin/false,
    // yet the copy still echoes and exits 0.
    request.nProgramFd = copy.nFd;
    request.vecArgs = {"checked"};
    int nExit = -1;
    EXPECT_EQ(Capture(request, &nExit), "checked\n");
    EXPECT_EQ(nExit, 0);

    const std::string strFolder = copy.strFolder;
    // Removal deletes the folder and resets nFd to -1.
    platform::RemoveRunnableCopy(copy);
    EXPECT_FALSE(fs::exists(strFolder));
    EXPECT_EQ(copy.nFd, -1);

    // A link is never copied through.
    fs::create_symlink("/bin/echo", dir / "link.run");
    // A link given as the original is refused with ELOOP, and no folder is made.
    EXPECT_EQ(platform::MakeRunnableCopy((dir / "link.run").string(), dir.Path().string(), copy), ELOOP);
    EXPECT_TRUE(copy.strFolder.empty());
}

// A verified "#!" installer runs through its descriptor: the interpreter reads /dev/fd/N, which
// must still be open after the exec. A binary gets no such descriptor.
TEST(ProcessTest, ScriptCopyRunsThroughItsDescriptorAndABinaryInheritsNothing) {
    CTempDir dir;
    // The second case adds an argument, "-e", on the "#!" line, and its arguments with spaces must
    // stay whole.
    struct SCase {
        const char* pName;
        std::string strBody;  // empty: a copy of /bin/ls listing its descriptors
        std::vector<std::string> vecArgs;
        std::string strExpected;
    } cases[] = {
        {"setup.run", "#!/bin/sh\necho \"script $1\"\n", {"ran"}, "script ran\n"},
        {"setup-bash.run", "#!/bin/bash -e\nprintf '%s|' \"$@\"\n", {"a b", "c"}, "a b|c|"},
    };
    for (const SCase& c : cases) {
        const fs::path original = dir / c.pName;
        std::ofstream(original) << c.strBody;
        platform::SRunnableCopy copy;
        ASSERT_EQ(platform::MakeRunnableCopy(original.string(), dir.Path().string(), copy), 0);
        SSpawnRequest request;
        request.strProgram = copy.strPath;
        request.nProgramFd = copy.nFd;
        request.vecArgs = c.vecArgs;
        int nExit = -1;
        EXPECT_EQ(Capture(request, &nExit), c.strExpected) << c.pName;
        EXPECT_EQ(nExit, 0) << c.pName;
        platform::RemoveRunnableCopy(copy);
    }

    fs::copy_file("/bin/ls", dir / "lister");
    platform::SRunnableCopy copy;
    ASSERT_EQ(platform::MakeRunnableCopy((dir / "lister").string(), dir.Path().string(), copy), 0);
    SSpawnRequest request;
    request.strProgram = copy.strPath;
    request.nProgramFd = copy.nFd;
    // The binary lists at most four descriptors, so the program descriptor was not left open for
    // it.
    request.vecArgs = {"/proc/self/fd"};
    const std::string strOut = Capture(request);
    std::istringstream in(strOut);
    std::vector<std::string> vecFds;
    for (std::string strLine; std::getline(in, strLine);) {
        vecFds.push_back(strLine);
    }
    EXPECT_LE(vecFds.size(), 4u) << strOut;
    platform::RemoveRunnableCopy(copy);
}

namespace {

// Reads a pid a child wrote to a file (bounded wait).
int ReadPidFile(const fs::path& path) {
    // Retries up to 500 times at 20 ms, about 10 seconds, while the file is missing or still
    // empty. Returns 0 if no pid ever appears.
    int nPid = 0;
    for (int i = 0; i < 500 && nPid == 0; ++i) {
        std::ifstream(path) >> nPid;
        if (nPid == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return nPid;
}

bool ProcessGone(int nPid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
        std::string strStat;
        std::getline(stat, strStat);
        // An empty read counts as gone because the process can vanish between opening its stat
        // file and reading it. A zombie counts too, since its state after the ')' is Z.
        if (!stat.is_open() || strStat.empty() || strStat.find(") Z") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// What an installer starts in a session of its own leaves its process group; ending the installer
// still ends it, whether the installer still runs (the daemon is its child) or has already handed
// it over (an orphan we adopted).
TEST(ProcessTest, EndingAProcessTreeEndsWhatLeftTheGroup) {
    struct SCase {
        const char* pName;
        const char* pScript;  // $1: the pid file
    } cases[] = {
        {"daemon under a running installer", "setsid sleep 600 & echo $! > \"$1\"; trap '' TERM; wait"},
        {"daemon whose parent left",
         "sh -c 'setsid sleep 600 & echo $! > \"$1\"' x \"$1\"; trap '' TERM; "
         "sleep 600 & wait"},
    };
    // As a subreaper, this process adopts descendants whose parent has ended, which lets the tree
    // be found and an adopted daemon be reaped by us. It is switched off after the cases.
    ASSERT_TRUE(platform::SetChildSubreaper(true));
    // In the first case the daemon stays the installer's child. In the second, an inner sh starts
    // it and exits, so the daemon is orphaned to us. setsid takes it out of the installer's
    // process group in both cases.
    for (const SCase& c : cases) {
        CTempDir dir;
        const fs::path pidFile = dir / "daemon.pid";
        SSpawnRequest request;
        request.strProgram = "/bin/sh";
        request.vecArgs = {"-c", c.pScript, "installer", pidFile.string()};
        request.bNewProcessGroup = true;
        platform::SChildProcess child;
        ASSERT_EQ(platform::SpawnProcess(request, child), 0) << c.pName;
        const int nDaemon = ReadPidFile(pidFile);
        ASSERT_GT(nDaemon, 0) << c.pName;
        // $! is known before the background job has run setsid.
        for (int i = 0; i < 500 && ::getpgid(nDaemon) != nDaemon; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(::getpgid(nDaemon), nDaemon) << c.pName << ": the daemon leads a session of its own";

        // EndProcessTree must end the daemon even though the daemon has left the group the
        // installer leads.
        EXPECT_TRUE(platform::EndProcessTree(child.nPid, 200)) << c.pName;
        EXPECT_TRUE(ProcessGone(nDaemon)) << c.pName;
        // The adopted daemon was reaped, not left as a zombie of ours.
        EXPECT_NE(::waitpid(nDaemon, nullptr, WNOHANG), nDaemon) << c.pName;
    }
    platform::SetChildSubreaper(false);
}

// Copies left by killed runs go; one a running process holds, a link and a folder of another name
// stay.
TEST(ProcessTest, SweepRemovesOnlyAbandonedCopies) {
    CTempDir dir;
    const fs::path original = dir / "pkg.run";
    std::ofstream(original) << "#!/bin/sh\n";
    platform::SRunnableCopy held, abandoned;
    ASSERT_EQ(platform::MakeRunnableCopy(original.string(), dir.Path().string(), held), 0);
    // Two copies of one file are made. held keeps its descriptors open, while abandoned has them
    // closed below, like a run that was killed.
    ASSERT_EQ(platform::MakeRunnableCopy(original.string(), dir.Path().string(), abandoned), 0);
    const std::string strAbandoned = abandoned.strFolder;
    // A killed run: its descriptors are gone, its files stay.
    ::close(abandoned.nFd);
    ::close(abandoned.nFolderFd);
    CTempDir elsewhere;
    std::ofstream(elsewhere / "keep") << "x";
    // A link and a folder whose names start with ".run." must survive the sweep, and nothing
    // behind the link may be removed.
    fs::create_directory_symlink(elsewhere.Path(), dir / ".run.Linked");
    fs::create_directory(dir / ".run.toolong1");

    // The sweep returns how many copies it removed, here only the abandoned one.
    EXPECT_EQ(platform::SweepRunnableCopies(dir.Path().string()), 1);
    EXPECT_FALSE(fs::exists(strAbandoned));
    EXPECT_TRUE(fs::exists(held.strPath));
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));
    EXPECT_TRUE(fs::is_symlink(dir / ".run.Linked"));
    EXPECT_TRUE(fs::exists(dir / ".run.toolong1"));
    platform::RemoveRunnableCopy(held);
}
