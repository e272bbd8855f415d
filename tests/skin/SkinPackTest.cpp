/*
 * Exercises the skin packer end to end on a copy of the running test binary. A skin folder is
 * zipped and written into the executable's .zipres section, with an optional four-part version in
 * .fileversion. The result is read back through the ELF and zip readers and extracted again. SetUp
 * gives each test a fresh temporary folder holding that copy and two small skin folders, so tests
 * share no state. The tests also check that zipping ignores file times, permissions and time zone,
 * that extraction refuses entries that escape its folder, how version strings are parsed and
 * encoded, and the tool's exit codes.
 */
#include "skin/pack/SkinPack.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/ElfSections.h"
#include "platform/ZipArchive.h"
#include "support/TempDir.h"
#include "system/FileProbes.h"

// The process environment, passed unchanged to posix_spawn so child programs inherit this
// process's variables.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes. A file that cannot be opened yields an empty string, so a
// comparison against expected content fails instead of throwing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders first, so fixtures can name nested paths such as
// skin1/image/logo.png directly.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program with arguments; its exit code, or -1 when it did not exit normally.
int RunProgram(std::vector<std::string> args) {
    // argv points into the strings of args. args is taken by value and lives until the wait ends,
    // so these pointers stay valid for the child's launch.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so args[0] must be a path to the program. A launch failure
    // is reported as -1, the same as an abnormal exit.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which equals none of the exit codes the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one entry of the zip stored in the .zipres section. Returns nullopt when the section is
// absent or its bytes do not open as a zip. The tests also rely on nullopt for a missing entry.
std::optional<std::string> EmbeddedEntry(const std::string& exe, const std::string& name) {
    auto bytes = platform::ReadElfSection(exe, ".zipres");
    if (!bytes)
        return std::nullopt;
    platform::CZipArchive zip;
    if (!zip.Open(std::move(*bytes)))
        return std::nullopt;
    return zip.ReadText(name);
}

// Counts the sections that carry this name, and counts zero when the section list cannot be read.
// The count proves that repacking replaces sections instead of adding duplicates.
int CountSections(const std::string& exe, const std::string& name) {
    int n = 0;
    for (const auto& s : platform::ListElfSections(exe).value_or(std::vector<platform::SElfSection>{})) {
        n += s.strName == name;
    }
    return n;
}

// Prefixed to both configure files, so the round-trip checks also cover these leading bytes.
const std::string kBom = "\xEF\xBB\xBF";

class SkinPackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copy lives in the per-test temporary folder, so each test starts from an executable
        // that has no skin packed into it yet.
        m_exe = (m_dir / "KestrixToolkit_8f3a21.run").string();
        fs::copy_file("/proc/self/exe", m_exe);  // a real, runnable ELF executable
        // The two configure files differ only in the text value, so a comparison shows which skin
        // is embedded.
        m_configure1 = kBom + "<Configure>\n  <Label name=\"Downloader_id\" text=\"42\"/>\n</Configure>\n";
        m_configure2 = kBom + "<Configure>\n  <Label name=\"Downloader_id\" text=\"77\"/>\n</Configure>\n";
        WriteText(m_dir / "skin1/configure/configure.xml", m_configure1);
        WriteText(m_dir / "skin1/InstallMainWnd.xml", "<Window/>");
        // Built with an explicit length of 11 so the trailing zero bytes are kept. A plain literal
        // would stop at the first zero.
        WriteText(m_dir / "skin1/image/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
        WriteText(m_dir / "skin2/configure/configure.xml", m_configure2);
    }

    CTempDir m_dir;
    std::string m_exe;
    std::string m_configure1;
    std::string m_configure2;
};

