/*
 * Tests CZipArchive, which opens a ZIP archive held in memory and reads its entries by name.
 * MakeZip builds real archives with libzip in a temporary file and returns their bytes. The tests
 * then open those bytes and check that lookup ignores case and separator, that non-archives are
 * refused, that a moved archive still reads, and that an entry whose stored data no longer matches
 * its checksum is not returned.
 */
#include "platform/ZipArchive.h"

#include <zip.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

// A name ending in '/' is added as a directory entry, and its data is ignored.
struct SEntry {
    std::string name;
    std::string data;
};

// A ZIP archive as bytes; bStore keeps the data uncompressed so a test can corrupt it.
std::vector<uint8_t> MakeZip(const CTempDir& dir, const std::vector<SEntry>& entries, bool bStore = false) {
    // The archive is built at a path because zip_open works on files. The bytes are read back from
    // that file after zip_close.
    const std::string path = (dir / "archive.zip").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // With freep set to 0, zip_source_buffer neither copies nor frees the data. The entries
        // must therefore stay alive until zip_close, which runs below while they are still in
        // scope.
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // ZIP_CM_STORE writes the payload verbatim, so a test can find and change it in the bytes.
        if (bStore)
            zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

// ReadText must return this text with its leading byte-order mark intact.
const std::string kConfigure =
    "\xEF\xBB\xBF<Configure><Label name=\"Downloader_id\" text=\"42\"/></Configure>";

TEST(ZipArchive, ListsAndReadsEntriesIgnoringCaseAndSeparator) {
    CTempDir dir;
    auto bytes = MakeZip(dir, {{"configure/", ""},
                               {"configure/configure.xml", kConfigure},
                               {"InstallMainWnd.xml", std::string(100000, 'x')},
                               {"image/logo.png", std::string("\x89PNG\0\1\2", 7)}});
    platform::CZipArchive zip;
    ASSERT_TRUE(zip.Open(bytes.data(), bytes.size()));
    // Overwriting the caller's buffer checks that Open keeps its own copy.
    bytes.assign(bytes.size(), 0);  // the archive keeps its own copy
    // Entry names keep archive order and their original spelling, including the directory entry.
    EXPECT_EQ(zip.EntryNames(), (std::vector<std::string>{"configure/", "configure/configure.xml",
                                                          "InstallMainWnd.xml", "image/logo.png"}));
    for (const char* name :
         {"configure/configure.xml", "CONFIGURE\\Configure.XML", "Configure/CONFIGURE.xml"}) {
        EXPECT_EQ(zip.ReadText(name), kConfigure) << name;
    }
    EXPECT_EQ(zip.ReadText("installmainwnd.xml")->size(), 100000u);
    // Binary data with an embedded NUL comes back with all 7 bytes.
    EXPECT_EQ(zip.ReadText("image\\LOGO.png"), std::string("\x89PNG\0\1\2", 7));
    EXPECT_FALSE(zip.Read("configure/missing.xml").has_value());
    // Lookup matches the whole path, not the final name alone.
    EXPECT_FALSE(zip.HasEntry("configure.xml"));
    EXPECT_TRUE(zip.HasEntry("IMAGE/logo.png"));

    platform::CZipArchive moved = std::move(zip);
    EXPECT_EQ(moved.ReadText("configure/configure.xml"), kConfigure);
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive) {
    platform::CZipArchive zip;
    const std::string junk = "this is not a zip archive at all";
    EXPECT_FALSE(zip.Open(junk.data(), junk.size()));
    EXPECT_FALSE(zip.Open(nullptr, 0));
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_FALSE(zip.Read("configure/configure.xml").has_value());
    EXPECT_TRUE(zip.EntryNames().empty());
}

TEST(ZipArchive, CorruptedEntryIsNotReturned) {
    CTempDir dir;
    const std::string payload(4096, 'Q');
    auto bytes = MakeZip(dir, {{"configure/configure.xml", payload}}, true);
    std::string s(bytes.begin(), bytes.end());
    // Because the entry was stored, its data appears as a run of 'Q's. Offset +100 stays inside
    // the 4096-byte payload, well clear of the headers.
    size_t at = s.find(std::string(64, 'Q'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'R';  // data no longer matches its checksum
    platform::CZipArchive zip;
    // The headers and directory are intact, so Open succeeds. Only reading the damaged entry
    // fails.
    ASSERT_TRUE(zip.Open(bytes));
    EXPECT_FALSE(zip.Read("configure/configure.xml").has_value());
}

}  // namespace
