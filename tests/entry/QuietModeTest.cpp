// The unattended mode end to end: the real installer against the local distribution server, one
// outcome per case, each with its exit status, its last line and what it leaves on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "download/DownLoadImpl.h"
#include "download/DownloadTaskManager.h"
#include "entry/EntryFixture.h"
#include "telemetry/weblog/Consent.h"

namespace fs = std::filesystem;

namespace {

// Each installer run gets two minutes. After that Wait returns nothing, and the assertions on that
// result fail.
constexpr auto kRunLimit = std::chrono::seconds(120);

// One row of the QuietOutcome table: the case's name, its expected exit status and box line, and
// the set-up that leads to them.
struct SOutcomeCase {
    const char* pszName;
    int nExit;
    const char* pszBox;  // the box line the run shows, or nullptr for none
    // Shapes the world: the update server's answer, the served files, the folder, the environment.
    std::function<void(CEntryTest&, int32_t nId, std::string& strDir, std::vector<std::string>& vecEnv)>
        fnSetUp;
};

// gtest prints a parameter through this, so failure messages show the case's name instead of the
// struct's bytes.
void PrintTo(const SOutcomeCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// Each case gets a fresh fixture, and with it its own folder, server and fake services.
class QuietOutcome : public CEntryTest, public ::testing::WithParamInterface<SOutcomeCase> {};

TEST_P(QuietOutcome, ExitStatusTellsTheOutcome) {
    const SOutcomeCase& c = GetParam();
    // A fresh id per case, first described with the defaults, so fnSetUp changes only what its
    // outcome needs.
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    std::string strDir = Path("install");
    std::vector<std::string> vecEnv;
    // fnSetUp runs before MakeInstaller, so its Describe calls are in place when the installer is
    // packed. It may also change strDir and add environment variables for the child.
    c.fnSetUp(*this, nId, strDir, vecEnv);
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);

    CEntryChild child;
    ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + strDir}, vecEnv));
    // Wait also collects all the remaining standard output, which the checks below search.
    const std::optional<int> nExit = child.Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << child.Output();
    EXPECT_EQ(*nExit, c.nExit) << child.Output() << RunLogText();
    // The exit status must also appear in the output as "(exit status N)" at the end of a line.
    EXPECT_NE(child.Output().find("(exit status " + std::to_string(c.nExit) + ")\n"), std::string::npos)
        << child.Output();
    if (c.pszBox) {
        EXPECT_NE(child.Output().find(std::string("box: ") + c.pszBox), std::string::npos) << child.Output();
    }
    // Without "debug" standard output carries the unattended lines only.
    EXPECT_EQ(child.Output().rfind("test", 0), std::string::npos);
    EXPECT_EQ(child.Output().find("Downloader version"), std::string::npos);

    // The product counts as installed when its program file is in "Kestrix Toolkit" under the
    // chosen folder. Only the status-0 case may leave it there.
    const bool bInstalled = fs::exists(fs::path(strDir) / "Kestrix Toolkit" / "KestrixToolkit");
    EXPECT_EQ(bInstalled, c.nExit == 0) << child.Output();
    // Whatever the outcome, the run must leave exactly one run log.
    EXPECT_EQ(RunLogs().size(), 1u);
}