TEST_F(SkinPackTest, EmbedsReplacesAndKeepsTheProgramRunnable) {
    std::string error;
    ASSERT_TRUE(skin::PackSkin((m_dir / "skin1").string(), m_exe, skin::SFileVersion{2, 5, 0, 1}, error))
        << error;
    EXPECT_EQ(EmbeddedEntry(m_exe, "configure/configure.xml"), m_configure1);
    EXPECT_EQ(EmbeddedEntry(m_exe, "image/logo.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    EXPECT_EQ(FuntionImpl::GetFileVersion(m_exe), "2.5.0.1");

    // Replacing: objcopy would refuse to add the sections a second time.
    ASSERT_TRUE(skin::PackSkin((m_dir / "skin2").string(), m_exe, skin::SFileVersion{3, 0, 0, 65535}, error))
        << error;
    // The name is given with a backslash and different letter case, yet it must still find
    // configure/configure.xml.
    EXPECT_EQ(EmbeddedEntry(m_exe, "Configure\\CONFIGURE.xml"), m_configure2);
    // An entry that only skin1 had is gone: the second pack replaces the whole archive rather than
    // merging into it.
    EXPECT_FALSE(EmbeddedEntry(m_exe, "InstallMainWnd.xml").has_value());
    EXPECT_EQ(FuntionImpl::GetFileVersion(m_exe), "3.0.0.65535");
    // After repacking there must be exactly one section of each name.
    EXPECT_EQ(CountSections(m_exe, ".zipres"), 1);
    EXPECT_EQ(CountSections(m_exe, ".fileversion"), 1);

    // Without a version the one already there stays.
    ASSERT_TRUE(skin::PackSkin((m_dir / "skin1").string(), m_exe, std::nullopt, error)) << error;
    // The archive is still replaced even though the version is left as it was.
    EXPECT_EQ(EmbeddedEntry(m_exe, "configure/configure.xml"), m_configure1);
    EXPECT_EQ(FuntionImpl::GetFileVersion(m_exe), "3.0.0.65535");

    // The copied binary is run with a filter that matches no test. Exit code 0 shows the edited
    // executable still loads and runs.
    EXPECT_EQ(RunProgram({m_exe, "--gtest_filter=NoSuchTest.*"}), 0);
}

TEST_F(SkinPackTest, ExtractWritesTheSkinBackIdentically) {
    std::string error;
    ASSERT_TRUE(skin::PackSkin((m_dir / "skin1").string(), m_exe, std::nullopt, error)) << error;
    ASSERT_TRUE(skin::ExtractSkin(m_exe, (m_dir / "out").string(), error)) << error;
    // A byte-for-byte comparison, including the binary picture, shows that extraction restores
    // each file at its relative path.
    for (const char* name : {"configure/configure.xml", "InstallMainWnd.xml", "image/logo.png"}) {
        EXPECT_EQ(ReadAll(m_dir / "out" / name), ReadAll(m_dir / "skin1" / name)) << name;
    }
    // A file with no .zipres section, here not even an ELF, makes extraction fail.
    EXPECT_FALSE(
        skin::ExtractSkin((m_dir / "skin1/InstallMainWnd.xml").string(), (m_dir / "out2").string(), error));
}

TEST_F(SkinPackTest, SameFolderGivesTheSameArchive) {
    std::string error;
    // a.zip is packed before the changes below. b.zip, packed after them, must match it byte for
    // byte, so ZipFolder must store no file times, permission bits or local-time conversions.
    ASSERT_TRUE(skin::ZipFolder((m_dir / "skin1").string(), (m_dir / "a.zip").string(), error)) << error;
    // Another checkout: other times, another umask, another time zone on the packing machine.
    fs::last_write_time(m_dir / "skin1/InstallMainWnd.xml",
                        fs::file_time_type::clock::now() - std::chrono::hours(5));
    fs::permissions(m_dir / "skin1/image/logo.png", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(m_dir / "skin1/configure", fs::perms::owner_all | fs::perms::group_all);
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    // A POSIX TZ string for a zone nine hours ahead of UTC. tzset makes the C library pick it up.
    setenv("TZ", "XYZ-9", 1);
    tzset();
    const bool packed = skin::ZipFolder((m_dir / "skin1").string(), (m_dir / "b.zip").string(), error);
    // TZ is restored before the assertion, because a failing ASSERT returns at once and would
    // leave the zone changed for later tests.
    oldTz ? setenv("TZ", savedTz.c_str(), 1) : unsetenv("TZ");
    tzset();
    ASSERT_TRUE(packed) << error;
    EXPECT_EQ(ReadAll(m_dir / "a.zip"), ReadAll(m_dir / "b.zip"));
    // A missing folder and an empty folder must both be refused.
    EXPECT_FALSE(skin::ZipFolder((m_dir / "missing").string(), (m_dir / "c.zip").string(), error));
    fs::create_directories(m_dir / "emptyskin");
    EXPECT_FALSE(skin::ZipFolder((m_dir / "emptyskin").string(), (m_dir / "c.zip").string(), error));
}

TEST_F(SkinPackTest, ExtractRefusesEntriesThatLeaveTheFolder) {
    const std::string zipPath = (m_dir / "evil.zip").string();
    int err = 0;
    // Written with libzip directly, so the archive can carry entry names that point outside the
    // extraction folder.
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // The names are a harmless entry first, then traversal with ../, an absolute path, and
    // traversal spelled with backslashes.
    for (const char* name : {"ok.txt", "../evil.txt", "/abs.txt", "sub\\..\\..\\evil2.txt"}) {
        // The one-byte buffer is a string literal, so freep is 0 and libzip does not free it.
        zip_file_add(z, name, zip_source_buffer(z, "x", 1, 0), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
    std::string error;
    // SetSections stores the zip file unchanged as .zipres, bypassing PackSkin.
    ASSERT_TRUE(skin::SetSections(m_exe, {{".zipres", zipPath}}, error)) << error;

    // Extracting into out/inner sits two levels below m_dir. An entry escaping by one or two
    // levels would land in out or in m_dir, which is where the checks look.
    fs::create_directories(m_dir / "out/inner");
    // Extraction reports failure, yet the harmless ok.txt must still have been written.
    EXPECT_FALSE(skin::ExtractSkin(m_exe, (m_dir / "out/inner").string(), error));
    EXPECT_TRUE(fs::exists(m_dir / "out/inner/ok.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "out/evil.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "evil2.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "out/evil2.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST(SkinVersion, ParsesFourSixteenBitNumbers) {
    struct SCase {
        const char* text;
        std::optional<skin::SFileVersion> version;
    } cases[] = {
        {"2.5.0.1", skin::SFileVersion{2, 5, 0, 1}},
        {"65535.0.0.65535", skin::SFileVersion{65535, 0, 0, 65535}},
        {"65536.0.0.0", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"", std::nullopt},
    };
    // There must be exactly four parts, each a plain decimal in 0..65535. The table rejects 65536
    // as an overflow, three or five parts, an empty part, a letter, a minus sign and the empty
    // string.
    for (const auto& c : cases)
        EXPECT_EQ(skin::ParseFileVersion(c.text), c.version) << c.text;
    // Each part becomes two bytes, low byte first: 0x0102 gives 02 01, 3 gives 03 00, 0 gives 00
    // 00 and 0xFFFF gives FF FF, eight bytes in all.
    EXPECT_EQ(skin::EncodeFileVersion({0x0102, 3, 0, 0xFFFF}),
              (std::vector<uint8_t>{0x02, 0x01, 3, 0, 0, 0, 0xFF, 0xFF}));
}

TEST_F(SkinPackTest, CommandLine) {
    // Path of the command-line tool, supplied by the build.
    const std::string tool = KESTRIX_SKIN_TOOL;
    const std::string skin1 = (m_dir / "skin1").string();
    const std::string before = ReadAll(m_exe);
    struct SCase {
        std::vector<std::string> args;
        int exitCode;
    } failing[] = {
        {{}, 2},
        {{"unpack"}, 2},
        {{"pack", skin1}, 2},
        {{"pack", skin1, m_exe, "--version", "1.2.3"}, 2},
        {{"pack", skin1, m_exe, "--version"}, 2},
        {{"pack", skin1, m_exe, "--colour", "red"}, 2},
        {{"pack", (m_dir / "missing").string(), m_exe}, 1},
        {{"pack", skin1, (m_dir / "skin1/InstallMainWnd.xml").string()}, 1},
        {{"extract", m_exe, (m_dir / "out").string()}, 1},  // no skin yet
    };
    // Usage errors (no command, missing arguments, a bad or incomplete --version, an unknown
    // option) must exit with 2. Failures while working (a missing folder, a target that is not an
    // executable, extracting where nothing was packed) must exit with 1.
    for (const auto& c : failing) {
        std::vector<std::string> args = {tool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The message names the command and the argument count, so a failure shows which case it
        // was.
        EXPECT_EQ(RunProgram(args), c.exitCode) << (c.args.empty() ? "" : c.args[0]) << " " << c.args.size();
    }
    EXPECT_EQ(ReadAll(m_exe), before);  // nothing failed half-way into the executable
    // Packing into an XML file must not have changed that file either.
    EXPECT_EQ(ReadAll(m_dir / "skin1/InstallMainWnd.xml"), "<Window/>");

    // A successful pack with --version sets the version, and extract then writes the configure
    // file back unchanged.
    EXPECT_EQ(RunProgram({tool, "pack", skin1, m_exe, "--version", "1.0.0.7"}), 0);
    EXPECT_EQ(FuntionImpl::GetFileVersion(m_exe), "1.0.0.7");
    EXPECT_EQ(RunProgram({tool, "extract", m_exe, (m_dir / "out").string()}), 0);
    EXPECT_EQ(ReadAll(m_dir / "out/configure/configure.xml"), m_configure1);
    EXPECT_EQ(RunProgram({tool, "--help"}), 0);
}

}  // namespace
