// Whole downloads against the local server, healthy and broken: each ends with its result code,
// and whatever it reports as done holds exactly the server's bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineHarness.h"
#include "LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

namespace {

using distserver::SRule;

// One mebibyte, 2^20 bytes; most sizes below are whole MiB plus a remainder, so the file does not
// end on a MiB boundary.
constexpr int64_t kMiB = 1048576;

class ManagedDownloadTest : public ::testing::Test {
  protected:
    // Path of the local target inside this test's own temporary folder; pkg.bin unless another
    // name is given.
    std::string Local(const std::string& strName = "pkg.bin") const { return (m_dir / strName).string(); }
    // Drops the leading slash: joining an absolute path with std::filesystem's operator/ would
    // replace the server root instead of descending into it.
    std::string Served(const std::string& strRel) const {
        return ReadAll(m_server.Root() / strRel.substr(1));
    }
    // Limits the rule to GET, so the HEAD requests of the length probe get the plain answer and
    // only segment fetches are affected.
    SRule GetRule(const std::string& strPath) const {
        SRule rule = CDistServerFixture::PathRule(strPath);
        rule.m_match.m_strMethod = "GET";
        return rule;
    }
    // Runs one whole managed download of the served path into Local(); the CDN status text is
    // handed back only when pCdn is given, and bReport is passed straight through.
    int Download(const std::string& strRel, std::string* pCdn = nullptr, bool bReport = false) {
        std::string strCdn;
        int n = m_impl.SuperDownloadFile(m_server.Url(strRel), Local(), strCdn, bReport);
        if (pCdn)
            *pCdn = strCdn;
        return n;
    }
    // Checks the local file twice: byte for byte against the served file, and through checkMD5
    // with the served file's digest as the first expected value and no tag, which gives 1 on a
    // match and writes no side file.
    void ExpectComplete(const std::string& strRel) {
        std::string served = Served(strRel);
        EXPECT_EQ(ReadAll(Local()), served);
        EXPECT_EQ(
            CDownLoadImpl::checkMD5(
                Local(), CDownLoadImpl::FileMd5Hex((m_server.Root() / strRel.substr(1)).string()), "", ""),
            1);
    }

    // Members are built in this order and destroyed in reverse, so the recording sink is in place
    // before any download starts and outlives it.
    CScopedRecordingSink m_events;
    CDistServerFixture m_server;
    CTempDir m_dir;
    CRecordingProgress m_progress;
    // Built last because it is given m_progress's address; it is also destroyed first, before
    // m_progress goes away.
    CDownLoadImpl m_impl{&m_progress};
};

// 5 MiB + 123 bytes take five GET requests and exactly the file's bytes served, so no segment is
// asked for twice and the 123-byte remainder needs no sixth request; every progress call reports
// the full length as its total.
TEST_F(ManagedDownloadTest, FetchesEverySegmentOnce) {
    m_server.WriteFile("/pkg.bin", 5 * kMiB + 123);
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    EXPECT_EQ(GetRequests(m_server, "/pkg.bin"), 5u);
    EXPECT_EQ(BodyBytesServed(m_server, "/pkg.bin"), 5 * kMiB + 123);
    auto events = m_events.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, "DownloadSpeed");
    EXPECT_EQ(events[0].action, "Server");
    EXPECT_NE(events[0].label.find("MB/s"), std::string::npos);
    for (const auto& [nDone, nTotal] : m_progress.Calls())
        EXPECT_EQ(nTotal, 5 * kMiB + 123);
}

// The last snapshot decides between "complete" and "ended short"; it must hold the final counts
// even when the clock has not moved since the one before.
TEST_F(ManagedDownloadTest, CompletesWhileTheClockStandsStill) {
    m_server.WriteFile("/pkg.bin", 3 * kMiB + 9);
    // The manual clock is never advanced here, so every snapshot carries the same time.
    CManualClock clock;
    m_impl.SetClock(&clock);
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
}

