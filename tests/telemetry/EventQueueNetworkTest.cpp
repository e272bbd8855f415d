// The event queue with its real report client, against a local server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "LogCapture.h"
#include "WebLogFixture.h"
#include "system/DeploymentSettings.h"
#include "telemetry/ExceptionReport.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/export/WebLogExports.h"
#include "telemetry/weblog/StyledJson.h"

namespace {

// Options shared by these tests, without a permission check or fixed day. The factory is passed on
// unchanged, so each test picks either a real WebLog on the rig's settings or a null factory for
// the exported client.
SSingleUserLogOptions QueueOptions(std::function<IWebLog*()> create) {
    SSingleUserLogOptions o;
    o.isAutoRun = [] { return false; };
    o.createClient = std::move(create);
    o.executablePath = "/opt/kestrix/KestrixToolkit_a1b2.run";
    o.downloaderVersion = "1.0.0.3";
    o.osText = "Debian GNU/Linux 12 (bookworm) 64bit";
    o.uiLanguageName = "en_US";
    o.ga4MeasurementId = "G-TEST000001";
    return o;
}

// Returns the text after "&key=" up to the next '&'. For the last field, find gives npos and
// substr clamps the oversized count to the end. Example: key ep.qm_label in
// "&en=x&ep.qm_label=n7&ep.cd1=1" gives "n7". A missing key gives "", and a key at the very start
// is not found because it has no leading "&"; hit texts begin with "&tid=", so every key they
// carry has one.
std::string QueryValue(const std::string& query, const std::string& key) {
    const std::string marker = "&" + key + "=";
    const size_t begin = query.find(marker);
    if (begin == std::string::npos)
        return {};
    const size_t start = begin + marker.size();
    return query.substr(start, query.find('&', start) - start);
}

}  // namespace

// Every endpoint fails for the whole run. The test pins how many attempts each queue makes before
// giving up, and that shutdown still finishes with no sender thread left behind.
TEST(EventQueueNetwork, CollectorAndGa4DownForTheWholeRunStillShutDown) {
    SWebLogRig rig;
    rig.Reply("GET", "/weblog/service.txt", 503);
    rig.Reply("POST", "/g/collect", 503);
    rig.Drop("/collect");
    CLogCapture capture;
    {
        CSingleUserLog log(QueueOptions([&] { return new WebLog(rig.Settings()); }));
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(log.AddGaEvent("Download", "a" + std::to_string(i), "", false), 0);
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(log.AddUserLog_funnel("CoreFuncEvent", "Downloading", i, "Download", "x", "null", false,
                                            false),
                      0);
        }
        EXPECT_TRUE(log.WaitThreadForExit());
        EXPECT_FALSE(log.HasSenderThread());
    }
    // Every item once, plus three re-queued ones per queue.
    EXPECT_EQ(rig.server.RequestsFor("/g/collect").size(), 8u);
    EXPECT_EQ(rig.server.RequestsFor("/collect").size(), 7u);
    // These counts match exact log text, return codes included, so rewording those messages
    // changes what the test finds.
    EXPECT_EQ(capture.CountContaining("send ga4 fail in ga4 queue, retry is max, retcode = -1, Download###a"),
              6u);
    EXPECT_EQ(capture.CountContaining("send funnel fail in funnel queue, retry is max, retcode = 52, ###"),
              5u);
}

// Eight threads split 0 to 99 by remainder: thread t adds t, t+8, t+16 and so on. Threads 0 to 3
// add 13 events each, threads 4 to 7 add 12 each, and together they cover each number once. The
// labels multiset then shows no event was lost or sent twice under concurrent adds.
TEST(EventQueueNetwork, AHundredEventsFromEightThreadsReachTheServersOnce) {
    SWebLogRig rig;
    rig.Reply("GET", "/weblog/service.txt", 404);
    rig.Reply("POST", "/g/collect", 204);
    rig.Reply("POST", "/collect", 200);
    {
        CSingleUserLog log(QueueOptions([&] { return new WebLog(rig.Settings()); }));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = t; i < 100; i += 8) {
                    // Odd numbers send FlowError and even ones ClickToShowTime, so fifty FlowError
                    // events go out.
                    log.AddGaEvent("Other", i % 2 ? "FlowError" : "ClickToShowTime", "n" + std::to_string(i),
                                   false);
                }
            });
        }
        for (auto& th : threads)
            th.join();
        log.WaitThreadForExit();
    }
    std::multiset<std::string> labels;
    for (const auto& r : rig.server.RequestsFor("/g/collect"))
        labels.insert(QueryValue(r.m_strQuery, "ep.qm_label"));
    ASSERT_EQ(labels.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(labels.count("n" + std::to_string(i)), 1u) << i;

    std::multiset<int> steps;
    // Every funnel record must be named FlowError. The expected steps are 0 once plus 1 to 50 once
    // each: fifty-one records for fifty FlowError events. Comparing multisets ignores the order in
    // which they arrived.
    for (const auto& r : rig.server.RequestsFor("/collect")) {
        const Json::Value actions = weblog::ParseJsonObject(r.m_strBody)["actions"];
        EXPECT_EQ(actions["core_func_name"].asString(), "FlowError");
        steps.insert(actions["func_step"].asInt());
    }
    std::multiset<int> expected{0};
    for (int s = 1; s <= 50; ++s)
        expected.insert(s);
    EXPECT_EQ(steps, expected);
}

