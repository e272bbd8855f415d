// The server product query: server choice, the Downloader element, loading it into the record, the
// query against a local update server, and the background query beside the worker's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ServerDataRig.h"
#include "config/ServerQuery.h"
#include "support/RecordingEventSink.h"
#include "system/OsNames.h"

namespace {

// The CR LF in Process_name and the newline in Download_url must be gone after loading, Unknown
// and the comment are ignored, and Filesize needs more than 32 bits.
const char kFullElement[] =
    "<Downloader>"
    "<Downloader_id>77</Downloader_id><Software_id>12</Software_id><Site_id>93</Site_id>"
    "<Software_name>Kestrix Toolkit Pro</Software_name><Software_version>2.4.1.0</Software_version>"
    "<Process_name>kestrix\r\n</Process_name><Install_url>https://i.example/i</Install_url>"
    "<Download_url>https://files.example/pkg/\nKestrix_2.4.1.run</Download_url>"
    "<Banner_url>https://b.example/b</Banner_url><Licensefile_url>https://l.example/l</Licensefile_url>"
    "<Md5>0123456789abcdef0123456789abcdef</Md5><Filesize>123456789012</Filesize>"
    "<Extra_download_url>https://cdn.example/Kestrix_2.4.1.run</Extra_download_url>"
    "<Cnet_download_url>https://c.example/c</Cnet_download_url><Md5_extra>fedcba</Md5_extra>"
    "<Downloader_type>2</Downloader_type><Unknown>ignored</Unknown><!-- a comment -->"
    "</Downloader>";

// Four distinct bases, so each case shows which one was chosen.
CDeploymentSettings DistinctServers() {
    CDeploymentSettings settings;
    EXPECT_TRUE(settings.LoadFromBytes(R"({"updateServer":{"primary":"https://p","primaryPlain":"http://pp",
        "secondary":"https://s","secondaryPlain":"http://sp"}})"));
    return settings;
}

}  // namespace

TEST(ServerQuery, ServerChoiceTakesTheTestSwitchFirst) {
    const CDeploymentSettings settings = DistinctServers();
    struct SCase {
        bool bTestEnv, bSecondary;
        const char* pszBase;
        const char* pszLabel;
    } cases[] = {
        {true, true, "http://pp", "cn"},
        {true, false, "http://pp", "cn"},
        {false, true, "https://s", "cn"},
        {false, false, "https://p", "com"},
    };
    for (const auto& c : cases) {
        const auto server = serverquery::ChooseQueryServer(c.bTestEnv, c.bSecondary, settings);
        EXPECT_EQ(server.strBase, c.pszBase) << c.bTestEnv << c.bSecondary;
        EXPECT_STREQ(server.pszLogLabel, c.pszLabel) << c.bTestEnv << c.bSecondary;
    }
    // package_type=2 is appended only when the last argument is true.
    EXPECT_EQ(serverquery::QueryPath(1033, 77, 93, true),
              "/queryDownloader?LanguageId=1033&SoftWareID=77&SiteID=93&package_type=2");
    EXPECT_EQ(serverquery::QueryPath(1033, 77, 93, false),
              "/queryDownloader?LanguageId=1033&SoftWareID=77&SiteID=93");
}

