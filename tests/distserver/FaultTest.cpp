// Faults on purpose: each rule breaks the reply the way a download engine must survive.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CurlClient.h"
#include "distserver/fixture/DistServerFixture.h"

namespace {

using distserver::SRule;

// 3 * 1048576 + 4321 = 3150049 bytes: three whole 1 MiB segments and a short last one.
constexpr int64_t kSize = 3 * 1048576 + 4321;
const char kPath[] = "/pkg.bin";
const std::string kTotal = std::to_string(kSize);
constexpr int64_t kSegment = 1048576;

// The last byte is inclusive, so (1048576, 2097151) asks for exactly one 1048576-byte segment.
std::string RangeLine(int64_t first, int64_t last) {
    return "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

class FaultTest : public ::testing::Test {
  protected:
    // Each test gets a new fixture server with the file written at kPath before the test runs.
    void SetUp() override { m_server.WriteFile(kPath, kSize); }

    // Unless a client is passed in, each call uses a new client and so a new connection.
    SFetchResult Get(const std::string& strRangeLine = "", CCurlClient* pClient = nullptr) {
        CCurlClient own;
        SFetchOptions options;
        if (!strRangeLine.empty()) {
            options.m_vecHeaders.push_back(strRangeLine);
        }
        return (pClient ? *pClient : own).Fetch(m_server.Url(kPath), options);
    }

    CDistServerFixture m_server;
};

// A body cut short by a drop: what arrived is exact, the client sees a short transfer.
TEST_F(FaultTest, DropAfterCutsTheBodyAtTheByte) {
    // Each case requests the second segment and drops after the given number of body bytes; a drop
    // point of 0 cuts right after the headers. The headers are already sent, so the status is
    // still 206, and the log records "dropped", the exact byte count and the rule's id.
    struct SCase {
        const char* m_szName;
        int64_t m_nDropAfter;
        bool m_bReset;
        CURLcode m_eCode;
    } cases[] = {
        {"one byte short of a middle segment", kSegment - 1, false, CURLE_PARTIAL_FILE},
        {"after the headers", 0, false, CURLE_PARTIAL_FILE},
        {"half way", kSegment / 2, false, CURLE_PARTIAL_FILE},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_szName);
        SRule rule = CDistServerFixture::PathRule(kPath);
        rule.m_nDropAfter = c.m_nDropAfter;
        rule.m_bReset = c.m_bReset;
        int id = m_server.AddRule(rule);
        SFetchResult r = Get(RangeLine(kSegment, 2 * kSegment - 1));
        EXPECT_EQ(r.m_eCode, c.m_eCode);
        EXPECT_EQ(r.m_nStatus, 206);
        ASSERT_EQ(static_cast<int64_t>(r.m_strBody.size()), c.m_nDropAfter);
        EXPECT_TRUE(r.m_strBody == CDistServerFixture::Content(kSegment, c.m_nDropAfter));
        auto log = m_server.Requests();
        EXPECT_EQ(log.back().m_strOutcome, "dropped");
        EXPECT_EQ(log.back().m_nBodyBytes, c.m_nDropAfter);
        EXPECT_EQ(log.back().m_nRuleId, id);
        // Removing the rule leaves the next case's rule as the only one on the path.
        m_server.Server().RemoveRule(id);
    }
    // A drop point past the body never fires.
    SRule late = CDistServerFixture::PathRule(kPath);
    // The body here is 100 bytes long, the same as the drop point, so the drop never fires and the
    // transfer completes.
    late.m_nDropAfter = 100;
    m_server.AddRule(late);
    SFetchResult whole = Get(RangeLine(0, 99));
    EXPECT_EQ(whole.m_eCode, CURLE_OK);
    EXPECT_EQ(m_server.Requests().back().m_strOutcome, "complete");
}

TEST_F(FaultTest, ResetAndDropBeforeHeadersLeaveTheClientWithoutAReply) {
    // Two one-shot rules used in order: the first closes with a reset before any reply, the second
    // closes quietly. Depending on timing, curl may see the reset as a receive error or as an
    // empty reply, so both codes are accepted for the first request.
    SRule reset = CDistServerFixture::PathRule(kPath);
    reset.m_bDropBeforeHeaders = true;
    reset.m_bReset = true;
    reset.m_nTimes = 1;
    SRule quiet = CDistServerFixture::PathRule(kPath);
    quiet.m_bDropBeforeHeaders = true;
    quiet.m_nTimes = 1;
    m_server.AddRule(reset);
    m_server.AddRule(quiet);
    SFetchResult first = Get(RangeLine(0, 9));
    EXPECT_EQ(first.m_nStatus, 0);
    EXPECT_TRUE(first.m_eCode == CURLE_RECV_ERROR || first.m_eCode == CURLE_GOT_NOTHING) << first.m_eCode;
    SFetchResult second = Get(RangeLine(0, 9));
    EXPECT_EQ(second.m_eCode, CURLE_GOT_NOTHING);
    SFetchResult third = Get(RangeLine(0, 9));
    EXPECT_EQ(third.m_eCode, CURLE_OK);
    auto log = m_server.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].m_strOutcome, "dropped");
    // Nothing was sent, so the logged status is 0.
    EXPECT_EQ(log[0].m_nStatus, 0);
    EXPECT_EQ(log[1].m_strOutcome, "dropped");
    EXPECT_EQ(log[2].m_strOutcome, "complete");
}

