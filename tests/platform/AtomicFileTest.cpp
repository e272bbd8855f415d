/*
 * Tests WriteFileAtomically, which replaces a file's content and mode in one step. By counting
 * folder entries, the tests show that no temporary file is left behind, both when the write
 * succeeds and when the final step fails. They also show that a link at the target is replaced
 * rather than written through, and that a missing folder makes the call fail.
 */
#include "platform/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t EntryCount(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

TEST(AtomicFile, ReplacesContentAndModeWithoutLeavingTemporaries) {
    CTempDir dir;
    const auto target = dir / "plan.xml";
    ASSERT_TRUE(platform::WriteFileAtomically(target.string(), "first", 0644));
    ASSERT_TRUE(platform::WriteFileAtomically(target.string(), "second, longer", 0600));
    EXPECT_EQ(ReadAll(target), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly one entry, the target itself; a leftover temporary would make the count two.
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, LinkAtTargetIsReplacedNotFollowed) {
    CTempDir dir;
    const auto victim = dir / "victim";
    { std::ofstream(victim) << "keep"; }
    const auto target = dir / "plan.xml";
    // With a link planted at the target, the write must replace the link itself and leave the file
    // it points to unchanged.
    std::filesystem::create_symlink(victim, target);
    ASSERT_TRUE(platform::WriteFileAtomically(target.string(), "new"));
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(ReadAll(target), "new");
}

TEST(AtomicFile, FailedRenameLeavesTargetAndNoTemporary) {
    // A folder in the target's place makes the last step fail after the data was written.
    CTempDir dir;
    const auto target = dir / "plan.xml";
    std::filesystem::create_directories(target / "inside");
    EXPECT_FALSE(platform::WriteFileAtomically(target.string(), "new"));
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, MissingFolderFails) {
    CTempDir dir;
    // A missing parent folder is not created; the call only returns false.
    EXPECT_FALSE(platform::WriteFileAtomically((dir / "no/such/plan.xml").string(), "x"));
}

}  // namespace