// Each row shapes the world for one exit status, from 0 for a finished installation up to 17 for a
// failing product installer.
const SOutcomeCase kOutcomes[] = {
    {"Installed", 0, nullptr, [](CEntryTest&, int32_t, std::string&, std::vector<std::string>&) {}},
    {"ProductRunning", 3, "The product is running",
     [](CEntryTest& t, int32_t nId, std::string&, std::vector<std::string>&) {
         // This test program is the running product.
         t.Describe(nId, CEntryTest::Running("test_entry"));
     }},
    {"FolderNotCreatable", 4, "The installation folder cannot be created",
     [](CEntryTest& t, int32_t, std::string& strDir, std::vector<std::string>&) {
         // A plain file takes the place where a folder would go, so no folder can be created below
         // it.
         std::ofstream(t.Path("plain-file")) << "a file where a folder should go";
         // The folder path runs through that file.
         strDir = t.Path("plain-file") + "/inside";
     }},
    {"NoSpace", 5, "There is not enough disk space",
     [](CEntryTest& t, int32_t nId, std::string&, std::vector<std::string>&) {
         // A size far beyond any disk's free space. The empty MD5 is filled from the served file.
         t.Describe(nId, CEntryTest::At("/kestrix/KestrixToolkit_setup.run", "", "9000000000000000000"));
     }},
    {"NoLengthFromTheServer", 6, "The download server cannot be reached",
     [](CEntryTest& t, int32_t nId, std::string&, std::vector<std::string>&) {
         // The described path has no file on the server, so it gives no length.
         t.Describe(nId, CEntryTest::At("/kestrix/missing_setup.run", "0", "1"));
         // Retries move on to the configure labels' URL: it has no file either.
         fs::remove(t.ServedFile("/kestrix/KestrixToolkit_setup.run"));
     }},
    {"NoUsableUrl", 14, "The download server cannot be reached",
     [](CEntryTest& t, int32_t nId, std::string&, std::vector<std::string>&) {
         // An empty path gives an answer whose download elements are empty, and the configure
         // labels' URLs are empty as well.
         t.Describe(nId, CEntryTest::At(""));
     }},
    {"UnsignedInstaller", 16, "The downloaded installer failed its verification",
     [](CEntryTest& t, int32_t nId, std::string&, std::vector<std::string>&) {
         // 200000 bytes of 'u': the file downloads, but it carries no signature.
         std::ofstream(t.ServedFile("/kestrix/Unsigned_setup.run"), std::ios::binary)
             << std::string(200000, 'u');
         t.Describe(nId, CEntryTest::At("/kestrix/Unsigned_setup.run"));
     }},
    {"InstallerFails", 17, "The product installer failed or did not finish in time",
     [](CEntryTest&, int32_t, std::string&, std::vector<std::string>& vecEnv) {
         // These variables reach the sample product installer through the child's environment.
         // With them, the run must end with status 17 and nothing installed.
         vecEnv.push_back("KESTRIX_SAMPLE_EXIT=3");
         vecEnv.push_back("KESTRIX_SAMPLE_NO_INSTALL=1");
     }},
};

// The name generator makes each row's name part of the test name, such as
// Entry/QuietOutcome.Installed.
INSTANTIATE_TEST_SUITE_P(Entry, QuietOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.pszName); });

// One installer serves both runs. Each run has its own folder, so the install record and start
// marker of one cannot satisfy the other.
TEST_F(CEntryTest, InstallPassesTheChosenFolderAndLanguageAndStartsOnlyWhenAsked) {
    const int32_t nId = NewDownloaderId();
    // The program the sample installer installs, under a name of this test's own: a product that
    // another run started and that still runs is not this one.
    const std::string strProgram = "KxToolkit" + std::to_string(nId);
    Describe(nId, Running(strProgram));
    // NeedStart_flag makes the product ask to be started, and Language_str offers English and
    // German, among which --lang=de chooses.
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId,
                                                   {{"NeedStart_flag", "1"}, {"Language_str", "en#de"}});

    for (bool bStart : {false, true}) {
        const fs::path dir = Path(bStart ? "with-start" : "without-start");
        CEntryChild child;
        std::vector<std::string> vecArgs = {"--quiet", "--dir=" + dir.string(), "--lang=de"};
        if (bStart)
            vecArgs.push_back("--start");
        // The sample installer gets the program name through the environment: the same name
        // Describe reported as the running product.
        ASSERT_TRUE(Start(child, strInstaller, vecArgs, {"KESTRIX_SAMPLE_PROGRAM=" + strProgram}));
        ASSERT_EQ(child.Wait(kRunLimit), 0) << child.Output();

        const fs::path product = dir / "Kestrix Toolkit";
        // The install record holds the arguments the product installer received. The checks look
        // for the folder with a trailing slash and for the language.
        std::ifstream record(product / "KestrixToolkit.install.json");
        std::stringstream text;
        text << record.rdbuf();
        EXPECT_NE(text.str().find("/DIR=" + product.string() + "/"), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("/LANG=de"), std::string::npos) << text.str();

        // The product asks to be started (NeedStart_flag); only --start lets it.
        const fs::path started = product / (strProgram + ".started.json");
        if (bStart) {
            // Up to 100 checks 50 ms apart, about five seconds in all.
            for (int i = 0; i < 100 && !fs::exists(started); ++i)
                ::usleep(50 * 1000);  // it runs detached
            EXPECT_TRUE(fs::exists(started)) << child.Output();
            EXPECT_NE(child.Output().find("stage: starting "), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(started));
            EXPECT_NE(child.Output().find("it starts only with --start"), std::string::npos)
                << child.Output();
        }
    }
}

