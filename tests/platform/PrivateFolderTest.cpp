/*
 * Exercises the creation of a private folder of a given name under a parent. Missing levels are
 * made with mode 0700, and an existing folder is reused only when it is safe. Otherwise a fresh
 * folder prefixed with the name is made and given back for every later request in the process.
 * Around that, it checks where cache and work folders go, how server text becomes one file name
 * component, and, through a helper run as another user, that a user without a home still gets a
 * private cache. Cases that need root skip without it.
 */
#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Only root can chown a folder to this uid, so the case that uses it skips otherwise.
constexpr uid_t kThrowAwayUid = 54321;  // no account; owns nothing else on the machine

// lstat is used rather than stat, so a link reports its own mode instead of its target's. The mask
// keeps the permission, setuid, setgid and sticky bits and drops the file type. If lstat fails,
// the expectation fails and the zeroed st yields 0.
mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    EXPECT_EQ(::lstat(strPath.c_str(), &st), 0) << strPath;
    return st.st_mode & 07777;
}

// Both missing levels above the parent are created, and all three folders end up 0700. The empty
// note means nothing was refused.
TEST(PrivateFolder, MadePrivateAndFoundAgainForTheSameName) {
    CTempDir dir;
    const std::string strParent = (dir / "cache" / "quillmarch").string();
    const platform::SPrivateFolder first = platform::PrivateFolderIn(strParent, "KestrixToolkit_setup");
    EXPECT_EQ(first.strPath, strParent + "/KestrixToolkit_setup");
    EXPECT_TRUE(first.strNote.empty()) << first.strNote;
    EXPECT_EQ(ModeOf(first.strPath), 0700u);
    EXPECT_EQ(ModeOf(strParent), 0700u) << "levels we make are private too";
    EXPECT_EQ(ModeOf((dir / "cache").string()), 0700u);
    // A later run (here: the same process) finds the same folder, so a download resumes.
    platform::ForgetPrivateFolders();
    // ForgetPrivateFolders clears what the process remembered, so this lookup checks the folder on
    // disk again and accepts it because it is still private.
    EXPECT_EQ(platform::PrivateFolderIn(strParent, "KestrixToolkit_setup").strPath, first.strPath);
}

// bOtherOwner hands the folder to kThrowAwayUid, and mode is applied with chmod. bLink makes the
// stable name a link to another folder, in which case mode and owner go unused.
struct SFolderCase {
    const char* pszName;
    bool bOtherOwner;
    mode_t mode;
    bool bLink;
};

