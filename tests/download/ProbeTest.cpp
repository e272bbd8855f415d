// The length probe: redirect walk, CDN marks, and which answers give a length at all.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "distserver/fixture/DistServerFixture.h"
#include "download/DownloadTaskManager.h"
#include "support/RecordingEventSink.h"

namespace {

using distserver::SRule;

// Returns the probed length, 0 when there is none, and sets nCode to the result code and strCdn to
// the edge status when the answer carries one.
int64_t Probe(CDownloadTaskManager& manager, int& nCode, std::string& strCdn) {
    return manager.getContentLength(nCode, strCdn);
}

// The probe asks with HEAD, so this counts its requests.
size_t HeadRequests(const CDistServerFixture& server) {
    size_t n = 0;
    for (const auto& r : server.Requests())
        n += r.m_strMethod == "HEAD";
    return n;
}

TEST(ProbeTest, ReadsTheLengthOfAPlainFile) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 2621440);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    int nCode = -1;
    std::string strCdn;
    // A plain file answers on the first HEAD with its length, code 0 and no CDN status.
    EXPECT_EQ(Probe(manager, nCode, strCdn), 2621440);
    EXPECT_EQ(nCode, 0);
    EXPECT_EQ(strCdn, "");
    EXPECT_EQ(HeadRequests(server), 1u);
}

TEST(ProbeTest, ContentLocationIsNoRedirect) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 5000);
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_vecHeaders = {{"Content-Location", "/mirror/pkg.bin"}};
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    int nCode = -1;
    std::string strCdn;
    EXPECT_EQ(Probe(manager, nCode, strCdn), 5000);
    // Content-Location is not followed: the remote URL stays as given and only one HEAD is sent.
    EXPECT_EQ(manager.RemoteUrl(), server.Url("/pkg.bin"));
    EXPECT_EQ(HeadRequests(server), 1u);
}

struct SRedirectCase {
    const char* pName;
    std::vector<std::pair<std::string, std::string>> vecHops;  // path -> Location template
    std::string strFinalPath;
};

void PrintTo(const SRedirectCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class ProbeRedirectTest : public ::testing::TestWithParam<SRedirectCase> {};

TEST_P(ProbeRedirectTest, WalksToTheFinalUrl) {
    CDistServerFixture server;
    server.WriteFile("/files/pkg.bin", 3000000);
    for (const auto& [strPath, strLocation] : GetParam().vecHops) {
        SRule rule = CDistServerFixture::PathRule(strPath);
        rule.m_strRedirect = strLocation;
        server.AddRule(rule);
    }
    // The probe starts at the first hop's path; after the walk RemoteUrl names the file's own URL.
    CDownloadTaskManager manager(server.Url(GetParam().vecHops.front().first), "", "");
    int nCode = -1;
    std::string strCdn;
    EXPECT_EQ(Probe(manager, nCode, strCdn), 3000000);
    EXPECT_EQ(nCode, 0);
    EXPECT_EQ(manager.RemoteUrl(), server.Url(GetParam().strFinalPath));
}

// TwoHops follows two absolute redirects; Relative gives a Location holding only a path, which
// must be resolved against the server.
INSTANTIATE_TEST_SUITE_P(Chains, ProbeRedirectTest,
                         ::testing::Values(SRedirectCase{"TwoHops",
                                                         {{"/a", "{base}/b"}, {"/b", "{base}/files/pkg.bin"}},
                                                         "/files/pkg.bin"},
                                           SRedirectCase{
                                               "Relative", {{"/a", "/files/pkg.bin"}}, "/files/pkg.bin"}),
                         [](const auto& info) { return std::string(info.param.pName); });

// The gateway's own answer does not matter: the walk jumps to the URL it carries.
TEST(ProbeTest, BackUrlSkipsTheGatewaysAnswer) {
    CDistServerFixture server;
    server.WriteFile("/files/pkg.bin", 4096);
    SRule rule = CDistServerFixture::PathRule("/a");
    rule.m_strRedirect = "{base}/gate?x=1&back_url={base}/files/pkg.bin";
    server.AddRule(rule);
    SRule gate = CDistServerFixture::PathRule("/gate");
    gate.m_nStatus = 500;
    server.AddRule(gate);
    CDownloadTaskManager manager(server.Url("/a"), "", "");
    int nCode = -1;
    std::string strCdn;
    EXPECT_EQ(Probe(manager, nCode, strCdn), 4096);
    // The walk ends at the back_url target, which becomes the remote URL.
    EXPECT_EQ(manager.RemoteUrl(), server.Url("/files/pkg.bin"));
}

TEST(ProbeTest, EndlessRedirectsEndWithinTenProbes) {
    CDistServerFixture server;
    SRule rule = CDistServerFixture::PrefixRule("/loop");
    rule.m_strRedirect = "{base}/loop/{n}";
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/loop/0"), "", "");
    int nCode = -1;
    std::string strCdn;
    // No length and code 47; ten probes of one request plus five redirects each give at most 10 ×
    // (1 + 5) = 60 HEAD requests.
    EXPECT_EQ(Probe(manager, nCode, strCdn), 0);
    EXPECT_EQ(nCode, 47);
    // Ten probes, each following five redirects on its own.
    EXPECT_LE(HeadRequests(server), 60u);
}

TEST(ProbeTest, ALocationLoopOnSuccessfulAnswersEndsToo) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 100);
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_vecHeaders = {{"Location", "/pkg.bin"}};  // a 200 that names itself
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    int nCode = -1;
    std::string strCdn;
    // A 200 whose Location names itself also ends as a loop: 0 with code 47 after exactly 10 HEAD
    // requests.
    EXPECT_EQ(Probe(manager, nCode, strCdn), 0);
    EXPECT_EQ(nCode, 47);
    EXPECT_EQ(HeadRequests(server), 10u);
}