// "First K requests, then normal" and a rule bound to one segment's offset.
TEST_F(FaultTest, RuleWindowsAndRangeStartPickTheRequests) {
    // The rule applies only to requests whose range starts at kSegment. Skip 1 lets the first such
    // request through, times 2 then drops the next two after 10 bytes, and requests at other
    // offsets count toward neither. Tracing the steps: skipped, ignored, dropped, ignored,
    // dropped, normal, so RuleHits is 2.
    SRule rule = CDistServerFixture::PathRule(kPath);
    rule.m_match.m_nRangeStart = kSegment;
    rule.m_nSkip = 1;
    rule.m_nTimes = 2;
    rule.m_nDropAfter = 10;
    int id = m_server.AddRule(rule);
    struct SStep {
        int64_t m_nFirst;
        bool m_bDropped;
    } steps[] = {
        {kSegment, false},  // skipped
        {0, false},         // another offset: not even counted
        {kSegment, true},  {2 * kSegment, false}, {kSegment, true}, {kSegment, false},  // window used up
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.m_nFirst);
        SFetchResult r = Get(RangeLine(step.m_nFirst, step.m_nFirst + 999));
        // A dropped request ends after 10 of its 1000 bytes with an error; the others bring all
        // 1000 bytes with CURLE_OK.
        EXPECT_EQ(r.m_eCode == CURLE_OK, !step.m_bDropped);
        EXPECT_EQ(r.m_strBody.size(), step.m_bDropped ? 10u : 1000u);
    }
    EXPECT_EQ(m_server.Server().RuleHits(id), 2);
}

// A stall holds the connection after N bytes until the server stops; stopping is not held up by it.
TEST_F(FaultTest, StallHoldsTheConnectionUntilStop) {
    struct SCase {
        const char* m_szName;
        int64_t m_nStallAfter;
        bool m_bBeforeHeaders;
    } cases[] = {
        {"mid body", 65536, false},
        {"before the status line", -1, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_szName);
        CDistServerFixture server;
        server.WriteFile(kPath, kSize);
        SRule rule = CDistServerFixture::PathRule(kPath);
        rule.m_nStallAfter = c.m_nStallAfter;
        rule.m_bStallBeforeHeaders = c.m_bBeforeHeaders;
        server.AddRule(rule);

        std::mutex mutex;
        std::condition_variable cv;
        size_t received = 0;
        SFetchResult result;
        // The fetch blocks while the stall lasts, so it runs on its own thread and reports the
        // bytes it has received through the condition variable.
        std::thread client([&] {
            SFetchOptions options;
            options.m_vecHeaders = {RangeLine(0, kSegment - 1)};
            options.m_fnOnData = [&](size_t n) {
                std::lock_guard<std::mutex> lock(mutex);
                received = n;
                cv.notify_all();
                return true;
            };
            CCurlClient curl;
            result = curl.Fetch(server.Url(kPath), options);
        });
        ASSERT_TRUE(server.Server().WaitFor(
            [](const auto& log) { return !log.empty() && log[0].m_strOutcome == "stalled"; },
            std::chrono::seconds(30)));
        // For a mid-body stall the test also waits until the client holds all 65536 bytes, so the
        // size check after Stop does not race with bytes still in flight.
        if (!c.m_bBeforeHeaders) {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return received >= static_cast<size_t>(c.m_nStallAfter); }));
        }
        // Stop must return even though the stalled connection is still open. The client then sees
        // the connection end early, with max(stallAfter, 0) bytes: 65536, or 0 for the -1 case.
        server.Stop();
        client.join();
        EXPECT_NE(result.m_eCode, CURLE_OK);
        EXPECT_EQ(static_cast<int64_t>(result.m_strBody.size()), std::max<int64_t>(c.m_nStallAfter, 0));
        EXPECT_EQ(result.m_nStatus, c.m_bBeforeHeaders ? 0 : 206);
        auto log = server.Requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].m_nBodyBytes, std::max<int64_t>(c.m_nStallAfter, 0));
    }
}

