/*
 * Tests ConfigureProgramLog, which points the default logger at a file and standard output, or at
 * standard error alone when the file cannot be created. Each test captures the streams with the
 * gtest capture helpers, logs through LOG(INFO), then reads the file back to check the line
 * layout, appending across reconfigurations, and the fallback with its one explanatory line. The
 * fixture's TearDown switches both outputs off, so later tests do not write into a temporary
 * folder that has been removed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "log/LogSetup.h"
#include "log/Logging.h"
#include "support/TempDir.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Leaves the default logger writing nowhere, so the next test starts clean and no test writes into
// a folder that is about to be removed.
class ProgramLog : public testing::Test {
  protected:
    // setToDefault discards every setting a test made, and then the two outputs are switched off.
    void TearDown() override {
        el::Configurations conf;
        conf.setToDefault();
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
        conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        el::Loggers::reconfigureLogger("default", conf);
    }
    CTempDir m_dir;
};

TEST_F(ProgramLog, WritesTheDocumentedLineFormatToTheFileAndStandardOutput) {
    std::string strPath = (m_dir / "kit_20240203090507042.log").string();
    testing::internal::CaptureStdout();
    ASSERT_EQ(runlog::ConfigureProgramLog(strPath), runlog::ELogTarget::FileAndStdout);
    LOG(INFO) << " [Downloader Id]: " << 2718;
    // Logging from a second thread gives a line with a different thread id, which is compared
    // below.
    std::thread([] { LOG(INFO) << " from a worker"; }).join();
    std::string strStdout = testing::internal::GetCapturedStdout();

    std::string strFile = ReadFile(strPath);
    // date and time with milliseconds, "--[Thread](", thread id, ") ", then the message with its own space
    std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})--\[Thread\]\((\d+)\) (.*)\n)");
    std::vector<std::smatch> lines;
    for (auto it = std::sregex_iterator(strFile.begin(), strFile.end(), line); it != std::sregex_iterator();
         ++it) {
        lines.push_back(*it);
    }
    ASSERT_EQ(lines.size(), 2u) << strFile;
    EXPECT_EQ(lines[0][3], " [Downloader Id]: 2718") << "two spaces after the parenthesis";
    EXPECT_EQ(lines[1][3], " from a worker");
    EXPECT_NE(lines[0][2], lines[1][2]) << "each line names the thread that wrote it";
    EXPECT_EQ(strStdout, strFile) << "standard output carries the same lines";
}

TEST_F(ProgramLog, AppendsToAnExistingLogInsteadOfTruncatingIt) {
    std::string strPath = (m_dir / "again.log").string();
    ASSERT_EQ(runlog::ConfigureProgramLog(strPath), runlog::ELogTarget::FileAndStdout);
    testing::internal::CaptureStdout();
    LOG(INFO) << " first";
    // Configuring again with the same path must open the file for appending; finding " first"
    // afterwards shows the file was not truncated.
    ASSERT_EQ(runlog::ConfigureProgramLog(strPath), runlog::ELogTarget::FileAndStdout);
    LOG(INFO) << " second";
    testing::internal::GetCapturedStdout();
    std::string strFile = ReadFile(strPath);
    EXPECT_NE(strFile.find(" first\n"), std::string::npos) << strFile;
    EXPECT_NE(strFile.find(" second\n"), std::string::npos) << strFile;
}

TEST_F(ProgramLog, FallsBackToStandardErrorWithOneLineWhenTheFileCannotBeCreated) {
    // A folder that does not exist (root may write anywhere, so permissions cannot show it).
    std::string strPath = (m_dir / "missing" / "kit.log").string();
    // Both streams are captured so the test can show that nothing reaches standard output in the
    // fallback.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runlog::ConfigureProgramLog(strPath), runlog::ELogTarget::StderrOnly);
    LOG(INFO) << " still logging";
    std::string strStderr = testing::internal::GetCapturedStderr();
    std::string strStdout = testing::internal::GetCapturedStdout();

    // Standard error must hold exactly two lines, the reason the file failed and then the logged
    // message; strRest reads to the end and must be empty.
    std::istringstream lines(strStderr);
    std::string strWhy, strNext, strRest;
    std::getline(lines, strWhy);
    std::getline(lines, strNext);
    std::getline(lines, strRest, '\0');
    EXPECT_NE(strWhy.find("--[Thread]("), std::string::npos) << strWhy;
    EXPECT_NE(strWhy.find(" Log file cannot be created: " + strPath), std::string::npos) << strWhy;
    // Two spaces: ") " from the line prefix and the message's own leading space.
    EXPECT_NE(strNext.find(")  still logging"), std::string::npos) << strNext;
    EXPECT_EQ(strRest, "");
    EXPECT_EQ(strStdout, "");
    EXPECT_FALSE(std::filesystem::exists(strPath));

    // A later set-up with a good file leaves standard error alone again.
    std::string strGood = (m_dir / "good.log").string();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_EQ(runlog::ConfigureProgramLog(strGood), runlog::ELogTarget::FileAndStdout);
    LOG(INFO) << " back to the file";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(ReadFile(strGood).find(" back to the file"), std::string::npos);
}

}  // namespace