TEST_F(CEntryTest, ProgressLinesOnlyMoveForwardAndStagesComeInOrder) {
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    // A path rule throttles only the served installer, at the m_nRate of 300000.
    distserver::SRule slow = CDistServerFixture::PathRule("/kestrix/KestrixToolkit_setup.run");
    slow.m_nRate = 300000;  // a few progress reports before the download ends
    m_server.AddRule(slow);
    CEntryChild child;
    ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + Path("install")}));
    ASSERT_EQ(child.Wait(kRunLimit), 0) << child.Output();

    std::istringstream lines(child.Output());
    std::string strLine;
    // -1 lets the first "progress: N" line pass; each later one must be larger than the one
    // before.
    int nLast = -1;
    std::vector<std::string> vecStages;
    while (std::getline(lines, strLine)) {
        if (strLine.rfind("progress: ", 0) == 0) {
            const int nPercent = std::stoi(strLine.substr(10));
            EXPECT_GT(nPercent, nLast) << child.Output();
            nLast = nPercent;
        } else if (strLine.rfind("stage: ", 0) == 0) {
            // The stage name is the word after "stage: ", up to the next space: "stage: starting
            // x" gives "starting".
            vecStages.push_back(strLine.substr(7, strLine.find(' ', 7) - 7));
        }
    }
    // The last reported percentage lies between 90 and 99, so no progress line reports 100.
    EXPECT_GE(nLast, 90);
    EXPECT_LT(nLast, 100);
    const std::vector<std::string> vecExpected = {"asking",    "checking", "downloading",
                                                  "verifying", "running",  "installed"};
    EXPECT_EQ(vecStages, vecExpected) << child.Output();
}

TEST_F(CEntryTest, EventsRaisedBeforeTheWindowValuesReachTheCollector) {
    // The start-up query fails at once when the update server refuses: its event comes before the
    // event queue has the run's facts, and still reaches the collector.
    m_strUpdateServer = RefusingUrl();
    const int32_t nId = NewDownloaderId();
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    CEntryChild child;
    ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + Path("install")}));
    ASSERT_EQ(child.Wait(kRunLimit), 0) << child.Output() << RunLogText();
    std::vector<std::string> vecActions;
    // ep.qm_action holds each GA4 call's action name. Calls without it are skipped.
    for (const auto& call : m_pServices->Calls(fakeservices::kGa4)) {
        auto it = call.mapQuery.find("ep.qm_action");
        if (it != call.mapQuery.end())
            vecActions.push_back(it->second);
    }
    // Only the presence of each action is checked, not order or count.
    for (const char* pszAction : {"AsyncGetRirTime", "SyncGetRirTime", "1.Launch", "Close"})
        EXPECT_NE(std::find(vecActions.begin(), vecActions.end(), pszAction), vecActions.end()) << pszAction;
}

