// The install worker end to end: the record from the local update server (or the configure labels),
// the download from the local distribution server, the checks against the build's test CA, and the
// signed sample installers run for real into a folder of the test's own.
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "InstallFlowRig.h"
#include "download/DownloadEnvironment.h"
#include "install/DownloadFiles.h"
#include "platform/SettingsStore.h"

using namespace installflow;
using install::SInstallFlags;

namespace {

constexpr uint32_t kVerifyBegin = install::WM_INSTALL_VERIFY_BEGIN;
constexpr uint32_t kSetupStarted = install::WM_INSTALL_SETUP_STARTED;
constexpr uint32_t kSetupTimeout = install::WM_INSTALL_SETUP_TIMEOUT;
constexpr uint32_t kFinished = install::WM_INSTALL_FINISHED;

// Label patterns: kSeconds is a whole number; kBucket is "0s" or a range such as "[3~5s]"; kSpeed
// has exactly two decimals, such as "1.25MB/s".
const char* const kSeconds = "\\d+";
const char* const kBucket = "0s|\\[\\d+~\\d+s\\]";
const char* const kSpeed = "\\d+\\.\\d\\dMB/s";
// The same backslash-joined path the machine store uses; the product's own keys are built by
// appending "\\" and a key name.
const char* const kUninstallRoot = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Labels of every event with this action, in order and in any category, so repeats show up in the
// count.
std::vector<std::string> Labels(const std::vector<SRecordedEvent>& events, const std::string& strAction) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.action == strAction)
            out.push_back(e.label);
    }
    return out;
}

std::vector<std::string> Strings(const Json::Value& array) {
    std::vector<std::string> out;
    for (const auto& item : array)
        out.push_back(item.asString());
    return out;
}

// The events every successful download of the main package sends, up to the checks.
std::vector<SEventPattern> DownloadEvents(const std::string& strAttempt, const std::string& strFinish) {
    return {{"Other", "SyncGetRirTime", kSeconds},
            {"Download", "3.Downloading...", strAttempt},
            {"Download", "4.DownFinsh", strFinish},
            {"Other", "MDownloadTime", kSeconds}};
}

void Append(std::vector<SEventPattern>& to, const std::vector<SEventPattern>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

TEST(InstallFlow, ToolkitBuildInstallsTheProductAndBothSubPrograms) {
    CInstallRig rig;
    rig.MakeToolkit({{"KestrixConvert", 201, 301, "Convert"}, {"KestrixViewer", 202, 302, "Viewer"}});
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // The test expects language 7 to reach the installers as "/LANG=pt" and to be stored as "pt"
    // under the product's uninstall key.
    rig.State().SetLanguage(7);
    platform::CSettingsStore machine(rig.RegistryRoot());
    // The uninstall root exists before the run; the language check further down reads a key
    // beneath it.
    ASSERT_TRUE(machine.CreateKey(kUninstallRoot));

    EXPECT_EQ(rig.RunWorker(), 0);

    CTestInstallHost& host = rig.Host();
    // A successful run posts exactly three messages, each with parameter 0, and shows no message
    // box.
    EXPECT_EQ(host.Posted(), (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kFinished, 0}}));
    // Exactly one timer is started and then stopped around the run.
    EXPECT_EQ(host.Timers(), (std::vector<std::string>{"start 2001 2000", "stop 2001"}));
    EXPECT_TRUE(host.Boxes().empty());
    // Both sub-programs were passed, so the stage ends at their count.
    EXPECT_EQ(host.flags.nSubProgramStage.load(), 2);
    EXPECT_EQ(host.flags.nInstallStarted.load(), 1);
    EXPECT_EQ(host.flags.nInstallFinished.load(), 1);
    EXPECT_EQ(host.m_nStartClicks.load(), 0);

    // Everything in place, each installer given every switch.
    const fs::path folder = rig.InstallFolder();
    EXPECT_TRUE(fs::exists(folder / "KestrixToolkit"));
    EXPECT_TRUE(fs::exists(folder / "Convert" / "KestrixConvert"));
    EXPECT_TRUE(fs::exists(folder / "Viewer" / "KestrixViewer"));
    // The product gets eight arguments: five fixed switches, its log path, "/sptrack" and the
    // executable's file name.
    const std::vector<std::string> productArgs = Strings(InstallRecord(folder, "KestrixToolkit")["argv"]);
    ASSERT_EQ(productArgs.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(productArgs.begin(), productArgs.begin() + 5),
              (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART",
                                        "/DIR=" + rig.InstallFolder() + "/", "/LANG=pt"}));
    // The log file name is the software name, "_Setup_" and fourteen digits, in the package's
    // temporary folder.
    EXPECT_TRUE(std::regex_match(
        productArgs[5],
        std::regex("/LOG=" + rig.TempFolder() + "/KestrixToolkit_setup/Kestrix Toolkit_Setup_\\d{14}\\.log")))
        << productArgs[5];
    // substr(5) drops the five characters of "/LOG=", leaving the path the installer should have
    // written.
    EXPECT_TRUE(fs::exists(productArgs[5].substr(5))) << "the installer wrote no log";
    EXPECT_EQ(productArgs[6], "/sptrack");
    // Only the main product gets the executable's file name; sub-programs get "null" in this
    // place.
    EXPECT_EQ(productArgs[7], "KestrixToolkit_8f3a21.run");
    // A sub-program's /DIR is the install folder plus its install_dir, with no trailing slash,
    // unlike the product's. Its log goes to the work folder, named after its setup file.
    EXPECT_EQ(Strings(InstallRecord(folder / "Convert", "KestrixConvert")["argv"]),
              (std::vector<std::string>{
                  "/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + rig.InstallFolder() + "/Convert", "/LANG=pt",
                  "/LOG=" + rig.WorkFolder() + "/KestrixConvert_setup.run.install.log", "/sptrack", "null"}));
    EXPECT_EQ(InstallRecord(folder / "Viewer", "KestrixViewer")["dir"].asString(),
              rig.InstallFolder() + "/Viewer");
    // In the logged command line, the DIR and LOG values appear in double quotes, unlike in the
    // argv the installer recorded.
    EXPECT_TRUE(rig.Log().Has(" [Start Install CmdLine]:  /VERYSILENT /SP- /NORESTART /DIR=\"" +
                              rig.InstallFolder() + "/Viewer\" /LANG=pt /LOG=\"" + rig.WorkFolder() +
                              "/KestrixViewer_setup.run.install.log\" /sptrack null"));
    EXPECT_TRUE(rig.Log().Has(" Install finish: 0"));

    // What the window measures for its last creep: the package and both sub-programs.
    EXPECT_EQ(install::PackagePathFor(rig.TempFolder(), rig.WorkFolder(), host.labels, rig.State().Record()),
              rig.PackagePath());
    // DownloadedBytesOnDisk counts the package plus each sub-program whose nDownloaded is set.
    // Here both are set, so the sum is the sizes of all three samples.
    std::vector<int32_t> vecDownloaded;
    for (const auto& sub : rig.State().SubPrograms())
        vecDownloaded.push_back(sub.nDownloaded);
    EXPECT_EQ(
        install::DownloadedBytesOnDisk(rig.PackagePath(), rig.State().SubProgramLocalPaths(), vecDownloaded),
        rig.ProductSize() + static_cast<int64_t>(fs::file_size(SampleInstaller("KestrixConvert")) +
                                                 fs::file_size(SampleInstaller("KestrixViewer"))));

    // The language for the product, the marker beside the verified package.
    EXPECT_EQ(
        machine.ReadString(std::string(kUninstallRoot) + "\\{Kestrix Toolkit}_is1", "Inno Setup: Language"),
        "pt");
    EXPECT_TRUE(fs::exists(rig.PackagePath()));
    // The marker beside the package holds "<version>###<md5>", for example "2.4.1###" followed by
    // the package's hex digest.
    EXPECT_EQ(ReadFile(install::MarkerFilePath(rig.PackagePath())),
              std::string(kVersion) + "###" + rig.ProductMd5());

    // The events come in this order: the product's download, then each sub-program's; the
    // product's checks, then each sub-program's; the product's installer, then the sub-programs',
    // and the product's finish last.
    std::vector<SEventPattern> expected = DownloadEvents("First", "First");
    Append(expected, {{"Download", "3.DownloadingIsChToolKit", "301"},
                      {"Download", "4.DownFinshIsChToolKit", "301"},
                      {"Download", "3.DownloadingIsChToolKit", "302"},
                      {"Download", "4.DownFinshIsChToolKit", "302"},
                      {"Other", "DownloadSpeed", kSpeed},
                      {"DownloadTime", "Server", kBucket},
                      {"Other", "DownloadTime", kSeconds},
                      {"Download", "Md5CheckStart", ""},
                      {"Download", "Md5CheckFinsh", ""},
                      {"Other", "MMD5CheckTime", kSeconds},
                      {"Download", "Md5CheckStartIsChToolKit", "301"},
                      {"Download", "Md5CheckFinshIsChToolKit", "301"},
                      {"Download", "Md5CheckStartIsChToolKit", "302"},
                      {"Download", "Md5CheckFinshIsChToolKit", "302"},
                      {"Other", "MD5CheckTime", kSeconds},
                      {"Download", "5.ProgramInstall", "First"},
                      {"Other", "MInstallTime", kSeconds},
                      {"Download", "5.ProgramInstallIsChToolKit", "301"},
                      {"Download", "6.ProgramFinshIsChToolKit", "301"},
                      {"Download", "5.ProgramInstallIsChToolKit", "302"},
                      {"Download", "6.ProgramFinshIsChToolKit", "302"},
                      {"Download", "6.ProgramFinsh", "First"},
                      {"Other", "InstallTime", kSeconds},
                      {"Other", "ProductVersion", "2\\.4\\.1"}});
    ExpectEvents(FlowEvents(rig.Events().Events()), expected);

    // Within each phase the step numbers count up. CoreFuncStart and CoreFuncEnd carry 0, and a
    // sub-program's steps are marked toolkit and suffixed with its parent pid.
    EXPECT_EQ(FunnelSteps(rig.Events().Funnels()),
              (std::vector<SFunnelStep>{
                  {"Downloading", 2, "Downloading", false},      {"Downloading", 3, "DownFinsh", false},
                  {"Downloading", 4, "Downloading_301", true},   {"Downloading", 5, "DownFinsh_301", true},
                  {"Downloading", 6, "Downloading_302", true},   {"Downloading", 7, "DownFinsh_302", true},
                  {"Downloading", 0, "CoreFuncEnd", false},      {"Md5Check", 0, "CoreFuncStart", false},
                  {"Md5Check", 1, "Md5CheckStart", false},       {"Md5Check", 2, "Md5CheckFinsh", false},
                  {"Md5Check", 3, "Md5CheckStart_301", true},    {"Md5Check", 4, "Md5CheckFinsh_301", true},
                  {"Md5Check", 5, "Md5CheckStart_302", true},    {"Md5Check", 6, "Md5CheckFinsh_302", true},
                  {"Md5Check", 0, "CoreFuncEnd", false},         {"Installing", 0, "CoreFuncStart", false},
                  {"Installing", 1, "ProgramInstall", false},    {"Installing", 2, "ProgramFinsh", false},
                  {"Installing", 3, "ProgramInstall_301", true}, {"Installing", 4, "ProgramFinsh_301", true},
                  {"Installing", 5, "ProgramInstall_302", true}, {"Installing", 6, "ProgramFinsh_302", true},
                  {"Installing", 0, "CoreFuncEnd", false}}));

    // The bar moved forward only, within the download range.
    const std::vector<int> percents = host.Percents();
    // Non-decreasing percentages, none above 80, show the bar never moved back or past its
    // download range.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    for (int n : percents)
        EXPECT_LE(n, 80);
    EXPECT_TRUE(rig.Services().Calls(fakeservices::kException).empty());
}

