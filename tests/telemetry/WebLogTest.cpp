/*
 * Tests the WebLog report client, CurlHttpClient and PlainHttpGet against the local server of
 * SWebLogRig. Each test checks the exact request a call sends and how status, body and transfer
 * errors become return codes. Each case builds a fresh rig, so server rules and recorded requests
 * do not carry between cases. The last group checks limits: total-time cutoffs, report files never
 * written through links or into folders others can write, and control files ignored when others
 * can change them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "WebLogFixture.h"
#include "platform/PrivateFolder.h"
#include "platform/SettingsStore.h"
#include "support/ScopedEnv.h"
#include "system/ReplyText.h"
#include "telemetry/weblog/PlainHttpGet.h"
#include "telemetry/weblog/StyledJson.h"
#include "telemetry/weblog/WebLogSettings.h"
#include "telemetry/weblog/WebLogText.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(WebLog, Ga4HitGoesInTheQueryBehindTheClientIdAndOnly204Counts) {
    SWebLogRig rig;
    WebLog client(rig.Settings());
    // The client id is built from the rig's fixed volume GUID and MAC bytes, so it is known in
    // advance.
    EXPECT_EQ(client.GaClientId(), "1A2B3C4D001122AABBCC");

    rig.Reply("POST", "/g/collect", 204);
    // The hit follows v=2 and the client id in the query. The space and the two UTF-8 bytes are
    // percent-encoded with lower-case hex, and the body stays empty.
    EXPECT_EQ(client.SendGa4Event("&tid=G-X&ep.qm_label=a b\xC3\xA9&ep.x=1"), 0);
    auto requests = rig.server.RequestsFor("/g/collect");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].m_strTarget,
              "/g/collect?v=2&cid=1A2B3C4D001122AABBCC&tid=G-X&ep.qm_label=a%20b%c3%a9&ep.x=1");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].m_strBody, "");

    // Empty or null hits answer -2 and send nothing.
    EXPECT_EQ(client.SendGa4Event(""), -2);
    EXPECT_EQ(client.SendGa4Event(nullptr), -2);
    EXPECT_EQ(rig.server.RequestsFor("/g/collect").size(), 1u);
}

TEST(WebLog, Ga4ResultFollowsTheStatusOrTheTransfer) {
    struct {
        int status;  // 0: the connection is dropped
        int result;
    } cases[] = {{204, 0}, {200, -1}, {500, -1}, {0, -3}};
    for (const auto& c : cases) {
        SWebLogRig rig;
        if (c.status) {
            rig.Reply("POST", "/g/collect", c.status);
        } else {
            rig.Drop("/g/collect");
        }
        WebLog client(rig.Settings());
        EXPECT_EQ(client.SendGa4Event("&tid=G-X"), c.result) << c.status;
    }
}

TEST(WebLog, CollectorReportIsPostedAsJsonAndItsStatusIsTheAnswer) {
    struct {
        int status;
        int result;
    } cases[] = {{200, 0}, {204, 4}, {500, 300}, {0, 52}};
    for (const auto& c : cases) {
        SWebLogRig rig;
        if (c.status) {
            rig.Reply("POST", "/collect", c.status, "{}");
        } else {
            rig.Drop("/collect");
        }
        WebLog client(rig.Settings());
        EXPECT_EQ(client.SoftDataReport("{\"pid\":7,\"actions\":{\"event_action\":\"Launch\"}}"), c.result)
            << c.status;
        if (c.status != 200)
            continue;
        const auto requests = rig.server.RequestsFor("/collect");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
        // The posted report wraps the given JSON: pid moves into common beside uid, os_version and
        // session_id, actions stay as given, and ts is the calendar clock's value.
        const Json::Value report = weblog::ParseJsonObject(requests[0].m_strBody);
        EXPECT_EQ(report["common"]["pid"], Json::Value(7));
        // uid is the MD5 of the volume GUID text.
        EXPECT_EQ(report["common"]["uid"],
                  Json::Value(weblog::VolumeDigest("1a2b3c4d-5e6f-4a5b-8c7d-0123456789ab")));
        EXPECT_EQ(report["common"]["os_version"], Json::Value("Debian GNU/Linux 12 (bookworm) x64"));
        EXPECT_EQ(report["common"]["session_id"], Json::Value(WebLog::SessionId()));
        EXPECT_EQ(report["actions"]["event_action"], Json::Value("Launch"));
        EXPECT_EQ(report["ts"].asInt64(), 1765800000123);
    }
}

TEST(WebLog, SessionIdIsOnePerProcessWithItsThirdGroupInLowerCase) {
    const std::string id = WebLog::SessionId();
    // 12 upper-case hex digits, 4 lower-case and 16 upper-case, 32 in all.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}"))) << id;
    SWebLogRig rig;
    WebLog other(rig.Settings());
    // A second client reports the same process-wide id.
    EXPECT_EQ(other.SessionId(), id);
}

TEST(WebLog, ATestFileSendsReportsToTheTestCollector) {
    SWebLogRig rig;
    rig.Reply("POST", "/test/collector", 200);
    // An empty file named test in the working folder sends reports to testCollectorBase plus
    // /collector.
    std::ofstream(rig.dir / "work" / "test") << "";
    WebLog client(rig.Settings());
    EXPECT_EQ(client.SoftDataReport("{}"), 0);
    EXPECT_EQ(rig.server.RequestsFor("/test/collector").size(), 1u);
    EXPECT_TRUE(rig.server.RequestsFor("/collect").empty());
}

TEST(WebLog, ProxyFileRoutesRequestsThroughItsFirstWord) {
    SWebLogRig rig;
    CDistServerFixture proxy;
    proxy.AddReply(Match("POST", "/g/collect"), {204, "text/plain", {}, ""});
    proxy.AddReply(Match("POST", "/collect"), {200, "text/plain", {}, ""});
    weblog::SWebLogSettings settings = rig.Settings();
    // Never resolved: with a proxy the request goes to the proxy only.
    settings.ga4Base = settings.collectorBase = "http://collector.invalid";
    // Only the first word of the first line, host:port, is used; the rest of the file is ignored.
    std::ofstream(rig.dir / "work" / "proxy.txt")
        << "127.0.0.1:" << proxy.Port() << " office proxy\nsecond line\n";
    WebLog client(settings);

    EXPECT_EQ(client.SoftDataReport("{}"), 0);
    EXPECT_EQ(client.SendGa4Event("&tid=G-X"), 0);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Through a proxy the request target is the absolute URL, so the unresolvable host is never
    // looked up.
    EXPECT_EQ(requests[0].m_strTarget, "http://collector.invalid/collect");
    EXPECT_EQ(requests[1].m_strTarget.rfind("http://collector.invalid/g/collect?v=2&cid=", 0), 0u);

    // The GA4 client keeps its proxy; a new collector report reads the file again.
    std::filesystem::remove(rig.dir / "work" / "proxy.txt");
    EXPECT_EQ(client.SendGa4Event("&tid=G-Y"), 0);
    EXPECT_EQ(proxy.Requests().size(), 3u);
    EXPECT_NE(client.SoftDataReport("{}"), 0);  // straight to the unresolvable host
    EXPECT_EQ(proxy.Requests().size(), 3u);
}

TEST(WebLog, GaVersionOneEventWantsTheGifAnswer) {
    struct {
        int status;
        std::string answer;
        int result;
    } cases[] = {{200, "GIF89a\x01", 0}, {200, "ok", -3}, {200, "", -1}, {500, "GIF89a", -1}, {0, "", -1}};
    for (const auto& c : cases) {
        SWebLogRig rig;
        if (c.status) {
            rig.Reply("POST", "/collect", c.status, c.answer);
        } else {
            rig.Drop("/collect");
        }
        WebLog client(rig.Settings());
        EXPECT_EQ(client.SendGaEvent("UA-1", "Kestrix", "1.0", "Download", "Start", "", "&cd1=x&cd2=y"),
                  c.result)
            << c.status << " " << c.answer;
        if (c.result != 0)
            continue;
        const auto requests = rig.server.RequestsFor("/collect");
        ASSERT_EQ(requests.size(), 1u);
        // The form body keeps this field order and appends the extra text as given.
        EXPECT_EQ(requests[0].m_strBody,
                  "v=1&tid=UA-1&cid=1A2B3C4D001122AABBCC&t=event&ec=Download&ea=Start&el=&an=Kestrix&av=1.0"
                  "&cd1=x&cd2=y");
    }
    SWebLogRig rig;
    WebLog client(rig.Settings());
    // Empty extra text or a null application name answers -2 before any request.
    EXPECT_EQ(client.SendGaEvent("UA-1", "Kestrix", "1.0", "Download", "Start", "label", ""), -2);
    EXPECT_EQ(client.SendGaEvent("UA-1", nullptr, "1.0", "Download", "Start", "label", "&x=1"), -2);
    EXPECT_TRUE(rig.server.Requests().empty());
}

TEST(WebLog, FirstRunCreatesAnIdentityAndStoresIt) {
    SWebLogRig rig;
    const std::string base = rig.server.Server().BaseUrl();
    rig.Reply("GET", "/weblog/service.txt", 200, base + "/svc\n");
    rig.Reply("GET", "/geo/line", 200,
              "success,Norway,NO,03,Oslo County,Oslo,0150,59.9,10.7,x,y,z,AS1,203.0.113.9");
    // The real machine store, rooted in the test's folder.
    ASSERT_EQ(setenv("KESTRIX_REGISTRY_ROOT", (rig.dir / "registry").c_str(), 1), 0);
    weblog::SWebLogSettings settings = rig.Settings();
    settings.identityStore = weblog::CreateMachineIdentityStore();
    WebLog client(settings);

    const char* guid = nullptr;
    const char* userId = nullptr;
    // With nothing stored, a new GUID is made and user id 1001 is stored without asking QueryUser.
    // The locator's first line sets the service base, and the geo service is asked once.
    EXPECT_EQ(client.PrepareUser(&guid, &userId), 0);
    ASSERT_TRUE(guid && userId);
    EXPECT_TRUE(
        std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << guid;
    EXPECT_STREQ(userId, "1001");
    EXPECT_EQ(client.ServiceBase(), base + "/svc");
    const auto store = platform::CSettingsStore::Machine();
    EXPECT_EQ(store.ReadString("SOFTWARE\\GuidGuidold", "guid").value_or(""), guid);
    EXPECT_EQ(store.ReadString("SOFTWARE\\GuidGuidold", "user_id").value_or(""), "1001");
    EXPECT_TRUE(rig.server.RequestsFor("/svc/QueryUser").empty());
    EXPECT_EQ(rig.server.RequestsFor("/geo/line").size(), 1u);
    unsetenv("KESTRIX_REGISTRY_ROOT");
}

TEST(WebLog, AKnownIdentityIsAskedForItsUserId) {
    // answered: the server's id is used and nothing is written. empty answer: 1001 is used and two
    // values are written. unreachable: guid and user id come back empty.
    struct {
        const char* name;
        int queryStatus;  // 0: dropped
        std::string answer;
        std::string guid, userId;
        int writes;
    } cases[] = {
        {"answered", 200, "777", "G-1", "777", 0},
        {"empty answer", 200, "", "G-1", "1001", 2},
        {"unreachable", 0, "", "", "", 0},
    };
    for (const auto& c : cases) {
        SWebLogRig rig;
        rig.store->Write("guid", "G-1");
        rig.store->Write("user_id", "5");
        // No locator answer: the base stays the default and the query still runs against it.
        rig.Reply("GET", "/weblog/service.txt", 404);
        if (c.queryStatus) {
            rig.Reply("GET", "/log/QueryUser", c.queryStatus, c.answer);
        } else {
            rig.Drop("/log/QueryUser");
        }
        rig.Reply("GET", "/geo/line", 200,
                  "success,Norway,NO,03,Oslo County,Oslo,0150,59.9,10.7,x,y,z,AS1,203.0.113.9");
        WebLog client(rig.Settings());
        const char* guid = nullptr;
        const char* userId = nullptr;
        EXPECT_EQ(client.PrepareUser(&guid, &userId), 0);
        EXPECT_EQ(std::string(guid), c.guid) << c.name;
        EXPECT_EQ(std::string(userId), c.userId) << c.name;
        // The two setup writes are subtracted, so only the client's own writes count.
        EXPECT_EQ(rig.store->Writes() - 2, c.writes) << c.name;
        const auto queries = rig.server.RequestsFor("/log/QueryUser");
        // A dropped query is tried three times; an answered one once.
        ASSERT_EQ(queries.size(), c.queryStatus ? 1u : 3u) << c.name;
        EXPECT_EQ(queries[0].m_strQuery, "guid=G-1");
        EXPECT_EQ(rig.server.RequestsFor("/weblog/service.txt").size(), 3u);
    }
}

TEST(WebLog, LocatorAnswerWithoutAnAddressRestoresTheDefaultBase) {
    SWebLogRig rig;
    // A locator answer without an address restores the default /log base, and the locator is asked
    // only once in this call.
    rig.Reply("GET", "/weblog/service.txt", 200, "maintenance");
    WebLog client(rig.Settings());
    client.PrepareUser(nullptr, nullptr);
    EXPECT_EQ(client.ServiceBase(), rig.server.Server().BaseUrl() + "/log");
    EXPECT_EQ(rig.server.RequestsFor("/weblog/service.txt").size(), 1u);
}

TEST(WebLog, OperationLogAsksTheGeoServiceUntilSuccessAndCountsUseTime) {
    SWebLogRig rig;
    rig.store->Write("guid", "G-1");
    rig.store->Write("user_id", "5");
    rig.Reply("GET", "/weblog/service.txt", 404);
    rig.Reply("GET", "/log/QueryUser", 200, "42");
    std::atomic<int> geoCalls{0};
    rig.server.AddHandler(Match("GET", "/geo/line"), [&](const distserver::SRequest&) {
        // The first geo answer fails and the second succeeds, so the client must ask until it gets
        // success.
        const std::string body = ++geoCalls == 1 ? "fail,private range,,,,,,,,,,,,10.0.0.1"
                                                 : "success,Norway,NO,03,Oslo County,Oslo,0150,59.9,10.7,"
                                                   "Europe/Oslo,ISP,Org,AS1,203.0.113.9\n";
        return distserver::SReply{200, "text/plain", {}, body};
    });
    rig.Reply("GET", "/log/AddUserLog", 200, "1");
    WebLog client(rig.Settings());
    // No identity yet.
    EXPECT_EQ(client.AddOperationLog(10202, 1, nullptr, 1234, 1033, 5, nullptr, nullptr, 0, 0), -1);
    client.PrepareUser(nullptr, nullptr);
    // Sixty seconds pass before the first log, which reports UseTime=60.
    rig.nowMs += 60'000;
    EXPECT_EQ(client.AddOperationLog(10202, 1, nullptr, 1234, 1033, 5, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(client.AddOperationLog(10203, 0, "done", 1234, 1033, 5, "2.1", "u@example.test", 3, 4), 0);
    // A zero operation id or a zero software id answers -1, and neither sends a request.
    EXPECT_EQ(client.AddOperationLog(0, 1, nullptr, 1234, 1033, 5, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(client.AddOperationLog(10203, 1, nullptr, 0, 1033, 5, nullptr, nullptr, 0, 0), -1);

    EXPECT_EQ(geoCalls.load(), 2);
    const auto logs = rig.server.RequestsFor("/log/AddUserLog");
    ASSERT_EQ(logs.size(), 2u);
    // Numbers are padded to eight digits, and absent strings become empty values.
    EXPECT_EQ(logs[0].m_strQuery,
              "USER_ID=42&OP_ID=00010202&SoftWareID=00001234&RegEmail=&UseTime=60&Location=Norway&City=Oslo"
              "&OutIP=203.0.113.9&LanguageId=00001033&Result=00000001&ResultData=&SiteID=00000005&CurVersion="
              "&ActivityID=00000000&VersionID=00000000");
    EXPECT_EQ(
        logs[1].m_strQuery,
        "USER_ID=42&OP_ID=00010203&SoftWareID=00001234&RegEmail=u@example.test&UseTime=&Location=Norway"
        "&City=Oslo&OutIP=203.0.113.9&LanguageId=00001033&Result=00000000&ResultData=done&SiteID=00000005"
        "&CurVersion=2.1&ActivityID=00000003&VersionID=00000004");
}

TEST(WebLog, GeoAnswerThatNeverSucceedsChangesNothingAfterFiveTries) {
    SWebLogRig rig;
    rig.store->Write("guid", "G-1");
    rig.store->Write("user_id", "5");
    rig.Reply("GET", "/weblog/service.txt", 404);
    rig.Reply("GET", "/log/QueryUser", 200, "42");
    // Geo never succeeds: after five tries the report still goes out, with an empty OutIP.
    rig.Reply("GET", "/geo/line", 200, "fail,quota");
    rig.Reply("GET", "/log/ReportLog", 200, "ok");
    WebLog client(rig.Settings());
    client.PrepareUser(nullptr, nullptr);
    EXPECT_EQ(client.ReportLog(1234, "u@example.test", "a b&c", "U7"), 0);
    EXPECT_EQ(rig.server.RequestsFor("/geo/line").size(), 5u);
    const auto reports = rig.server.RequestsFor("/log/ReportLog");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].m_strQuery,
              "USER_ID=42&SoftWareID=00001234&Email=u@example.test&OutIP=&Content=a+b%26c&UploadID=U7");
    // A zero software id answers -1 without a request.
    EXPECT_EQ(client.ReportLog(0, "", "x", ""), -1);
}

TEST(WebLog, CatalogueQueriesRetryThreeTimesAndHandOutTheAnswer) {
    SWebLogRig rig;
    // The first two QueryDownloader requests get 503 before the 200 reply applies, so the third
    // try succeeds.
    distserver::SRule failTwice;
    failTwice.m_match = Match("GET", "/log/QueryDownloader");
    failTwice.m_nTimes = 2;
    failTwice.m_nStatus = 503;
    rig.server.AddRule(failTwice);
    rig.Reply("GET", "/log/QueryDownloader", 200, "<Downloader/>");
    rig.Reply("GET", "/log/QueryTools", 500);
    WebLog client(rig.Settings());

    const char* answer = nullptr;
    EXPECT_EQ(client.QueryDownloader(&answer, 1234, 1033, 5), 0);
    EXPECT_STREQ(answer, "<Downloader/>");
    const auto queries = rig.server.RequestsFor("/log/QueryDownloader");
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[2].m_strQuery, "LanguageId=00001033&SoftWareID=00001234&SiteID=00000005");

    // A 500 on all three tries answers -1.
    EXPECT_EQ(client.QueryTools(&answer, 1234, 1033), -1);
    EXPECT_EQ(rig.server.RequestsFor("/log/QueryTools").size(), 3u);
    // A zero language id or software id answers -1 without a new request.
    EXPECT_EQ(client.QueryDownloader(&answer, 1234, 0, 5), -1);
    EXPECT_EQ(client.QueryTools(&answer, 0, 1033), -1);
    EXPECT_EQ(rig.server.RequestsFor("/log/QueryDownloader").size(), 3u);
}

TEST(WebLog, FeedbackTicketNeedsStatus200InTheAnswer) {
    // Only a 200 status whose answer holds "status":200 exactly succeeds. The spaced form fails,
    // so a JSON answer alone is not enough.
    struct {
        int status;
        std::string answer;
        int result;
    } cases[] = {{200, "{\"msg\":\"ok\",\"status\":200}", 0},
                 {200, "{\"status\": 200}", -1},
                 {200, "accepted", -1},
                 {500, "{\"status\":200}", -1}};
    for (const auto& c : cases) {
        SWebLogRig rig;
        rig.Reply("POST", "/api/v1/ticket/feedback", c.status, c.answer);
        WebLog client(rig.Settings());
        EXPECT_EQ(client.FeedbackTicket(12, "1.2", "u@example.test", "Subject", "it broke", "L1"), c.result)
            << c.answer;
        const auto posts = rig.server.RequestsFor("/api/v1/ticket/feedback");
        ASSERT_EQ(posts.size(), 1u);
        // Every case, passing or not, posts the same form fields in this order.
        EXPECT_EQ(
            posts[0].m_strBody,
            "product_id=12&useremail=u@example.test&content=it broke&log_id=L1&version=1.2&subject=Subject");
    }
    SWebLogRig rig;
    WebLog client(rig.Settings());
    // A zero product id or null content answers -1 before any request.
    EXPECT_EQ(client.FeedbackTicket(0, "1.2", "", "", "x", ""), -1);
    EXPECT_EQ(client.FeedbackTicket(12, "1.2", "", "", nullptr, ""), -1);
    EXPECT_TRUE(rig.server.Requests().empty());
}

TEST(CurlHttpClient, FailuresAreLoggedOnlyWhereTheLogsFolderExists) {
    SWebLogRig rig;
    rig.Drop("/x");
    const std::string logPath = (rig.dir / "exe" / "Logs" / ".log").string();
    CurlHttpClient client({"", logPath, 5, 10});
    // A dropped connection gives curl's 52, and with no Logs folder nothing is written or created.
    EXPECT_EQ(client.Post(rig.server.Url("/x"), "", "a"), 52);
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "exe" / "Logs"));

    std::filesystem::create_directories(rig.dir / "exe" / "Logs");
    EXPECT_EQ(client.Post(rig.server.Url("/x"), "", "a"), 52);
    // Port 1 refuses the connection, which gives curl's 7.
    EXPECT_EQ(client.Post("http://127.0.0.1:1/closed", "", "a"), 7);
    const std::string text = ReadFile(logPath);
    // Each failure appends one line: a bracketed local time, then the curl code.
    EXPECT_TRUE(std::regex_match(text, std::regex("\\[\\d{4}/\\d{1,2}/\\d{1,2}-\\d{1,2}:\\d{1,2}:\\d{1,2}\\] "
                                                  "Failed to perform request \\[52\\]\n"
                                                  "\\[[-0-9/:]+\\] Failed to perform request \\[7\\]\n")))
        << text;
}

TEST(CurlHttpClient, KeepsCookiesInItsFileAndEachThreadsOwnAnswer) {
    SWebLogRig rig;
    rig.server.AddReply(Match("POST", "/login"),
                        {200, "text/plain", {{"Set-Cookie", "session=abc; Path=/"}}, "first"});
    rig.Reply("POST", "/again", 201, "second");
    const std::string cookieFile = (rig.dir / "exe" / "cloud").string();
    {
        CurlHttpClient client({cookieFile, "", 5, 10});
        EXPECT_EQ(client.Post(rig.server.Url("/login"), "X-Test: 1", "body"), 0);
        EXPECT_EQ(client.GetStatus(), 200);
        EXPECT_EQ(client.GetResponse(), "first");
        // Status and answer are kept per thread: the other thread sees its own reply, and this
        // thread still sees first afterwards.
        std::thread other([&] {
            EXPECT_EQ(client.Post(rig.server.Url("/again"), "", ""), 0);
            EXPECT_EQ(client.GetStatus(), 201);
            EXPECT_EQ(client.GetResponse(), "second");
        });
        other.join();
        EXPECT_EQ(client.GetResponse(), "first");
    }
    // Once the client is gone the file holds the cookie, and a new client reading it sends the
    // cookie back.
    EXPECT_NE(ReadFile(cookieFile).find("session\tabc"), std::string::npos);
    CurlHttpClient later({cookieFile, "", 5, 10});
    EXPECT_EQ(later.Post(rig.server.Url("/again"), "", ""), 0);
    const auto requests = rig.server.RequestsFor("/again");
    EXPECT_EQ(requests.back().Header("Cookie"), "session=abc");
    EXPECT_EQ(rig.server.RequestsFor("/login")[0].Header("X-Test"), "1");
    EXPECT_EQ(rig.server.RequestsFor("/login")[0].m_strBody, "body");
}

TEST(PlainHttpGet, SendsTheBrowserHeadersAndAcceptsOnly200) {
    SWebLogRig rig;
    const std::string big(40000, 'z');
    rig.Reply("GET", "/big", 200, big);
    rig.Reply("GET", "/moved", 404, "gone");
    std::string out = "kept:";
    // Success appends the body to what out already holds.
    EXPECT_EQ(weblog::PlainHttpGet(rig.server.Url("/big"), out), 0);
    EXPECT_EQ(out, "kept:" + big);
    const auto request = rig.server.RequestsFor("/big").at(0);
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(request.Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(request.Header("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");

    std::string failed = "same";
    // A failure leaves out untouched, whether it comes from a 404, a refused port or a non-HTTP
    // scheme.
    EXPECT_EQ(weblog::PlainHttpGet(rig.server.Url("/moved"), failed), -1);
    EXPECT_EQ(failed, "same");
    EXPECT_EQ(weblog::PlainHttpGet("http://127.0.0.1:1/closed", failed), -1);
    EXPECT_EQ(weblog::PlainHttpGet("file:///etc/passwd", failed), -1);
    EXPECT_EQ(failed, "same");
}

TEST(PlainHttpGet, AnAnswerPastTheReplyCeilingIsRefusedWhole) {
    SWebLogRig rig;
    // One byte past the ceiling makes the whole answer refused.
    rig.Reply("GET", "/endless", 200, std::string(FuntionImpl::kMaxReplyTextBytes + 1, 'z'));
    std::string out = "same";
    EXPECT_EQ(weblog::PlainHttpGet(rig.server.Url("/endless"), out), -1);
    EXPECT_EQ(out, "same");
}

TEST(PlainHttpGet, TextsFromServicesCannotBreakTheRequestLine) {
    SWebLogRig rig;
    rig.Reply("GET", "/log/AddUserLog", 200, "1");
    std::string out;
    // Spaces, CR and LF in the URL are percent-encoded, so a text from a service cannot add a
    // header line.
    EXPECT_EQ(weblog::PlainHttpGet(rig.server.Url("/log/AddUserLog?City=New York\r\nX: y&Ip=1"), out), 0);
    EXPECT_EQ(rig.server.RequestsFor("/log/AddUserLog").at(0).m_strQuery, "City=New%20York%0D%0AX:%20y&Ip=1");
}

namespace {

// An answer that trickles in (2 bytes a second, never stalling long enough for the receive limit)
// ends at the request's total limit, for the log service's GET and the collectors' POST alike.
TEST(WebLogLimits, ADrippingAnswerEndsAtTheTotalLimit) {
    SWebLogRig rig;
    distserver::SRule drip;
    drip.m_match.m_strPath = "/drip";
    drip.m_nStatus = 200;
    drip.m_strBody = std::string(100000, 'd');
    drip.m_nRate = 2;
    rig.server.AddRule(drip);
    std::string out;
    // 100000 bytes at 2 bytes a second would take about 14 hours, so only the total limit can end
    // the request.
    EXPECT_EQ(weblog::PlainHttpGet(rig.server.Url("/drip"), out, {2000, 2000, 1500}), -1);
    EXPECT_TRUE(out.empty());
    CurlHttpClient client({"", "", 2, 2});
    EXPECT_EQ(client.Post(rig.server.Url("/drip"), "", "a"), 28);  // CURLE_OPERATION_TIMEDOUT
}

// Files beside the executable are written only in a folder of ours that nobody else can write;
// where someone else planted links, nothing is written through them.
TEST(WebLogLimits, ReportFilesNeverGoThroughPlantedLinks) {
    SWebLogRig rig;
    rig.Reply("POST", "/login", 200, "ok");
    rig.Drop("/x");
    const std::filesystem::path victim = rig.dir / "victim";
    std::ofstream(victim) << "precious";
    const std::filesystem::path exe = rig.dir / "exe";
    std::filesystem::create_directories(exe / "Logs");
    // Both report files are links to a file outside the folder; the successful post would store a
    // cookie and the failed one a log line.
    std::filesystem::create_symlink(victim, exe / "cloud");
    std::filesystem::create_symlink(victim, exe / "Logs" / ".log");
    CurlHttpClient client({(exe / "cloud").string(), (exe / "Logs" / ".log").string(), 5, 10});
    EXPECT_EQ(client.Post(rig.server.Url("/login"), "", "a"), 0);
    EXPECT_EQ(client.Post(rig.server.Url("/x"), "", "a"), 52);
    EXPECT_EQ(ReadFile(victim), "precious");
    // The link itself is left in place.
    EXPECT_TRUE(std::filesystem::is_symlink(exe / "cloud"));
}

TEST(WebLogLimits, AFolderOthersCanWriteIsNotWhereReportFilesGo) {
    CTempDir dir;
    // Any other folder chosen falls under this cache root, which keeps it inside the test folder.
    CScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    struct SCase {
        const char* pName;
        mode_t mode;
        bool bOtherOwner;
        bool bStays;
    } cases[] = {
        {"ours, 0755", 0755, false, true},       {"ours, 0700", 0700, false, true},
        {"writable by all", 0777, false, false}, {"sticky and writable by all (/tmp)", 01777, false, false},
        {"group-writable", 0775, false, false},  {"another user's", 0755, true, false},
    };
    int nCase = 0;
    for (const SCase& c : cases) {
        const std::filesystem::path folder = dir / ("exe" + std::to_string(nCase++));
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        // Changing the owner needs root; without it the another-user case is skipped.
        if (c.bOtherOwner && (::geteuid() != 0 || ::chown(folder.c_str(), 54321, 54321) != 0))
            continue;
        // Folders that are ours and not writable by group or others are used as given. Otherwise
        // another folder is chosen, which must be non-empty and have no problem reported by
        // FolderProblem.
        const std::string strChosen = weblog::FolderForFilesBesideExecutable(folder.string());
        if (c.bStays) {
            EXPECT_EQ(strChosen, folder.string()) << c.pName;
            continue;
        }
        EXPECT_NE(strChosen, folder.string()) << c.pName;
        ASSERT_FALSE(strChosen.empty()) << c.pName;
        EXPECT_EQ(platform::FolderProblem(strChosen), "") << c.pName;
    }
}

// proxy.txt and the test marker count only when they are the running user's or root's and nobody
// else can change them.
TEST(WebLogLimits, ControlFilesOthersCanChangeAreIgnored) {
    SWebLogRig rig;
    rig.Reply("POST", "/collect", 200);
    rig.Reply("POST", "/test/collector", 200);
    CDistServerFixture proxy;
    proxy.AddReply(Match("POST", "/collect"), {200, "text/plain", {}, ""});
    std::ofstream(rig.dir / "work" / "proxy.txt") << "127.0.0.1:" << proxy.Port() << "\n";
    std::ofstream(rig.dir / "work" / "test") << "";
    // Both control files become writable by anyone, so the client must ignore them: no proxy and
    // no test collector.
    for (const char* pName : {"proxy.txt", "test"})
        ASSERT_EQ(::chmod((rig.dir / "work" / pName).c_str(), 0666), 0);
    WebLog client(rig.Settings());
    EXPECT_EQ(client.SoftDataReport("{}"), 0);
    EXPECT_TRUE(proxy.Requests().empty());
    EXPECT_EQ(rig.server.RequestsFor("/collect").size(), 1u);
    EXPECT_TRUE(rig.server.RequestsFor("/test/collector").empty());
}

}  // namespace