// The match runs from the first <Downloader> to the first </Downloader> after it: a close tag
// before the open tag does not count, a second element is left out, and tag case must match.
TEST(ServerQuery, FindsOnlyTheFirstCompleteElement) {
    struct SCase {
        const char* pszBody;
        std::optional<std::string> expected;
    } cases[] = {
        {"<html>x<Downloader><Md5>a</Md5></Downloader>tail</html>", "<Downloader><Md5>a</Md5></Downloader>"},
        {"<Downloader><Md5>a</Md5>", std::nullopt},
        {"</Downloader><Downloader>", std::nullopt},
        {"<Downloader></Downloader><Downloader>2</Downloader>", "<Downloader></Downloader>"},
        {"", std::nullopt},
        {"<downloader></downloader>", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverquery::FindDownloaderElement(c.pszBody), c.expected) << c.pszBody;
}

// One load sets state loaded and source server, copies each known tag, leaves m_nLanguageId as it
// was since the element has none, and builds candidates from Download_url only.
TEST(ServerQuery, LoadsEveryKnownElement) {
    CConfigure record;
    record.m_nLanguageId = 1033;
    ASSERT_EQ(serverquery::LoadDownloaderElement(kFullElement, record), 1);
    EXPECT_EQ(record.m_nState, CConfigure::kStateLoaded);
    EXPECT_EQ(record.m_nSource, CConfigure::kSourceServer);
    EXPECT_EQ(record.m_nDownloaderId, 77);
    EXPECT_EQ(record.m_nSoftwareId, 12);
    EXPECT_EQ(record.m_nSiteId, 93);
    EXPECT_EQ(record.m_nLanguageId, 1033);
    EXPECT_EQ(record.m_strSoftwareName, "Kestrix Toolkit Pro");
    EXPECT_EQ(record.m_strSoftwareVersion, "2.4.1.0");
    EXPECT_EQ(record.m_strProcessName, "kestrix");
    EXPECT_EQ(record.m_strInstallUrl, "https://i.example/i");
    EXPECT_EQ(record.m_strDownloadUrl, "https://files.example/pkg/Kestrix_2.4.1.run");
    EXPECT_EQ(record.m_strBannerUrl, "https://b.example/b");
    EXPECT_EQ(record.m_strLicensefileUrl, "https://l.example/l");
    EXPECT_EQ(record.m_strMd5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(record.m_nFilesize, 123456789012);
    EXPECT_EQ(record.m_strExtraDownloadUrl, "https://cdn.example/Kestrix_2.4.1.run");
    EXPECT_EQ(record.m_strCnetDownloadUrl, "https://c.example/c");
    EXPECT_EQ(record.m_strMd5Extra, "fedcba");
    EXPECT_EQ(record.m_nDownloaderType, 2);
    // The CDN URL is not a candidate.
    EXPECT_EQ(record.m_vecUrlCandidates,
              std::vector<std::string>{"https://files.example/pkg/Kestrix_2.4.1.run"});
}

// A number that does not parse keeps the old value, a repeated tag keeps its last value, an empty
// tag clears its field, an absent tag changes nothing, and without Download_url no candidate is
// added.
TEST(ServerQuery, ElementsChangeOnlyTheirOwnFields) {
    CConfigure record;
    record.m_nDownloaderId = 5;
    record.m_nFilesize = 9;
    record.m_strSoftwareName = "Before";
    record.m_strMd5 = "old";
    ASSERT_EQ(serverquery::LoadDownloaderElement(
                  "<Downloader><Downloader_id>abc</Downloader_id><Filesize>x1</Filesize><Md5>m1</Md5>"
                  "<Md5>m2</Md5><Software_version/></Downloader>",
                  record),
              1);
    EXPECT_EQ(record.m_nDownloaderId, 5);
    EXPECT_EQ(record.m_nFilesize, 9);
    EXPECT_EQ(record.m_strSoftwareName, "Before");
    EXPECT_EQ(record.m_strMd5, "m2");
    EXPECT_EQ(record.m_strSoftwareVersion, "");
    EXPECT_TRUE(record.m_vecUrlCandidates.empty());
}

// Unbalanced tags, empty text and a broken attribute all return 0; state drops to not loaded while
// the source set before stays.
TEST(ServerQuery, AnElementThatIsNotXmlLeavesStateOne) {
    for (const char* pszXml :
         {"<Downloader><Md5>a</Downloader>", "", "<Downloader><Md5 a=></Md5></Downloader>"}) {
        CConfigure record;
        record.m_nState = CConfigure::kStateLoaded;
        record.m_nSource = CConfigure::kSourceLabels;
        EXPECT_EQ(serverquery::LoadDownloaderElement(pszXml, record), 0) << pszXml;
        EXPECT_EQ(record.m_nState, CConfigure::kStateNotLoaded) << pszXml;
        EXPECT_EQ(record.m_nSource, CConfigure::kSourceLabels) << pszXml;
    }
}

TEST(ServerQuery, QueriesTheLocalServerAndKeepsTheElement) {
    SServerDataRig rig;
    rig.Configure(
        [](auto& c) { c.mapDownloaderXml[77] = std::string("HTTP junk ") + kFullElement + " trailer"; });
    CScopedRecordingSink sink;
    CLogLines log;
    int64_t nNow = 50'000;
    serverquery::SetQueryClockForTests([&nNow] {
        const int64_t n = nNow;
        nNow += 2'999;  // the query takes 2.999 s: the event says 2
        return n;
    });

    CConfigure record;
    record.m_nLanguageId = 1041;
    record.m_nDownloaderId = 77;
    record.m_nSiteId = 8;
    // false is the async form: its log lines say Async and its timing event is AsyncGetRirTime.
    EXPECT_EQ(record.getDownloadInfoXml(false), 1);
    // Clears the hook so later tests time with the real clock.
    serverquery::SetQueryClockForTests(nullptr);

    EXPECT_EQ(record.getReplyXml(), kFullElement);
    // The package_type suffix follows IsWow64, as QueryPath's last flag does.
    const std::string strSuffix = FuntionImpl::IsWow64() ? "&package_type=2" : "";
    const std::string strQuery = "LanguageId=1041&SoftWareID=77&SiteID=8" + strSuffix;
    EXPECT_EQ(record.getQueryUrl(), rig.server.Url("/queryDownloader?" + strQuery));
    const auto calls = rig.services->Calls(fakeservices::kQueryDownloader);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.m_strQuery, strQuery);
    EXPECT_EQ(sink.Events(), (std::vector<SRecordedEvent>{{"Other", "AsyncGetRirTime", "2", false}}));
    EXPECT_EQ(log.Count(" GetDownloaderInfo(Async)..."), 1u);
    EXPECT_EQ(log.Count(" getDownloadInfoXml: " + strQuery), 1u);
    // The logged length is the whole body, the element plus 18 for prefix and trailer; site 8 logs
    // as com.
    EXPECT_EQ(log.Count(" GetDownloaderInfo(Async, com) return 0, len=" +
                        std::to_string(std::strlen(kFullElement) + 18)),
              1u);

    // Nothing parsed yet; the parse loads it.
    EXPECT_EQ(record.m_nState, CConfigure::kStateNotLoaded);
    EXPECT_EQ(record.parseDownloadInfoXml(), 1);
    EXPECT_EQ(record.m_strSoftwareName, "Kestrix Toolkit Pro");
}

TEST(ServerQuery, AFailedQueryKeepsTheEarlierReply) {
    SServerDataRig rig;
    rig.Configure([](auto& c) { c.mapDownloaderXml[77] = "<Downloader><Md5>first</Md5></Downloader>"; });
    CScopedRecordingSink sink;
    CConfigure record;
    record.m_nDownloaderId = 77;
    record.m_nSiteId = 54;  // a secondary site: the log label is "cn"
    ASSERT_EQ(record.getDownloadInfoXml(true), 1);

    CLogLines log;
    // Later queries on this path get 500 with the 18-byte body failed on purpose plus newline,
    // which is the len=18 logged below.
    rig.FailWith("/queryDownloader", 500);
    EXPECT_EQ(record.getDownloadInfoXml(true), 0);
    EXPECT_EQ(record.getReplyXml(), "<Downloader><Md5>first</Md5></Downloader>");
    EXPECT_EQ(log.Count(" GetDownloaderInfo(Sync, cn) return 0, len=18"), 1u);
    // A plain failure raises no flow error; each call sends its timing.
    for (const auto& event : sink.Events())
        EXPECT_EQ(event.action, "SyncGetRirTime");
    EXPECT_EQ(sink.Events().size(), 2u);
}

// Stalling before headers makes the sync query time out; it returns 0 and raises FlowError DL002
// ahead of its timing event.
TEST(ServerQuery, ATimedOutQueryRaisesItsFlowError) {
    SServerDataRig rig;
    distserver::SRule stall = CDistServerFixture::PathRule("/queryDownloader");
    stall.m_bStallBeforeHeaders = true;
    rig.server.AddRule(stall);
    CScopedRecordingSink sink;
    CConfigure record;
    EXPECT_EQ(record.getDownloadInfoXml(true), 0);
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (SRecordedEvent{"Other", "FlowError", "DL002", false}));
    EXPECT_EQ(events[1].action, "SyncGetRirTime");
}

