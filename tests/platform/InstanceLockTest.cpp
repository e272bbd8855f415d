#include "platform/InstanceLock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using platform::CInstanceLock;
using EState = platform::CInstanceLock::EState;

namespace {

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
    EXPECT_EQ(CInstanceLock::DefaultPath("ZRN_Downloader_5"),
              "/tmp/ZRN_Downloader_5." + std::to_string(::getuid()));
}

}  // namespace
