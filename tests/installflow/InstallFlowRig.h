/*
 * Builds the environment for one install worker run and holds it until the test ends.
 * CInstallRig's constructor creates the folders and environment variables, then starts the
 * distribution server, the fake services and the deployment settings built from the server's base
 * URL, then the fake disks and the host. Tests change what is served (MakeToolkit,
 * ServeDownloaderXml, ServeProduct), the switches and `options`, and only then call RunWorker.
 * RunWorker starts the worker on the host's CInstallerState and waits for it. Afterwards the test
 * reads what happened from the host's recorders, the recorded events and funnels, the log and the
 * server's request list. FlowEvents, ExpectEvents and FunnelSteps cut these records down to the
 * parts a test compares.
 */
#pragma once
// One install run on this machine, without a window: the local distribution server playing the
// maker's services and serving the signed sample installers, deployment settings pointing at it,
// a settings store, temporary, work and installation folders of the test's own, and a host that
// records everything the worker tells its window.

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "config/CrossEndCheck.h"
#include "config/InstallerState.h"
#include "config/LabelSource.h"
#include "distserver/fixture/DistServerFixture.h"
#include "distserver/services/FakeServices.h"
#include "download/DownLoadImpl.h"
#include "install/InstallHost.h"
#include "install/InstallWorker.h"
#include "install/ProgressModel.h"
#include "log/Logging.h"
#include "support/FakeDisks.h"
#include "support/LogLines.h"
#include "support/RecordingEventSink.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "system/DeploymentSettings.h"
#include "system/SettingsSwitches.h"

namespace installflow {

namespace fs = std::filesystem;

// Used in three places: the Downloader_id label, the Downloader_id field of the XML, and the key
// under which ServeDownloaderXml stores that XML in the fake services. The worker's query
// therefore finds the served record.
inline constexpr int32_t kDownloaderId = 77;
inline constexpr const char* kVersion = "2.4.1";
inline constexpr const char* kSoftwareName = "Kestrix Toolkit";
// The same salt goes into the fake services' config and into the deployment JSON built from it, so
// both sides use one value.
inline constexpr const char* kSalt = "Ab3dEf6hIj9kLm2n";
// This id is part of the executable's file name, which the constructor sets. It is also the key
// under which MakeToolkit stores the cross-end answer.
inline constexpr const char* kCrossEndId = "8f3a21";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// stream yields no characters.
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each sample product's signed installer is "<product>_setup.run" under the build-time sample
// directory.
inline fs::path SampleInstaller(const std::string& strProduct) {
    return fs::path(KESTRIX_SAMPLE_INSTALLER_DIR) / (strProduct + "_setup.run");
}

// One call to PostMessage: the message id and its parameter, with the parameter holding the
// failure code for download failures. The defaulted == lets whole vectors be compared with one
// EXPECT_EQ.
struct SPosted {
    uint32_t nMsg = 0;
    intptr_t wParam = 0;
    bool operator==(const SPosted&) const = default;
};

// Lets gtest print a mismatching SPosted as "{msg, wParam}" instead of raw bytes.
inline void PrintTo(const SPosted& posted, std::ostream* pOut) {
    *pOut << "{" << posted.nMsg << ", " << posted.wParam << "}";
}

// The host a window would be: it records what the worker posts and shows, and keeps the progress
// the way the window does.
class CTestInstallHost : public install::IInstallHost {
  public:
    // The folder the worker installs to is whatever path text is stored at that moment. This
    // includes a path the worker itself changed through SetInstallPathText.
    std::string GetInstallFolder() override { return GetInstallPathText(); }
    std::string GetInstallPathText() override {
        std::lock_guard lock(m_mutex);
        return m_strPath;
    }
    void SetInstallPathText(const std::string& strText) override {
        std::lock_guard lock(m_mutex);
        m_strPath = strText;
    }
    void ShowMessageBox(int nKind) override {
        std::lock_guard lock(m_mutex);
        m_vecBoxes.push_back(nKind);
    }
    void ShowRunningPage() override {}