struct SStatusCase {
    int nStatus;
    int nExpectCode;
};

void PrintTo(const SStatusCase& c, std::ostream* pOut) {
    *pOut << "status " << c.nStatus;
}

class ProbeStatusTest : public ::testing::TestWithParam<SStatusCase> {};

// An error page has a Content-Length too; it is not the file's.
TEST_P(ProbeStatusTest, ErrorAnswersGiveNoLength) {
    CDistServerFixture server;
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_nStatus = GetParam().nStatus;
    // The error reply carries a Content-Length of 777 from this body; the probe must still return
    // 0.
    rule.m_strBody = std::string(777, 'e');
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    int nCode = -1;
    std::string strCdn;
    EXPECT_EQ(Probe(manager, nCode, strCdn), 0);
    EXPECT_EQ(nCode, GetParam().nExpectCode);
}

// 404, 500 and 403 all give code 22.
INSTANTIATE_TEST_SUITE_P(Statuses, ProbeStatusTest,
                         ::testing::Values(SStatusCase{404, 22}, SStatusCase{500, 22}, SStatusCase{403, 22}));

TEST(ProbeTest, UnreachableServerGivesTheConnectCode) {
    // The port of a fixture destroyed at the end of the block, so nothing listens there and the
    // connect fails with code 7.
    uint16_t nPort;
    {
        CDistServerFixture server;
        nPort = server.Port();
    }
    CDownloadTaskManager manager("http://127.0.0.1:" + std::to_string(nPort) + "/pkg.bin", "", "");
    int nCode = -1;
    std::string strCdn;
    EXPECT_EQ(Probe(manager, nCode, strCdn), 0);
    EXPECT_EQ(nCode, 7);
}

struct SCdnCase {
    const char* pName;
    distserver::HeaderList headers;
    std::string strStatus;
};

void PrintTo(const SCdnCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class ProbeCdnTest : public ::testing::TestWithParam<SCdnCase> {};

TEST_P(ProbeCdnTest, ReportsTheEdgeThatAnswered) {
    CScopedRecordingSink events;
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 1000);
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_vecHeaders = GetParam().headers;
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    int nCode = -1;
    // Seeded so the test shows that the probe overwrites the text with the edge status.
    std::string strCdn = "before";
    EXPECT_EQ(Probe(manager, nCode, strCdn), 1000);
    EXPECT_EQ(strCdn, GetParam().strStatus);
    EXPECT_EQ(events.Events(),
              (std::vector<SRecordedEvent>{{"Download", "3.CDNStatus", GetParam().strStatus, false}}));
}

// The CF-RAY code after the hyphen joins the cache status as code/status whatever the header
// order; an X-Cache value is taken whole.
INSTANTIATE_TEST_SUITE_P(
    Marks, ProbeCdnTest,
    ::testing::Values(
        SCdnCase{"Cloudflare", {{"CF-Cache-Status", "HIT"}, {"CF-RAY", "7d1f2c3a4b5c6d7e-FRA"}}, "FRA/HIT"},
        SCdnCase{"RayFirst", {{"CF-RAY", "7d1f2c3a4b5c6d7e-AMS"}, {"CF-Cache-Status", "MISS"}}, "AMS/MISS"},
        SCdnCase{"XCache", {{"X-Cache", "HIT from edge-7"}}, "HIT from edge-7"}),
    [](const auto& info) { return std::string(info.param.pName); });

TEST(ProbeTest, WithoutCdnMarksTheStatusTextStays) {
    CScopedRecordingSink events;
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 1000);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    int nCode = -1;
    // The earlier text stays when the answer has no CDN marks, and no event is sent.
    std::string strCdn = "FRA/HIT";
    EXPECT_EQ(Probe(manager, nCode, strCdn), 1000);
    EXPECT_EQ(strCdn, "FRA/HIT");
    EXPECT_TRUE(events.Events().empty());
}

}  // namespace
