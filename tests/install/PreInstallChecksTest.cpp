// Pre-install checks: the running program, disk space with its factor, the roomiest drive, and the
// installation folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "install/PreInstallChecks.h"
#include "platform/Process.h"
#include "support/FakeDisks.h"
#include "support/LogLines.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using install::CPreInstallChecks;
using install::SProductFacts;

namespace {

// Decimal gigabyte, so case sizes read as round numbers: 2500 * kGB / 1000 is 2.5 GB.
constexpr uint64_t kGB = 1000ull * 1000 * 1000;

// Host double that records instead of showing anything. Each message box kind is appended to
// m_vecBoxes, and each running-page request adds one to m_nRunningPage. Tests can then assert
// exactly which boxes appeared and whether the install went on.
class CFakeHost : public install::IPreInstallHost {
  public:
    // The folder the checks must make is always the typed path plus "/Kestrix". Tests look for
    // that folder afterwards to see whether it was made.
    std::string GetInstallFolder() override { return m_strPath + "/Kestrix"; }
    std::string GetInstallPathText() override { return m_strPath; }
    // The checks write here when they move the install to another drive, which is how tests see
    // the path box follow a move.
    void SetInstallPathText(const std::string& strText) override { m_strPath = strText; }
    void ShowMessageBox(int nKind) override { m_vecBoxes.push_back(nKind); }
    void ShowRunningPage() override { ++m_nRunningPage; }