// The salt sits only in the loaded settings. After a full run with the exported client, the test
// scans every request target, body and header, every captured log line, and every file under the
// rig directory, and expects the salt in none of them.
TEST(EventQueueNetwork, TheExportedClientUsesTheProcessSettingsAndTheSaltGoesNowhere) {
    SWebLogRig rig;
    const std::string salt = "Zq81Lm27Xc64Vb93";
    const std::string base = rig.server.Server().BaseUrl();
    auto settings = std::make_shared<CDeploymentSettings>();
    std::string error;
    // The JSON is assembled around the rig's base URL, so GA4, the funnel collector, the log
    // locator, the log default base and the geo service all point at the local server.
    ASSERT_TRUE(settings->LoadFromBytes(R"({"dataService":{"salt":")" + salt + R"("},
        "analytics":{"ga4Collect":")" + base +
                                            R"(","ga4MeasurementId":"G-LOCAL00001","collector":")" + base +
                                            R"("},"logService":{"locatorUrl":")" + base +
                                            R"(/weblog/service.txt",
        "defaultBase":")" + base + R"(/log"},"geoService":")" +
                                            base + R"(/geo/line"})",
                                        &error))
        << error;
    SetDeploymentSettings(settings);
    // Points the registry root into the rig directory, so anything written there is covered by the
    // file scan below.
    ASSERT_EQ(setenv("KESTRIX_REGISTRY_ROOT", (rig.dir / "registry").c_str(), 1), 0);
    rig.Reply("GET", "/weblog/service.txt", 200, base + "/log");
    rig.Reply("GET", "/geo/line", 200,
              "success,Norway,NO,03,Oslo County,Oslo,0150,59.9,10.7,x,y,z,AS1,203.0.113.9");
    rig.Reply("POST", "/g/collect", 204);
    rig.Reply("POST", "/collect", 200);
    CLogCapture capture;
    {
        SSingleUserLogOptions o = QueueOptions(nullptr);  // CreateExportObj / DestroyExportObj
        // With no id in the options, the tid of every hit must come from the settings, which the
        // G-LOCAL00001 check confirms.
        o.ga4MeasurementId.reset();                       // from the settings
        // The log becomes the process event sink, so the GetEventSink calls below reach this log's
        // queues.
        o.installAsEventSink = true;
        CSingleUserLog log(std::move(o));
        log.SetInfo(1, "Kestrix Toolkit", "", false, (rig.dir / "work").string(), 7, nullptr);
        GetEventSink().AddGaEvent("Download", "1.Launch", "", false);
        GetEventSink().AddGaEvent("Other", "FlowError", "DL004", false);
        GetEventSink().AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", false,
                                         false);
        EXPECT_EQ(GetEventSink().AddGaEvent("CrashRate", "Close", "close01", true), 0);
        log.WaitThreadForExit();
    }
    // Settings and the environment variable are process-wide and are reset so later tests do not
    // inherit them.
    SetDeploymentSettings(nullptr);
    unsetenv("KESTRIX_REGISTRY_ROOT");

    const auto hits = rig.server.RequestsFor("/g/collect");
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& hit : hits)
        EXPECT_NE(hit.m_strQuery.find("&tid=G-LOCAL00001&"), std::string::npos);
    EXPECT_EQ(rig.server.RequestsFor("/collect").size(), 4u);  // start, DL004, Start, CoreFuncEnd

    for (const auto& r : rig.server.Requests()) {
        EXPECT_EQ(r.m_strTarget.find(salt), std::string::npos);
        EXPECT_EQ(r.m_strBody.find(salt), std::string::npos);
        for (const auto& [name, value] : r.m_vecHeaders)
            EXPECT_EQ(value.find(salt), std::string::npos) << name;
    }
    for (const auto& line : capture.Lines())
        EXPECT_EQ(line.find(salt), std::string::npos) << line;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.dir.Path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(salt), std::string::npos) << entry.path();
    }
}