// gtest calls this to print a parameter in failure messages; only the name is printed.
void PrintTo(const SFolderCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class UnsafeFolderTest : public ::testing::TestWithParam<SFolderCase> {};

// A folder of that name that someone else can change is never used: a fresh one stands in, the
// same one for every later question in the process.
TEST_P(UnsafeFolderTest, AFreshPrivateFolderStandsIn) {
    const SFolderCase& c = GetParam();
    if (c.bOtherOwner && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another uid";
    CTempDir dir;
    const std::string strParent = dir.Path().string();
    const std::string strStable = strParent + "/kit";
    // The link points at a real folder of ours, so a check that followed links would see an
    // acceptable folder; only looking at the link itself rejects it.
    if (c.bLink) {
        fs::create_directory(dir / "elsewhere");
        fs::create_directory_symlink(dir / "elsewhere", strStable);
    } else {
        fs::create_directory(strStable);
        // chmod runs after creation because create_directory's mode is narrowed by the umask, and
        // 0777 or 0770 would not survive that.
        ASSERT_EQ(::chmod(strStable.c_str(), c.mode), 0);
        if (c.bOtherOwner) {
            ASSERT_EQ(::chown(strStable.c_str(), kThrowAwayUid, kThrowAwayUid), 0);
        }
    }
    // The stable folder must be refused. The replacement sits directly in the same parent, its
    // name starts with "kit.", and it is 0700. The note names the refused path, and both
    // KnownPrivateFolder and a repeat request return this same replacement.
    const platform::SPrivateFolder folder = platform::PrivateFolderIn(strParent, "kit");
    ASSERT_FALSE(folder.strPath.empty()) << folder.strNote;
    EXPECT_NE(folder.strPath, strStable);
    EXPECT_EQ(fs::path(folder.strPath).parent_path(), fs::path(strParent));
    EXPECT_EQ(fs::path(folder.strPath).filename().string().rfind("kit.", 0), 0u) << folder.strPath;
    EXPECT_EQ(ModeOf(folder.strPath), 0700u);
    EXPECT_NE(folder.strNote.find(strStable), std::string::npos) << folder.strNote;
    EXPECT_EQ(platform::KnownPrivateFolder(strParent, "kit"), folder.strPath);
    EXPECT_EQ(platform::PrivateFolderIn(strParent, "kit").strPath, folder.strPath);
}

// The name generator turns each pszName into the test name, so these names must stay letters,
// digits and underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(Folders, UnsafeFolderTest,
                         ::testing::Values(SFolderCase{"OwnedByAnotherUser", true, 0700, false},
                                           SFolderCase{"WritableByEveryone", false, 0777, false},
                                           SFolderCase{"WritableByTheGroup", false, 0770, false},
                                           SFolderCase{"ALinkToAFolder", false, 0700, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A parent anyone may write without the sticky bit lets others rename our folder away, so no path
// is returned and the note mentions the sticky bit. Setting 01777 makes the same parent
// acceptable.
TEST(PrivateFolder, AParentOthersCanRenameInGivesNoFolder) {
    CTempDir dir;
    fs::create_directory(dir / "open");
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    const platform::SPrivateFolder folder = platform::PrivateFolderIn((dir / "open").string(), "kit");
    EXPECT_TRUE(folder.strPath.empty());
    EXPECT_NE(folder.strNote.find("sticky"), std::string::npos) << folder.strNote;
    // The shared temporary folder's sticky bit keeps others from renaming our folder away.
    ASSERT_EQ(::chmod((dir / "open").c_str(), 01777), 0);
    EXPECT_FALSE(platform::PrivateFolderIn((dir / "open").string(), "kit").strPath.empty());
}

// As root the cache is a fixed system folder whatever XDG_CACHE_HOME says; otherwise it sits under
// XDG_CACHE_HOME. The work parent is the cache when TMPDIR is unset or names a folder anyone may
// write without the sticky bit. It is TMPDIR itself when TMPDIR names the folder the test made.
TEST(PrivateFolder, WorkFoldersLiveInTheCacheUnlessTmpdirIsSafe) {
    CTempDir dir;
    CScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    const std::string strCache =
        ::geteuid() == 0 ? std::string("/var/cache/quillmarch") : (dir / "cache" / "quillmarch").string();
    EXPECT_EQ(platform::CacheFolder(), strCache);
    {
        CScopedEnv tmp("TMPDIR", std::nullopt);
        EXPECT_EQ(platform::WorkFolderParent(), strCache);
    }
    {
        CScopedEnv tmp("TMPDIR", dir.Path().string());
        EXPECT_EQ(platform::WorkFolderParent(), dir.Path().string());
    }
    fs::create_directory(dir / "open");
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    CScopedEnv tmp("TMPDIR", (dir / "open").string());
    EXPECT_EQ(platform::WorkFolderParent(), strCache);
}

// Each '/', '\\', newline and NUL becomes '_', as does each dot of a run of two or more and a lone
// "." name. Single dots inside a name and spaces stay. For example, "../../x" is two dots, a
// slash, two dots, a slash and x, so it becomes six underscores then x. Empty text becomes "_".
TEST(PrivateFolder, ServerTextBecomesOneFileNameComponent) {
    struct {
        std::string strIn;
        std::string strOut;
    } cases[] = {
        {"Kestrix Toolkit", "Kestrix Toolkit"},
        {"../../x", "______x"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"a/b\\c", "a_b_c"},
        {std::string("a\nb\0c", 5), "a_b_c"},
        {"v1.2..3", "v1.2__3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::SafeFileNameComponent(c.strIn), c.strOut) << c.strIn;

    // Cut at a character boundary: "é" is two bytes and is never split.
    EXPECT_EQ(platform::SafeFileNameComponent(std::string(300, 'n')).size(), platform::kMaxFileNameBytes);
    // The second argument is a byte limit. With 3, only "ab" and the first byte of the two-byte
    // "é" would fit, so that character is dropped whole; with 4 it fits.
    EXPECT_EQ(platform::SafeFileNameComponent("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(platform::SafeFileNameComponent("ab\xC3\xA9", 4), "ab\xC3\xA9");
    // Two three-byte characters, six bytes, under a limit of 5 keep only the first character, 3
    // bytes.
    EXPECT_EQ(platform::CutAtCharBoundary("\xE6\x97\xA5\xE6\x97\xA5", 5), "\xE6\x97\xA5");
}

// Version-like text of letters, digits, dots, hyphens and underscores passes. Empty text, "." and
// "..", and the texts below with a slash, space or semicolon are refused.
TEST(PrivateFolder, PlainNameTextIsOneHarmlessComponent) {
    for (const char* psz : {"2.4.1", "2.4.1-beta_3", "v10"})
        EXPECT_TRUE(platform::IsPlainNameText(psz)) << psz;
    for (const char* psz : {"", ".", "..", "../../x", "2.4 1", "a/b", "1;rm"})
        EXPECT_FALSE(platform::IsPlainNameText(psz)) << psz;
}

}  // namespace

namespace {

// A user without a usable home (no HOME, a home folder that does not exist) still gets a private
// cache: in its runtime folder when that is private, else a fresh folder of its own in /tmp.
TEST(PrivateFolder, WithoutAHomeTheCacheIsStillPrivate) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the helper as a user without a home needs root";
    }
    // User 65534 is used only when it exists and its home folder is missing, the situation under
    // test.
    std::optional<platform::SUserIdentity> nobody = platform::LookUpUser(65534);
    if (!nobody || fs::is_directory(nobody->strHome)) {
        GTEST_SKIP() << "no user 65534 without a home folder";
    }
    CTempDir dir;
    // The test folder is opened to 0755 so user 65534 can pass through it to reach its runtime
    // folder.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const fs::path runtime = dir / "run-65534";
    fs::create_directory(runtime);
    // A runtime folder owned by the user with mode 0700 counts as private; the 01777 one beside it
    // does not.
    ASSERT_EQ(::chown(runtime.c_str(), nobody->nUid, nobody->nGid), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    const fs::path openRuntime = dir / "run-open";
    fs::create_directory(openRuntime);
    ASSERT_EQ(::chmod(openRuntime.c_str(), 01777), 0);

    struct SCase {
        std::optional<std::string> runtimeDir;
        std::string strExpectedPrefix;  // "": a fresh folder in /tmp
    } cases[] = {
        {runtime.string(), (runtime / "quillmarch").string()},
        {openRuntime.string(), ""},  // others may write there: not a private folder
        {std::nullopt, ""},
    };
    for (const SCase& c : cases) {
        platform::SSpawnRequest request;
        request.strProgram = KESTRIX_PLATFORM_HELPER;
        request.vecArgs = {"cache-folder", "-"};
        request.runAs = nobody;
        // The environment is given in full and without HOME, so the helper sees no home.
        // XDG_RUNTIME_DIR is added only for cases that have one.
        request.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "TMPDIR=/tmp"};
        if (c.runtimeDir) {
            request.env->push_back("XDG_RUNTIME_DIR=" + *c.runtimeDir);
        }
        std::string strOut;
        int nExit = -1;
        // The helper prints the chosen folder; trailing newlines are dropped before comparing.
        ASSERT_TRUE(platform::RunAndCapture(request, 20000, strOut, nExit));
        while (!strOut.empty() && strOut.back() == '\n') {
            strOut.pop_back();
        }
        if (!c.strExpectedPrefix.empty()) {
            EXPECT_EQ(strOut, c.strExpectedPrefix);
            continue;
        }
        // The fresh /tmp folder must be a real directory, not a link, owned by the user with mode
        // 0700. It is removed so the next case starts without it.
        EXPECT_TRUE(strOut.starts_with("/tmp/quillmarch-")) << strOut;
        struct stat st {};
        ASSERT_EQ(::lstat(strOut.c_str(), &st), 0) << strOut;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, nobody->nUid);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        fs::remove_all(strOut);
    }
}

}  // namespace