    // Default path only; every test that cares overwrites it before constructing the checks.
    std::string m_strPath = "/data/apps";
    std::vector<int> m_vecBoxes;
    int m_nRunningPage = 0;
};

// Drives are the first path part ("/tmp/x" is on "/tmp"); free space only where a case gives it.
CFakeDisks ScratchDisks() {
    // The temporary folder lies on the "/scratch" drive. The nullopt gives no default free space,
    // so a drive missing from SetFree has no answer.
    return CFakeDisks("/scratch/work", std::nullopt);
}

// Facts for a loaded record (state 2) whose size comes from source 1. Another test switches these
// to state 1 or source 2 to show that no space check then runs.
SProductFacts ServerFacts(int64_t nSize) {
    SProductFacts facts;
    facts.nState = 2;
    facts.nSource = 1;
    facts.nFilesize = nSize;
    facts.strProcessName = "KestrixToolkit";
    return facts;
}

// Each case sets the install drive and the free bytes per drive, then checks the return code, the
// free-space out value and the events. The tests expect 1 for enough room. They expect -1 when the
// temporary drive "/scratch" is short, and -2 when the install drive is short. On a short result
// nFree gets that drive's free bytes; otherwise it stays 0.
TEST(PreInstallChecksTest, EnoughFreeSpaceUsesFactorTwoOrThreeByDrive) {
    struct SCase {
        const char* pName;
        bool bCheckTemp;
        int64_t nSize;
        std::string strInstallPath;
        std::map<std::string, uint64_t> free;
        int nExpected;
        uint64_t nFree;  // out value when short
    } cases[] = {
        {"size 0 always fits", true, 0, "/scratch", {{"/scratch", 0}}, 1, 0},
        {"same drive, factor 3: 3 GB >= 2.5 GB",
         true,
         int64_t(kGB),
         "/scratch",
         {{"/scratch", 2500 * kGB / 1000}},
         -2,
         2500 * kGB / 1000},
        {"other drive, factor 2: 2 GB < 2.5 GB",
         true,
         int64_t(kGB),
         "/data",
         {{"/scratch", 10 * kGB}, {"/data", 2500 * kGB / 1000}},
         1,
         0},
        {"other drive, exactly twice is short",
         true,
         1000,
         "/data",
         {{"/scratch", 5000}, {"/data", 2000}},
         -2,
         2000},
        {"same drive, 3 x size + 1 fits", true, 1000, "/scratch", {{"/scratch", 3001}}, 1, 0},
        {"temporary drive short", true, 5000, "/data", {{"/scratch", 5000}, {"/data", 100 * kGB}}, -1, 5000},
        {"temporary drive not checked", false, 5000, "/data", {{"/scratch", 10}, {"/data", 100 * kGB}}, 1, 0},
        {"unreadable free space counts as enough", true, 5000, "/data", {}, 1, 0},
        {"a size that overflows never fits",
         true,
         INT64_MAX,
         "/data",
         {{"/scratch", UINT64_MAX}, {"/data", UINT64_MAX - 1}},
         -2,
         UINT64_MAX - 1},
    };
    // A fresh sink, host and disks per case keep one case's events, boxes and free-space answers
    // out of the next.
    for (const auto& c : cases) {
        CScopedRecordingSink events;
        CFakeHost host;
        host.m_strPath = c.strInstallPath;
        CFakeDisks disks = ScratchDisks();
        disks.SetFree(c.free);
        CPreInstallChecks checks(ServerFacts(c.nSize), host, disks);
        uint64_t nFree = 0;
        // Same drive needs more than three times the size, another drive more than twice. For
        // example, 1 GB on "/scratch" with 2.5 GB free is 3 GB > 2.5 GB, so -2. On "/data" the 2
        // GB needed fits in 2.5 GB. Exactly 2000 free for 1000 bytes is short, so the comparison
        // is strict.
        EXPECT_EQ(checks.EnoughFreeSpace(c.bCheckTemp, c.nSize, nFree), c.nExpected) << c.pName;
        EXPECT_EQ(nFree, c.nFree) << c.pName;
        std::vector<SRecordedEvent> expected;
        // Only a temporary-drive shortfall reports itself, with a flow error and a "download_"
        // label carrying that drive's free bytes. For example, 5000 free for a size of 5000 gives
        // "download_5000".
        if (c.nExpected == -1) {
            expected = {{"Other", "FlowError", "DL008", false},
                        {"Other", "NoEnoughSpace", "download_" + std::to_string(c.nFree), false}};
        }
        EXPECT_EQ(events.Events(), expected) << c.pName;  // -2 leaves the reporting to the caller
    }
}

// The run's own check measures where the package and the copy its checks make are written, not
// the temporary drive.
TEST(PreInstallChecksTest, ThePackageFolderMustHoldThePackageAndItsCopy) {
    struct SCase {
        const char* pName;
        std::map<std::string, uint64_t> free;
        int nExpected;
        uint64_t nFree;
    } cases[] = {
        {"room for the package, not for its copy",
         {{"/cache", 1500}, {"/scratch", kGB}, {"/data", kGB}},
         -1,
         1500},
        {"exactly twice is short", {{"/cache", 2000}, {"/scratch", kGB}, {"/data", kGB}}, -1, 2000},
        {"twice and a byte fits", {{"/cache", 2001}, {"/scratch", kGB}, {"/data", kGB}}, 1, 0},
        {"a full temporary drive does not matter",
         {{"/cache", 2001}, {"/scratch", 10}, {"/data", kGB}},
         1,
         0},
    };
    // Given the package path as a fourth argument, the space is measured on that path's drive
    // ("/cache") instead of the temporary drive. That drive must hold more than twice the size,
    // the package plus its copy. For 1000 bytes, 2000 free gives -1 with nFree 2000, 2001 fits,
    // and a 10-byte "/scratch" is ignored.
    for (const auto& c : cases) {
        CScopedRecordingSink events;
        CFakeHost host;
        host.m_strPath = "/data";
        CFakeDisks disks = ScratchDisks();
        disks.SetFree(c.free);
        CPreInstallChecks checks(ServerFacts(1000), host, disks);
        uint64_t nFree = 0;
        // Unlike the install-drive shortfall above, a short package drive returns -1.
        EXPECT_EQ(checks.EnoughFreeSpace(true, 1000, nFree, "/cache/KestrixToolkit_setup"), c.nExpected)
            << c.pName;
        EXPECT_EQ(nFree, c.nFree) << c.pName;
    }
}

// Size 2 GB and path "/data/apps" on another drive than "/scratch", so "/data" needs more than 4
// GB and its 1 GB is short. The checks then ask for the roomiest drive and move there. When room
// remains after the move, the install goes on. When the roomiest answer is empty, it refuses with
// box 11 and an "install_" event carrying the 1 GB. A short temporary drive refuses before any
// move is tried.
TEST(PreInstallChecksTest, CheckBeforeInstallMovesToTheRoomiestDriveOrRefuses) {
    CTempDir dir;
    const std::string strRoomy = (dir / "roomy").string();
    struct SCase {
        const char* pName;
        std::string strRoomiest;  // where the move goes; empty: it stays
        std::map<std::string, uint64_t> free;
        bool bExpected;
        std::vector<SRecordedEvent> events;
        std::vector<int> boxes;
        int nMoves;
    } cases[] = {
        {"room after the move", strRoomy, {{"/scratch", 50 * kGB}, {"/data", 1 * kGB}}, true, {}, {}, 1},
        {"no room on the roomiest drive either",
         "",
         {{"/scratch", 50 * kGB}, {"/data", 1 * kGB}},
         false,
         {{"Other", "FlowError", "DL008", false}, {"Other", "NoEnoughSpace", "install_1000000000", false}},
         {11},
         1},
        {"temporary drive short",
         strRoomy,
         {{"/scratch", 1 * kGB}, {"/data", 100 * kGB}},
         false,
         {{"Other", "FlowError", "DL008", false}, {"Other", "NoEnoughSpace", "download_1000000000", false}},
         {11},
         0},
    };
    for (const auto& c : cases) {
        CScopedRecordingSink events;
        CFakeHost host;
        host.m_strPath = "/data/apps";
        CFakeDisks disks = ScratchDisks();
        disks.SetFree(c.free);
        // The fake's drive is the first path part, so "/tmp/abc" lands on "/tmp". That drive gets
        // 100 GB so the moved path has room.
        disks.SetFree(dir.Path().string().substr(0, dir.Path().string().find('/', 1)), 100 * kGB);
        // An empty roomiest answer means the move finds no better place.
        disks.SetRoomiest(c.strRoomiest.empty() ? "" : dir.Path().string());
        CPreInstallChecks checks(ServerFacts(int64_t(2 * kGB)), host, disks);
        EXPECT_EQ(checks.CheckBeforeInstall(), c.bExpected) << c.pName;
        EXPECT_EQ(events.Events(), c.events) << c.pName;
        EXPECT_EQ(host.m_vecBoxes, c.boxes) << c.pName;
        EXPECT_EQ(disks.Moves(), c.nMoves) << c.pName;
        EXPECT_EQ(host.m_nRunningPage, c.bExpected ? 1 : 0) << c.pName;
        if (c.bExpected) {
            // The move swaps the drive part ("/data") for the roomiest path and keeps the rest
            // ("/apps"). The folder is then made there.
            EXPECT_EQ(host.m_strPath, dir.Path().string() + "/apps");  // the path box followed the move
            EXPECT_TRUE(fs::is_directory(dir.Path() / "apps" / "Kestrix"));
        }
    }
}

TEST(PreInstallChecksTest, CheckBeforeInstallMakesTheFolderOrReportsIt) {
    CTempDir dir;
    std::ofstream(dir / "file") << "x";
    struct SCase {
        std::string strPath;
        int32_t nState, nSource;
        bool bExpected;
    } cases[] = {
        {(dir / "a" / "b").string(), 2, 1, true},
        {(dir / "file").string(), 2, 1, false},   // a file stands where a folder must be
        {(dir / "labels").string(), 2, 2, true},  // size from the labels: no space check
        {(dir / "unloaded").string(), 1, 0, true},
    };
    for (const auto& c : cases) {
        CScopedRecordingSink events;
        CFakeHost host;
        host.m_strPath = c.strPath;
        CFakeDisks disks = ScratchDisks();  // no free-space answers: the checks count as passed
        SProductFacts facts = ServerFacts(int64_t(kGB));
        facts.nState = c.nState;
        facts.nSource = c.nSource;
        CPreInstallChecks checks(facts, host, disks);
        EXPECT_EQ(checks.CheckBeforeInstall(), c.bExpected) << c.strPath;
        // The folder exists afterwards exactly when the check passed. For "a/b" the missing
        // parents are made as well.
        EXPECT_EQ(fs::is_directory(c.strPath + "/Kestrix"), c.bExpected) << c.strPath;
        if (c.bExpected) {
            EXPECT_TRUE(events.Events().empty());
            EXPECT_EQ(host.m_nRunningPage, 1);
        } else {
            // A folder that cannot be made gives box 4 and the DL009 flow error, with no space
            // events.
            EXPECT_EQ(events.Events(), (std::vector<SRecordedEvent>{{"Other", "FlowError", "DL009", false}}));
            EXPECT_EQ(host.m_vecBoxes, std::vector<int>{4});
        }
    }
}

// Root may write anywhere: while it lives, this thread has an ordinary user's file rights.
class CScopedOrdinaryFileRights {
  public:
    // Only root needs narrowing. setfsuid changes the file-access uid of this thread alone and
    // returns the previous one, kept here to restore.
    CScopedOrdinaryFileRights() {
        if (::geteuid() == 0)
            m_nOld = ::setfsuid(65534);
    }
    ~CScopedOrdinaryFileRights() {
        // m_nOld stays -1 when nothing was changed, so a non-root run restores nothing.
        if (m_nOld >= 0)
            ::setfsuid(m_nOld);
    }