// Broken Content-Range replies, as the engine's header check sees them.
TEST_F(FaultTest, RangeRepliesCanLie) {
    struct SCase {
        const char* m_szName;
        void (*m_fnSet)(SRule&);
        long m_nStatus;
        std::string m_strContentRange;
        int64_t m_nBodyFirst;
        int64_t m_nBodyLength;
    } cases[] = {
        {"wrong total", [](SRule& r) { r.m_nRangeTotal = 999; }, 206, "bytes 1048576-2097151/999", kSegment,
         kSegment},
        {"no slash", [](SRule& r) { r.m_bRangeNoSlash = true; }, 206, "bytes 1048576-2097151", kSegment,
         kSegment},
        {"whole file with 200", [](SRule& r) { r.m_bIgnoreRange = true; }, 200, "", 0, kSize},
        {"oversend within the file", [](SRule& r) { r.m_nOversend = 1000; }, 206,
         "bytes 1048576-2097151/" + kTotal, kSegment, kSegment + 1000},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_szName);
        SRule rule = CDistServerFixture::PathRule(kPath);
        c.m_fnSet(rule);
        int id = m_server.AddRule(rule);
        SFetchResult r = Get(RangeLine(kSegment, 2 * kSegment - 1));
        EXPECT_EQ(r.m_eCode, CURLE_OK);
        EXPECT_EQ(r.m_nStatus, c.m_nStatus);
        EXPECT_EQ(r.Header("Content-Range"), c.m_strContentRange);
        ASSERT_EQ(static_cast<int64_t>(r.m_strBody.size()), c.m_nBodyLength);
        EXPECT_TRUE(r.m_strBody == CDistServerFixture::Content(c.m_nBodyFirst, c.m_nBodyLength));
        m_server.Server().RemoveRule(id);
    }
}

TEST_F(FaultTest, OversendPastTheEndOfTheFileAddsFiller) {
    SRule rule = CDistServerFixture::PathRule(kPath);
    rule.m_nOversend = 100;
    m_server.AddRule(rule);
    // The range covers the last 10 bytes, and oversend 100 goes past the end of the file, so the
    // extra bytes are 100 'X' filler after the 10 real ones. Content-Range still gives the true
    // range and total.
    SFetchResult r = Get(RangeLine(kSize - 10, kSize - 1));
    ASSERT_EQ(r.m_eCode, CURLE_OK);
    EXPECT_EQ(r.Header("Content-Range"),
              "bytes " + std::to_string(kSize - 10) + "-" + std::to_string(kSize - 1) + "/" + kTotal);
    ASSERT_EQ(r.m_strBody.size(), 110u);
    EXPECT_EQ(r.m_strBody.substr(0, 10), CDistServerFixture::Content(kSize - 10, 10));
    EXPECT_EQ(r.m_strBody.substr(10), std::string(100, 'X'));
}