namespace {

// A clock for the download engine that runs a second per few milliseconds while a test waits.
class CRunningClock : public ITickClock {
  public:
    CRunningClock()
        : m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  m_nNow.fetch_add(1000);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    uint32_t TickMs() override { return m_nNow.load(); }

  private:
    // Declared before m_thread, so the counter is initialized before the thread starts adding to
    // it.
    std::atomic<uint32_t> m_nNow{500000};
    std::jthread m_thread;
};

class CNetworkDown : public INetworkProbe {
  public:
    // Reports every host as unreachable; used only for the NoNetwork case.
    bool IsNetworkAlive(const std::string&) override { return false; }
};

// Limited to GET, so requests with other methods to the same path are not matched by the rule.
distserver::SRule GetRule(const std::string& strPath) {
    distserver::SRule rule = CDistServerFixture::PathRule(strPath);
    rule.m_match.m_strMethod = "GET";
    return rule;
}

// Sums the body bytes sent for GET requests to the path, over every request the server has
// recorded since its last ClearRequests.
int64_t BodyBytesServed(CInstallRig& rig, const std::string& strPath) {
    int64_t n = 0;
    for (const auto& r : rig.Server().Requests()) {
        if (r.m_strMethod == "GET" && r.m_strPath == strPath)
            n += r.m_nBodyBytes;
    }
    return n;
}

size_t GetRequests(CInstallRig& rig, const std::string& strPath) {
    size_t n = 0;
    for (const auto& r : rig.Server().Requests())
        n += r.m_strMethod == "GET" && r.m_strPath == strPath;
    return n;
}

// The exception report body: "pid=77&type=2&exception_code=<code>&other=<query url>,<advice url>".
// It is built from the record and advice URL as they are after the run.
std::string ExpectedReport(CInstallRig& rig, const std::string& strCode) {
    return "pid=77&type=2&exception_code=" + strCode + "&other=" + rig.State().Record().getQueryUrl() + "," +
           rig.State().GetAdviceUrl();
}

std::vector<std::string> ReportBodies(CInstallRig& rig) {
    std::vector<std::string> out;
    for (const auto& call : rig.Services().Calls(fakeservices::kException))
        out.push_back(call.request.m_strBody);
    return out;
}

// The path ServeProduct uses for the main product.
const char* const kProductPath = "/files/KestrixToolkit_setup.run";

// A download that stalls for good after half the installer, whatever its size: the first request
// sends half and holds the connection, every later one holds it before any byte. Attempts resume
// where the one before stopped, so however their saves fall they stay short of the whole file.
void StallAfterHalf(CInstallRig& rig, std::vector<int>* pRuleIds = nullptr) {
    distserver::SRule first = GetRule(kProductPath);
    // For example, a 2,000,000-byte sample stalls after 1,000,000 bytes.
    first.m_nStallAfter = rig.ProductSize() / 2;
    first.m_nTimes = 1;
    distserver::SRule rest = GetRule(kProductPath);
    rest.m_bStallBeforeHeaders = true;
    // The one-time rule is added first, and both ids are handed back so a test can remove the
    // stall later.
    const int nFirst = rig.Server().AddRule(first);
    const int nRest = rig.Server().AddRule(rest);
    if (pRuleIds)
        *pRuleIds = {nFirst, nRest};
}

}  // namespace

