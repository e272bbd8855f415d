// The digest check of a downloaded file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "EngineHarness.h"
#include "support/TempDir.h"

namespace {

// Reference digest from one EVP_Digest call over the whole string, printed as lowercase hex, two
// digits per byte; hex[3] fits two digits and snprintf's terminator.
std::string OneShotMd5(const std::string& strBytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(strBytes.data(), strBytes.size(), digest, &n, EVP_md5(), nullptr);
    char hex[3];
    std::string str;
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        str += hex;
    }
    return str;
}

class Md5Test : public ::testing::Test {
  protected:
    // Writes the bytes into the temporary folder and returns the path; the temporary ofstream is
    // flushed and closed at the end of the statement.
    std::string Write(const std::string& strName, const std::string& strBytes) {
        std::string strPath = (m_dir / strName).string();
        std::ofstream(strPath, std::ios::binary) << strBytes;
        return strPath;
    }
    CTempDir m_dir;
};

TEST_F(Md5Test, KnownDigests) {
    EXPECT_EQ(CDownLoadImpl::FileMd5Hex(Write("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CDownLoadImpl::FileMd5Hex(Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    // A missing file gives the same digest as an empty one, not an error.
    EXPECT_EQ(CDownLoadImpl::FileMd5Hex((m_dir / "missing").string()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5Test, FilesLongerThanOneReadBlock) {
    // 3 MiB + 7 bytes, more than one read block, must hash the same as the one-shot reference.
    std::string bytes = CDistServerFixture::Content(0, 3 * 1048576 + 7, 3);
    EXPECT_EQ(CDownLoadImpl::FileMd5Hex(Write("big", bytes)), OneShotMd5(bytes));
}

TEST_F(Md5Test, MatchesEitherExpectedDigestExactly) {
    std::string strPath = Write("abc", "abc");
    const std::string strRight = "900150983cd24fb0d6963f7d28e17f72";
    const std::string strUpper = "900150983CD24FB0D6963F7D28E17F72";
    EXPECT_EQ(CDownLoadImpl::checkMD5(strPath, strRight, "", ""), 1);
    EXPECT_EQ(CDownLoadImpl::checkMD5(strPath, "", strRight, ""), 1);
    // The match is exact and case-sensitive: upper-case hex fails even in both slots, and two
    // empty expected digests never match.
    EXPECT_EQ(CDownLoadImpl::checkMD5(strPath, strUpper, strUpper, ""), 0);
    EXPECT_EQ(CDownLoadImpl::checkMD5(strPath, "", "", ""), 0);
    EXPECT_FALSE(std::filesystem::exists(strPath + ".db")) << "no tag, no side file";
}

TEST_F(Md5Test, ATagWritesTheSideFile) {
    std::string strPath = Write("abc", "abc");
    std::ofstream(strPath + ".db") << "an older, longer record";
    // A tag writes tag###digest of the actual file even when both expected digests miss, replacing
    // the older, longer record entirely.
    EXPECT_EQ(CDownLoadImpl::checkMD5(strPath, "x", "y", "3.1.4"), 0);
    EXPECT_EQ(ReadAll(strPath + ".db"), "3.1.4###900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