TEST_F(FaultTest, ForcedStatusForTheFirstRequestsThenTheFile) {
    struct SCase {
        int m_nStatus;
        std::string m_strBody;
    } cases[] = {{404, "<html>no such file</html>"}, {500, "boom"}, {503, ""}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_nStatus);
        SRule rule = CDistServerFixture::PathRule(kPath);
        rule.m_nStatus = c.m_nStatus;
        rule.m_strBody = c.m_strBody;
        rule.m_strContentType = "text/html";
        // The rule forces the status for two requests over one shared client. Content-Length
        // matches the body, 0 for the empty 503, and the connection stays open: the first request
        // opens it and the second reuses it. The third request gets the normal 206 from the file.
        rule.m_nTimes = 2;
        m_server.AddRule(rule);
        CCurlClient client;
        for (int i = 0; i < 2; ++i) {
            SFetchResult r = Get(RangeLine(0, 99), &client);
            ASSERT_EQ(r.m_eCode, CURLE_OK);
            EXPECT_EQ(r.m_nStatus, c.m_nStatus);
            EXPECT_EQ(r.m_strBody, c.m_strBody);
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.m_strBody.size()));
            EXPECT_EQ(r.Header("Content-Type"), "text/html");
            EXPECT_EQ(r.m_nNewConnections, i == 0 ? 1 : 0);
        }
        SFetchResult after = Get(RangeLine(0, 99), &client);
        EXPECT_EQ(after.m_nStatus, 206);
        EXPECT_EQ(after.m_strBody, CDistServerFixture::Content(0, 100));
        // Clearing the rules leaves the next case's rule as the only one.
        m_server.Server().ClearRules();
    }
}

TEST_F(FaultTest, RedirectChainsEndAtTheFile) {
    // {base} becomes the server's base URL and {path} the request path, so /start redirects to
    // /hop?from=/start. With no redirect status set, the reply is a 302. The /hop rule's relative
    // Location is sent as written.
    SRule first = CDistServerFixture::PathRule("/start");
    first.m_strRedirect = "{base}/hop?from={path}";
    SRule second = CDistServerFixture::PathRule("/hop");
    second.m_strRedirect = "/pkg.bin";
    second.m_nRedirectStatus = 301;
    m_server.AddRule(first);
    m_server.AddRule(second);
    CCurlClient client;
    SFetchResult r = client.Fetch(m_server.Url("/start"), SFetchOptions().Header(RangeLine(0, 9)).Follow());
    ASSERT_EQ(r.m_eCode, CURLE_OK);
    EXPECT_EQ(r.m_nStatus, 206);
    EXPECT_EQ(r.m_strBody, CDistServerFixture::Content(0, 10));
    const std::vector<std::string> expected = {
        "HTTP/1.1 302 Found",
        "Location: " + m_server.Url("/hop?from=/start"),
        "HTTP/1.1 301 Moved Permanently",
        "Location: /pkg.bin",
    };
    std::vector<std::string> locations;
    for (const std::string& line : r.m_vecAllHeaders) {
        if (line.rfind("HTTP/", 0) == 0 || line.rfind("Location:", 0) == 0) {
            locations.push_back(line);
        }
    }
    // Two status lines and two Location lines from the redirects, plus the final 206 status line.
    // curl sends the Range header again on the last hop, as the third log entry shows.
    ASSERT_EQ(locations.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(locations.begin(), locations.begin() + 4), expected);
    auto log = m_server.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].m_strTarget, "/hop?from=/start");
    EXPECT_EQ(log[1].m_strQuery, "from=/start");
    EXPECT_EQ(log[2].m_strRange, "bytes=0-9");
}

TEST_F(FaultTest, BackUrlRedirectCarriesThePlainUrl) {
    SRule gate = CDistServerFixture::PathRule("/cdn/pkg.bin");
    // {base} appears twice and both copies are expanded, and the back_url value inside the query
    // is left unescaped.
    gate.m_strRedirect = "{base}/auth?token=1&back_url={base}/pkg.bin";
    SRule auth = CDistServerFixture::PathRule("/auth");
    auth.m_nStatus = 403;
    m_server.AddRule(gate);
    m_server.AddRule(auth);
    CCurlClient client;
    SFetchResult r = client.Fetch(m_server.Url("/cdn/pkg.bin"), SFetchOptions().Method("HEAD").Follow());
    ASSERT_EQ(r.m_eCode, CURLE_OK);
    EXPECT_EQ(r.m_nStatus, 403);
    ASSERT_GE(r.m_vecAllHeaders.size(), 2u);
    EXPECT_EQ(r.m_vecAllHeaders[0], "HTTP/1.1 302 Found");
    std::string location;
    for (const std::string& line : r.m_vecAllHeaders) {
        // substr(10) drops "Location: ". The last Location line in the chain wins.
        if (line.rfind("Location: ", 0) == 0) {
            location = line.substr(10);
        }
    }
    EXPECT_EQ(location, m_server.Url("/auth?token=1&back_url=") + m_server.Url("/pkg.bin"));
}

