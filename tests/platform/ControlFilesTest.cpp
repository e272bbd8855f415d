// Files others may have placed where we look: believed only when ours or root's and nobody else
// can change them; files we write never go through a link or into someone else's file.

#include "platform/ControlFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Only root can chown a file to this id; for any other user that case is skipped, and the expected
// problem text quotes this number.
constexpr uid_t kOtherUid = 54321;  // no account; owns nothing else on the machine

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ControlFiles, OnlyFilesOfOursOrRootsThatNobodyElseCanChangeAreRead) {
    CTempDir dir;
    const fs::path target = dir / "target.cfg";
    std::ofstream(target) << "[Settings]\nAutoRun=1\n";
    // Each case makes one kind of file at a fresh path and gives the exact problem text that both
    // ReadControlFile and ControlFileProblem must return, "" when the file is accepted.
    struct SCase {
        const char* pName;
        std::function<bool(const fs::path&)> fnMake;  // false: cannot be made here (skipped)
        const char* pProblem;                         // "": read; nullptr: missing, no problem
    } cases[] = {
        {"own 0644",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             return ::chmod(p.c_str(), 0644) == 0;
         },
         ""},
        {"own 0600",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             return ::chmod(p.c_str(), 0600) == 0;
         },
         ""},
        {"group-writable",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             return ::chmod(p.c_str(), 0664) == 0;
         },
         "writable by group or others (mode 0664)"},
        {"world-writable",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             return ::chmod(p.c_str(), 0646) == 0;
         },
         "writable by group or others (mode 0646)"},
        {"another user's",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             // Only root may give a file away, so for any other user this returns false and the
             // case is skipped.
             return ::geteuid() == 0 && ::chown(p.c_str(), kOtherUid, kOtherUid) == 0;
         },
         "owned by uid 54321"},
        {"a link to a good file",
         [&](const fs::path& p) {
             // The link leads to a file that would pass, yet the link itself is refused.
             fs::create_symlink(target, p);
             return true;
         },
         "a link"},
        {"a fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "not a regular file"},
        {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, "not a regular file"},
        {"missing", [](const fs::path&) { return true; }, nullptr},
    };
    int nCase = 0;
    for (const SCase& c : cases) {
        const fs::path path = dir / ("case" + std::to_string(nCase++));
        if (!c.fnMake(path)) {
            std::cout << "skipped: " << c.pName << "\n";
            continue;
        }
        // Set to a non-empty value first, so the missing case proves that ReadControlFile clears
        // it.
        std::string strProblem = "unset";
        const std::optional<std::string> text = platform::ReadControlFile(path.string(), 100, strProblem);
        bool bExists = false;
        const std::string strCheck = platform::ControlFileProblem(path.string(), bExists);
        // A missing file is neither read nor reported as a problem, and ControlFileProblem says it
        // does not exist.
        if (c.pProblem == nullptr) {
            EXPECT_FALSE(text) << c.pName;
            EXPECT_EQ(strProblem, "") << c.pName;
            EXPECT_FALSE(bExists) << c.pName;
            continue;
        }
        EXPECT_TRUE(bExists) << c.pName;
        EXPECT_EQ(strProblem, c.pProblem) << c.pName;
        EXPECT_EQ(strCheck, c.pProblem) << c.pName;
        // Text comes back exactly when the expected problem is empty, which is only the own 0644
        // and own 0600 cases.
        EXPECT_EQ(text.has_value(), *c.pProblem == '\0') << c.pName;
        if (text) {
            EXPECT_EQ(*text, "x") << c.pName;
        }
    }
}

// Appending to our own log never writes through a planted link or into a file with another name.
TEST(ControlFiles, AppendsOnlyToAPlainFileOfOurs) {
    CTempDir dir;
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "precious";
    // bOpens is both whether OpenOwnFileForAppend returns a descriptor and what EnsureOwnPlainFile
    // must return for the same planted path.
    struct SCase {
        const char* pName;
        std::function<void(const fs::path&)> fnPlant;
        bool bOpens;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, true},  // made 0600
        {"our file", [](const fs::path& p) { std::ofstream(p) << "old\n"; }, true},
        {"a link to another file", [&](const fs::path& p) { fs::create_symlink(victim, p); }, false},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "made-through-link", p); },
         false},
        {"a hard link to another file", [&](const fs::path& p) { fs::create_hard_link(victim, p); }, false},
    };
    // A dangling link must not be followed to create the file it names, and a hard link to victim
    // must be refused even though it is a plain file of ours, since appending would change victim;
    // both are checked after the loop.
    int nCase = 0;
    for (const SCase& c : cases) {
        const fs::path path = dir / ("log" + std::to_string(nCase++));
        c.fnPlant(path);
        const int fd = platform::OpenOwnFileForAppend(path.string());
        EXPECT_EQ(fd >= 0, c.bOpens) << c.pName;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "line\n", 5), 5);
            ::close(fd);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The file that was written belongs to the effective user.
            EXPECT_EQ(st.st_uid, ::geteuid()) << c.pName;
        }
        // Checked after the write as well: paths that opened stay acceptable, and the planted
        // links are still refused.
        EXPECT_EQ(platform::EnsureOwnPlainFile(path.string()), c.bOpens) << c.pName;
    }
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "made-through-link"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "log0").c_str(), &st), 0);
    // log0 did not exist before the loop, so the append open created it, with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