// NSISLog returns 0 at once and sends from another thread, so the test polls the server for up to
// 30 seconds instead of reading it straight away.
TEST(EventQueueNetwork, NsisLogSendsOneOperationLogInTheBackground) {
    SWebLogRig rig;
    const std::string base = rig.server.Server().BaseUrl();
    auto settings = std::make_shared<CDeploymentSettings>();
    ASSERT_TRUE(settings->LoadFromBytes(R"({"logService":{"locatorUrl":")" + base +
                                        R"(/weblog/service.txt","defaultBase":")" + base +
                                        R"(/log"},"geoService":")" + base + R"(/geo/line"})"));
    SetDeploymentSettings(settings);
    ASSERT_EQ(setenv("KESTRIX_REGISTRY_ROOT", (rig.dir / "registry").c_str(), 1), 0);
    // The locator answers 404, yet the request is still expected under the settings' default base
    // path.
    rig.Reply("GET", "/weblog/service.txt", 404);
    rig.Reply("GET", "/geo/line", 200,
              "success,Norway,NO,03,Oslo County,Oslo,0150,59.9,10.7,x,y,z,AS1,203.0.113.9");
    rig.Reply("GET", "/log/AddUserLog", 200, "1");

    EXPECT_EQ(NSISLog(10210, 1234, 1033, 5), 0);
    ASSERT_TRUE(rig.server.Server().WaitFor(
        [](const std::vector<distserver::SRequestRecord>& all) {
            return std::any_of(all.begin(), all.end(),
                               [](const auto& r) { return r.m_strPath == "/log/AddUserLog"; });
        },
        std::chrono::seconds(30)));
    const auto logs = rig.server.RequestsFor("/log/AddUserLog");
    ASSERT_EQ(logs.size(), 1u);
    // Each number is zero-padded to eight digits, so 10210 becomes OP_ID=00010210 and 5 becomes
    // SiteID=00000005. Location, City and OutIP are the second, sixth and last fields of the geo
    // line.
    EXPECT_EQ(logs[0].m_strQuery,
              "USER_ID=1001&OP_ID=00010210&SoftWareID=00001234&RegEmail=&UseTime=&Location=Norway&City=Oslo"
              "&OutIP=203.0.113.9&LanguageId=00001033&Result=00000001&ResultData=&SiteID=00000005&CurVersion="
              "&ActivityID=00000000&VersionID=00000000");
    SetDeploymentSettings(nullptr);
}

// The server answers 500 with "busy". The test expects a single post whose body keeps the URLs
// unescaped, a form content type, and a log line quoting the response text.
TEST(EventQueueNetwork, ExceptionReportIsOneFormPostWithTheBodyAsWritten) {
    SWebLogRig rig;
    auto settings = std::make_shared<CDeploymentSettings>();
    ASSERT_TRUE(settings->LoadFromBytes(R"({"exceptionReport":{"alertService":")" +
                                        rig.server.Server().BaseUrl() + R"("}})"));
    SetDeploymentSettings(settings);
    rig.Reply("POST", "/api/exception/send", 500, "busy");
    CLogCapture capture;
    // The query URL and the advice link go in as they are: spaces, "&" and "=" included.
    SendExceptionReport(EExceptionKind::TooManyRedirects,
                        {1234, 1, "https://u.example/queryDownloader?LanguageId=1033&SoftWareID=1234",
                         "https://dl.example/Kestrix Setup.run"});
    SetDeploymentSettings(nullptr);
    const auto posts = rig.server.RequestsFor("/api/exception/send");
    ASSERT_EQ(posts.size(), 1u);  // a failed report is not sent again
    EXPECT_EQ(posts[0].m_strBody,
              "pid=1234&type=2&exception_code=Url_Too_Many_Redirects"
              "&other=https://u.example/queryDownloader?LanguageId=1033&SoftWareID=1234,"
              "https://dl.example/Kestrix Setup.run");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(capture.CountContaining(" Send error report1, response is busy, return 0"), 1u);
}

TEST(EventQueueNetwork, AClientMadeBeforeTheSettingsArriveReportsWhereTheyPoint) {
    SWebLogRig rig;
    SetDeploymentSettings(nullptr);
    IWebLog* client = CreateExportObj();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->SendGa4Event("&tid=G-EARLY"), -3);  // nowhere to send yet

    auto settings = std::make_shared<CDeploymentSettings>();
    ASSERT_TRUE(settings->LoadFromBytes(R"({"analytics":{"ga4Collect":")" + rig.server.Server().BaseUrl() +
                                        R"("}})"));
    SetDeploymentSettings(settings);
    rig.Reply("POST", "/g/collect", 204);
    // The same client sends once the settings arrive, so it looks up the address when sending, not
    // when it was created.
    EXPECT_EQ(client->SendGa4Event("&tid=G-LATE"), 0);
    EXPECT_EQ(rig.server.RequestsFor("/g/collect").size(), 1u);
    DestroyExportObj(client);
    SetDeploymentSettings(nullptr);
}