TEST(InstallFlow, NoUsableUrlEndsWithFourteenAndTheNextWorkerAsksTheServerAgain) {
    CInstallRig rig;
    // Both URLs are served empty, so there is nothing to download.
    rig.ServeDownloaderXml(rig.DownloaderXml({{"Download_url", ""}, {"Extra_download_url", ""}}));
    EXPECT_EQ(rig.RunWorker(), -1);
    // The failure message carries 14 as its parameter, and nothing past the record query is
    // attempted.
    EXPECT_EQ(rig.Host().Posted(), (std::vector<SPosted>{{install::WM_INSTALL_DOWNLOAD_FAIL, 14}}));
    ExpectEvents(rig.Events().Events(),
                 {{"Other", "SyncGetRirTime", kSeconds}, {"Other", "FlowError", "DL023"}});
    EXPECT_TRUE(rig.Events().Funnels().empty());
    // The failed run leaves the record unloaded, so the second worker queries the server again;
    // that is why two query calls are counted.
    EXPECT_EQ(rig.State().Record().m_nState, CConfigure::kStateNotLoaded);
    EXPECT_EQ(rig.State().GetAdviceUrl(), "");
    EXPECT_EQ(GetRequests(rig, kProductPath), 0u);

    rig.ServeDownloaderXml(rig.DownloaderXml());
    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Services().Calls(fakeservices::kQueryDownloader).size(), 2u);
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

// nResult is the code expected in the failure message and in DownErrorCode. pszFlowError is the
// label each of the four attempts reports. fnBreak sets up the server for this case.
struct SDownloadFailure {
    const char* pszName;
    int nResult;
    const char* pszFlowError;
    std::function<void(CInstallRig&)> fnBreak;
};

void PrintTo(const SDownloadFailure& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class DownloadFailureTest : public ::testing::TestWithParam<SDownloadFailure> {};

// Four attempts, each reported by its code, then the failure message with the last result.
TEST_P(DownloadFailureTest, EndsAfterFourAttempts) {
    const SDownloadFailure& failure = GetParam();
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // The running clock lets stall and speed limits expire within seconds.
    CRunningClock clock;
    CNetworkDown network;
    rig.options.pDownloadClock = &clock;
    // Only the NoNetwork case replaces the network probe.
    if (failure.nResult == DownloadNoNetwork)
        rig.options.pNetwork = &network;
    failure.fnBreak(rig);

    EXPECT_EQ(rig.RunWorker(), -1);
    EXPECT_EQ(
        rig.Host().Posted(),
        (std::vector<SPosted>{{install::WM_INSTALL_DOWNLOAD_FAIL, static_cast<intptr_t>(failure.nResult)}}));
    std::vector<SEventPattern> expected = {{"Other", "SyncGetRirTime", kSeconds},
                                           {"Download", "3.Downloading...", "First"}};
    // One flow error per attempt. The download finish comes once, labelled "AutoRetry", followed
    // by the final error code.
    for (int i = 0; i < 4; ++i)
        expected.push_back({"Other", "FlowError", failure.pszFlowError});
    Append(expected, {{"Download", "4.DownFinsh", "AutoRetry"},
                      {"Other", "MDownloadTime", kSeconds},
                      {"Other", "DownloadSpeed", kSpeed},
                      {"DownloadTime", "Server", kBucket},
                      {"Other", "DownloadTime", kSeconds},
                      {"Other", "DownErrorCode", "error" + std::to_string(failure.nResult)}});
    ExpectEvents(FlowEvents(rig.Events().Events()), expected);
    EXPECT_EQ(FunnelSteps(rig.Events().Funnels()),
              (std::vector<SFunnelStep>{{"Downloading", 2, "Downloading", false},
                                        {"Downloading", 3, "DownFinsh", false},
                                        {"Downloading", 0, "CoreFuncEnd", false}}));
    // Each of the four attempts logs its retry count, from 0 to 3.
    for (const char* pszRetry : {"0", "1", "2", "3"}) {
        EXPECT_TRUE(rig.Log().Has(std::string(" The Retry Frequency is: ") + pszRetry)) << pszRetry;
    }
    const std::vector<std::string> reports = ReportBodies(rig);
    // Only the redirect failure sends reports, one per attempt, each answered with code 200.
    if (failure.nResult == DownloadTooManyRedirects) {
        EXPECT_EQ(reports, std::vector<std::string>(4, ExpectedReport(rig, "Url_Too_Many_Redirects")));
        EXPECT_EQ(rig.Log().Containing(" Send error report1, response is {\"code\":200}, return 0").size(),
                  4u);
    } else {
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_FALSE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

// NoLength answers the product with 404. NoNetwork changes nothing on the server, because the
// probe reports the network down. Stalled holds the transfer after half the file. Redirects sends
// the product to /loop, and every /loop request is redirected again, so the chain never ends.
INSTANTIATE_TEST_SUITE_P(
    Results, DownloadFailureTest,
    ::testing::Values(SDownloadFailure{"NoLength", DownloadNoContentLength, "DL012",
                                       [](CInstallRig& rig) {
                                           distserver::SRule rule =
                                               CDistServerFixture::PathRule(kProductPath);
                                           rule.m_nStatus = 404;
                                           rig.Server().AddRule(rule);
                                       }},
                      SDownloadFailure{"NoNetwork", DownloadNoNetwork, "DL010", [](CInstallRig&) {}},
                      SDownloadFailure{"Stalled", DownloadNoSpeed, "DL011",
                                       [](CInstallRig& rig) { StallAfterHalf(rig); }},
                      SDownloadFailure{"Redirects", DownloadTooManyRedirects, "DL022",
                                       [](CInstallRig& rig) {
                                           distserver::SRule rule =
                                               CDistServerFixture::PathRule(kProductPath);
                                           rule.m_strRedirect = "{base}/loop/{n}";
                                           rig.Server().AddRule(rule);
                                           distserver::SRule loop = CDistServerFixture::PrefixRule("/loop");
                                           loop.m_strRedirect = "{base}/loop/{n}";
                                           rig.Server().AddRule(loop);
                                       }}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(InstallFlow, Md5MismatchWithAGoodSignatureIsReportedAndInstalls) {
    CInstallRig rig;
    // Only the listed digest is changed; the served file and its signature stay the sample's.
    rig.ServeDownloaderXml(rig.DownloaderXml({{"Md5", std::string(32, '0')}}));
    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kFinished, 0}}));
    EXPECT_EQ(ReportBodies(rig), (std::vector<std::string>{ExpectedReport(rig, "MD5_Check_Fail_Cfg1")}));
    // After the run, the advice URL is the product URL.
    EXPECT_EQ(rig.State().GetAdviceUrl(), rig.ProductUrl());
    const auto events = FlowEvents(rig.Events().Events());
    EXPECT_EQ(Labels(events, "FlowError"), (std::vector<std::string>{"DL013"}));
    // The report follows the end of the checks and comes before the installer runs.
    const auto it =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.action == "FlowError"; });
    ASSERT_NE(it, events.end());
    EXPECT_EQ((it - 1)->action, "MD5CheckTime");
    EXPECT_EQ((it + 1)->action, "5.ProgramInstall");
    EXPECT_TRUE(rig.Log().Has(" Send error report, response is {\"code\":200}, return 0"));
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
    // The marker holds the digest the file really has, so the next run throws it away.
    EXPECT_EQ(ReadFile(install::MarkerFilePath(rig.PackagePath())),
              std::string(kVersion) + "###" + rig.ProductMd5());
}