    // The progress model decides whether the bar moved. It gets the toolkit flag, the current
    // sub-program stage and the sub-program count, and only a returned percentage is recorded. The
    // model is called outside the lock; only the append to the list is guarded.
    void OnDownloadProgress(int64_t nDone, int64_t nTotal) override {
        const auto moved = m_progress.OnDownloadProgress(
            nDone, nTotal, state.IsToolkit(), flags.nSubProgramStage.load(), state.SubProgramCount());
        std::lock_guard lock(m_mutex);
        if (moved)
            m_vecPercents.push_back(*moved);
    }

    CInstallerState& State() override { return state; }
    install::SInstallFlags& Flags() override { return flags; }
    const ILabelSource& Labels() override { return labels; }
    bool IsRetried() override { return m_bRetried.load(); }
    int64_t RecordedPackageSize() override { return m_progress.RecordedPackageSize(); }

    // The message is recorded under the lock first. The hook then runs outside it, on the worker's
    // thread, so a slow hook holds up the worker but never the test's readers.
    void PostMessage(uint32_t nMsg, intptr_t wParam) override {
        {
            std::lock_guard lock(m_mutex);
            m_vecPosted.push_back({nMsg, wParam});
        }
        if (fnOnPost)
            fnOnPost(nMsg);
    }
    void StartTimer(int nId, int nPeriodMs) override {
        std::lock_guard lock(m_mutex);
        m_vecTimers.push_back("start " + std::to_string(nId) + " " + std::to_string(nPeriodMs));
    }
    void StopTimer(int nId) override {
        std::lock_guard lock(m_mutex);
        m_vecTimers.push_back("stop " + std::to_string(nId));
    }
    void ShowPlainMessage(const std::string& strCaption, const std::string& strText) override {
        std::lock_guard lock(m_mutex);
        m_vecPlain.push_back(strCaption + "|" + strText);
    }
    void ClickStartApp() override { ++m_nStartClicks; }
    void RequestClose() override { ++m_nCloseRequests; }

    // Each reader returns a copy taken under the lock, so a test may poll while the worker is
    // still appending.
    std::vector<SPosted> Posted() const {
        std::lock_guard lock(m_mutex);
        return m_vecPosted;
    }
    std::vector<int> Boxes() const {
        std::lock_guard lock(m_mutex);
        return m_vecBoxes;
    }
    std::vector<std::string> Timers() const {
        std::lock_guard lock(m_mutex);
        return m_vecTimers;
    }
    std::vector<std::string> PlainMessages() const {
        std::lock_guard lock(m_mutex);
        return m_vecPlain;
    }
    std::vector<int> Percents() const {
        std::lock_guard lock(m_mutex);
        return m_vecPercents;
    }
    // The worker reads this flag through IsRetried. Tests set it before a second run so that run's
    // events are labelled as a retry.
    void SetRetried(bool bOn) { m_bRetried.store(bOn); }

    // Runs on the worker's thread after each message is recorded (set before the worker starts).
    std::function<void(uint32_t)> fnOnPost;
    // Counts of the worker's calls to ClickStartApp and RequestClose; they are atomic because the
    // worker's thread increments them.
    std::atomic<int> m_nStartClicks{0};
    std::atomic<int> m_nCloseRequests{0};
    CLabelMap labels;
    install::SInstallFlags flags;
    // Also answers RecordedPackageSize, so the model's state is shared by the progress callback
    // and that query.
    install::CProgressModel m_progress;
    // Last, so its threads are joined while everything they use still lives.
    CInstallerState state;