  private:
    int m_nOld = -1;
};

// The paths a person types, each with the box it gets, the log line that names why, and what the
// path box shows afterwards.
TEST(PreInstallChecksTest, PathsAreCheckedAsAPersonExpects) {
    CTempDir dir;
    // Others may pass through the test folder, so uid 65534 reaches "ro" and "locked" inside it.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(dir / "ro");
    fs::create_directories(dir / "locked" / "Kestrix");
    // No one but root may write in "ro", so making "ro/Kestrix" fails with Permission denied under
    // the narrowed rights.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // "locked/Kestrix" already exists but is not writable. The checks must notice an unusable
    // existing folder, not only a missing one.
    fs::permissions(dir / "locked" / "Kestrix", fs::perms::owner_read | fs::perms::owner_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string strRoot = dir.Path().string();
    // The fake's drive for the test folder, e.g. "/tmp" for "/tmp/xyz"; the full row sets its free
    // space.
    const std::string strDrive = strRoot.substr(0, strRoot.find('/', 1));
    // 255 bytes is the usual longest file name on Linux file systems; one byte more gives "File
    // name too long".
    const std::string str255(255, 'n'), str256(256, 'n');
    struct SRow {
        const char* pName;
        std::string strPath;
        bool bFull;
        int nBox;  // 0: the installation may start
        std::string strLog;
        std::string strPathAfter;
        bool bOrdinaryUser;
    } rows[] = {
        {"relative", "not/a/valid::path", false, 4, " Install path is not absolute: not/a/valid::path",
         "not/a/valid::path", false},
        {"relative with backslashes", "apps\\Kestrix", false, 4,
         " Install path is not absolute: apps/Kestrix", "apps\\Kestrix", false},
        {"read-only parent", strRoot + "/ro", false, 4,
         " Install folder unusable: " + strRoot + "/ro/Kestrix: Permission denied", strRoot + "/ro", true},
        {"existing folder not writable", strRoot + "/locked", false, 4,
         " Install folder unusable: " + strRoot + "/locked/Kestrix: Permission denied", strRoot + "/locked",
         true},
        {"full even on the roomiest drive", strRoot + "/full", true, 11,
         " PC space not enough2: 1000000000<=4000000000",
         "/roomy" + strRoot.substr(strDrive.size()) + "/full", false},
        {"not existing yet", strRoot + "/new/deep/er", false, 0, "", strRoot + "/new/deep/er", false},
        {"normal", strRoot, false, 0, "", strRoot, false},
        {"non-UTF-8 bytes", strRoot + "/caf\xe9-\xff", false, 0, "", strRoot + "/caf\xe9-\xff", false},
        {"255-byte component", strRoot + "/" + str255, false, 0, "", strRoot + "/" + str255, false},
        {"256-byte component", strRoot + "/" + str256, false, 4,
         " Install folder unusable: " + strRoot + "/" + str256 + "/Kestrix: File name too long",
         strRoot + "/" + str256, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pName);
        CLogLines log;
        CScopedRecordingSink events;
        CFakeHost host;
        host.m_strPath = row.strPath;
        // Every drive without an entry reports 100 GB, so only the full row runs short.
        CFakeDisks disks("/scratch/work", 100 * kGB);
        if (row.bFull) {
            // Both drives hold 1 GB against more than 4 GB needed. The checks still move the path
            // to "/roomy", then refuse with box 11 and the logged "1000000000<=4000000000".
            disks.SetFree({{strDrive, 1 * kGB}, {"/roomy", 1 * kGB}});
            disks.SetRoomiest("/roomy");
        }
        bool bStarts = false;
        {
            // Narrowed rights cover only the check itself, so the assertions and the folder
            // cleanup run with the test's own rights.
            std::optional<CScopedOrdinaryFileRights> rights;
            if (row.bOrdinaryUser)
                rights.emplace();
            bStarts = CPreInstallChecks(ServerFacts(int64_t(2 * kGB)), host, disks).CheckBeforeInstall();
        }
        EXPECT_EQ(bStarts, row.nBox == 0);
        EXPECT_EQ(host.m_vecBoxes, row.nBox ? std::vector<int>{row.nBox} : std::vector<int>{});
        if (!row.strLog.empty()) {
            EXPECT_TRUE(log.Has(row.strLog)) << ::testing::PrintToString(log.Lines());
        }
        EXPECT_EQ(host.m_strPath, row.strPathAfter);
        std::error_code ec;
        // The folder exists after a pass, and for "locked" because the test made it beforehand.
        EXPECT_EQ(fs::is_directory(row.strPathAfter + "/Kestrix", ec),
                  bStarts || row.strPath.ends_with("locked"));
        if (row.nBox == 4) {
            EXPECT_EQ(events.Events(), (std::vector<SRecordedEvent>{{"Other", "FlowError", "DL009", false}}));
        }
    }
    // A relative path is refused before anything is made relative to the current folder.
    EXPECT_FALSE(fs::exists("not")) << "nothing is made under the current folder";
    // Owner write comes back so the temporary folder can be removed.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    fs::permissions(dir / "locked" / "Kestrix", fs::perms::owner_all);
}

TEST(PreInstallChecksTest, NoPendingRenamesOnThisPlatform) {
    CFakeHost host;
    CFakeDisks disks = ScratchDisks();
    // Default facts and any path give false here.
    EXPECT_FALSE(CPreInstallChecks({}, host, disks).IsPendingRename("/opt/Kestrix"));
}

TEST(PreInstallChecksTest, RunningProgramIsFoundByExactName) {
    CTempDir dir;
    // Beyond 15 bytes the kernel cuts the process name, so the executable's name must match too.
    const std::string strShort = "KxRunCheck", strLong = "KxRunCheckWithALongName";
    std::vector<int> vecPids;
    // Copies of sleep under both names stay alive for 600 seconds while the cases look for them.
    for (const auto& strName : {strShort, strLong}) {
        fs::copy_file("/bin/sleep", dir / strName);
        platform::SSpawnRequest request;
        request.strProgram = (dir / strName).string();
        request.vecArgs = {"600"};
        platform::SChildProcess child;
        ASSERT_EQ(platform::SpawnProcess(request, child), 0);
        vecPids.push_back(child.nPid);
    }
    // A script runs under its interpreter's executable; its process name is the script's.
    const std::string strScript = "KxScriptProg";
    std::ofstream(dir / strScript) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
    // Without execute permission the script could not be started.
    fs::permissions(dir / strScript, fs::perms::owner_all);
    {
        platform::SSpawnRequest request;
        request.strProgram = (dir / strScript).string();
        platform::SChildProcess child;
        ASSERT_EQ(platform::SpawnProcess(request, child), 0);
        vecPids.push_back(child.nPid);
    }
    struct SCase {
        std::string strProcessName;
        bool bMayInstall;
    } cases[] = {
        {strShort, false},
        {strLong, false},
        {"kxruncheck", true},
        {"KXRUNCHECK", true},
        {"KxRunChec", true},
        {strShort + ".exe", true},
        {"KxRunCheckWithALongNam", true},
        {"KxRunCheckWithA", true},  // the cut process name alone is not the program's name
        {strScript, false},
    };
    // AppIsRunning returns true when no matching program was found, and shows box 3 when one was.
    // Only the exact, case-sensitive full name counts. Prefixes, a ".exe" suffix and the 15-byte
    // cut name do not.
    for (const auto& c : cases) {
        CFakeHost host;
        CFakeDisks disks = ScratchDisks();
        SProductFacts facts;
        facts.strProcessName = c.strProcessName;
        CPreInstallChecks checks(facts, host, disks);
        EXPECT_EQ(checks.AppIsRunning(), c.bMayInstall) << c.strProcessName;
        EXPECT_EQ(host.m_vecBoxes, c.bMayInstall ? std::vector<int>{} : std::vector<int>{3})
            << c.strProcessName;
    }
    // Kill and reap every child so none outlives the test.
    for (int nPid : vecPids) {
        ::kill(nPid, SIGKILL);
        int nExit = 0;
        platform::WaitProcess(nPid, 60000, nExit);
    }
}

}  // namespace

namespace {

// Another user's program of the same name holds none of our files: it does not stop the install.
TEST(PreInstallChecksTest, OnlyTheRunningUsersProgramCounts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "starting a program as another user needs root";
    }
    // Without that user there is no one else to run the program as.
    const std::optional<platform::SUserIdentity> other = platform::LookUpUser(65534);
    if (!other) {
        GTEST_SKIP() << "no user 65534";
    }
    CTempDir dir;
    // Others may pass into the folder and run the copy as uid 65534.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string strName = "KxOtherUsers";
    fs::copy_file("/bin/sleep", dir / strName);
    fs::permissions(dir / strName, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    struct SRun {
        std::optional<platform::SUserIdentity> runAs;
        bool bMayInstall;
    } runs[] = {{other, true}, {std::nullopt, false}};
    // The first run belongs to the other user and must not stop the install. The second is the
    // test's own and must.
    for (const SRun& run : runs) {
        platform::SSpawnRequest request;
        request.strProgram = (dir / strName).string();
        request.vecArgs = {"600"};
        request.runAs = run.runAs;
        platform::SChildProcess child;
        ASSERT_EQ(platform::SpawnProcess(request, child), 0);
        CFakeHost host;
        CFakeDisks disks = ScratchDisks();
        SProductFacts facts;
        facts.strProcessName = strName;
        // A folder of the user's own (the test folder is root's only when root runs it, which is the
        // system-wide case: root's program counts there).
        host.m_strPath = dir.Path().string();
        EXPECT_EQ(CPreInstallChecks(facts, host, disks).AppIsRunning(), run.bMayInstall)
            << (run.runAs ? "another user's" : "our own");
        ::kill(child.nPid, SIGKILL);
        int nExit = 0;
        platform::WaitProcess(child.nPid, 60000, nExit);
    }
}

}  // namespace