// With bMd5OfTamperedFile set, the listed digest is that of the altered bytes, so only the
// signature fails (DL014). Otherwise the digest and the signature both fail (DL015). pszReport is
// the exception code expected in the single report.
struct SSignatureFailure {
    const char* pszName;
    bool bMd5OfTamperedFile;
    const char* pszFlowError;
    const char* pszReport;
};

void PrintTo(const SSignatureFailure& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class SignatureFailureTest : public ::testing::TestWithParam<SSignatureFailure> {};

TEST_P(SignatureFailureTest, NothingRunsAndTheWorkerEnds) {
    const SSignatureFailure& failure = GetParam();
    CInstallRig rig;
    std::string bytes = ReadFile(SampleInstaller("KestrixToolkit"));
    // XOR with a nonzero mask always changes the byte, so the file differs from the signed sample
    // while keeping its size.
    bytes[bytes.size() / 2] ^= 0x5a;
    rig.ServeProduct("KestrixToolkit", bytes);
    const std::string strMd5 =
        failure.bMd5OfTamperedFile
            ? CDownLoadImpl::FileMd5Hex((rig.Server().Root() / "files" / "KestrixToolkit_setup.run").string())
            : rig.ProductMd5();
    rig.ServeDownloaderXml(rig.DownloaderXml({{"Md5", strMd5}}));

    EXPECT_EQ(rig.RunWorker(), -1);
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {install::WM_INSTALL_VERIFY_FAIL, 0}}));
    // The installer was never started, and no install record exists.
    EXPECT_EQ(rig.Host().flags.nInstallStarted.load(), 0);
    const auto events = FlowEvents(rig.Events().Events());
    EXPECT_EQ(Labels(events, "FlowError"), (std::vector<std::string>{failure.pszFlowError}));
    EXPECT_EQ(events.back().action, "FlowError");
    EXPECT_EQ(ReportBodies(rig), (std::vector<std::string>{ExpectedReport(rig, failure.pszReport)}));
    // The funnel ends with the end of the Md5Check phase; no Installing step follows.
    EXPECT_EQ(FunnelSteps(rig.Events().Funnels()).back(), (SFunnelStep{"Md5Check", 0, "CoreFuncEnd", false}));
    EXPECT_FALSE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit.install.json"));
    EXPECT_TRUE(rig.Log().Containing(" [Start Install CmdLine]: ").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, SignatureFailureTest,
    ::testing::Values(SSignatureFailure{"SignatureOnly", true, "DL014", "Hash_Check_Fail_Cfg1"},
                      SSignatureFailure{"Md5AndSignature", false, "DL015", "MD5_Hash_Check_Fail_Cfg1"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A small file system of its own over a folder, for as long as it lives (root only).
class CSmallDisk {
  public:
    CSmallDisk(const std::string& strFolder, int64_t nBytes) : m_strFolder(strFolder) {
        const std::string strOptions = "size=" + std::to_string(nBytes) + ",mode=0700";
        m_bMounted = mount("tmpfs", strFolder.c_str(), "tmpfs", 0, strOptions.c_str()) == 0;
    }
    ~CSmallDisk() {
        if (m_bMounted)
            umount2(m_strFolder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    // Writes a filler until the file system has no room left.
    void Fill() const {
        std::ofstream out(m_strFolder + "/filler", std::ios::binary);
        const std::string block(65536, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
    }

  private:
    std::string m_strFolder;
    bool m_bMounted = false;
};

// The case names say when the room runs out. With 1.5 package sizes the package fits, but room for
// a second copy does not. With 8.0 the disk is filled only at the moment verification begins.
struct SFullDisk {
    const char* pszName;
    double dDiskInPackages;     // room in the folder of the package, in package sizes
    bool bFillBeforeTheChecks;  // the disk fills up once the package is down
    std::vector<SPosted> posted;
};

void PrintTo(const SFullDisk& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class FullDiskTest : public ::testing::TestWithParam<SFullDisk> {};

// A disk that is full ends the run as a shortage of room: never as a failed check of the package,
// and never with a report that accuses it.
TEST_P(FullDiskTest, EndsAsNoSpaceWithoutATamperReport) {
    const SFullDisk& c = GetParam();
    CInstallRig rig;
    // The sample's size differs between build types (the sanitizer builds link shared libraries).
    const auto nPackage = static_cast<double>(fs::file_size(SampleInstaller("KestrixToolkit")));
    // For example, a 2,000,000-byte sample with 1.5 gives a 3,000,000-byte file system.
    CSmallDisk disk(rig.TempFolder(), static_cast<int64_t>(nPackage * c.dDiskInPackages));
    if (!disk.Mounted())
        GTEST_SKIP() << "a small file system needs root: " << std::strerror(errno);
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // PostMessage calls this hook on the worker's thread before the worker goes on. The disk is
    // therefore full before the checks that follow verify-begin.
    if (c.bFillBeforeTheChecks)
        rig.Host().fnOnPost = [&disk](uint32_t nMsg) {
            if (nMsg == kVerifyBegin)
                disk.Fill();
        };
    EXPECT_EQ(rig.RunWorker(), -1);
    EXPECT_EQ(rig.Host().Posted(), c.posted);
    // The only message box is the one for lack of space, and no exception report is sent.
    EXPECT_EQ(rig.Host().Boxes(), (std::vector<int>{install::kMsgBoxNoSpace}));
    EXPECT_EQ(ReportBodies(rig), std::vector<std::string>{});
    EXPECT_EQ(Labels(FlowEvents(rig.Events().Events()), "FlowError"), (std::vector<std::string>{"DL008"}));
    EXPECT_TRUE(rig.Log().Containing(" [Start Install CmdLine]: ").empty());
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest,
                         ::testing::Values(SFullDisk{"RoomForThePackageButNotItsCopy",
                                                     1.5,
                                                     false,
                                                     {{install::WM_INSTALL_NO_SPACE, 0}}},
                                           SFullDisk{"FullWhenThePackageIsCopiedForItsChecks",
                                                     8.0,
                                                     true,
                                                     {{kVerifyBegin, 0}, {install::WM_INSTALL_NO_SPACE, 0}}}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// pszEnv and pszValue become one environment variable of the rig. pszLog is a line the log must
// contain. bEnded means the worker killed the installer, so no install record appears.
struct SInstallerFailure {
    const char* pszName;
    const char* pszEnv;
    const char* pszValue;
    const char* pszLog;
    bool bEnded;  // the installer is ended by us
};

void PrintTo(const SInstallerFailure& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class InstallerFailureTest : public ::testing::TestWithParam<SInstallerFailure> {};

// An installer that overruns its slices or ends with a failure status takes the time-out path.
TEST_P(InstallerFailureTest, TakesTheTimeOutPath) {
    const SInstallerFailure& failure = GetParam();
    CInstallRig rig(std::vector<std::pair<std::string, std::string>>{{failure.pszEnv, failure.pszValue}});
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // The worker waits 4 slices × 100 ms = 400 ms for the installer.
    rig.options.nInstallerWaitSlices = 4;
    rig.options.installerSlice = std::chrono::milliseconds(100);

    EXPECT_EQ(rig.RunWorker(), -1);
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kSetupTimeout, 0}}));
    EXPECT_TRUE(rig.Log().Has(failure.pszLog)) << failure.pszLog;
    const auto events = FlowEvents(rig.Events().Events());
    // The run ends with flow error DL016, and MInstallTime is never sent.
    EXPECT_EQ(events.back(), (SRecordedEvent{"Other", "FlowError", "DL016", false}));
    EXPECT_EQ(Labels(events, "MInstallTime").size(), 0u);
    const auto funnels = FunnelSteps(rig.Events().Funnels());
    ASSERT_GE(funnels.size(), 3u);
    EXPECT_EQ(std::vector<SFunnelStep>(funnels.end() - 3, funnels.end()),
              (std::vector<SFunnelStep>{{"Installing", 0, "CoreFuncStart", false},
                                        {"Installing", 1, "ProgramInstall", false},
                                        {"Installing", 0, "CoreFuncEnd", false}}));
    // An overrunning installer is ended with its process group: no child of ours is left, and it
    // never installs. One that ended with a failure status did its work.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const fs::path program = fs::path(rig.InstallFolder()) / "KestrixToolkit.install.json";
    EXPECT_EQ(fs::exists(program), !failure.bEnded);
}

INSTANTIATE_TEST_SUITE_P(
    Installer, InstallerFailureTest,
    ::testing::Values(SInstallerFailure{"TimedOut", "KESTRIX_SAMPLE_KESTRIXTOOLKIT_SLEEP", "600",
                                        " Cmd nWaitSeconds timed out: 3", true},
                      SInstallerFailure{"ExitThree", "KESTRIX_SAMPLE_KESTRIXTOOLKIT_EXIT", "3",
                                        " Installer exit code: 3", false}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Free bytes set on each of the three mounts. events is the list expected after SyncGetRirTime;
// bInstalled says whether the run should end installed.
struct SSpaceCase {
    const char* pszName;
    uint64_t nTempFree, nInstallFree, nRoomyFree;
    std::vector<SRecordedEvent> events;
    bool bInstalled;
};

void PrintTo(const SSpaceCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class DiskSpaceTest : public ::testing::TestWithParam<SSpaceCase> {};

TEST_P(DiskSpaceTest, EndsOrMovesTheInstallation) {
    const SSpaceCase& c = GetParam();
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    rig.Disks().SetFree("temp", c.nTempFree);
    rig.Disks().SetFree("install", c.nInstallFree);
    rig.Disks().SetFree("roomy", c.nRoomyFree);
    const int nResult = rig.RunWorker();
    std::vector<SRecordedEvent> events = FlowEvents(rig.Events().Events());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().action, "SyncGetRirTime");
    if (!c.bInstalled) {
        EXPECT_EQ(nResult, -1);
        EXPECT_EQ(rig.Host().Posted(), (std::vector<SPosted>{{install::WM_INSTALL_NO_SPACE, 0}}));
        // Everything after the first event must match the case exactly.
        EXPECT_EQ(std::vector<SRecordedEvent>(events.begin() + 1, events.end()), c.events);
        // No GET for the product, so the shortage is found before any download.
        EXPECT_EQ(GetRequests(rig, kProductPath), 0u);
        return;
    }
    EXPECT_EQ(nResult, 0);
    // The worker moves the installation to "Kestrix Toolkit" under the roomiest drive and stores
    // the new path in the host.
    const std::string strMoved = (rig.Dir() / "roomy" / "Kestrix Toolkit").string();
    EXPECT_EQ(rig.Host().GetInstallPathText(), strMoved);
    EXPECT_TRUE(fs::exists(fs::path(strMoved) / "KestrixToolkit"));
}

// TempShort gives the temp drive 1000 bytes, and the label names that count: download_1000.
// InstallShortEverywhere gives the install drive 1000 and the roomiest 2000, and the label names
// the roomiest: install_2000. In the third case the install drive is short, but the roomiest has
// 1ull << 40 bytes (1 TiB), so the run moves the installation there.
INSTANTIATE_TEST_SUITE_P(
    Disks, DiskSpaceTest,
    ::testing::Values(SSpaceCase{"TempShort",
                                 1000,
                                 1ull << 40,
                                 1ull << 40,
                                 {{"Other", "FlowError", "DL008", false},
                                  {"Other", "NoEnoughSpace", "download_1000", false}},
                                 false},
                      SSpaceCase{"InstallShortEverywhere",
                                 1ull << 40,
                                 1000,
                                 2000,
                                 {{"Other", "FlowError", "DL008", false},
                                  {"Other", "NoEnoughSpace", "install_2000", false}},
                                 false},
                      SSpaceCase{"InstallMovesToTheRoomiestDrive", 1ull << 40, 1000, 1ull << 40, {}, true}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(InstallFlow, SecondSubProgramFailingThreeTimesLeavesTheFirstInstalled) {
    CInstallRig rig;
    rig.MakeToolkit({{"KestrixConvert", 201, 301, "Convert"}, {"KestrixViewer", 202, 302, "Viewer"}});
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // Every request for the Viewer's installer gets a 404; the product and Convert are unaffected.
    distserver::SRule rule = CDistServerFixture::PathRule("/files/KestrixViewer_setup.run");
    rule.m_nStatus = 404;
    rig.Server().AddRule(rule);

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kFinished, 0}}));
    const fs::path folder = rig.InstallFolder();
    EXPECT_TRUE(fs::exists(folder / "KestrixToolkit"));
    EXPECT_TRUE(fs::exists(folder / "Convert" / "KestrixConvert"));
    EXPECT_FALSE(fs::exists(folder / "Viewer"));
    const auto events = FlowEvents(rig.Events().Events());
    // The Viewer (parent pid 302) is tried three times after Convert's single attempt, and each
    // try ends with DL012.
    EXPECT_EQ(Labels(events, "3.DownloadingIsChToolKit"),
              (std::vector<std::string>{"301", "302", "302", "302"}));
    EXPECT_EQ(Labels(events, "FlowErrorIsChToolKitErrorCode"), (std::vector<std::string>(3, "DL012")));
    EXPECT_EQ(Labels(events, "4.DownFinshIsChToolKit"), (std::vector<std::string>{"301"}));
    EXPECT_EQ(Labels(events, "Md5CheckStartIsChToolKit"), (std::vector<std::string>{"301"}));
    EXPECT_EQ(Labels(events, "5.ProgramInstallIsChToolKit"), (std::vector<std::string>{"301"}));
    // The log counts the Viewer's failed tries from 0/3 to 2/3.
    for (const char* pszTry : {"0/3", "1/3", "2/3"}) {
        EXPECT_TRUE(rig.Log().Has(std::string(" SubProgram Download Fail: 6, 1/2, ") + pszTry)) << pszTry;
    }
    const auto subs = rig.State().SubPrograms();
    ASSERT_EQ(subs.size(), 2u);
    // Only Convert is marked downloaded, so the bytes counted on disk are the product plus
    // Convert.
    EXPECT_EQ(subs[0].nDownloaded, 1);
    EXPECT_EQ(subs[1].nDownloaded, 0);
    EXPECT_EQ(install::DownloadedBytesOnDisk(rig.PackagePath(), rig.State().SubProgramLocalPaths(),
                                             {subs[0].nDownloaded, subs[1].nDownloaded}),
              rig.ProductSize() + static_cast<int64_t>(fs::file_size(SampleInstaller("KestrixConvert"))));
}

TEST(InstallFlow, SubProgramFailingItsChecksIsNotInstalledAndNotReported) {
    CInstallRig rig;
    rig.MakeToolkit({{"KestrixConvert", 201, 301, "Convert"}, {"KestrixViewer", 202, 302, "Viewer"}});
    // The Viewer's download is the Convert installer: well signed, but not the file the list names.
    rig.ServeProduct("KestrixViewer", ReadFile(SampleInstaller("KestrixConvert")));
    rig.ServeDownloaderXml(rig.DownloaderXml());

    EXPECT_EQ(rig.RunWorker(), 0);
    const fs::path folder = rig.InstallFolder();
    EXPECT_TRUE(fs::exists(folder / "Convert" / "KestrixConvert"));
    EXPECT_FALSE(fs::exists(folder / "Viewer"));
    const auto events = FlowEvents(rig.Events().Events());
    // The sub-program's failed check is reported only as a toolkit error code. There is no main
    // FlowError and no exception report.
    EXPECT_EQ(Labels(events, "FlowErrorIsChToolKitErrorCode"), (std::vector<std::string>{"DL013"}));
    EXPECT_TRUE(Labels(events, "FlowError").empty());
    EXPECT_TRUE(ReportBodies(rig).empty());
    EXPECT_EQ(Labels(events, "5.ProgramInstallIsChToolKit"), (std::vector<std::string>{"301"}));
    // The rejected download is removed from the work folder, and its downloaded flag stays 0.
    EXPECT_FALSE(fs::exists(rig.WorkFolder() + "/KestrixViewer_setup.run"));
    EXPECT_EQ(rig.State().SubPrograms()[1].nDownloaded, 0);
    EXPECT_EQ(rig.Host().Posted().back(), (SPosted{kFinished, 0}));
}

TEST(InstallFlow, RetryAfterAFailureResumesThePackage) {
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    const int64_t nSize = rig.ProductSize();
    std::vector<int> vecRules;
    // Both rule ids are kept so the stall can be lifted before the second run.
    StallAfterHalf(rig, &vecRules);
    {
        CRunningClock clock;
        rig.options.pDownloadClock = &clock;
        EXPECT_EQ(rig.RunWorker(), -1);
        // The pointer is cleared before the clock goes out of scope, so the options never hold a
        // dangling clock.
        rig.options.pDownloadClock = nullptr;
    }
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{install::WM_INSTALL_DOWNLOAD_FAIL, DownloadNoSpeed}}));
    const int64_t nFirstBytes = BodyBytesServed(rig, kProductPath);
    ASSERT_GT(nFirstBytes, 0);
    ASSERT_LT(nFirstBytes, nSize);
    // The task file beside the package survives the failure, so a later run can resume from it.
    EXPECT_TRUE(fs::exists(install::TaskFilePath(rig.PackagePath())));

    for (int nRule : vecRules)
        rig.Server().Server().RemoveRule(nRule);
    // The requests are cleared so BodyBytesServed below counts only the second run.
    rig.Server().Server().ClearRequests();
    // Marks the second run as a retry, so its download and install events are labelled "Retry".
    rig.Host().SetRetried(true);
    EXPECT_EQ(rig.RunWorker(), 0);
    // Only what the first worker did not get was fetched again.
    EXPECT_EQ(BodyBytesServed(rig, kProductPath), nSize - nFirstBytes);
    EXPECT_EQ(ReadFile(rig.PackagePath()), ReadFile(SampleInstaller("KestrixToolkit")));
    // One query over both runs, so the second worker reused the record the first one loaded.
    EXPECT_EQ(rig.Services().Calls(fakeservices::kQueryDownloader).size(), 1u);
    const auto events = FlowEvents(rig.Events().Events());
    EXPECT_EQ(Labels(events, "3.Downloading..."), (std::vector<std::string>{"First", "Retry"}));
    EXPECT_EQ(Labels(events, "4.DownFinsh"), (std::vector<std::string>{"AutoRetry", "Retry"}));
    EXPECT_EQ(Labels(events, "5.ProgramInstall"), (std::vector<std::string>{"Retry"}));
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

TEST(InstallFlow, ADeadFirstUrlIsTriedOnceThenTheNextOneInstalls) {
    CInstallRig rig;
    // Nothing listens where the first URL points.
    const std::string strDead = "http://127.0.0.1:9/files/KestrixToolkit_setup.run";
    rig.ServeDownloaderXml(rig.DownloaderXml({{"Download_url", strDead}}));
    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
    // Each URL is used exactly once: the dead one fails, and the next one succeeds on the first
    // retry.
    EXPECT_EQ(rig.Log().Containing(" UrlUsed: " + strDead).size(), 1u);
    EXPECT_EQ(rig.Log().Containing(" UrlUsed: " + rig.ProductUrl()).size(), 1u);
    EXPECT_TRUE(rig.Log().Has("Success，The Retry Frequency is: 1"));
    const auto events = FlowEvents(rig.Events().Events());
    EXPECT_EQ(Labels(events, "FlowError"), (std::vector<std::string>{"DL012"}));
}

TEST(InstallFlow, ConfigureLabelsStandInWhenTheServerIsDown) {
    CInstallRig rig;
    distserver::SRule rule = CDistServerFixture::PathRule("/queryDownloader");
    // The record query is dropped before any headers, so the worker falls back on the configure
    // labels.
    rule.m_bDropBeforeHeaders = true;
    rig.Server().AddRule(rule);
    // A package of an earlier run is never trusted without a digest to compare.
    fs::create_directories(fs::path(rig.PackagePath()).parent_path());
    std::ofstream(rig.PackagePath()) << "stale";
    std::ofstream(install::TaskFilePath(rig.PackagePath())) << "<stale/>";

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.State().Record().m_nSource, CConfigure::kSourceLabels);
    EXPECT_TRUE(rig.Log().Has(" Configure Load From File, clearAppData Before Download! "));
    EXPECT_EQ(ReadFile(rig.PackagePath()), ReadFile(SampleInstaller("KestrixToolkit")));
    // The labels carry no digest, so no marker is written.
    EXPECT_FALSE(fs::exists(install::MarkerFilePath(rig.PackagePath())));
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
    EXPECT_TRUE(ReportBodies(rig).empty());
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kFinished, 0}}));
}