  private:
    // Guards the path text and every recorded list. It is mutable so the const readers can lock
    // it.
    mutable std::mutex m_mutex;
    std::string m_strPath;
    std::atomic<bool> m_bRetried{false};
    std::vector<SPosted> m_vecPosted;
    std::vector<int> m_vecBoxes;
    std::vector<std::string> m_vecTimers;
    std::vector<std::string> m_vecPlain;
    std::vector<int> m_vecPercents;
};

// An expected event: category, action and a pattern for the label.
struct SEventPattern {
    std::string category, action, label;
};

// The worker's own events, without the download engine's measurements and the progress display's
// package size, which depend on how fast the transfers went.
inline std::vector<SRecordedEvent> FlowEvents(const std::vector<SRecordedEvent>& events) {
    std::vector<SRecordedEvent> out;
    for (const auto& e : events) {
        // Dropped: category Other with action Download or PackageSize, anything in category
        // DownloadSpeed, and action 3.CDNStatus in any category. An event Other/DownloadSpeed is
        // kept, because its category is Other and its action is not one of the two listed.
        const bool bEngine =
            (e.category == "Other" && (e.action == "Download" || e.action == "PackageSize")) ||
            e.category == "DownloadSpeed" || e.action == "3.CDNStatus";
        if (!bEngine)
            out.push_back(e);
    }
    return out;
}

// Compares the two lists position by position up to the longer one. Each missing or extra event is
// reported on its own with its index, and the continue keeps the loop from indexing past the
// shorter list.
inline void ExpectEvents(const std::vector<SRecordedEvent>& actual,
                         const std::vector<SEventPattern>& expected) {
    const size_t n = std::max(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        if (i >= actual.size()) {
            ADD_FAILURE() << "missing event " << i << ": " << expected[i].category << "/"
                          << expected[i].action;
            continue;
        }
        if (i >= expected.size()) {
            ADD_FAILURE() << "extra event " << i << ": " << actual[i].category << "/" << actual[i].action
                          << "/" << actual[i].label;
            continue;
        }
        EXPECT_EQ(actual[i].category, expected[i].category) << "event " << i;
        EXPECT_EQ(actual[i].action, expected[i].action) << "event " << i;
        // The pattern must match the whole label. For example, "\\d+" accepts "12" but not "12s",
        // and an empty pattern accepts only an empty label.
        EXPECT_TRUE(std::regex_match(actual[i].label, std::regex(expected[i].label)))
            << "event " << i << " " << actual[i].action << " label '" << actual[i].label << "' !~ "
            << expected[i].label;
        // Every expected event must have been sent with bWait false.
        EXPECT_FALSE(actual[i].bWait) << "event " << i;
    }
}

// The parts of a funnel record that change from step to step; the fixed fields are checked in
// FunnelSteps instead.
struct SFunnelStep {
    std::string coreFuncName;
    int funcStep;
    std::string action;
    bool toolkitItem;
    bool operator==(const SFunnelStep&) const = default;
};

inline void PrintTo(const SFunnelStep& s, std::ostream* pOut) {
    *pOut << "{" << s.coreFuncName << ", " << s.funcStep << ", " << s.action
          << (s.toolkitItem ? ", toolkit}" : "}");
}

// Checks on every record the fields that must never change, then returns only the varying fields.
// A test can then compare the whole funnel sequence with one EXPECT_EQ.
inline std::vector<SFunnelStep> FunnelSteps(const std::vector<SRecordedFunnel>& funnels) {
    std::vector<SFunnelStep> out;
    for (const auto& f : funnels) {
        EXPECT_EQ(f.eventType, "CoreFuncEvent");
        EXPECT_EQ(f.category, "Download");
        EXPECT_EQ(f.label, "null");
        EXPECT_FALSE(f.bWait);
        out.push_back({f.coreFuncName, f.funcStep, f.action, f.toolkitItem});
    }
    return out;
}

// A sub-program of a toolkit as the cross-end check serves it.
struct SServedSub {
    std::string strProduct;  // sample product, e.g. "KestrixConvert"
    int nPid = 0;
    // The flow tests expect the sub-program's events and funnel actions to carry this value, for
    // example "301" and "DownFinsh_301", not nPid.
    int nParentPid = 0;
    // A folder under the rig's install folder; for example "Convert" installs into InstallFolder()
    // + "/Convert".
    std::string strInstallDir;
};

class CInstallRig {
  public:
    // Environment for this test's run: set before any thread starts.
    explicit CInstallRig(const std::vector<std::pair<std::string, std::string>>& vecEnv = {}) {
        // The folders exist before the environment points the stores, the switches and the
        // temporary folder at them.
        fs::create_directories(m_dir / "registry");
        fs::create_directories(m_dir / "user-registry");
        fs::create_directories(m_dir / "tmp");
        fs::create_directories(m_dir / "work");
        fs::create_directories(m_dir / "switches");
        m_env.Set("KESTRIX_REGISTRY_ROOT", (m_dir / "registry").string());
        m_env.Set("KESTRIX_USER_REGISTRY_ROOT", (m_dir / "user-registry").string());
        // The sample products add launchers to the desktop and the menu: the test's own.
        m_env.Set("XDG_DESKTOP_DIR", (m_dir / "desktop").string());
        m_env.Set("XDG_DATA_HOME", (m_dir / "data").string());
        // Caller-supplied variables are set after the defaults, so a test can override any of
        // them.
        for (const auto& [strName, strValue] : vecEnv)
            m_env.Set(strName.c_str(), strValue);
        // Switches are read from this folder. The destructor resets it to "" so no other test
        // reads this rig's file.
        switches::SetFolderOverride((m_dir / "switches").string());

        // The server comes first, because the fake services attach to it and the deployment JSON
        // needs its base URL.
        m_pServer = std::make_unique<CDistServerFixture>();
        fakeservices::SServicesConfig config;
        config.strSalt = kSalt;
        m_pServices = std::make_unique<fakeservices::CFakeServices>(m_pServer->Server(), config);
        auto pSettings = std::make_shared<CDeploymentSettings>();
        std::string strError;
        // A load failure is reported but does not stop construction; the settings object is
        // installed either way.
        if (!pSettings->LoadFromBytes(
                fakeservices::DeploymentJsonFor(m_pServer->Server().BaseUrl(), kSalt, config), &strError)) {
            ADD_FAILURE() << strError;
        }
        SetDeploymentSettings(pSettings);

        // The temporary folder and the installation folder are two drives; the roomiest is a third.
        m_pDisks = std::make_unique<CFakeDisks>(TempFolder());
        m_pDisks->Mount(TempFolder(), "temp");
        m_pDisks->Mount((m_dir / "opt").string(), "install");
        m_pDisks->Mount((m_dir / "roomy").string(), "roomy");
        m_pDisks->SetRoomiest((m_dir / "roomy").string());
        m_pHost = std::make_unique<CTestInstallHost>();
        m_pHost->SetInstallPathText(InstallFolder());
        m_pHost->state.SetWorkFolder((m_dir / "work").string());
        // The executable's name carries kCrossEndId. For example it becomes
        // ".../KestrixToolkit_8f3a21.run", and the flow tests expect that file name as the product
        // installer's last argument.
        m_pHost->state.SetExecutablePath(
            (m_dir / ("KestrixToolkit_" + std::string(kCrossEndId) + ".run")).string());

        // The checks of downloaded packages use the build's test CA bundle.
        options.trustAnchor.strBundlePem = ReadFile(fs::path(KESTRIX_TESTCA_DIR) / "ca.pem");
        options.pDisks = m_pDisks.get();
        options.strTempFolder = TempFolder();
        // The list wait lasts at most 200 tries × 50 ms = 10 s.
        options.listWaitPause = std::chrono::milliseconds(50);
        options.nListWaitTries = 200;
        // Opening a target is recorded instead of done, and reports success (0).
        options.fnShellOpen = [this](const std::string& strTarget) {
            std::lock_guard lock(m_mutexOpened);
            m_vecOpened.push_back(strTarget);
            return 0;
        };
        // The "restart " prefix keeps self-restarts apart from shell opens in the one list, in the
        // order they happened.
        options.fnRestartSelf = [this](const std::string& strTarget) {
            std::lock_guard lock(m_mutexOpened);
            m_vecOpened.push_back("restart " + strTarget);
            return 0;
        };

        ServeProduct("KestrixToolkit");
        SetConfigureLabels();
    }

