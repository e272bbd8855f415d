// A whole run of the server-data threads against the local services: the server query, the
// cross-end check and the privacy links at start-up, then the banners, with the real event queue
// and report client sending to the local collectors, and the program log written to a file.
#include <gtest/gtest.h>

#include <json/json.h>

#include <future>
#include <map>
#include <set>

#include "ServerDataRig.h"
#include "config/CrossEndCheck.h"
#include "config/DataService.h"
#include "config/ServerQuery.h"
#include "config/ServerReply.h"
#include "log/LogSetup.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/weblog/WebLog.h"

namespace {

class CFixedMachine : public weblog::IMachineFacts {
  public:
    std::string VolumeGuid() override { return "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"; }
    std::string MacAddressBytes(const std::string&) override {
        return std::string("\x02\x00\x00\x00\x00\x01", 6);
    }
    std::string OsText() override { return "Debian GNU/Linux 12 (bookworm) x64"; }
};

class CMemoryIdentity : public weblog::IIdentityStore {
  public:
    std::optional<std::string> Read(const std::string& strName) override {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(strName);
        return it == m_values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool Write(const std::string& strName, const std::string& strValue) override {
        std::lock_guard lock(m_mutex);
        m_values[strName] = strValue;
        return true;
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

// Puts the program log back the way it was once the run's log file is done.
class CScopedLogFile {
  public:
    explicit CScopedLogFile(const std::string& strPath)
        : m_saved(*el::Loggers::getLogger(el::base::consts::kDefaultLoggerId)->configurations()) {
        runlog::ConfigureProgramLog(strPath);
    }
    ~CScopedLogFile() { el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, m_saved); }

  private:
    el::Configurations m_saved;
};

struct SHit {
    std::string category, action, label;
    bool operator<(const SHit& o) const {
        return std::tie(category, action, label) < std::tie(o.category, o.action, o.label);
    }
    bool operator==(const SHit&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const SHit& h) {
        return os << "(" << h.category << ", " << h.action << ", " << h.label << ")";
    }
};

struct SFunnel {
    std::string coreFuncName;
    int nStep = 0;
    std::string action;
    int nKitType = 0;
    std::string productVersion, crossEndId;
    bool operator<(const SFunnel& o) const {
        return std::tie(coreFuncName, nStep, action) < std::tie(o.coreFuncName, o.nStep, o.action);
    }
    bool operator==(const SFunnel&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const SFunnel& f) {
        return os << "(" << f.coreFuncName << ", " << f.nStep << ", " << f.action << ", kit " << f.nKitType
                  << ", " << f.productVersion << ", " << f.crossEndId << ")";
    }
};

const char kDownloaderXml[] =
    "<?xml version=\"1.0\"?><Downloader><Downloader_id>77</Downloader_id><Software_id>12</Software_id>"
    "<Site_id>8</Site_id><Software_name>Kestrix "
    "Toolkit</Software_name><Software_version>3.1.0.7</Software_version>"
    "<Download_url>http://files.example/Kestrix_3.1.0.7.run</Download_url>"
    "<Extra_download_url>http://cdn.files.example/Kestrix_3.1.0.7.run</Extra_download_url>"
    "<Md5>00112233445566778899aabbccddeeff</Md5><Filesize>4096</Filesize></Downloader>";

}  // namespace

TEST(StartupThreads, AWholeRunFillsTheRecordListsLinksAndPicturesAndReportsIt) {
    SServerDataRig rig;
    const std::string strBase = rig.server.Server().BaseUrl();
    rig.server.WriteFile("pics/first.png", 2048, 21);
    rig.server.WriteFile("pics/second.gif", 4096, 22);
    rig.Configure([&](fakeservices::SServicesConfig& c) {
        c.mapDownloaderXml[77] = kDownloaderXml;
        c.mapCrossEnd["8f3a21"] = R"({"status":200,"data":[
            {"pid":31,"parent_pid":4021,"download":"http://files.example/sub/Inkwell.run","file_size":"1024",
             "file_md5":"ab","launch_name":"inkwell","install_dir":"Inkwell"},
            {"pid":32,"parent_pid":4021,"download":"http://files.example/sub/Bad.run","file_size":"1",
             "file_md5":"cd","launch_name":"bad","install_dir":".."}]})";
        c.strPrivacyReply = R"([{"lang_code":"en","urls":[{"field":"p","url":"https://q.example/en/privacy"},
                                                        {"field":"tc","url":"https://q.example/en/terms"}]},
                               {"lang_code":"de","urls":[{"field":"p","url":"https://q.example/de/privacy"},
                                                        {"field":"tc","url":""}]}])";
        c.mapBannerReplies["en"] = R"([{"banner_url":")" + strBase +
                                   R"(/pics/first.png","jump_url":"https://q.example/1",
                                         "prompt":"First","sort":1},
                                        {"banner_url":")" +
                                   strBase + R"(/pics/second.gif","jump_url":"https://q.example/2",
                                         "prompt":"Second","sort":2}])";
    });
    const std::string strLogFile = (rig.dir / "run.log").string();
    std::vector<uint32_t> posted;
    std::mutex postedMutex;

    {
        CScopedLogFile logFile(strLogFile);
        CInstallerState state;
        CConfigure& record = state.Record();
        record.m_nDownloaderId = 77;
        record.m_nSiteId = 8;
        record.m_nLanguageId = 1033;
        record.m_nMainPid = 4021;
        record.m_nIsToolkit = 1;
        record.m_strSoftwareName = "Kestrix Toolkit";
        record.m_strPrivacyUrl = "https://q.example/privacy";
        record.m_strLicenseUrl = "https://q.example/terms";
        state.SetToolkit(true);
        state.SetWorkFolder(rig.WorkFolder());
        state.SetExecutablePath("/home/user/Downloads/KestrixToolkit_8f3a21.run");
        state.SetPostMessage([&](uint32_t nMsg, intptr_t, intptr_t) {
            std::lock_guard lock(postedMutex);
            posted.push_back(nMsg);
        });

        weblog::SWebLogSettings settings;
        settings.ga4Base = settings.gaV1Base = settings.collectorBase = settings.ticketBase = strBase;
        settings.testCollectorBase = strBase;
        settings.serviceLocatorUrl = strBase + "/weblog/service.txt";
        settings.defaultServiceBase = strBase + "/weblog";
        settings.geoUrl = strBase + "/geo/line";
        settings.publicAddress = "127.0.0.1";
        std::filesystem::create_directories(rig.dir / "client");
        settings.workingFolder = settings.exeFolder = (rig.dir / "client").string();
        settings.identityStore = std::make_shared<CMemoryIdentity>();
        settings.machineFacts = std::make_shared<CFixedMachine>();
        SSingleUserLogOptions options;
        options.installAsEventSink = true;
        options.isAutoRun = [] { return false; };
        options.createClient = [settings] { return static_cast<IWebLog*>(new WebLog(settings)); };
        options.destroyClient = [](IWebLog* p) { delete static_cast<WebLog*>(p); };
        options.executablePath = state.GetExecutablePath();
        options.downloaderVersion = "1.0.0.4";
        options.osText = "Debian GNU/Linux 12 (bookworm) 64bit";
        options.uiLanguageName = "en_US";
        options.ga4MeasurementId = "G-TESTMEAS01";
        CSingleUserLog events(options);
        events.SetInfo(record.m_nSiteId, record.m_strSoftwareName, record.m_strExtraDownloadUrl, true,
                       (rig.dir / "client").string(), record.m_nMainPid, &state);

        // The query takes 1.5 s on its clock; the other two answer once it has finished, so every
        // record they raise carries the server's version.
        int64_t nNow = 0;
        serverquery::SetQueryClockForTests([&nNow] { return (nNow += 1500) - 1500; });
        std::promise<void> queryDone;
        std::shared_future<void> queryDoneFuture = queryDone.get_future().share();
        rig.services->SetBeforeAnswer([queryDoneFuture](const std::string& strService) {
            if (strService == fakeservices::kCheckCross || strService == fakeservices::kPrivacy) {
                queryDoneFuture.wait_for(std::chrono::seconds(60));
            }
        });
        ASSERT_TRUE(state.StartThread(kSlotServerQuery, [&] {
            AsyncGetRirInfoThreadFunc(state);
            queryDone.set_value();
        }));
        ASSERT_TRUE(state.StartThread(kSlotCrossEnd, [&] { VerifyCrossEndIdThreadFunc(state); }));
        ASSERT_TRUE(state.StartThread(kSlotPrivacy, [&] { GetRirPrivacy(state); }));
        ASSERT_TRUE(state.WaitForAllThreadExit());
        serverquery::SetQueryClockForTests(nullptr);
        rig.services->SetBeforeAnswer(nullptr);

        // The install starts: the record is already loaded, the banners come.
        EXPECT_EQ(state.BeginInstall(), CConfigure::kStateLoaded);
        ASSERT_TRUE(state.StartThread(kSlotBanner, [&] { GetRirBanner(state); }));
        ASSERT_TRUE(state.WaitForAllThreadExit());
        EXPECT_TRUE(events.WaitThreadForExit());

        // The record.
        EXPECT_EQ(record.m_nState, CConfigure::kStateLoaded);
        EXPECT_EQ(record.m_nSource, CConfigure::kSourceServer);
        EXPECT_EQ(record.m_strSoftwareVersion, "3.1.0.7");
        EXPECT_EQ(record.m_strMd5, "00112233445566778899aabbccddeeff");
        EXPECT_EQ(record.m_nFilesize, 4096);
        EXPECT_EQ(record.m_vecUrlCandidates,
                  std::vector<std::string>{"http://files.example/Kestrix_3.1.0.7.run"});
        EXPECT_EQ(record.getQueryUrl().rfind(
                      strBase + "/queryDownloader?LanguageId=1033&SoftWareID=77&SiteID=8", 0),
                  0u);
        // The lists.
        EXPECT_TRUE(state.GetPackageTracking());
        EXPECT_EQ(state.SubProgramUrls(), std::vector<std::string>{"http://files.example/sub/Inkwell.run"});
        EXPECT_EQ(state.SubProgramLocalPaths(), std::vector<std::string>{rig.WorkFolder() + "/Inkwell.run"});
        EXPECT_EQ(state.SubProgramInstallDirs(), std::vector<std::string>{"Inkwell"});
        // The links.
        EXPECT_EQ(record.privacyLinkFor("en"), "https://q.example/en/privacy");
        EXPECT_EQ(record.licenseLinkFor("en"), "https://q.example/en/terms");
        EXPECT_EQ(record.privacyLinkFor("de"), "https://q.example/de/privacy");
        EXPECT_EQ(record.licenseLinkFor("de"), "https://q.example/terms");
        // The pictures.
        EXPECT_EQ(record.getBanner(1), (SBannerInfo{strBase + "/pics/first.png", "https://q.example/1",
                                                    "First", rig.WorkFolder() + "/1.png", 1}));
        EXPECT_EQ(record.getBanner(2).strLocalPath, rig.WorkFolder() + "/2.gif");
        EXPECT_EQ(ReadWholeFile(rig.WorkFolder() + "/1.png"), CDistServerFixture::Content(0, 2048, 21));
        EXPECT_EQ(ReadWholeFile(rig.WorkFolder() + "/2.gif"), CDistServerFixture::Content(0, 4096, 22));
    }
    EXPECT_EQ(posted, std::vector<uint32_t>{WM_BANNER_READY});

    // What the GA4 endpoint received.
    std::multiset<SHit> hits;
    for (const auto& call : rig.services->Calls(fakeservices::kGa4)) {
        SHit hit{call.mapQuery.at("ep.qm_category"), call.mapQuery.at("ep.qm_action"),
                 call.mapQuery.at("ep.qm_label")};
        // The download engine reports each picture's speed; its value depends on the machine.
        if (hit.category == "DownloadSpeed" && hit.label.size() > 4 &&
            hit.label.compare(hit.label.size() - 4, 4, "MB/s") == 0) {
            hit.label = "<speed>";
        }
        hits.insert(hit);
        EXPECT_EQ(call.mapQuery.at("tid"), "G-TESTMEAS01");
    }
    EXPECT_EQ(hits, (std::multiset<SHit>{{"DownloadSpeed", "Server", "<speed>"},
                                         {"DownloadSpeed", "Server", "<speed>"},
                                         {"Other", "AsyncGetRirTime", "1"},
                                         {"Other", "FlowErrorIsChToolKitErrorCode", "DL017"},
                                         {"Other", "FlowError", "DL005"}}));

    // What the collector received.
    std::multiset<SFunnel> funnels;
    for (const auto& call : rig.services->Calls(fakeservices::kCollector)) {
        Json::Value report;
        std::string strErrors;
        ASSERT_TRUE(serverreply::ParseJson(call.request.m_strBody, report, strErrors))
            << call.request.m_strBody;
        const Json::Value& actions = report["actions"];
        funnels.insert({actions["core_func_name"].asString(), actions["func_step"].asInt(),
                        actions["event_action"].asString(), report["common"]["kit_type"].asInt(),
                        report["common"]["product_version"].asString(),
                        report["common"]["cross_end_id"].asString()});
    }
    EXPECT_EQ(funnels,
              (std::multiset<SFunnel>{{"FlowError", 0, "CoreFuncStart", 1, "3.1.0.7", "8f3a21"},
                                      {"FlowError", 1, "DL005", 1, "3.1.0.7", "8f3a21"},
                                      {"FlowIsChToolKitError", 0, "CoreFuncStart", 1, "3.1.0.7", "8f3a21"},
                                      {"FlowIsChToolKitError", 1, "DL017", 2, "3.1.0.7", "8f3a21"}}));

    // The salt was used (the service checked it) and went nowhere else: not in the log, not in any
    // file of the run, not in any request.
    const auto privacy = rig.services->Calls(fakeservices::kPrivacy);
    ASSERT_EQ(privacy.size(), 1u);
    EXPECT_EQ(privacy[0].nStatus, 200);
    const std::string strLog = ReadWholeFile(strLogFile);
    EXPECT_NE(strLog.find(" Verify CEI step6: 1"), std::string::npos);
    EXPECT_NE(strLog.find(" TCP: parent_pid=4021&timestamp="), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.dir.Path())) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(ReadWholeFile(entry.path()).find(kTestSalt), std::string::npos) << entry.path();
    }
    for (const auto& request : rig.server.Requests()) {
        EXPECT_EQ(request.m_strTarget.find(kTestSalt), std::string::npos) << request.m_strTarget;
        EXPECT_EQ(request.m_strBody.find(kTestSalt), std::string::npos) << request.m_strTarget;
    }
}