// After BeginInstall has seen not loaded, the background query still fetches and stores the reply
// but abandons loading it: the state stays not loaded and Md5 stays empty.
TEST(ServerQuery, BackgroundQueryLeavesTheRecordToAStartedWorker) {
    SServerDataRig rig;
    rig.Configure([](auto& c) { c.mapDownloaderXml[77] = "<Downloader><Md5>server</Md5></Downloader>"; });
    CScopedRecordingSink sink;
    CLogLines log;
    CInstallerState state;
    state.Record().m_nDownloaderId = 77;
    EXPECT_EQ(state.BeginInstall(), CConfigure::kStateNotLoaded);
    EXPECT_EQ(AsyncGetRirInfoThreadFunc(state), 0);
    EXPECT_EQ(log.Count(" GetDownloaderInfo(Async) abandon"), 1u);
    EXPECT_EQ(state.Record().getReplyXml(), "<Downloader><Md5>server</Md5></Downloader>");
    EXPECT_EQ(state.Record().m_nState, CConfigure::kStateNotLoaded);
    EXPECT_EQ(state.Record().m_strMd5, "");
}

// Five rounds, each with a fresh state, to run the background thread against the worker under
// different timings.
TEST(ServerQuery, BackgroundAndWorkerQueriesRunSideBySide) {
    SServerDataRig rig;
    rig.Configure([](auto& c) {
        c.mapDownloaderXml[77] =
            "<Downloader><Md5>server</Md5><Download_url>http://files.example/p.run</Download_url></"
            "Downloader>";
    });
    CScopedRecordingSink sink;
    for (int nRound = 0; nRound < 5; ++nRound) {
        CInstallerState state;
        state.Record().m_nDownloaderId = 77;
        // The background query runs in the kSlotServerQuery thread while this thread plays the
        // worker.
        ASSERT_TRUE(state.StartThread(kSlotServerQuery, [&state] { AsyncGetRirInfoThreadFunc(state); }));
        // The worker's first step, then its own query when the record is not loaded yet.
        if (state.BeginInstall() != CConfigure::kStateLoaded) {
            state.Record().getDownloadInfoXml(true);
            state.Record().parseDownloadInfoXml();
        }
        EXPECT_TRUE(state.WaitForAllThreadExit());
        // The state is read under the record's query lock.
        const int32_t nState = state.Record().withQueryLock([&] { return state.Record().m_nState; });
        EXPECT_EQ(nState, CConfigure::kStateLoaded);
        // Whichever side loaded it, the record ends loaded with the server's Md5.
        EXPECT_EQ(state.Record().m_strMd5, "server");
        // One parse or two: the candidate is there at least once and nothing else is.
        for (const auto& url : state.Record().m_vecUrlCandidates)
            EXPECT_EQ(url, "http://files.example/p.run");
    }
}