    // The host goes first so its threads are joined before the services and server they call are
    // destroyed. The global deployment settings and switches folder are then reset so the next rig
    // starts from nothing of this one.
    ~CInstallRig() {
        m_pHost.reset();  // joins the host's threads
        m_pServices.reset();
        m_pServer->Stop();
        SetDeploymentSettings(nullptr);
        switches::SetFolderOverride("");
    }

    CTestInstallHost& Host() { return *m_pHost; }
    CInstallerState& State() { return m_pHost->state; }
    CDistServerFixture& Server() { return *m_pServer; }
    fakeservices::CFakeServices& Services() { return *m_pServices; }
    CFakeDisks& Disks() { return *m_pDisks; }
    const CRecordingEventSink& Events() const { return m_events; }
    const CLogLines& Log() const { return m_log; }
    std::vector<std::string> Opened() const {
        std::lock_guard lock(m_mutexOpened);
        return m_vecOpened;
    }

    std::string TempFolder() const { return (m_dir / "tmp").string(); }
    std::string WorkFolder() const { return (m_dir / "work").string(); }
    std::string InstallFolder() const { return (m_dir / "opt" / "Kestrix Toolkit").string(); }
    fs::path Dir() const { return m_dir.Path(); }
    std::string RegistryRoot() const { return (m_dir / "registry").string(); }
    std::string ProductUrl() const { return m_pServer->Url("/files/KestrixToolkit_setup.run"); }
    // The path where the worker is expected to keep the main package: for example
    // <tmp>/KestrixToolkit_setup/KestrixToolkit_setup_2.4.1.run.
    std::string PackagePath() const {
        return TempFolder() + "/KestrixToolkit_setup/KestrixToolkit_setup_" + std::string(kVersion) + ".run";
    }
    // Computed from the sample on disk, not from the served bytes. After ServeProduct replaces the
    // bytes, this digest no longer matches the download.
    std::string ProductMd5() const {
        return CDownLoadImpl::FileMd5Hex(SampleInstaller("KestrixToolkit").string());
    }
    int64_t ProductSize() const {
        return static_cast<int64_t>(fs::file_size(SampleInstaller("KestrixToolkit")));
    }