TEST_F(ManagedDownloadTest, DroppedConnectionsAreResumedWhereTheyStopped) {
    m_server.WriteFile("/pkg.bin", 4 * kMiB + 7);
    SRule rule = GetRule("/pkg.bin");
    // The rule fires six times, each time cutting a reply after 300000 body bytes.
    rule.m_nDropAfter = 300000;
    rule.m_nTimes = 6;
    m_server.AddRule(rule);
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    // Resumed from the stored position, not from the segment start.
    EXPECT_LT(BodyBytesServed(m_server, "/pkg.bin"), 4 * kMiB + 7 + 100000);
}

// The connection drops exactly one byte before the end of the second segment: that segment is
// not done until its last byte is stored.
TEST_F(ManagedDownloadTest, DropOneByteShortOfAMiddleSegmentEndIsFetchedAgain) {
    m_server.WriteFile("/pkg.bin", 3 * kMiB + 5);
    SRule rule = GetRule("/pkg.bin");
    // Matches only the request whose range starts at 1 MiB, the second segment's first byte.
    rule.m_match.m_nRangeStart = kMiB;
    // kMiB − 1 body bytes store bytes 1048576 to 2097150, leaving 2097151, the segment's last
    // byte, missing; the refetch asks for 2097150-2097151, starting again at the last stored byte.
    rule.m_nDropAfter = kMiB - 1;
    rule.m_nTimes = 1;
    m_server.AddRule(rule);
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    bool bRefetched = false;
    for (const auto& r : m_server.Requests())
        bRefetched |= r.m_strRange == "bytes=2097150-2097151";
    EXPECT_TRUE(bRefetched);
}

TEST_F(ManagedDownloadTest, OversentBytesAreCutAndTheSegmentCountsAsDone) {
    m_server.WriteFile("/pkg.bin", 3 * kMiB + 11);
    SRule rule = GetRule("/pkg.bin");
    // The server sends 5000 bytes past the asked range; only the asked bytes may be kept, so the
    // file stays exactly 3 MiB + 11 long.
    rule.m_nOversend = 5000;
    m_server.AddRule(rule);
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    EXPECT_EQ(std::filesystem::file_size(Local()), static_cast<uintmax_t>(3 * kMiB + 11));
    // The attempt that was cut already holds the whole segment: no second request for it.
    EXPECT_EQ(GetRequests(m_server, "/pkg.bin"), 3u);
}

TEST_F(ManagedDownloadTest, RedirectWithBackUrlDownloadsFromTheCarriedUrl) {
    m_server.WriteFile("/files/pkg.bin", 2 * kMiB + 3);
    SRule start = CDistServerFixture::PathRule("/start");
    // The first hop points at a gateway that answers 500; the download still succeeds because the
    // walk takes the URL carried in back_url.
    start.m_strRedirect = "{base}/gate?id=3&back_url={base}/files/pkg.bin";
    m_server.AddRule(start);
    SRule gate = CDistServerFixture::PathRule("/gate");
    gate.m_nStatus = 500;
    m_server.AddRule(gate);
    ASSERT_EQ(Download("/start"), DownloadSuccess);
    ExpectComplete("/files/pkg.bin");
    // Every GET goes to the carried file URL: neither the start path nor the gateway is ever
    // fetched as a segment.
    for (const auto& r : m_server.Requests()) {
        if (r.m_strMethod == "GET") {
            EXPECT_EQ(r.m_strPath, "/files/pkg.bin");
        }
    }
}

TEST_F(ManagedDownloadTest, EndlessRedirectsGiveCodeThirteen) {
    SRule rule = CDistServerFixture::PrefixRule("/loop");
    // Every answer under /loop redirects again, so the walk never reaches a file.
    rule.m_strRedirect = "{base}/loop/{n}";
    m_server.AddRule(rule);
    EXPECT_EQ(Download("/loop/0"), DownloadTooManyRedirects);
}

