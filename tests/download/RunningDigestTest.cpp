// The digest taken while a package downloads: the check after the download takes it up and ends
// with the file's digest, across a resume and a segment fetched twice, and never hides a wrong
// byte, whether the download read it or it changed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineHarness.h"
#include "download/Downloader.h"
#include "download/RunningDigest.h"
#include "support/TempDir.h"

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kFileSize = 8 * kMiB;
constexpr int kDoneSegments = 4;

// The digest the check wrote beside the file (its marker "<tag>###<digest>").
std::string CheckedDigest(const std::string& strLocal, const std::string& strWant, int& nResult) {
    std::filesystem::remove(strLocal + ".db");
    nResult = CDownLoadImpl::checkMD5(strLocal, strWant, "", "v1");
    const std::string strMarker = ReadAll(strLocal + ".db");
    const size_t nSep = strMarker.find("###");
    return nSep == std::string::npos ? "" : strMarker.substr(nSep + 3);
}

class RunningDigestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_strServed = m_server.WriteFile("/pkg.bin", kFileSize).string();
        m_strWant = CDownLoadImpl::FileMd5Hex(m_strServed);
        m_strLocal = (m_dir / "pkg.bin").string();
    }

    // What an interrupted run left: the first segments done and on disk, the next one half
    // fetched, and bytes that must never count (what a broken transfer or an older file left)
    // everywhere after that.
    void LeaveInterruptedRun() {
        CDownloadTaskManager plan(m_server.Url("/pkg.bin"), m_strLocal, m_strLocal + ".xml");
        ASSERT_EQ(plan.generateDownloadTask(""), 1);
        for (int i = 0; i < kDoneSegments; ++i) {
            plan.DownloadTaskAt(i)->DownloadedPos = plan.DownloadTaskAt(i)->EndPos;
            plan.DownloadTaskAt(i)->TaskStatus = TaskDone;
        }
        const int64_t nHalf = kDoneSegments * kMiB + kMiB / 2;
        plan.DownloadTaskAt(kDoneSegments)->DownloadedPos = nHalf;
        plan.Validator = plan.ProbeValidator();
        plan.saveDownloadTask();
        std::ofstream(m_strLocal, std::ios::binary)
            << CDistServerFixture::Content(0, nHalf) << std::string(kFileSize - nHalf, 'x');
    }

    // Resumes the plan with the running digest; the resumed part is digested before the rest
    // is fetched, so the check surely takes something up.
    void Resume() {
        CDownloader downloader(m_server.Url("/pkg.bin"), m_strLocal, m_strLocal + ".xml", 4);
        downloader.EnableRunningDigest(true);
        ASSERT_EQ(downloader.downloadInit(""), 1);
        for (int i = 0; i < 2000 && downloader.DigestedBytes() < kDoneSegments * kMiB; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(downloader.DigestedBytes(), kDoneSegments * kMiB);
        downloader.startDownload();
        ASSERT_TRUE(downloader.WaitDriver(std::chrono::seconds(120)));
        ASSERT_GE(downloader.getDownloadInfo().downloaded, kFileSize);
        downloader.HandOverDigest();
        downloader.resetDownload();
        EXPECT_GE(download::HandedOverBytes(m_strLocal), kDoneSegments * kMiB);
    }

    CDistServerFixture m_server;
    CTempDir m_dir;
    std::string m_strServed, m_strWant, m_strLocal;
};

TEST_F(RunningDigestTest, TakenUpAcrossAResumeAndASegmentFetchedTwice) {
    LeaveInterruptedRun();
    // The segment after the half one breaks once mid-way and is fetched again.
    distserver::SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_match.m_strMethod = "GET";
    rule.m_match.m_nRangeStart = (kDoneSegments + 1) * kMiB;
    rule.m_nTimes = 1;
    rule.m_nDropAfter = 300000;
    m_server.AddRule(rule);
    Resume();
    int nResult = -1;
    EXPECT_EQ(CheckedDigest(m_strLocal, m_strWant, nResult), m_strWant);
    EXPECT_EQ(nResult, 1);
    EXPECT_EQ(download::HandedOverBytes(m_strLocal), -1) << "the check takes it once";
    EXPECT_EQ(ReadAll(m_strLocal), ReadAll(m_strServed));
}

TEST_F(RunningDigestTest, AWrongByteIsCaughtWhenTheDownloadReadsItOrWhenItChangesLater) {
    enum class EWhere { ResumedPart, InPlaceAfter, ReplacedAfter };
    for (EWhere where : {EWhere::ResumedPart, EWhere::InPlaceAfter, EWhere::ReplacedAfter}) {
        SCOPED_TRACE(static_cast<int>(where));
        std::filesystem::remove(m_strLocal);
        std::filesystem::remove(m_strLocal + ".xml");
        LeaveInterruptedRun();
        const int64_t nAt = kMiB + 12345;  // inside the resumed, digested part
        auto flip = [&](const std::string& strPath) {
            std::fstream file(strPath, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(nAt);
            const char c = static_cast<char>(file.get());
            file.seekp(nAt);
            file.put(static_cast<char>(c ^ 0x20));
        };
        if (where == EWhere::ResumedPart)
            flip(m_strLocal);
        Resume();
        if (where == EWhere::InPlaceAfter) {
            flip(m_strLocal);
            // A later write shows in the file's times; set them apart even within one clock tick.
            const timespec times[2] = {{1, 0}, {1, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, m_strLocal.c_str(), times, 0), 0);
        } else if (where == EWhere::ReplacedAfter) {
            const std::string strCopy = m_strLocal + ".new";
            std::filesystem::copy_file(m_strLocal, strCopy);
            flip(strCopy);
            std::filesystem::rename(strCopy, m_strLocal);
        }
        int nResult = -1;
        const std::string strDigest = CheckedDigest(m_strLocal, m_strWant, nResult);
        EXPECT_EQ(nResult, 0);
        EXPECT_EQ(strDigest, CDownLoadImpl::FileMd5Hex(m_strLocal)) << "the digest is the file's";
        EXPECT_NE(strDigest, m_strWant);
    }
}

// The managed download leaves its digest for the check when asked to, and only then.
TEST_F(RunningDigestTest, TheManagedDownloadLeavesItsDigestWhenAsked) {
    for (bool bAsk : {false, true}) {
        std::filesystem::remove(m_strLocal);
        std::filesystem::remove(m_strLocal + ".xml");
        CDownLoadImpl impl;
        impl.SetRunningDigest(bAsk);
        std::string strCdn;
        ASSERT_EQ(impl.SuperDownloadFile(m_server.Url("/pkg.bin"), m_strLocal, strCdn, false),
                  DownloadSuccess);
        if (bAsk)
            EXPECT_GE(download::HandedOverBytes(m_strLocal), 0);
        else
            EXPECT_EQ(download::HandedOverBytes(m_strLocal), -1);
        EXPECT_EQ(CDownLoadImpl::checkMD5(m_strLocal, m_strWant, "", ""), 1);
        EXPECT_EQ(download::HandedOverBytes(m_strLocal), -1);
    }
}

}  // namespace