    // The sample installer as "/files/<product>_setup.run"; bytes may replace it.
    void ServeProduct(const std::string& strProduct, const std::optional<std::string>& bytes = std::nullopt) {
        m_pServer->WriteFile("/files/" + strProduct + "_setup.run",
                             bytes ? *bytes : ReadFile(SampleInstaller(strProduct)));
    }

    // The server's Downloader XML for the product (URLs at this server), with changes.
    std::string DownloaderXml(const std::map<std::string, std::string>& changes = {}) const {
        std::map<std::string, std::string> fields = {
            {"Downloader_id", std::to_string(kDownloaderId)},
            {"Software_id", "12"},
            {"Site_id", "3"},
            {"Software_name", kSoftwareName},
            {"Software_version", kVersion},
            {"Process_name", "KestrixToolkit"},
            {"Download_url", ProductUrl()},
            {"Extra_download_url", ProductUrl()},
            {"Md5", ProductMd5()},
            {"Filesize", std::to_string(ProductSize())},
        };
        for (const auto& [k, v] : changes)
            fields[k] = v;
        std::string strXml = "<Downloader>";
        for (const auto& [k, v] : fields)
            strXml += "<" + k + ">" + v + "</" + k + ">";
        return strXml + "</Downloader>";
    }

    // The services' config is copied, one entry is changed, and the copy is set back. Calling this
    // again between runs changes what the next query gets.
    void ServeDownloaderXml(const std::string& strXml) {
        fakeservices::SServicesConfig config = m_pServices->Config();
        config.mapDownloaderXml[kDownloaderId] = strXml;
        m_pServices->SetConfig(config);
    }

