/*
 * Tests CSettingsStore, which stores registry-style keys as nested folders under a root directory
 * and keeps typed string and DWORD values in them. Each test builds a store over a fresh CTempDir,
 * writes through it and reads back. The tests cover names that ignore case, either separator,
 * typed reads, deletion, refusal of paths that climb out of the root, and false answers from a
 * root that cannot be created. The crash and size-limit tests run the helper program as a second
 * process so that a write can be killed or cut short, then inspect the same root from this
 * process. The last tests check concurrent writers and how the default root comes from the
 * environment and the effective user id.
 */
#include "platform/SettingsStore.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using platform::CSettingsStore;
using platform::ERegValueType;

namespace {

const std::string kKey = "SOFTWARE\\Quillmarch\\Downloader2.5.0";

// Returns the names of the entries in dir that contain ".tmp" anywhere, so a test can check that
// no partial-write file was left behind. std::filesystem::directory_iterator throws if dir is
// missing, so callers pass a key folder that has already been written to.
std::vector<std::string> TempFilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST(SettingsStore, KeyPathBecomesNestedFoldersAndValuesReadBack) {
    CTempDir dir;
    CSettingsStore store(dir.Path().string());
    ASSERT_TRUE(store.WriteString(kKey, "GA_PC", "1"));
    // Each backslash-separated part of the key becomes one folder level under the root.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "SOFTWARE/Quillmarch/Downloader2.5.0"));
    EXPECT_EQ(store.ReadString(kKey, "GA_PC"), "1");

    // Registry names ignore case, and either separator names the same key.
    EXPECT_EQ(store.ReadString("software/quillmarch/DOWNLOADER2.5.0", "ga_pc"), "1");
    ASSERT_TRUE(store.WriteString("Software\\QUILLMARCH\\Downloader2.5.0", "Ga_Pc", "2"));
    // The second write, with different casing, replaced the value instead of adding one. The name
    // still reads back with its first-written spelling.
    EXPECT_EQ(store.ValueNames(kKey), std::vector<std::string>{"GA_PC"});
    EXPECT_EQ(store.ReadString(kKey, "GA_PC"), "2");
    // The child key is also listed under its first-written spelling, not the uppercase one used by
    // the later write.
    EXPECT_EQ(store.SubKeyNames("SOFTWARE"), std::vector<std::string>{"Quillmarch"});
}

TEST(SettingsStore, ValuesKeepTheirTypeAndAnyText) {
    CTempDir dir;
    CSettingsStore store(dir.Path().string());
    // These names and texts include spaces, colons, tabs, '=', newlines, backslashes, a trailing
    // carriage return, an empty string and multibyte UTF-8. Each must come back byte for byte, so
    // the on-disk form cannot rely on any of these characters as a delimiter.
    struct SCase {
        std::string name;
        std::string text;
    } cases[] = {
        {"Inno Setup: Language", "de"},
        {"multi", "line one\nline two\ttab \\ backslash\r"},
        {"empty", ""},
        {"utf8", "Größe 大小"},
        {"a=b\tc", "name with separators"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(store.WriteString("K", c.name, c.text)) << c.name;
    // This is the largest value a 32-bit DWORD holds, so the read-back must keep all 32 bits.
    ASSERT_TRUE(store.WriteDword("K", "RequestTooMuchTimes", 4294967295u));
    for (const auto& c : cases)
        EXPECT_EQ(store.ReadString("K", c.name), c.text) << c.name;
    EXPECT_EQ(store.ReadDword("K", "RequestTooMuchTimes"), 4294967295u);
    // A value read as the other type is absent, as a typed registry read is.
    EXPECT_FALSE(store.ReadDword("K", "utf8").has_value());
    EXPECT_FALSE(store.ReadString("K", "RequestTooMuchTimes").has_value());
    // ReadValue reports the stored type whichever typed read would fail on it.
    EXPECT_EQ(store.ReadValue("K", "RequestTooMuchTimes")->eType, ERegValueType::Dword);
    EXPECT_FALSE(store.ReadString("K", "missing").has_value());
    // A missing key gives the same empty answer as a missing value, not an error.
    EXPECT_FALSE(store.ReadString("Missing\\Key", "x").has_value());
}

TEST(SettingsStore, DeleteValueAndKey) {
    CTempDir dir;
    CSettingsStore store(dir.Path().string());
    ASSERT_TRUE(store.WriteString("A\\B", "keep", "1"));
    ASSERT_TRUE(store.WriteString("A\\B", "drop", "2"));
    ASSERT_TRUE(store.WriteString("A\\B\\C", "deep", "3"));

    EXPECT_TRUE(store.DeleteValue("A\\B", "DROP"));
    EXPECT_FALSE(store.ReadString("A\\B", "drop").has_value());
    EXPECT_EQ(store.ReadString("A\\B", "keep"), "1");
    // Deleting a value that is absent, or whose key is absent, still reports success.
    EXPECT_TRUE(store.DeleteValue("A\\B", "never-there"));
    EXPECT_TRUE(store.DeleteValue("No\\Such", "x"));

    EXPECT_TRUE(store.KeyExists("a\\b\\c"));
    // Deleting a key removes its subkeys too and accepts mixed case and separators. The parent "A"
    // stays.
    EXPECT_TRUE(store.DeleteKey("a/B"));
    EXPECT_FALSE(store.KeyExists("A\\B"));
    EXPECT_FALSE(store.KeyExists("A\\B\\C"));
    EXPECT_TRUE(store.KeyExists("A"));
    EXPECT_TRUE(store.DeleteKey("A\\B"));  // already gone
    EXPECT_FALSE(store.DeleteKey(""));     // never the whole store
}

TEST(SettingsStore, RefusesKeyPartsThatLeaveTheRoot) {
    CTempDir dir;
    // The root sits one level below dir, so a single ".." would land in dir. That is where the
    // later exists check looks.
    CSettingsStore store((dir / "root").string());
    EXPECT_FALSE(store.WriteString("..\\escape", "v", "x"));
    EXPECT_FALSE(store.WriteString("A/../../escape", "v", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
}

TEST(SettingsStore, UnwritableStoreAnswersFalse) {
    CTempDir dir;
    // A regular file stands where the root's parent folder should be, so no folder under it can
    // ever be created.
    std::ofstream(dir / "file") << "not a folder";
    CSettingsStore store((dir / "file/registry").string());
    EXPECT_FALSE(store.WriteString(kKey, "GA_PC", "1"));
    EXPECT_FALSE(store.CreateKey(kKey));
    EXPECT_FALSE(store.KeyExists(kKey));
    EXPECT_FALSE(store.ReadString(kKey, "GA_PC").has_value());
}

// A write that fails half-way (the file size limit stops it) leaves the old value whole and no
// temporary file behind.
TEST(SettingsStore, FailedWriteKeepsTheOldValue) {
    CTempDir dir;
    CSettingsStore store(dir.Path().string());
    ASSERT_TRUE(store.WriteString(kKey, "Value", "old"));
    // The helper caps its file size at 4096 bytes and ignores SIGXFSZ. Writing the 100000-byte
    // value then fails with an error instead of killing the child, and the child reports "fail".
    CChildProcess child({PlatformHelperPath(), "write-limited", dir.Path().string(), kKey, "100000", "4096"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ReadLine(), "fail");
    child.Wait();
    EXPECT_EQ(store.ReadString(kKey, "Value"), "old");
    EXPECT_TRUE(TempFilesIn(dir / "SOFTWARE/Quillmarch/Downloader2.5.0").empty());
}

// A writer killed at an arbitrary point leaves a value that is one of the written ones, never a
// torn one; the next write clears any temporary file it left.
TEST(SettingsStore, SurvivesAWriterKilledMidSequence) {
    CTempDir dir;
    const std::string root = dir.Path().string();
    // Each value is 256 KiB of one letter followed by ":<index>". A torn value would therefore
    // show up as a misplaced colon or as mixed letters.
    const size_t kSize = 256 * 1024;
    for (int stopAfter : {1, 4, 9, 25}) {
        CChildProcess child({PlatformHelperPath(), "write-loop", root, kKey, std::to_string(kSize)});
        ASSERT_TRUE(child.Started());
        // Wait until the child confirms writes 0 through stopAfter-1, then kill it while it is in
        // a later write.
        for (int i = 0; i < stopAfter; ++i)
            ASSERT_EQ(child.ReadLine(), "w " + std::to_string(i));
        child.Kill();  // lands somewhere inside a later write
        child.Wait();

        CSettingsStore store(root);
        auto value = store.ReadString(kKey, "Value");
        ASSERT_TRUE(value.has_value()) << "after " << stopAfter;
        size_t colon = value->find(':');
        // BigValue puts exactly kSize letters before the colon, so the colon must sit at offset
        // 262144.
        ASSERT_EQ(colon, kSize) << "torn value after " << stopAfter;
        long index = std::stol(value->substr(colon + 1));
        // The surviving value is the last confirmed write or a later one that finished before the
        // kill, never an older one.
        EXPECT_GE(index, stopAfter - 1);
        // All kSize letters must be 'a' + index % 26; for example, index 27 gives 'b'. The first
        // other character must then be the colon at kSize.
        EXPECT_EQ(value->find_first_not_of(static_cast<char>('a' + index % 26)), kSize);

        // Any temporary file left by the killed writer must be gone after the next write to the
        // same key.
        ASSERT_TRUE(store.WriteString(kKey, "Other", "x"));
        EXPECT_TRUE(TempFilesIn(dir / "SOFTWARE/Quillmarch/Downloader2.5.0").empty());
    }
}

// Writers of different values of one key must not lose each other's updates.
TEST(SettingsStore, ConcurrentWritersLoseNothing) {
    CTempDir dir;
    const int kThreads = 4, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread opens its own store over the shared root and writes 25 distinct value names
        // to one key. All 4 × 25 = 100 names must survive. The results of WriteString are not
        // checked here; only the final count is.
        threads.emplace_back([&, t] {
            CSettingsStore store(dir.Path().string());
            for (int i = 0; i < kWrites; ++i) {
                store.WriteString(kKey, "t" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    CSettingsStore store(dir.Path().string());
    EXPECT_EQ(store.ValueNames(kKey).size(), static_cast<size_t>(kThreads * kWrites));
}

TEST(SettingsStore, RootFromEnvironmentOrPrivilege) {
    {
        CScopedEnv root("KESTRIX_REGISTRY_ROOT", "/some/where");
        // The registry-root environment variable overrides everything, including the root that
        // Machine() uses.
        EXPECT_EQ(CSettingsStore::DefaultRoot(), "/some/where");
        EXPECT_EQ(CSettingsStore::Machine().Root(), "/some/where");
    }
    CScopedEnv root("KESTRIX_REGISTRY_ROOT", std::nullopt);
    CScopedEnv state("XDG_STATE_HOME", "/state");
    CScopedEnv home("HOME", "/home/someone");
    // Without the override, root gets a fixed system path. Other users get XDG_STATE_HOME, and
    // then HOME/.local/state once XDG_STATE_HOME is removed.
    if (::geteuid() == 0) {
        EXPECT_EQ(CSettingsStore::DefaultRoot(), "/var/lib/quillmarch/registry");
    } else {
        EXPECT_EQ(CSettingsStore::DefaultRoot(), "/state/quillmarch/registry");
        CScopedEnv noState("XDG_STATE_HOME", std::nullopt);
        EXPECT_EQ(CSettingsStore::DefaultRoot(), "/home/someone/.local/state/quillmarch/registry");
    }
}

}  // namespace
