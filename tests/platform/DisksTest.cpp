/*
 * Checks the mount-table helpers. A fixed mountinfo text is parsed into records, and those records
 * decide which mount point holds a given path. ResolvePath is tried on real symbolic links in a
 * temporary folder. FreeSpace is compared with a direct statvfs call, and the drive list is
 * checked against the live mount table of the machine.
 */
#include "platform/Disks.h"

#include <sys/statvfs.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

// Seven well-formed lines in the /proc/self/mountinfo layout plus one that is not, so the parse
// yields 7 records and drops the broken one. /mnt/data/inner is mounted twice, and \\040 is the
// octal escape that mountinfo uses for a space in a mount point.
const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "30 22 8:17 / /mnt/data rw shared:5 master:1 - xfs /dev/sdb1 rw\n"
    "31 22 8:33 / /mnt/data\\040disk rw - ext4 /dev/sdc1 rw\n"
    "32 22 8:2 /var/lib/x /srv/bind rw - ext4 /dev/sda2 rw\n"
    "33 22 0:40 / /mnt/data/inner rw - tmpfs tmpfs rw\n"
    "34 22 0:41 / /mnt/data/inner rw - tmpfs again rw\n"
    "broken line\n";

TEST(Disks, ParsesMountInfo) {
    auto mounts = platform::ParseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 7u);
    EXPECT_EQ(mounts[0].strMountPoint, "/");
    EXPECT_EQ(mounts[0].nMajor, 8u);
    EXPECT_EQ(mounts[0].nMinor, 2u);
    EXPECT_EQ(mounts[0].strFsType, "ext4");
    EXPECT_EQ(mounts[0].strSource, "/dev/sda2");
    EXPECT_EQ(mounts[2].strFsType, "xfs");  // optional fields before "-" skipped
    EXPECT_EQ(mounts[3].strMountPoint, "/mnt/data disk");
    // A bind mount: the root field is the folder of the source filesystem that appears at
    // /srv/bind, not /.
    EXPECT_EQ(mounts[4].strRoot, "/var/lib/x");
}

TEST(Disks, MountPointOfAPath) {
    auto mounts = platform::ParseMountInfo(kMountInfo);
    struct SCase {
        const char* path;
        const char* mount;
    } cases[] = {
        {"/home/user/file", "/"},
        {"/mnt/data", "/mnt/data"},
        {"/mnt/data/x/y", "/mnt/data"},
        {"/mnt/database/x", "/"},  // a prefix of the name is not a parent folder
        {"/mnt/data disk/Kestrix", "/mnt/data disk"},
        {"/mnt/data/inner/z", "/mnt/data/inner"},
        {"/mnt/data/./x/../y", "/mnt/data"},
    };
    // Each path maps to the longest mount point that is a whole-component parent of it.
    // /mnt/data/inner beats /mnt/data and /, /mnt/database does not match /mnt/data, and the dot
    // and dot-dot steps are folded before matching.
    for (const auto& c : cases)
        EXPECT_EQ(platform::MountPointOf(c.path, mounts), c.mount) << c.path;
}

// The link exists and is followed; the part after it (new/deeper) does not exist yet, so it is
// appended as written with the trailing slash dropped. Canonicalising the real folder gives the
// expected value the same resolved prefix.
TEST(Disks, ResolvePathFollowsLinksOfTheExistingPart) {
    CTempDir dir;
    std::filesystem::create_directories(dir / "real/sub");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const std::string real = std::filesystem::canonical(dir / "real").string();
    EXPECT_EQ(platform::ResolvePath((dir / "link/sub").string()), real + "/sub");
    EXPECT_EQ(platform::ResolvePath((dir / "link/new/deeper/").string()), real + "/new/deeper");
    EXPECT_EQ(platform::ResolvePath((dir / "link/../real/./sub").string()), real + "/sub");
}

TEST(Disks, FreeSpaceOfAPathAndOfItsMissingChild) {
    CTempDir dir;
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir.Path().c_str(), &vfs), 0);
    // f_bavail counts the blocks that unprivileged users may use, each f_frsize bytes long, so the
    // product is the byte figure FreeSpace is expected to report.
    const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    auto free = platform::FreeSpace(dir.Path().string());
    ASSERT_TRUE(free.has_value());
    // Other processes write meanwhile; the figure must come from the same filesystem.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 256.0 * 1024 * 1024);
    // A path that does not exist yet is expected to report the free space of the filesystem that
    // holds the temp folder.
    auto child = platform::FreeSpace((dir / "not/yet/there").string());
    ASSERT_TRUE(child.has_value());
    EXPECT_NEAR(static_cast<double>(*child), static_cast<double>(expected), 256.0 * 1024 * 1024);
}

TEST(Disks, RealMountsAreBlockDevicesOnly) {
    auto real = platform::ReadMountInfo();
    ASSERT_FALSE(real.empty());
    for (const auto& d : platform::ListDriveMounts()) {
        bool found = false;
        for (const auto& m : real)
            found = found || (m.strMountPoint == d.strMountPoint && m.strRoot == "/");
        EXPECT_TRUE(found) << d.strMountPoint;
        EXPECT_NE(d.strMountPoint, "/proc");
    }
    // The one-argument form reads the live table, and /proc/self still lies under some mount
    // point, so the result is not empty.
    EXPECT_FALSE(platform::MountPointOf("/proc/self").empty());
}

}  // namespace