    // A toolkit build whose cross-end check answers with these sub-programs.
    void MakeToolkit(const std::vector<SServedSub>& vecSubs) {
        Json::Value root;
        root["status"] = 200;
        root["data"] = Json::Value(Json::arrayValue);
        for (const auto& sub : vecSubs) {
            ServeProduct(sub.strProduct);
            Json::Value item;
            item["pid"] = sub.nPid;
            item["parent_pid"] = sub.nParentPid;
            item["download"] = m_pServer->Url("/files/" + sub.strProduct + "_setup.run");
            item["file_size"] = std::to_string(fs::file_size(SampleInstaller(sub.strProduct)));
            item["file_md5"] = CDownLoadImpl::FileMd5Hex(SampleInstaller(sub.strProduct).string());
            item["launch_name"] = sub.strProduct;
            item["install_dir"] = sub.strInstallDir;
            root["data"].append(item);
        }
        fakeservices::SServicesConfig config = m_pServices->Config();
        config.mapCrossEnd[kCrossEndId] = Json::FastWriter().write(root);
        m_pServices->SetConfig(config);
        m_pHost->labels.Set("IsToolkit", "1");
        m_pHost->state.SetToolkit(true);
    }

    // The configure labels: the same values DownloaderXml serves by default, which the worker
    // falls back on when it cannot reach the server.
    void SetConfigureLabels() {
        CLabelMap& labels = m_pHost->labels;
        labels.Set("Downloader_id", std::to_string(kDownloaderId));
        labels.Set("Software_id", "12");
        labels.Set("Site_id", "3");
        labels.Set("Language_id", "1033");
        labels.Set("Software_name", kSoftwareName);
        labels.Set("Software_version", kVersion);
        labels.Set("Process_name", "KestrixToolkit");
        labels.Set("Download_url", ProductUrl());
        labels.Set("Extra_download_url", ProductUrl());
        labels.Set("NeedStart_flag", "0");
    }

    // The whole file is rewritten from the map on each call, so earlier switches are kept. Two
    // calls, for ReplacePackage and AutoRun, produce a [Settings] section listing AutoRun=1 and
    // then ReplacePackage=1.
    void SetSwitch(const std::string& strKey, int nValue) {
        m_switches[strKey] = nValue;
        std::ofstream out(m_dir / "switches" / switches::kFileName);
        out << "[Settings]\n";
        for (const auto& [k, v] : m_switches)
            out << k << "=" << v << "\n";
    }

    // The window's start-up read, the background threads a toolkit starts, then the worker on the
    // install slot; waits for all of them.
    int RunWorker() {
        CInstallerState& state = m_pHost->state;
        state.Record().loadStartupLabels(m_pHost->labels);
        if (state.IsToolkit()) {
            state.StartThread(kSlotCrossEnd, [&state] { VerifyCrossEndIdThreadFunc(state); });
        }
        // This stays -100 only if the install thread never finished InstallThreadFunc.
        int nResult = -100;
        state.StartThread(kSlotInstall, [&] { nResult = install::InstallThreadFunc(*m_pHost, options); });
        // Waits up to 120000 ms (2 minutes). A time-out is a test failure, but the value is still
        // returned.
        EXPECT_TRUE(state.WaitForAllThreadExit(120000));
        return nResult;
    }

    // The record as a previous run left it, for tests that run a second worker.
    void ResetRecord() { m_pHost->state.Record().resetContent(); }

    // Public so tests can set clocks, probes, stop tokens and time limits before RunWorker.
    install::SInstallWorkerOptions options;

  private:
    CTempDir m_dir;
    CScopedEnvs m_env;
    CScopedRecordingSink m_events;
    CLogLines m_log;
    std::unique_ptr<CDistServerFixture> m_pServer;
    std::unique_ptr<fakeservices::CFakeServices> m_pServices;
    std::unique_ptr<CFakeDisks> m_pDisks;
    std::unique_ptr<CTestInstallHost> m_pHost;
    std::map<std::string, int> m_switches;
    mutable std::mutex m_mutexOpened;
    std::vector<std::string> m_vecOpened;
};

// The installer's record of what it was given.
inline Json::Value InstallRecord(const fs::path& folder, const std::string& strProduct) {
    Json::Value root;
    Json::Reader().parse(ReadFile(folder / (strProduct + ".install.json")), root);
    return root;
}

}  // namespace installflow