TEST_F(ManagedDownloadTest, MissingFileGivesCodeSixAfterOneTry) {
    // With no file the probe gets an error status, code 22 as ProbeStatusTest shows; with
    // reporting on, that code goes into one Other/Download event, and with no length no GET is
    // sent.
    EXPECT_EQ(Download("/missing.bin", nullptr, true), DownloadNoContentLength);
    EXPECT_EQ(m_events.Events(),
              (std::vector<SRecordedEvent>{{"Other", "Download", "error:22/Null/Null/Null/Null", false}}));
    EXPECT_EQ(GetRequests(m_server, "/missing.bin"), 0u);
}

TEST_F(ManagedDownloadTest, NetworkDownGivesCodeNine) {
    CLogCapture log;
    m_server.WriteFile("/pkg.bin", 2 * kMiB);
    CNetworkSwitch network;
    network.m_bAlive = false;
    // The injected probe reports the network as down; the run ends with DownloadNoNetwork, logs
    // this exact message (Has matches whole messages, spaces included) and leaves the plan file
    // beside the target.
    m_impl.SetNetworkProbe(&network);
    EXPECT_EQ(Download("/pkg.bin"), DownloadNoNetwork);
    EXPECT_TRUE(log.Has("network is  no  alive"));
    EXPECT_TRUE(std::filesystem::exists(Local() + ".xml"));
}

TEST_F(ManagedDownloadTest, StallGivesCodeTenOnTheInjectedClock) {
    CLogCapture log;
    m_server.WriteFile("/pkg.bin", 4 * kMiB);
    SRule rule = GetRule("/pkg.bin");
    // The reply stalls after 100000 body bytes.
    rule.m_nStallAfter = 100000;
    m_server.AddRule(rule);
    CManualClock clock;
    m_impl.SetClock(&clock);
    std::string strCdn;
    // The no-speed limit is judged on the injected clock, not real time; ExpectPlanBytesMatch then
    // checks that what the plan calls stored matches the server's bytes.
    EXPECT_EQ(RunWithFastClock(m_impl, clock, m_server.Url("/pkg.bin"), Local(), strCdn), DownloadNoSpeed);
    EXPECT_TRUE(log.HasContaining("too long no speed:"));
    ExpectPlanBytesMatch(Local(), Served("/pkg.bin"));
}

TEST_F(ManagedDownloadTest, ACdnThatKeepsFailingGivesCodeEleven) {
    CLogCapture log;
    m_server.WriteFile("/dl.files/pkg.bin", 5 * kMiB);
    SRule rule = GetRule("/dl.files/pkg.bin");
    // GETs on this path are cut after 1000 bytes; the log shows the CDN failure line and a failure
    // count compared with 3 * 5.
    rule.m_nDropAfter = 1000;
    m_server.AddRule(rule);
    EXPECT_EQ(Download("/dl.files/pkg.bin"), DownloadCdnFailed);
    EXPECT_TRUE(log.HasContaining(" ---cdn fail:"));
    EXPECT_TRUE(log.HasContaining(" > 3 * 5"));
    ExpectPlanBytesMatch(Local(), Served("/dl.files/pkg.bin"));
}

TEST_F(ManagedDownloadTest, AServerUrlOutlivesTheSameFailures) {
    // The same kind of drops on a path outside /dl.files, here bounded to 20, still lets the
    // download complete.
    m_server.WriteFile("/files/pkg.bin", 5 * kMiB);
    SRule rule = GetRule("/files/pkg.bin");
    rule.m_nDropAfter = 1000;
    rule.m_nTimes = 20;  // more than 3 per segment
    m_server.AddRule(rule);
    ASSERT_EQ(Download("/files/pkg.bin"), DownloadSuccess);
    ExpectComplete("/files/pkg.bin");
}