// The improvement-plan answer of an earlier run, or --no-telemetry, decides from the very start
// (launch events included) whether anything reaches the maker's collectors; the requests the
// installation needs go on either way.
TEST_F(CEntryTest, TheStoredImprovementAnswerDecidesWhatLeavesTheMachine) {
    // stored is the answer put into the settings store before the run, or none. bReports tells
    // whether any reporting service may be called.
    struct SCase {
        const char* name;
        std::optional<bool> stored;
        bool bNoTelemetry;
        bool bReports;
    } cases[] = {
        {"declined in an earlier run", false, false, false},
        {"agreed, but --no-telemetry", true, true, false},
        {"agreed again", true, false, true},
    };
    // Every service counted as reporting. kQueryDownloader is left out and checked on its own
    // below.
    const char* const kReportServices[] = {
        fakeservices::kGa4,           fakeservices::kGaV1,       fakeservices::kCollector,
        fakeservices::kCollectorTest, fakeservices::kException,  fakeservices::kLocator,
        fakeservices::kQueryUser,     fakeservices::kAddUserLog, fakeservices::kReportLog};
    int nRun = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls are cleared for each case, but a stored answer stays in user-registry for later
        // cases unless a case sets it again.
        m_pServices->ClearCalls();
        if (c.stored)
            telemetry::CConsent(Path("user-registry")).Choose(*c.stored);
        const int32_t nId = NewDownloaderId();
        const std::string strProgram = "KxToolkit" + std::to_string(nId);
        Describe(nId, Running(strProgram));
        const std::string strInstaller =
            MakeInstaller("consent" + std::to_string(nRun), "KestrixToolkit_setup.run", nId);
        std::vector<std::string> vecArgs = {"--quiet",
                                            "--dir=" + Path("consent-install" + std::to_string(nRun))};
        if (c.bNoTelemetry)
            vecArgs.push_back("--no-telemetry");
        ++nRun;
        CEntryChild child;
        ASSERT_TRUE(Start(child, strInstaller, vecArgs, {"KESTRIX_SAMPLE_PROGRAM=" + strProgram}));
        ASSERT_EQ(child.Wait(kRunLimit), 0) << child.Output() << RunLogText();
        std::string strSent;
        for (const char* pszService : kReportServices)
            if (!m_pServices->Calls(pszService).empty())
                strSent += std::string(pszService) + " ";
        // The services that were called are listed in the failure message.
        EXPECT_EQ(!strSent.empty(), c.bReports) << strSent;
        if (c.bReports) {
            bool bLaunch = false;
            for (const auto& call : m_pServices->Calls(fakeservices::kGa4)) {
                auto it = call.mapQuery.find("ep.qm_action");
                // When reporting is allowed, the launch event must be among the GA4 calls.
                bLaunch = bLaunch || (it != call.mapQuery.end() && it->second == "1.Launch");
            }
            EXPECT_TRUE(bLaunch);
        }
        EXPECT_FALSE(m_pServices->Calls(fakeservices::kQueryDownloader).empty())
            << "the installation's own query goes on";
    }
}

// The partial package of a run: the files beside a task file (".xml") under the child's temporary
// folder.
std::vector<fs::path> TaskFiles(const std::string& strTemp) {
    // A task file is "<package>.run.xml": its stem ends in ".run", and the package is the same
    // path without ".xml".
    std::vector<fs::path> out;
    std::error_code ec;
    // An error ends the walk quietly, so a missing folder gives an empty list.
    for (auto it = fs::recursive_directory_iterator(strTemp, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".xml" && it->path().stem().extension() == ".run")
            out.push_back(it->path());
    }
    return out;
}