TEST(InstallFlow, MissingSixtyFourBitPackageFallsBackToTheBuildsOwnUrl) {
    CInstallRig rig;
    // The 64-bit URL names a file the server does not have, so it answers 404.
    const std::string strUrl64 = rig.Server().Url("/files/KestrixToolkit_setup_64.run");
    rig.ServeDownloaderXml(rig.DownloaderXml({{"Download_url", strUrl64}}));
    // Makes the worker behave as on a 64-bit system, which leads it to probe the 64-bit link.
    rig.options.b64BitSystem = true;
    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_TRUE(rig.Log().Has(" Curl check 64Bit link, http code is 404, curl code is 0"));
    EXPECT_TRUE(rig.Log().Has(" UrlUsed change to: " + rig.ProductUrl()));
    EXPECT_EQ(rig.State().GetAdviceUrl(), rig.ProductUrl());
    // One 64PC32Link event, with an empty label, records the fallback.
    EXPECT_EQ(Labels(rig.Events().Events(), "64PC32Link"), (std::vector<std::string>{""}));
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

TEST(InstallFlow, TestSwitchesAndSelfStart) {
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // The two switches and NeedStart_flag are set. The plain message, the opened product page, the
    // self-restart and one recorded pause are then checked.
    rig.SetSwitch("ReplacePackage", 1);
    rig.SetSwitch("AutoRun", 1);
    rig.Host().labels.Set("NeedStart_flag", "1");
    rig.Host().labels.Set("product_url_english", "https://www.quillmarch.example/kestrix");
    std::vector<std::chrono::milliseconds> sleeps;
    // Pauses are recorded instead of slept; the run is expected to ask for exactly one of 2000 ms.
    rig.options.fnSleep = [&](std::chrono::milliseconds pause) { sleeps.push_back(pause); };

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().PlainMessages(),
              (std::vector<std::string>{
                  "提示|程序包下载已完成且通过了校验，请手动替换程序包再继续。程序包路径是：\r\n" +
                  rig.PackagePath()}));
    EXPECT_EQ(rig.Opened(), (std::vector<std::string>{"https://www.quillmarch.example/kestrix",
                                                      "restart " + rig.State().GetExecutablePath()}));
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
    // After the switch run, the package, its task file and its marker are all removed.
    EXPECT_FALSE(fs::exists(rig.PackagePath()));
    EXPECT_FALSE(fs::exists(install::TaskFilePath(rig.PackagePath())));
    EXPECT_FALSE(fs::exists(install::MarkerFilePath(rig.PackagePath())));
    EXPECT_EQ(rig.Host().m_nCloseRequests.load(), 1);
    EXPECT_EQ(rig.Host().m_nStartClicks.load(), 1);
    for (const char* pszStep : {" Force Exit 1", " Force Exit 4", " Force Exit 8"}) {
        EXPECT_TRUE(rig.Log().Has(pszStep)) << pszStep;
    }
}