// One refused-reply case: a test name, a change that breaks the rule's Content-Range, and a
// fragment the log must contain.
struct SRefusedCase {
    const char* pName;
    void (*fnBreak)(SRule&);
    const char* pLog;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const SRefusedCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class RefusedReplyTest : public ManagedDownloadTest, public ::testing::WithParamInterface<SRefusedCase> {};

// Replies that do not fit the asked range are refused before their first byte: the download
// makes no progress (and ends by the stall limit), the file keeps no byte of them.
TEST_P(RefusedReplyTest, StoresNothing) {
    CLogCapture log;
    m_server.WriteFile("/pkg.bin", 2 * kMiB + 9);
    SRule rule = GetRule("/pkg.bin");
    GetParam().fnBreak(rule);
    m_server.AddRule(rule);
    CManualClock clock;
    m_impl.SetClock(&clock);
    std::string strCdn;
    EXPECT_EQ(RunWithFastClock(m_impl, clock, m_server.Url("/pkg.bin"), Local(), strCdn), DownloadNoSpeed);
    // The target holds the full length and stays all zero bytes: not one byte of a refused reply
    // reached it.
    EXPECT_EQ(ReadAll(Local()), std::string(2 * kMiB + 9, '\0'));
    EXPECT_TRUE(log.HasContaining(GetParam().pLog));
}

// WrongTotal claims a total one byte larger than the file (2 MiB + 10 against 2 MiB + 9); NoSlash
// leaves out the slash before the total; each must log its own HeaderCallback error.
INSTANTIATE_TEST_SUITE_P(Replies, RefusedReplyTest,
                         ::testing::Values(SRefusedCase{"WrongTotal",
                                                        [](SRule& r) { r.m_nRangeTotal = 2 * kMiB + 10; },
                                                        " HeaderCallback error1: "},
                                           SRefusedCase{"NoSlash", [](SRule& r) { r.m_bRangeNoSlash = true; },
                                                        " HeaderCallback error2: "}),
                         [](const auto& info) { return std::string(info.param.pName); });

TEST_F(ManagedDownloadTest, AStalePartialFileIsReplacedByAFreshDownload) {
    // The leftover file and plan agree on 3000000 bytes while the server holds 5000000, so all
    // 5000000 are fetched again and no 'Z' byte survives.
    m_server.WriteFile("/pkg.bin", 5000000);
    {
        std::ofstream out(Local(), std::ios::binary);
        out << std::string(3000000, 'Z');
        std::ofstream plan(Local() + ".xml", std::ios::binary);
        plan << "<TaskInfo><ContentLength>3000000</ContentLength></TaskInfo>";
    }
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    EXPECT_EQ(BodyBytesServed(m_server, "/pkg.bin"), 5000000);
}

TEST_F(ManagedDownloadTest, ACompleteFileWithADonePlanIsNotFetchedAgain) {
    m_server.WriteFile("/pkg.bin", 3 * kMiB + 1);
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    // Clears the request log so only the second run's requests are counted.
    m_server.Server().ClearRequests();

    CScopedRecordingSink second;
    CRecordingProgress progress;
    // A fresh CDownLoadImpl with its own progress and sink: only the file and its done plan on
    // disk carry over.
    CDownLoadImpl again(&progress);
    std::string strCdn;
    ASSERT_EQ(again.SuperDownloadFile(m_server.Url("/pkg.bin"), Local(), strCdn, false), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    EXPECT_EQ(GetRequests(m_server, "/pkg.bin"), 0u);
    ASSERT_FALSE(progress.Calls().empty());
    // Even with nothing fetched, the last progress call reports the full length as both done and
    // total.
    EXPECT_EQ(progress.Calls().back(), (std::pair<int64_t, int64_t>(3 * kMiB + 1, 3 * kMiB + 1)));
    EXPECT_TRUE(second.Events().empty()) << "no speed is reported when nothing was fetched";
}

TEST_F(ManagedDownloadTest, ACorruptTaskFileGivesAFreshPlan) {
    CLogCapture log;
    m_server.WriteFile("/pkg.bin", 2 * kMiB + 77);
    {
        std::ofstream out(Local(), std::ios::binary);
        out << std::string(2 * kMiB + 77, 'Z');  // the right length, the wrong bytes
        std::ofstream plan(Local() + ".xml", std::ios::binary);
        // A plan cut off mid-tag beside a file of the right length but wrong bytes; the run logs
        // the plan error, makes a fresh plan and fetches every byte.
        plan << "<TaskInfo><TasksCount>2</TasksCount><ContentLength>2097229</ContentLength><Task><StartPos>";
    }
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    EXPECT_TRUE(log.Has(" taskinfo file error"));
    ExpectComplete("/pkg.bin");
}

TEST_F(ManagedDownloadTest, AnUnreachableServerKeepsAResumableFile) {
    m_server.WriteFile("/pkg.bin", 3 * kMiB);
    {
        // A plan with its first segment done, beside a file of the full length.
        std::string served = Served("/pkg.bin");
        std::ofstream out(Local(), std::ios::binary);
        // The first MiB holds the server's bytes and the rest zeros, so only the plan tells which
        // segment is done.
        out << served.substr(0, kMiB) << std::string(2 * kMiB, '\0');
    }
    CDownloadTaskManager plan(m_server.Url("/pkg.bin"), Local(), Local() + ".xml");
    ASSERT_EQ(plan.generateDownloadTask(""), 1);
    // DownloadedPos holds the index of the last stored byte, so kMiB − 1 marks bytes 0 to 1048575
    // as stored.
    plan.DownloadTaskAt(0)->DownloadedPos = kMiB - 1;
    plan.DownloadTaskAt(0)->TaskStatus = TaskDone;
    plan.saveDownloadTask();
    std::string strPlan = ReadAll(Local() + ".xml");

    // The port is taken while this fixture runs; after Stop nothing answers there.
    CDistServerFixture other;  // a port where nothing answers once it is gone
    std::string strDeadUrl = other.Url("/pkg.bin");
    other.Stop();
    std::string strCdn;
    // The probe fails, so the run ends with DownloadNoContentLength and leaves the file and the
    // plan as they were.
    EXPECT_EQ(m_impl.SuperDownloadFile(strDeadUrl, Local(), strCdn, false), DownloadNoContentLength);
    EXPECT_EQ(std::filesystem::file_size(Local()), static_cast<uintmax_t>(3 * kMiB)) << "kept";
    EXPECT_EQ(ReadAll(Local() + ".xml"), strPlan) << "the plan stays for the next run";

    // Back online: only the missing segments are fetched.
    ASSERT_EQ(Download("/pkg.bin"), DownloadSuccess);
    ExpectComplete("/pkg.bin");
    // Only the two missing MiB are served on the second run.
    EXPECT_EQ(BodyBytesServed(m_server, "/pkg.bin"), 2 * kMiB);
}

TEST(ManagedDownloadLimitsTest, OverlongPathsAreRefusedNotCut) {
    CDownLoadImpl impl;
    std::string strCdn;
    // A folder of its own: a file another run left at a shared path changed the first outcome.
    CTempDir dir;
    // A URL with 240 'a' characters, to a port with no server, ends at the probe with
    // DownloadNoContentLength.
    EXPECT_EQ(impl.SuperDownloadFile("http://127.0.0.1:9/" + std::string(240, 'a'), (dir / "x").string(),
                                     strCdn, false),
              DownloadNoContentLength);
    // substr keeps exactly 259 characters of folder plus a 258-character name; a local path that
    // long is refused with DownloadLocalFileError, not shortened.
    const std::string strLong = (dir / std::string(258, 'b')).string().substr(0, 259);
    EXPECT_EQ(impl.SuperDownloadFile("http://127.0.0.1:9/a", strLong, strCdn, false), DownloadLocalFileError);
}

}  // namespace
