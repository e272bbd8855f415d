/*
 * Checks where the platform layer finds standard folders: the temp folder, the desktop, the
 * program folder, the running executable, and folders created with their parents. The temp folder
 * comes from TMPDIR. The desktop comes from the environment or the user-dirs file, and the program
 * folder depends on privilege. Environment variables are changed through scoped guards, so each
 * block's setting is undone when the block ends.
 */
#include "platform/Folders.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

TEST(Folders, TempFolderFromTmpdirWhenItExists) {
    CTempDir dir;
    {
        // A trailing slash on an existing TMPDIR is stripped; a missing folder or an unset
        // variable falls back to /tmp.
        CScopedEnv tmp("TMPDIR", dir.Path().string() + "/");
        EXPECT_EQ(platform::TempFolder(), dir.Path().string());
    }
    {
        CScopedEnv tmp("TMPDIR", (dir / "missing").string());
        EXPECT_EQ(platform::TempFolder(), "/tmp");
    }
    CScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(platform::TempFolder(), "/tmp");
}

TEST(Folders, DesktopFromUserDirsText) {
    struct SCase {
        const char* text;
        const char* expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/u/Schreibtisch"},
        {"# XDG_DESKTOP_DIR=\"$HOME/no\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", ""},
        {"XDG_DESKTOP_DIR=\"${HOME}/Bureau\"\n", "/home/u/Bureau"},
        {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/u/b"},
    };
    // The text and the home folder go in. Commented lines are skipped, and both $HOME and ${HOME}
    // are replaced. A trailing slash is dropped, and among repeated entries the last one wins. A
    // text without the entry gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(platform::DesktopFromUserDirs(c.text, "/home/u"), c.expected) << c.text;
}

TEST(Folders, DesktopFolderSources) {
    CTempDir dir;
    CScopedEnv home("HOME", dir.Path().string());
    CScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
    {
        CScopedEnv desk("XDG_DESKTOP_DIR", std::nullopt);
        // With no variable and no user-dirs file under XDG_CONFIG_HOME, the desktop is Desktop
        // under HOME.
        EXPECT_EQ(platform::DesktopFolder(), dir.Path().string() + "/Desktop");
    }
    CScopedEnv desk("XDG_DESKTOP_DIR", "/env/desk");
    EXPECT_EQ(platform::DesktopFolder(), "/env/desk");
    // The user-dirs file speaks for the desktop as xdg-user-dir reads it.
    std::filesystem::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n";
    // Once the file exists it takes precedence over XDG_DESKTOP_DIR, which is still set to
    // /env/desk.
    EXPECT_EQ(platform::DesktopFolder(), dir.Path().string() + "/Pulpit");
}

TEST(Folders, ProgramFilesByPrivilege) {
    CScopedEnv home("HOME", "/home/u");
    // Root gets /opt; any other user gets .local/opt under HOME.
    EXPECT_EQ(platform::ProgramFilesFolder(), ::geteuid() == 0 ? "/opt" : "/home/u/.local/opt");
}

TEST(Folders, OwnExecutable) {
    const std::string path = platform::ExecutablePath();
    EXPECT_EQ(std::filesystem::path(path).filename(), "test_platform");
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(platform::ExecutableFolder(), std::filesystem::path(path).parent_path().string());
}

TEST(Folders, CreateFolderWithParents) {
    CTempDir dir;
    const std::string deep = (dir / "a/b/c").string();
    EXPECT_TRUE(platform::CreateFolderWithParents(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(platform::CreateFolderWithParents(deep));  // already there is fine
    std::ofstream(dir / "file") << "x";
    // A path through a regular file cannot be created, and a path that names an existing regular
    // file is not a folder, so both fail.
    EXPECT_FALSE(platform::CreateFolderWithParents((dir / "file/sub").string()));
    EXPECT_FALSE(platform::CreateFolderWithParents((dir / "file").string()));
}

}  // namespace
