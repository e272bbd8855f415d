#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "platform/PrivateFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using platform::CInstanceLock;
using EState = platform::CInstanceLock::EState;

namespace {

constexpr uid_t kThrowAwayUid = 54321;  // no account; owns nothing else on the machine

TEST(InstanceLock, SecondHolderSeesAlreadyExistsUntilReleased) {
    CTempDir dir;
    const std::string path = (dir / "ZRN_Downloader_7").string();
    auto first = CInstanceLock::AtPath(path);
    EXPECT_EQ(first.State(), EState::Owned);
    EXPECT_EQ(CInstanceLock::AtPath(path).State(), EState::AlreadyExists);
    EXPECT_EQ(CInstanceLock::AtPath((dir / "ZRN_Downloader_8").string()).State(), EState::Owned);
    first.Release();
    first.Release();  // a second release is harmless
    EXPECT_EQ(first.State(), EState::Released);
    EXPECT_EQ(CInstanceLock::AtPath(path).State(), EState::Owned);
}

TEST(InstanceLock, TwoProcessesContendAndACrashedHolderReleases) {
    CTempDir dir;
    const std::string path = (dir / "ZRN_Downloader_7").string();
    {
        CChildProcess holder({PlatformHelperPath(), "lock", path});
        ASSERT_EQ(holder.ReadLine(), "owned");
        EXPECT_EQ(CInstanceLock::AtPath(path).State(), EState::AlreadyExists);
        holder.Kill();
        holder.Wait();
    }
    auto mine = CInstanceLock::AtPath(path);
    EXPECT_EQ(mine.State(), EState::Owned);
    CChildProcess second({PlatformHelperPath(), "lock", path});
    EXPECT_EQ(second.ReadLine(), "exists");
}

TEST(InstanceLock, UnopenableFileFails) {
    CTempDir dir;
    EXPECT_EQ(CInstanceLock::AtPath((dir / "missing/sub/name").string()).State(), EState::Failed);
}

TEST(InstanceLock, NameLivesInTheRuntimeFolder) {
    CTempDir dir;
    {
        CScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
        EXPECT_EQ(CInstanceLock::DefaultPath("ZRN_Downloader_5"), dir.Path().string() + "/ZRN_Downloader_5");
        CInstanceLock lock("ZRN_Downloader_5");
        EXPECT_TRUE(lock.IsOwned());
        EXPECT_EQ(lock.Path(), dir.Path().string() + "/ZRN_Downloader_5");
    }
    CScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // Never a shared folder such as /tmp, where anyone could hold the name first.
    struct stat runLock {};
    const bool bRunLock = ::geteuid() == 0 && ::stat("/run/lock", &runLock) == 0 && S_ISDIR(runLock.st_mode);
    const std::string strExpected =
        bRunLock ? "/run/lock/quillmarch/ZRN_Downloader_5" : platform::CacheFolder() + "/ZRN_Downloader_5";
    EXPECT_EQ(CInstanceLock::DefaultPath("ZRN_Downloader_5"), strExpected);
    struct stat st {};
    ASSERT_EQ(::lstat(CInstanceLock::DefaultFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(InstanceLock, ARuntimeFolderOfAnotherUserIsNotUsed) {
    CTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    CScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
    EXPECT_NE(CInstanceLock::DefaultFolder(), dir.Path().string());
}

// A name held through a file of another user (root left it in our runtime folder, or someone
// planted it) is not a running copy of ours.
TEST(InstanceLock, ALockFileOfAnotherUserDoesNotMeanRunning) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another uid";
    CTempDir dir;
    CScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
    const std::string strForeign = (dir / "ZRN_Downloader_9").string();
    { std::ofstream(strForeign) << "1\n"; }
    ASSERT_EQ(::chown(strForeign.c_str(), kThrowAwayUid, kThrowAwayUid), 0);
    // Held, as its owner would hold it (flock conflicts between open files, even in one process).
    const int nHeld = ::open(strForeign.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(nHeld, 0);
    ASSERT_EQ(::flock(nHeld, LOCK_EX | LOCK_NB), 0);

    CInstanceLock lock("ZRN_Downloader_9");
    EXPECT_EQ(lock.State(), EState::Owned);
    EXPECT_EQ(lock.Path(), strForeign + "." + std::to_string(::geteuid()));
    EXPECT_NE(lock.Note().find("belongs to uid " + std::to_string(kThrowAwayUid)), std::string::npos)
        << lock.Note();
    // A second copy of ours still finds the first.
    EXPECT_EQ(CInstanceLock("ZRN_Downloader_9").State(), EState::AlreadyExists);
    // And the explicit path keeps refusing the foreign file.
    EXPECT_EQ(CInstanceLock::AtPath(strForeign).State(), EState::Failed);
    ::close(nHeld);
}

}  // namespace