TEST_F(FaultTest, EndlessRedirectsExhaustTheClient) {
    // A prefix rule matches every /loop request, whatever its query. Follow(5) lets curl follow
    // five redirects and give up on the sixth, so there are six requests and six hits. The sixth
    // target has n=5, the value placed in the fifth reply.
    SRule loop = CDistServerFixture::PrefixRule("/loop");
    loop.m_strRedirect = "{base}/loop?n={n}";
    int id = m_server.AddRule(loop);
    CCurlClient client;
    SFetchResult r = client.Fetch(m_server.Url("/loop"), SFetchOptions().Follow(5));
    EXPECT_EQ(r.m_eCode, CURLE_TOO_MANY_REDIRECTS);
    auto log = m_server.Requests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5].m_strTarget, "/loop?n=5");
    EXPECT_EQ(m_server.Server().RuleHits(id), 6);
}

// Extra headers keep their order and come after the server's own, on HEAD and GET alike.
TEST_F(FaultTest, CdnAndContentLocationHeadersAreAdded) {
    // The extra headers must come last and in this order on both HEAD and GET. Content-Location
    // must not count as Location, and Content-Length stays the full file size.
    SRule rule = CDistServerFixture::PathRule(kPath);
    rule.m_vecHeaders = {{"CF-RAY", "7d1f2c3a4b5c6d7e-FRA"},
                         {"CF-Cache-Status", "HIT"},
                         {"X-Cache", "Hit from cloudfront"},
                         {"Content-Location", "/elsewhere/pkg.bin"}};
    m_server.AddRule(rule);
    CCurlClient client;
    for (const char* method : {"HEAD", "GET"}) {
        SCOPED_TRACE(method);
        SFetchResult r = client.Fetch(m_server.Url(kPath), SFetchOptions().Method(method));
        ASSERT_EQ(r.m_eCode, CURLE_OK);
        EXPECT_EQ(r.m_nStatus, 200);
        ASSERT_GE(r.m_vecHeaders.size(), 4u);
        std::vector<std::string> tail(r.m_vecHeaders.end() - 4, r.m_vecHeaders.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"CF-RAY: 7d1f2c3a4b5c6d7e-FRA", "CF-Cache-Status: HIT",
                                                  "X-Cache: Hit from cloudfront",
                                                  "Content-Location: /elsewhere/pkg.bin"}));
        EXPECT_FALSE(r.HasHeader("Location"));
        EXPECT_EQ(r.Header("Content-Length"), kTotal);
    }
}

// The pace is seen from the server's side: a client that leaves after its first bytes finds the
// server still far from the end of a body that would take a minute at that rate.
TEST_F(FaultTest, RateLimitPacesTheBody) {
    SRule rule = CDistServerFixture::PathRule(kPath);
    // At 16384 bytes a second, the 1048576-byte segment would take 64 s. The client stops at its
    // first data with a write error, and the server has up to 60 s to notice. The log must show
    // "client-gone" after fewer than half the segment's bytes.
    rule.m_nRate = 16384;
    m_server.AddRule(rule);
    CCurlClient client;
    SFetchOptions options;
    options.m_vecHeaders = {RangeLine(0, kSegment - 1)};
    options.m_fnOnData = [](size_t) { return false; };
    SFetchResult r = client.Fetch(m_server.Url(kPath), options);
    EXPECT_EQ(r.m_eCode, CURLE_WRITE_ERROR);
    ASSERT_TRUE(m_server.Server().WaitFor(
        [](const auto& log) { return !log.empty() && log[0].m_strOutcome != "sending"; },
        std::chrono::seconds(60)));
    auto log = m_server.Requests();
    EXPECT_EQ(log[0].m_strOutcome, "client-gone");
    EXPECT_GT(log[0].m_nBodyBytes, 0);
    EXPECT_LT(log[0].m_nBodyBytes, kSegment / 2);
}

}  // namespace