TEST_F(CEntryTest, CtrlCDuringTheDownloadCancelsAndTheNextRunResumes) {
    // Both signals are tried in turn, each pass with a fresh id and folder. tmp is emptied at the
    // end of each pass.
    for (int nSignal : {SIGINT, SIGTERM}) {
        const int32_t nId = NewDownloaderId();
        Describe(nId, {});
        const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
        distserver::SRule slow = CDistServerFixture::PathRule("/kestrix/KestrixToolkit_setup.run");
        // The rule's m_nRate of 60000 slows the served installer.
        slow.m_nRate = 60000;  // seconds for the whole file: the signal comes mid-download
        const int nRule = m_server.AddRule(slow);
        const std::string strDir = Path("install-" + std::to_string(nSignal));

        // Only requests counted from here belong to this pass's first run.
        const size_t nRequestsAtStart = m_server.Requests().size();
        CEntryChild child;
        ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + strDir}));
        ASSERT_TRUE(child.WaitForOutput("stage: downloading", kRunLimit)) << child.Output();
        // Up to 200 checks 50 ms apart, about ten seconds, so part of the file is stored before
        // the signal.
        for (int i = 0; i < 200 && TaskFiles(Path("tmp")).empty(); ++i)
            ::usleep(50 * 1000);
        ASSERT_FALSE(TaskFiles(Path("tmp")).empty()) << child.Output();
        const auto signalled = std::chrono::steady_clock::now();
        // The signal must lead to status 18 and the "cancelled" result line.
        child.Signal(nSignal);
        const std::optional<int> nExit = child.Wait(kRunLimit);
        ASSERT_TRUE(nExit.has_value());
        // Figures for the record (--gtest_output), not limits.
        RecordProperty("msToExit" + std::to_string(nSignal),
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - signalled)
                                            .count()));
        EXPECT_EQ(*nExit, 18) << child.Output() << RunLogText();
        EXPECT_NE(child.Output().find("result: cancelled (exit status 18)\n"), std::string::npos)
            << child.Output();
        EXPECT_FALSE(fs::exists(fs::path(strDir) / "Kestrix Toolkit" / "KestrixToolkit"));
        // The worker ended on the stop, not on a failed download of its own.
        EXPECT_NE(RunLogText().find(" Install worker stopped while downloading: the installer is closing"),
                  std::string::npos)
            << RunLogText();
        // No retry message means the download did not end by failing.
        EXPECT_EQ(RunLogText().find(" The Retry Frequency is: "), std::string::npos) << RunLogText();
        // What was fetched stays for the next run, with its task file.
        const std::vector<fs::path> vecTasks = TaskFiles(Path("tmp"));
        ASSERT_EQ(vecTasks.size(), 1u) << child.Output();
        // The package file beside the task file also remains.
        EXPECT_TRUE(fs::exists(vecTasks[0].parent_path() / vecTasks[0].stem())) << vecTasks[0];
        int64_t nServed = 0;
        const auto vecFirstRun = m_server.Requests();
        // Sums the body bytes served for the installer during the first run, for the record only.
        for (size_t i = nRequestsAtStart; i < vecFirstRun.size(); ++i) {
            if (vecFirstRun[i].m_strPath == "/kestrix/KestrixToolkit_setup.run")
                nServed += vecFirstRun[i].m_nBodyBytes;
        }
        RecordProperty("bytesFetchedBeforeCancel" + std::to_string(nSignal), static_cast<int>(nServed));

        // The rule is removed, so the second run downloads without the throttle.
        m_server.Server().RemoveRule(nRule);
        const size_t nRequestsBefore = m_server.Requests().size();
        CEntryChild again;
        ASSERT_TRUE(Start(again, strInstaller, {"--quiet", "--dir=" + strDir}));
        ASSERT_EQ(again.Wait(kRunLimit), 0) << again.Output();
        // The second run asks only for what the first did not fetch.
        bool bResumed = false;
        const auto vecRequests = m_server.Requests();
        for (size_t i = nRequestsBefore; i < vecRequests.size(); ++i) {
            const auto& r = vecRequests[i];
            // A request with a Range that is set and does not start at byte 0 shows that the
            // download resumed from the stored part.
            if (r.m_strPath == "/kestrix/KestrixToolkit_setup.run" &&
                r.m_strRange.rfind("bytes=0-", 0) != 0 && !r.m_strRange.empty())
                bResumed = true;
        }
        EXPECT_TRUE(bResumed) << again.Output();
        // tmp is emptied so the next signal's first run finds exactly one task file of its own.
        fs::remove_all(Path("tmp"));
        fs::create_directories(Path("tmp"));
    }
}

