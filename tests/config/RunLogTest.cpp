/*
 * Tests for CRunLog. From the label map and the startup record it picks a work folder, in the
 * temporary folder for ".run" URLs and on the Desktop otherwise, and names the log after the URL's
 * file name and a millisecond run timestamp. It then points the logger at file plus stdout, or at
 * stderr only when the file cannot be opened. It also writes the first log lines and a
 * once-per-machine report. Further tests cover a group-writable folder, links at the log's path,
 * and hostile or overlong names passed through a parameterized suite.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "app/ZipFixture.h"
#include "config/RunLog.h"
#include "log/Logging.h"
#include "platform/SettingsStore.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "system/SystemProbes.h"

namespace {

class RunLog : public testing::Test {
  protected:
    void SetUp() override {
        // Only the temporary folder is created; the Desktop is left missing so one test can check
        // that it gets created.
        m_folders.strTemp = (m_dir / "tmp").string();
        m_folders.strDesktop = (m_dir / "home" / "Desktop").string();
        std::filesystem::create_directories(m_folders.strTemp);
    }
    void TearDown() override {
        // Sets the default logger to write neither to a file nor to stdout, so a later test does
        // not inherit this test's log file.
        el::Configurations quiet;
        quiet.setToDefault();
        quiet.setGlobally(el::ConfigurationType::ToFile, "false");
        quiet.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        el::Loggers::reconfigureLogger("default", quiet);
    }
    // The labels and the record as the window has them after the early read.
    void UseProduct(const std::string& strExtraUrl, const std::string& strName = "Kestrix Toolkit") {
        m_labels.Set("Extra_download_url", strExtraUrl);
        m_labels.Set("Software_name", strName);
        m_labels.Set("Software_version", "2.4.0.1");
        // The record is filled from the labels before the version is set on it; a test may still
        // overwrite the version after this.
        m_record.loadStartupLabels(m_labels);
        m_record.m_strSoftwareVersion = "2.4.0.1";
    }
    CTempDir m_dir;
    SRunBaseFolders m_folders;
    CLabelMap m_labels;
    CConfigure m_record;
};

TEST_F(RunLog, AnInstallerLogsIntoItsFolderInTheTemporaryFolder) {
    UseProduct("https://www.quillmarch.example/get/kit.run");
    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStdout();
    // The fields read as year, month, day, hour, minute, second, millisecond and become
    // "20240203090507042": four digits, then two each, then three for the milliseconds.
    EXPECT_EQ(runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42}), runlog::ELogTarget::FileAndStdout);
    LOG(INFO) << " hello";
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(runLog.RunTimestamp(), "20240203090507042");
    // The folder is named after "kit" from "kit.run" and placed in the temporary folder because of
    // the ".run" ending.
    EXPECT_EQ(runLog.WorkFolder(), m_folders.strTemp + "/kit");
    EXPECT_EQ(runLog.ProductName(), "Kestrix Toolkit");
    EXPECT_EQ(runLog.LogFilePath(), m_folders.strTemp + "/kit/kit_20240203090507042.log");
    EXPECT_TRUE(std::filesystem::is_directory(runLog.WorkFolder()));
    EXPECT_NE(ReadWholeFile(runLog.LogFilePath()).find("--[Thread]("), std::string::npos);
    // true puts the record's version in the package name, false puts the run timestamp there; the
    // URL's extension is kept.
    EXPECT_EQ(runLog.GetPackageFileName(true), "kit_2.4.0.1.run");
    EXPECT_EQ(runLog.GetPackageFileName(false), "kit_20240203090507042.run");
}

TEST_F(RunLog, APhonePackageUsesTheDesktopAndCreatesMissingParents) {
    // For "app.mini.apk" the folder takes the text before the first dot ("app") while the log and
    // package names keep everything before the last one ("app.mini").
    UseProduct("https://m.quillmarch.example/app.mini.apk");
    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStdout();
    runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(runLog.WorkFolder(), m_folders.strDesktop + "/app");
    EXPECT_TRUE(std::filesystem::is_directory(runLog.WorkFolder()))
        << "the Desktop folder did not exist before";
    EXPECT_EQ(runLog.LogFilePath(), m_folders.strDesktop + "/app/app.mini_20240203090507042.log");
    EXPECT_EQ(runLog.GetPackageFileName(true), "app.mini_2.4.0.1.apk");
}

TEST_F(RunLog, AnUrlWithoutSlashOrDotNamesTheFolderAfterTheProduct) {
    UseProduct("nothing-here", "Kestrix Toolkit");
    CRunLog runLog(m_labels, m_record, m_folders);
    std::string strFolder, strProduct;
    // With neither '/' nor '.' in the URL, the product name becomes both the folder name and the
    // package base, GetWorkFolder returns 1, and the folder goes on the Desktop.
    EXPECT_EQ(runLog.GetWorkFolder(strFolder, strProduct), 1);
    EXPECT_EQ(runLog.GetPackageBaseName(), "Kestrix Toolkit");
    EXPECT_EQ(strFolder, m_folders.strDesktop + "/Kestrix Toolkit");
    EXPECT_EQ(strProduct, "Kestrix Toolkit");
}

TEST_F(RunLog, TwoRunsWriteTwoLogsInTheSameFolder) {
    UseProduct("https://www.quillmarch.example/get/kit.run");
    testing::internal::CaptureStdout();
    CRunLog first(m_labels, m_record, m_folders);
    first.InitLogAt({2024, 2, 3, 9, 5, 7, 42});
    LOG(INFO) << " first run";
    CRunLog second(m_labels, m_record, m_folders);
    // The second InitLogAt moves the logger to a new file in the same folder, so the first file
    // never sees lines logged after it.
    second.InitLogAt({2024, 2, 3, 9, 6, 0, 1});
    LOG(INFO) << " second run";
    testing::internal::GetCapturedStdout();
    ASSERT_NE(first.LogFilePath(), second.LogFilePath());
    EXPECT_EQ(first.WorkFolder(), second.WorkFolder());
    std::string strFirst = ReadWholeFile(first.LogFilePath());
    std::string strSecond = ReadWholeFile(second.LogFilePath());
    EXPECT_NE(strFirst.find(" first run"), std::string::npos);
    EXPECT_EQ(strFirst.find(" second run"), std::string::npos);
    EXPECT_NE(strSecond.find(" second run"), std::string::npos);
}

TEST_F(RunLog, AWorkFolderThatCannotBeCreatedLeavesTheLogOnStandardError) {
    // A plain file at the temporary folder's path makes creating the work folder fail.
    std::ofstream(m_dir / "blocked") << "a file where the temporary folder should be";
    m_folders.strTemp = (m_dir / "blocked").string();
    UseProduct("https://www.quillmarch.example/get/kit.run");
    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42}), runlog::ELogTarget::StderrOnly);
    LOG(INFO) << " goes on";
    std::string strStderr = testing::internal::GetCapturedStderr();
    // Stderr gets the notice with the intended log path, and later log lines still reach stderr.
    EXPECT_NE(strStderr.find(" Log file cannot be created: " + runLog.LogFilePath()), std::string::npos)
        << strStderr;
    EXPECT_NE(strStderr.find(" goes on"), std::string::npos);
}

TEST_F(RunLog, FirstLinesCarryVersionScreenAndProductRequest) {
    UseProduct("https://www.quillmarch.example/get/kit.run");
    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStdout();
    runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42});
    runLog.WriteFirstLines();
    testing::internal::GetCapturedStdout();
    std::string strLog = ReadWholeFile(runLog.LogFilePath());
    // The log-line prefix ends in ")  ", which anchors each pattern to the start of a message.
    std::regex first(R"(\)  Downloader version: [0-9.]*, 64Bit: (True|False), proc_id=\d+\n)");
    std::regex screen(R"(\)  Screen: \d+\*\d+, [0-9.]+\n)");
    EXPECT_TRUE(std::regex_search(strLog, first)) << strLog;
    EXPECT_TRUE(std::regex_search(strLog, screen)) << strLog;
    // The ids are 0 because the fixture sets no labels for them.
    EXPECT_NE(
        strLog.find(")  Request For Product Config -- [Downloader Id]: 0 [Site Id]: 0 [Language Id]: 0\n"),
        std::string::npos)
        << strLog;
    // The bitness text must agree with IsWow64.
    EXPECT_NE(strLog.find(std::string(", 64Bit: ") + (FuntionImpl::IsWow64() ? "True" : "False")),
              std::string::npos);
}

TEST_F(RunLog, MachineMarkGoesToTheMachineStoreOncePerMachine) {
    std::string strRoot = (m_dir / "registry").string();
    // KESTRIX_REGISTRY_ROOT points the settings store at a folder inside the test's temporary
    // tree.
    ASSERT_EQ(::setenv("KESTRIX_REGISTRY_ROOT", strRoot.c_str(), 1), 0);
    UseProduct("https://www.quillmarch.example/get/kit.run");
    CRunLog runLog(m_labels, m_record, m_folders);
    {
        CScopedRecordingSink sink;
        // The first report records the OS, UI language and screen resolution as three events and
        // then writes GA_PC = 1 under the downloader key.
        EXPECT_EQ(runLog.ReportMachineMark(), runlog::EMachineMark::ReportedAndMarked);
        int nWidth = 0, nHeight = 0;
        FuntionImpl::GetScreenResolution(nWidth, nHeight);
        EXPECT_EQ(sink.Events(), (std::vector<SRecordedEvent>{
                                     {"PC", "SysOS", FuntionImpl::GetOsTextWithBitness(), false},
                                     {"PC", "SysLanguage", FuntionImpl::GetUILanguageName(), false},
                                     {"PC", "SysScreenResolution",
                                      std::to_string(nWidth) + "*" + std::to_string(nHeight), false}}));
    }
    EXPECT_EQ(platform::CSettingsStore(strRoot).ReadString("SOFTWARE\\Quillmarch\\Downloader2.5.0", "GA_PC"),
              "1");
    {
        CScopedRecordingSink sink;
        // With the mark already stored, nothing is reported again.
        EXPECT_EQ(runLog.ReportMachineMark(), runlog::EMachineMark::AlreadyReported);
        EXPECT_TRUE(sink.Events().empty());
    }
    ::unsetenv("KESTRIX_REGISTRY_ROOT");
}

// A work folder of that name that others can write, with a link planted where this run's log
// goes: the link's target stays as it was and the log is written in a fresh private folder.
TEST_F(RunLog, AnUnsafeWorkFolderIsPassedOverAndNothingIsWrittenThroughLinks) {
    UseProduct("https://www.quillmarch.example/get/kit.run");
    // The planted folder has the expected name and a link at the exact log name, and it is opened
    // up with chmod 0777.
    const std::filesystem::path planted = std::filesystem::path(m_folders.strTemp) / "kit";
    std::filesystem::create_directory(planted);
    std::ofstream(m_dir / "victim") << "untouched";
    std::filesystem::create_symlink(m_dir / "victim", planted / "kit_20240203090507042.log");
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);

    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42}), runlog::ELogTarget::FileAndStdout);
    LOG(INFO) << " hello";
    const std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadWholeFile((m_dir / "victim").string()), "untouched");
    // The run passes over the planted folder, makes a sibling with owner-only permissions, writes
    // its log there and says on stdout why the first folder was refused.
    EXPECT_NE(runLog.WorkFolder(), planted.string());
    EXPECT_EQ(std::filesystem::path(runLog.WorkFolder()).parent_path(),
              std::filesystem::path(m_folders.strTemp));
    EXPECT_EQ(std::filesystem::status(runLog.WorkFolder()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_NE(ReadWholeFile(runLog.LogFilePath()).find(" hello"), std::string::npos);
    EXPECT_NE(strOut.find(" Work folder: folder " + planted.string() + " is writable by group or others"),
              std::string::npos)
        << strOut;
}

// Even in our own folder a link at the log's name is never followed.
TEST_F(RunLog, ALinkAtTheLogFileLeavesTheLogOnStandardError) {
    UseProduct("https://www.quillmarch.example/get/kit.run");
    // This folder keeps the default permissions, so only the link at the log name makes the open
    // fail.
    std::filesystem::create_directories(std::filesystem::path(m_folders.strTemp) / "kit");
    std::ofstream(m_dir / "victim") << "untouched";
    std::filesystem::create_symlink(
        m_dir / "victim", std::filesystem::path(m_folders.strTemp) / "kit" / "kit_20240203090507042.log");
    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42}), runlog::ELogTarget::StderrOnly);
    LOG(INFO) << " goes on";
    testing::internal::GetCapturedStderr();
    // The log falls back to stderr and the link's target is left unchanged.
    EXPECT_EQ(ReadWholeFile((m_dir / "victim").string()), "untouched");
}

// One parameterized case; pszName names the test through PrintTo and the name generator below.
struct SNameCase {
    const char* pszName;
    std::string strUrl;
    std::string strSoftwareName;
    std::string strVersion;
};

void PrintTo(const SNameCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class RunLogNames : public RunLog, public ::testing::WithParamInterface<SNameCase> {};

// Server and skin texts become single file names that fit: the folder stays where it belongs,
// the log is written, and the product's name is kept as it was for what is shown.
TEST_P(RunLogNames, StayInsideAndFit) {
    const SNameCase& c = GetParam();
    UseProduct(c.strUrl, c.strSoftwareName);
    m_record.m_strSoftwareVersion = c.strVersion;
    CRunLog runLog(m_labels, m_record, m_folders);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runLog.InitLogAt({2024, 2, 3, 9, 5, 7, 42}), runlog::ELogTarget::FileAndStdout);
    LOG(INFO) << " written";
    testing::internal::GetCapturedStdout();

    const std::filesystem::path folder = runLog.WorkFolder();
    // A ".run" URL puts the folder in the temporary folder; every other URL puts it on the
    // Desktop.
    const std::filesystem::path base = c.strUrl.ends_with(".run") ? m_folders.strTemp : m_folders.strDesktop;
    EXPECT_EQ(folder.parent_path(), base);
    // 255 bytes is the usual limit for one file-name component.
    EXPECT_LE(folder.filename().string().size(), 255u);
    EXPECT_EQ(std::filesystem::path(runLog.LogFilePath()).parent_path(), folder);
    EXPECT_NE(ReadWholeFile(runLog.LogFilePath()).find(" written"), std::string::npos);
    // The displayed product name is the record's own, not the cleaned file name.
    EXPECT_EQ(runLog.ProductName(), m_record.m_strSoftwareName);  // as the record keeps it
    const std::string strPackage = runLog.GetPackageFileName(true);
    EXPECT_EQ(strPackage.find('/'), std::string::npos) << strPackage;
    // kPackageNameRoom is kept free so that the package name plus what is added to it still fits
    // in 255 bytes.
    EXPECT_LE(strPackage.size() + runlog::kPackageNameRoom, 255u) << strPackage;
}

INSTANTIATE_TEST_SUITE_P(
    Names, RunLogNames,
    ::testing::Values(SNameCase{"NameClimbingOut", "nothing-here", "../../x", "2.4.0.1"},
                      SNameCase{"LongName", "nothing-here", std::string(300, 'K'), "2.4.0.1"},
                      SNameCase{"LongUrlName", "https://h/" + std::string(300, 'k') + ".run", "K", "2.4.0.1"},
                      SNameCase{"VersionClimbingOut", "https://h/kit.run", "K", "../../x"},
                      SNameCase{"MultiByteName", "nothing-here",
                                [] {
                                    std::string s;
                                    for (int i = 0; i < 100; ++i)
                                        s += "\xE6\x97\xA5";
                                    return s;
                                }(),
                                "1"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(RunLogNameRules, VersionsThatAreNotPlainGiveWayToTheRunTimestamp) {
    // Sets the timestamp that replaces versions which cannot be used in file names.
    runlog::SetRunTimestampForNames("20240203090507042");
    EXPECT_EQ(runlog::VersionForFileNames("2.4.0.1"), "2.4.0.1");
    EXPECT_EQ(runlog::VersionForFileNames("../../x"), "20240203090507042");
    EXPECT_EQ(runlog::VersionForFileNames("2.4 beta"), "20240203090507042");
    EXPECT_EQ(runlog::VersionForFileNames(""), "20240203090507042");
    // The package name is the last URL segment's stem, an underscore, the version, then the URL's
    // extension.
    EXPECT_EQ(runlog::SafePackageFileName("https://h/a/kit.run", "2.4.0.1", true), "kit_2.4.0.1.run");
}

}  // namespace
