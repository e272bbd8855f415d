/*
 * Checks the file, drive and registry probes in FuntionImpl against real files made in a per-test
 * temporary folder. File probes are given small files and ELF images built by elftest::BuildElf.
 * Drive choice goes through SelectLargestFreeDriveFrom with a made-up drive list, so the results
 * do not depend on the machine. The registry is redirected by pointing KESTRIX_REGISTRY_ROOT at a
 * temporary folder. Each table-driven loop tags a failure with the case's name or input, so the
 * failing row shows in the output.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/ElfBuilder.h"
#include "platform/SettingsStore.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "system/Drives.h"
#include "system/FileProbes.h"
#include "system/Registry.h"

namespace fs = std::filesystem;

namespace {

// A missing file, an empty file and a directory are all expected to report size 0, so a result of
// 0 does not tell these apart.
TEST(FileProbes, FileSize) {
    CTempDir dir;
    // The temporary ofstream is flushed and closed at the end of the statement, so all 12345 bytes
    // are on disk before the file is measured.
    std::ofstream(dir / "f", std::ios::binary) << std::string(12345, 'x');
    std::ofstream(dir / "empty");
    EXPECT_EQ(FuntionImpl::GetFileSize((dir / "f").string()), 12345);
    EXPECT_EQ(FuntionImpl::GetFileSize((dir / "empty").string()), 0);
    EXPECT_EQ(FuntionImpl::GetFileSize((dir / "missing").string()), 0);
    EXPECT_EQ(FuntionImpl::GetFileSize(dir.Path().string()), 0);
}

// Each case writes an image with the given sections over the same file and reads the version back.
// By the expected strings, only a .fileversion section gives a version, and it yields four parts.
// With all eight bytes set to 0xff every part reads 65535. A four-byte section, or no such
// section, gives an empty string.
TEST(FileProbes, FileVersionFromTheSection) {
    CTempDir dir;
    struct SCase {
        const char* what;
        std::vector<elftest::SSectionSpec> sections;
        const char* version;
    } cases[] = {
        {"version", {{".fileversion", std::string("\x02\0\x05\0\x00\0\x01\x01", 8)}}, "2.5.0.257"},
        {"largest parts", {{".fileversion", std::string(8, '\xff')}}, "65535.65535.65535.65535"},
        {"short section", {{".fileversion", std::string("\x01\0\x02\0", 4)}}, ""},
        {"no section", {{".text", "code"}}, ""},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / "bin").string();
        std::ofstream(path, std::ios::binary) << elftest::BuildElf(true, false, c.sections);
        EXPECT_EQ(FuntionImpl::GetFileVersion(path), c.version) << c.what;
    }
    // A file that is not ELF at all must also give an empty version rather than an error.
    std::ofstream(dir / "text") << "not an executable";
    EXPECT_EQ(FuntionImpl::GetFileVersion((dir / "text").string()), "");
}

// The cases show that only a lowercase .run suffix counts. The bare suffix is enough, but
// uppercase, no dot, and .run in the middle of the name do not match.
TEST(FileProbes, InstallerNameMark) {
    struct SCase {
        const char* text;
        bool exe;
    } cases[] = {{"KestrixToolkit_8f3a21.run", true},
                 {".run", true},
                 {"kit.RUN", false},
                 {"run", false},
                 {"", false},
                 {"kit.run.apk", false},
                 {"kit.exe", false}};
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::IsExeName(c.text), c.exe) << c.text;
}

// The search goes depth first in name order and skips files that sit directly in the start folder.
// The first call therefore reaches a/deep/deeper before it looks in b. Once a/Kestrix.run exists,
// the second call finds it first, because a folder's own files are checked before its subfolders.
TEST(FileProbes, FindFileInSubDirsDepthFirstInNameOrder) {
    CTempDir dir;
    fs::create_directories(dir / "a/deep/deeper");
    fs::create_directories(dir / "b");
    std::ofstream(dir / "Kestrix.run");  // the folder's own files are not examined
    std::ofstream(dir / "a/deep/deeper/Kestrix.run");
    std::ofstream(dir / "b/Kestrix.run");
    // The start folder is given here with a trailing slash and below without one; the returned
    // path must be the same joined form either way.
    EXPECT_EQ(FuntionImpl::FindFileInSubDirs(dir.Path().string() + "/", "Kestrix.run"),
              (dir / "a/deep/deeper/Kestrix.run").string());
    std::ofstream(dir / "a/Kestrix.run");
    EXPECT_EQ(FuntionImpl::FindFileInSubDirs(dir.Path().string(), "Kestrix.run"),
              (dir / "a/Kestrix.run").string());
    EXPECT_EQ(FuntionImpl::FindFileInSubDirs(dir.Path().string(), "missing.run"), "");
    // A start folder that does not exist gives an empty string, the same as a name that is never
    // found.
    EXPECT_EQ(FuntionImpl::FindFileInSubDirs((dir / "nope").string(), "Kestrix.run"), "");

    // A link back up the tree is not followed.
    CTempDir loop;
    fs::create_directories(loop / "x");
    // x/back points at the test folder itself, so following links would recurse without end. The
    // call must return empty rather than hang.
    fs::create_directory_symlink(loop.Path(), loop / "x/back");
    EXPECT_EQ(FuntionImpl::FindFileInSubDirs(loop.Path().string(), "missing"), "");
}

// As the case names show, each candidate gives a mount point, a fixed flag, a bus type, free space
// and an optional writable flag that defaults to on. The cases named usb use bus type 7. A tie
// keeps the earlier listed drive even when the later one is the path's own.
TEST(Drives, RoomiestFixedNonUsbDrive) {
    using FuntionImpl::SDriveCandidate;
    struct SCase {
        const char* what;
        std::string path;
        std::string own;
        std::vector<SDriveCandidate> drives;
        std::string expected;
    } cases[] = {
        {"moves to roomier drive",
         "/home/u/Kestrix",
         "/",
         {{"/", true, 11, 100}, {"/data", true, 17, 500}},
         "/data/home/u/Kestrix"},
        {"keeps own drive when roomiest",
         "/data/opt/Kestrix",
         "/data",
         {{"/", true, 11, 100}, {"/data", true, 17, 500}},
         "/data/opt/Kestrix"},
        {"usb is ignored",
         "/opt/Kestrix",
         "/",
         {{"/", true, 11, 100}, {"/media/stick", true, 7, 9000}},
         "/opt/Kestrix"},
        {"removable is ignored",
         "/opt/Kestrix",
         "/",
         {{"/", true, 11, 100}, {"/media/card", false, 12, 9000}},
         "/opt/Kestrix"},
        {"tie keeps the first listed",
         "/mnt/b/Kestrix",
         "/mnt/b",
         {{"/mnt/a", true, 11, 500}, {"/mnt/b", true, 11, 500}},
         "/mnt/a/Kestrix"},
        {"no drive qualifies: the user's home",
         "/opt/Kestrix",
         "/",
         {{"/media/stick", true, 7, 9000}},
         "/home/u/opt/Kestrix"},
        {"no drives at all: the user's home", "/opt/Kestrix", "/", {}, "/home/u/opt/Kestrix"},
        {"from a mount to the root",
         "/mnt/small/app",
         "/mnt/small",
         {{"/", true, 3, 900}, {"/mnt/small", true, 3, 10}},
         "/app"},
        {"mount point itself never lands on a bare mount point",
         "/mnt/small",
         "/mnt/small",
         {{"/big", true, 3, 900}},
         "/big/Kestrix"},
        {"a roomier drive the user cannot write is passed over",
         "/opt/Kestrix",
         "/",
         {{"/", true, 11, 100, false}, {"/data", true, 17, 500, false}, {"/srv", true, 17, 300}},
         "/srv/opt/Kestrix"},
        {"no writable drive: the user's home",
         "/opt/Kestrix",
         "/",
         {{"/", true, 11, 100, false}, {"/data", true, 17, 500, false}},
         "/home/u/opt/Kestrix"},
        {"no writable drive from a bare mount point: home, with a folder",
         "/data",
         "/data",
         {{"/data", true, 17, 0, false}},
         "/home/u/Kestrix"},
        {"a full writable drive still beats none",
         "/opt/Kestrix",
         "/",
         {{"/srv", true, 3, 0}},
         "/srv/opt/Kestrix"},
    };
    // path is rewritten in place. The part below the owning mount point is moved onto the chosen
    // drive, so /home/u/Kestrix under / becomes /data/home/u/Kestrix. When no drive qualifies, the
    // whole path goes under the home folder passed last, /home/u. A path that is a bare mount
    // point gets a folder name appended, so the result is never a bare mount point.
    for (const auto& c : cases) {
        std::string path = c.path;
        FuntionImpl::SelectLargestFreeDriveFrom(path, c.own, c.drives, "/home/u");
        EXPECT_EQ(path, c.expected) << c.what;
    }
}

// Runs the real probe on this machine, whose drives are unknown, so only the kept last path part
// is checked.
TEST(Drives, ThisMachineKeepsAPathOnAMount) {
    CTempDir dir;
    std::string path = (dir / "Kestrix").string();
    FuntionImpl::SelectLargestFreeDrive(path);
    // Wherever it lands, the part below the mount point is kept.
    EXPECT_EQ(fs::path(path).filename(), "Kestrix");
    // An empty path must give bus type 0, and the root must not give a negative one.
    EXPECT_EQ(FuntionImpl::GetDriveBusType(""), 0);
    EXPECT_GE(FuntionImpl::GetDriveBusType("/"), 0);
}

// Keys live as folders under the root named by KESTRIX_REGISTRY_ROOT; the exists check shows that
// each backslash in the key becomes a folder level.
TEST(Registry, StringValuesThroughTheMachineStore) {
    CTempDir dir;
    CScopedEnv root("KESTRIX_REGISTRY_ROOT", dir.Path().string());
    using FuntionImpl::ERegRoot;
    const std::string key = "SOFTWARE\\Quillmarch\\Downloader2.5.0";
    // A value that was never written reads as an empty string, not as an error.
    EXPECT_EQ(FuntionImpl::GetRegString(ERegRoot::LocalMachine, key, "GA_PC"), "");
    EXPECT_TRUE(FuntionImpl::SetRegString(ERegRoot::LocalMachine, key, "GA_PC", "1"));
    EXPECT_EQ(FuntionImpl::GetRegString(ERegRoot::LocalMachine, key, "GA_PC"), "1");
    EXPECT_TRUE(fs::exists(dir / "SOFTWARE/Quillmarch/Downloader2.5.0"));
    // What a 260-character buffer cannot hold reads as missing.
    EXPECT_TRUE(FuntionImpl::SetRegString(ERegRoot::LocalMachine, key, "long", std::string(259, 'x')));
    // 259 characters is the longest value that still reads back. A 260-character value is stored
    // without complaint but reads back empty.
    EXPECT_EQ(FuntionImpl::GetRegString(ERegRoot::LocalMachine, key, "long").size(), 259u);
    EXPECT_TRUE(FuntionImpl::SetRegString(ERegRoot::LocalMachine, key, "long", std::string(260, 'x')));
    EXPECT_EQ(FuntionImpl::GetRegString(ERegRoot::LocalMachine, key, "long"), "");

    // A regular file is created here so that the next root lies below it, where no folder can be
    // made.
    std::ofstream(dir / "file") << "x";
    // This override hides the earlier root for the rest of the test. The write must then report
    // false instead of throwing.
    CScopedEnv broken("KESTRIX_REGISTRY_ROOT", (dir / "file/registry").string());
    EXPECT_FALSE(FuntionImpl::SetRegString(ERegRoot::LocalMachine, key, "GA_PC", "1"));
}

}  // namespace