TEST_F(CEntryTest, CtrlCWhileTheProductInstallerRunsEndsItAndTheRun) {
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    const std::string strDir = Path("install");
    CEntryChild child;
    // The product installer would wait ten minutes before installing anything.
    ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + strDir},
                      {"KESTRIX_SAMPLE_KESTRIXTOOLKIT_SLEEP=600"}));
    // Waits for the line announcing the product installer before signalling.
    ASSERT_TRUE(child.WaitForOutput("stage: running the product installer", kRunLimit)) << child.Output();
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const std::optional<int> nExit = child.Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value());
    // A figure for the record (--gtest_output), not a limit.
    RecordProperty("msToExit", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - signalled)
                                                    .count()));
    EXPECT_EQ(*nExit, 18) << child.Output() << RunLogText();
    EXPECT_NE(child.Output().find("result: cancelled (exit status 18)\n"), std::string::npos)
        << child.Output();
    const std::string strLog = RunLogText();
    // The run log must show the product installer stopped, with its process group.
    EXPECT_NE(strLog.find(" Installer stopped: the installer is closing, process group "), std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find(" Install worker stopped while installing: the installer is closing"),
              std::string::npos)
        << strLog;
    // The run did not end through the installer command's own wait timing out.
    EXPECT_EQ(strLog.find(" Cmd nWaitSeconds timed out"), std::string::npos) << strLog;
    // No install record, so the product installer never got to install.
    EXPECT_FALSE(fs::exists(fs::path(strDir) / "Kestrix Toolkit" / "KestrixToolkit.install.json"));
}

// --limit-rate= reaches the engine: over the run, what it stored stays within the cap times the
// time it ran plus one read buffer per connection (the rate is held on average after a read).
TEST_F(CEntryTest, LimitRateCapsWhatTheDownloadStores) {
    const int32_t nId = NewDownloaderId();
    // 8388608 bytes, far more than 16384 bytes per second can fetch in the run's few seconds.
    constexpr int64_t kFileSize = 8 * 1048576;
    m_server.WriteFile("/kestrix/KestrixToolkit_big.run", kFileSize);
    Describe(nId, At("/kestrix/KestrixToolkit_big.run"));
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    // The cap that "--limit-rate=16k" must set, in bytes per second.
    constexpr int64_t kCap = 16384;
    // nBurst allows one read buffer per download worker, with the worker count taken for this
    // machine's thread count.
    const int64_t nBurst = static_cast<int64_t>(CDownLoadImpl::WorkerCount(
                               static_cast<int>(std::thread::hardware_concurrency()))) *
                           CLibcurlTool::kDownloadBufferSize;

    const auto started = std::chrono::steady_clock::now();
    CEntryChild child;
    ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + Path("install"), "--limit-rate=16k"}));
    ASSERT_TRUE(child.WaitForOutput("stage: downloading", kRunLimit)) << child.Output();
    for (int i = 0; i < 200 && TaskFiles(Path("tmp")).empty(); ++i)
        ::usleep(50 * 1000);
    ::sleep(2);  // the window the cap must hold over; a slower machine only stores less
    child.Signal(SIGTERM);
    const std::optional<int> nExit = child.Wait(kRunLimit);
    // Time is measured from before the start, which widens the bound.
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(nExit, std::optional<int>(18)) << child.Output();

    const std::vector<fs::path> vecTasks = TaskFiles(Path("tmp"));
    ASSERT_EQ(vecTasks.size(), 1u) << child.Output();
    const fs::path package = vecTasks[0].parent_path() / vecTasks[0].stem();
    // The task file is read back with the download engine's own task manager.
    CDownloadTaskManager plan("", package.string(), vecTasks[0].string());
    plan.parseTaskFile();
    // The task list's size is subtracted from the downloaded size to give the bytes stored.
    const int64_t nStored = plan.getDownloadedSize() - static_cast<int64_t>(plan.TaskListSize());
    EXPECT_EQ(plan.ContentLength, kFileSize);
    // For example, 3.5 s allows 16384 × 3.5 = 57344 bytes plus nBurst.
    EXPECT_LE(static_cast<double>(nStored),
              static_cast<double>(kCap) * dSeconds + static_cast<double>(nBurst))
        << nStored << " bytes in " << dSeconds << " s";
}

}  // namespace