TEST(InstallFlow, FolderTooLongForTheCommandLineIsRefusedBeforeTheDownload) {
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    std::string strFolder = rig.Dir().string();
    // Appends "/" plus 100 'k's until the path reaches 1100 characters. From a 40-character rig
    // folder, that takes 11 segments of 101, giving 1151.
    while (strFolder.size() < 1100)
        strFolder += "/" + std::string(100, 'k');
    rig.Host().SetInstallPathText(strFolder);

    EXPECT_EQ(rig.RunWorker(), -1);
    EXPECT_EQ(rig.Host().Boxes(), (std::vector<int>{install::kMsgBoxCannotCreateFolder}));
    // The refusal shows the "cannot create folder" box, yet the message posted is the no-space
    // one, and no GET reaches the product.
    EXPECT_EQ(rig.Host().Posted(), (std::vector<SPosted>{{install::WM_INSTALL_NO_SPACE, 0}}));
    ExpectEvents(rig.Events().Events(),
                 {{"Other", "SyncGetRirTime", kSeconds}, {"Other", "FlowError", "DL009"}});
    EXPECT_EQ(GetRequests(rig, kProductPath), 0u);
}

TEST(InstallFlow, PhonePackageIsDownloadedToTheWorkFolderAndNeverRun) {
    CInstallRig rig;
    // A 300000-byte file.
    rig.Server().WriteFile("/files/KestrixMobile.apk", 300000);
    const std::string strUrl = rig.Server().Url("/files/KestrixMobile.apk");
    // The label and the XML both point at the .apk, so either source gives that URL.
    rig.Host().labels.Set("Extra_download_url", strUrl);
    rig.ServeDownloaderXml(rig.DownloaderXml({{"Download_url", strUrl}, {"Extra_download_url", strUrl}}));

    // The worker returns 1 and posts PACKAGE_READY instead of running anything. The file is stored
    // in the work folder with the version in its name, and no MD5 check starts.
    EXPECT_EQ(rig.RunWorker(), 1);
    EXPECT_EQ(rig.Host().Posted(), (std::vector<SPosted>{{install::WM_INSTALL_PACKAGE_READY, 0}}));
    EXPECT_EQ(fs::file_size(rig.WorkFolder() + "/KestrixMobile_2.4.1.apk"), 300000u);
    EXPECT_TRUE(rig.Log().Has("APP DownloaderSucceed"));
    EXPECT_TRUE(Labels(rig.Events().Events(), "Md5CheckStart").empty());
}

