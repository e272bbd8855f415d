#include <gtest/gtest.h>

#include "log/RunFiles.h"

namespace {

struct SNameCase {
    const char* pszExtraUrl;
    const char* pszSoftwareName;
    bool bInstaller;
    const char* pszBaseName;
    const char* pszFileName;  // with the suffix "S"
};

void PrintTo(const SNameCase& c, std::ostream* pOut) {
    *pOut << '"' << c.pszExtraUrl << '"';
}

class PackageNames : public testing::TestWithParam<SNameCase> {};

TEST_P(PackageNames, FollowTheLastSlashAndTheDots) {
    const SNameCase& c = GetParam();
    EXPECT_EQ(runlog::PackageBaseName(c.pszExtraUrl, c.pszSoftwareName), c.pszBaseName);
    EXPECT_EQ(runlog::PackageFileName(c.pszExtraUrl, "S", c.bInstaller), c.pszFileName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageNames,
    testing::Values(
        // An installer: base name and file name agree.
        SNameCase{"https://dl.quillmarch.example/a/kit.run", "Kestrix", true, "kit", "kit_S.run"},
        // The base name stops at the first "." after the slash, the file name at the last one.
        SNameCase{"https://m.quillmarch.example/app.mini.apk", "Kestrix", false, "app", "app.mini_S.apk"},
        // No "/" and no ".": the product name is the base name; the file name keeps the whole text.
        SNameCase{"plainname", "Kestrix Toolkit", false, "Kestrix Toolkit", "plainname_S.apk"},
        // A "/" but no "." after it: the product name again.
        SNameCase{"https://www.quillmarch.example/download/latest", "Kestrix", true, "Kestrix",
                  "latest_S.run"},
        // Dots before the last slash do not count.
        SNameCase{"https://a.quillmarch.example/v1.2/setup", "Kestrix", true, "Kestrix", "setup_S.run"},
        // An empty label: the product name; a file name of the suffix alone.
        SNameCase{"", "Kestrix", false, "Kestrix", "_S.apk"}));

TEST(RunTimestamp, HasSeventeenZeroPaddedDigits) {
    EXPECT_EQ(runlog::FormatRunTimestamp({2024, 2, 3, 9, 5, 7, 42}), "20240203090507042");
    EXPECT_EQ(runlog::FormatRunTimestamp({2031, 12, 31, 23, 59, 59, 999}), "20311231235959999");
    EXPECT_EQ(runlog::FormatRunTimestamp(runlog::LocalRunTimeNow()).size(), 17u);
}

TEST(LogFileName, ReplacesThePackageSuffixWithLog) {
    // The example run: /name_site installer, started at 9:05:07.042 on 3 February 2024.
    std::string strTimestamp = runlog::FormatRunTimestamp({2024, 2, 3, 9, 5, 7, 42});
    std::string strUrl = "https://www.quillmarch.example/get/name_site.run";
    std::string strFolder = runlog::WorkFolderPath("/tmp", runlog::PackageBaseName(strUrl, "Kestrix"));
    EXPECT_EQ(strFolder, "/tmp/name_site");
    EXPECT_EQ(runlog::LogFilePath(strFolder, runlog::PackageFileName(strUrl, strTimestamp, true)),
              "/tmp/name_site/name_site_20240203090507042.log");
    // A phone package: ".apk" is replaced the same way.
    EXPECT_EQ(runlog::LogFilePath(
                  "/home/u/Desktop/app",
                  runlog::PackageFileName("https://x.quillmarch.example/app.mini.apk", strTimestamp, false)),
              "/home/u/Desktop/app/app.mini_20240203090507042.log");
}

TEST(WorkFolder, JoinsWithoutDoubleSeparators) {
    EXPECT_EQ(runlog::WorkFolderPath("/", "kit"), "/kit");
    EXPECT_EQ(runlog::WorkFolderPath("/var/tmp/", "kit"), "/var/tmp/kit");
    EXPECT_EQ(runlog::WorkFolderPath("/var/tmp", ""), "/var/tmp");
}

}  // namespace