TEST(InstallFlow, DownloadSucceedingOnTheThirdAttemptCountsAsAutoRetry) {
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    // Two attempts find nothing: a 404 ends an attempt's length probes at once; the second one
    // also looks at the remote length before it keeps the local file the first one made.
    distserver::SRule rule = CDistServerFixture::PathRule(kProductPath);
    rule.m_nStatus = 404;
    // Three 404s in all: one for the first attempt, two for the second.
    rule.m_nTimes = 3;
    rig.Server().AddRule(rule);

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_TRUE(rig.Log().Has("Success，The Retry Frequency is: 2"));
    EXPECT_TRUE(rig.Log().Has(" The Retry Frequency is: 1"));
    const auto events = FlowEvents(rig.Events().Events());
    // Two failed attempts give two DL012 errors, then the third succeeds. The finish is labelled
    // "AutoRetry", and no final error code is sent.
    EXPECT_EQ(Labels(events, "FlowError"), (std::vector<std::string>{"DL012", "DL012"}));
    EXPECT_EQ(Labels(events, "4.DownFinsh"), (std::vector<std::string>{"AutoRetry"}));
    EXPECT_TRUE(Labels(events, "DownErrorCode").empty());
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

namespace {

// Runs the rig's worker on a thread of its own, so the test can stop it midway.
class CWorkerOnThread {
  public:
    // The thread starts as soon as the object is built and stores RunWorker's result.
    explicit CWorkerOnThread(CInstallRig& rig) : m_thread([&rig, this] { m_nResult = rig.RunWorker(); }) {}
    // Joining here covers a test that returns early, such as a failed ASSERT, before calling Join.
    // Destroying a joinable std::thread would end the process.
    ~CWorkerOnThread() {
        if (m_thread.joinable())
            m_thread.join();
    }
    int Join() {
        m_thread.join();
        return m_nResult;
    }

  private:
    // Declared before m_thread, so it is initialized before the thread can write to it.
    std::atomic<int> m_nResult{-100};
    std::thread m_thread;
};

// Polls until the condition holds; false when it never did within a generous bound.
bool WaitUntil(const std::function<bool()>& done) {
    // Checks up to 12000 times, 10 ms apart: about 120 s. A last check after the loop decides the
    // result.
    for (int i = 0; i < 12000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

int MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

}  // namespace

// A stop mid-download ends the worker without a failure of its own: no flow error, no failure
// message, no further attempt; what was fetched stays, and the next worker asks only for the rest.
TEST(InstallFlow, AStopDuringTheDownloadEndsTheWorkerUnreportedAndTheNextOneResumes) {
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    const int64_t nSize = rig.ProductSize();
    distserver::SRule slow = GetRule(kProductPath);
    // With this rate the transfer takes seconds, so the stop comes well before the download ends.
    slow.m_nRate = 40000;  // seconds for the whole file: the stop comes mid-download
    const int nRule = rig.Server().AddRule(slow);
    std::stop_source stop;
    rig.options.stopToken = stop.get_token();
    {
        CWorkerOnThread worker(rig);
        // A tenth of the bar's download share shown: well into the file, far from its end.
        ASSERT_TRUE(WaitUntil([&] {
            const auto percents = rig.Host().Percents();
            // Waits until the bar shows a tenth of kPercentVerifyBegin.
            return !percents.empty() && percents.back() >= install::kPercentVerifyBegin / 10;
        }));
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        EXPECT_EQ(worker.Join(), install::CInstallWorker::kStopped);
        // Records the time from the stop request to the worker's end as a test property, for the
        // test report.
        RecordProperty("msFromStopToWorkerEnd", MillisecondsSince(stopped));
    }
    // A stopped worker posts nothing, reports no error, makes no further attempt and never
    // finishes the download.
    EXPECT_TRUE(rig.Host().Posted().empty());
    const auto events = FlowEvents(rig.Events().Events());
    EXPECT_TRUE(Labels(events, "FlowError").empty());
    EXPECT_TRUE(Labels(events, "DownErrorCode").empty());
    EXPECT_TRUE(Labels(events, "4.DownFinsh").empty());
    EXPECT_TRUE(rig.Log().Has(" Install worker stopped while downloading: the installer is closing"));
    EXPECT_TRUE(rig.Log().Containing(" The Retry Frequency is: ").empty());
    // The partial package and its task file stay for the next run.
    EXPECT_TRUE(fs::exists(install::TaskFilePath(rig.PackagePath())));
    EXPECT_TRUE(fs::exists(rig.PackagePath()));
    const int64_t nFirstBytes = BodyBytesServed(rig, kProductPath);
    ASSERT_GT(nFirstBytes, 0);
    ASSERT_LT(nFirstBytes, nSize);

    rig.Server().Server().RemoveRule(nRule);
    rig.Server().Server().ClearRequests();
    // A default-constructed stop token can never be stopped, so the second run runs to the end.
    rig.options.stopToken = {};
    rig.Host().SetRetried(true);
    EXPECT_EQ(rig.RunWorker(), install::CInstallWorker::kInstalled);
    const int64_t nSecondBytes = BodyBytesServed(rig, kProductPath);
    RecordProperty("bytesFetchedBeforeStop", static_cast<int>(nFirstBytes));
    RecordProperty("bytesKeptForTheNextRun", static_cast<int>(nSize - nSecondBytes));
    EXPECT_GT(nSecondBytes, 0);
    EXPECT_LT(nSecondBytes, nSize);
    bool bResumed = false;
    for (const auto& r : rig.Server().Requests()) {
        // A Range header that does not start with "bytes=0-" shows the second run asked only for
        // the part it was missing.
        if (r.m_strPath == kProductPath && !r.m_strRange.empty() && r.m_strRange.rfind("bytes=0-", 0) != 0)
            bResumed = true;
    }
    EXPECT_TRUE(bResumed);
    EXPECT_EQ(ReadFile(rig.PackagePath()), ReadFile(SampleInstaller("KestrixToolkit")));
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

// A stop while the product installer runs ends its process group at once (no waiting for its
// slices) and the worker without the time-out path.
TEST(InstallFlow, AStopWhileTheInstallerRunsEndsItsProcessGroupAndTheWorker) {
    CInstallRig rig(
        std::vector<std::pair<std::string, std::string>>{{"KESTRIX_SAMPLE_KESTRIXTOOLKIT_SLEEP", "600"}});
    rig.ServeDownloaderXml(rig.DownloaderXml());
    std::stop_source stop;
    rig.options.stopToken = stop.get_token();
    {
        CWorkerOnThread worker(rig);
        // Waits for the "setup started" message, so the stop is requested while the installer
        // runs.
        ASSERT_TRUE(WaitUntil([&] {
            const auto posted = rig.Host().Posted();
            return std::find(posted.begin(), posted.end(), SPosted{kSetupStarted, 0}) != posted.end();
        }));
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        EXPECT_EQ(worker.Join(), install::CInstallWorker::kStopped);
        RecordProperty("msFromStopToWorkerEnd", MillisecondsSince(stopped));
    }
    // Only the first two messages are posted: the stop cuts off both the finish and the time-out
    // message.
    EXPECT_EQ(rig.Host().Posted(), (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}}));
    const auto events = FlowEvents(rig.Events().Events());
    EXPECT_TRUE(Labels(events, "FlowError").empty());
    EXPECT_TRUE(Labels(events, "MInstallTime").empty());
    // Exactly one line reports the process group, and it must end in " ended".
    const auto lines = rig.Log().Containing(" Installer stopped: the installer is closing, process group ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ended")) << lines[0];
    EXPECT_TRUE(rig.Log().Has(" Install worker stopped while installing: the installer is closing"));
    // The stop does not go through the slice wait, so no time-out line is logged.
    EXPECT_TRUE(rig.Log().Containing(" Cmd nWaitSeconds timed out").empty());
    errno = 0;
    // No child process remains, and no install record was written.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit.install.json"));
}
