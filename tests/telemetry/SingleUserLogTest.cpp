/*
 * Exercises CSingleUserLog, which turns analytics events and funnel records into GA4 hits and JSON
 * records and hands them to an IWebLog client. Here that client is a CFakeWebLog that records what
 * it gets and answers through settable callbacks. Events added with the wait flag are sent on the
 * caller's thread. The rest go into a GA4 queue and a funnel queue that a sender thread drains,
 * and a test calls WaitThreadForExit before it inspects what was sent. Options fixes every run
 * fact, so records and hits can be compared exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "FakeWebLog.h"
#include "LogCapture.h"
#include "support/TempDir.h"
#include "system/SettingsSwitches.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/weblog/StyledJson.h"

namespace {

// The autorun check is off, and the factory hands out the given client while destroyClient frees
// nothing, so the test keeps ownership. The executable name, versions, OS text, language and date
// feed the expected records and hit.
SSingleUserLogOptions Options(IWebLog* client, SLocalDate today = {2026, 12, 15}) {
    SSingleUserLogOptions o;
    o.isAutoRun = [] { return false; };
    o.createClient = [client] { return client; };
    o.destroyClient = [](IWebLog*) {};
    o.executablePath = "/opt/kestrix/KestrixToolkit_a1b2.run";
    o.downloaderVersion = "1.0.0.3";
    o.osText = "Debian GNU/Linux 12 (bookworm) 64bit";
    o.uiLanguageName = "de_AT";
    o.ga4MeasurementId = "G-TEST000001";
    o.today = [today] { return today; };
    return o;
}

// Language and cross-end flag are atomics so a test can change them while the sender thread may
// read them.
class CWindow : public ITelemetryWindowInfo {
  public:
    std::string GetSoftwareVersion() const override { return "2.1.0"; }
    int GetCurrentLanguage() const override { return m_nLanguage; }
    bool GetCrossEndFlag() const override { return m_bCrossEnd; }
    std::atomic<int> m_nLanguage{15};
    std::atomic<bool> m_bCrossEnd{true};
};

Json::Value Parse(const std::string& text) {
    return weblog::ParseJsonObject(text);
}

// Cuts the ep.qm_label value out of a hit: from the end of the key up to the next '&', or to the
// end of the text when no '&' follows.
std::string LabelOf(const std::string& hit) {
    const std::string key = "&ep.qm_label=";
    const size_t begin = hit.find(key) + key.size();
    return hit.substr(begin, hit.find('&', begin) - begin);
}

}  // namespace

TEST(SingleUserLog, FlowErrorsOpenTheirFlowOnceAndNumberTheirSteps) {
    CFakeWebLog client;
    {
        CSingleUserLog log(Options(&client));
        // Queued events answer 0 at once. The first FlowError code opens its flow with a
        // CoreFuncStart record at step 0 before its own step 1. The toolkit code opens the
        // separate FlowIsChToolKitError flow with its own count, and the second FlowError
        // continues at step 2.
        EXPECT_EQ(log.AddGaEvent("Other", "FlowError", "DL010", false), 0);
        EXPECT_EQ(log.AddGaEvent("Other", "FlowErrorIsChToolKitErrorCode", "DL012", false), 0);
        EXPECT_EQ(log.AddGaEvent("Other", "FlowError", "DL017", false), 0);
        EXPECT_TRUE(log.WaitThreadForExit());
    }
    const auto funnels = client.Funnels();
    // Three codes give five records: two flow starts and three steps.
    ASSERT_EQ(funnels.size(), 5u);
    struct {
        const char* core;
        int step;
        const char* action;
        int kitType;
    } expected[] = {
        {"FlowError", 0, "CoreFuncStart", 0},
        {"FlowError", 1, "DL010", 0},
        {"FlowIsChToolKitError", 0, "CoreFuncStart", 0},
        {"FlowIsChToolKitError", 1, "DL012", 2},
        {"FlowError", 2, "DL017", 0},
    };
    for (size_t i = 0; i < funnels.size(); ++i) {
        const Json::Value record = Parse(funnels[i]);
        EXPECT_EQ(record["actions"]["core_func_name"].asString(), expected[i].core) << i;
        EXPECT_EQ(record["actions"]["func_step"].asInt(), expected[i].step) << i;
        EXPECT_EQ(record["actions"]["event_action"].asString(), expected[i].action) << i;
        EXPECT_EQ(record["actions"]["event_category"].asString(), "Download");
        EXPECT_EQ(record["actions"]["event_label"].asString(), "null");
        // kit_type is 2 only on the toolkit code's own step; both flow starts carry 0.
        EXPECT_EQ(record["kit_type"].asInt(), expected[i].kitType) << i;
    }
    const auto hits = client.Hits();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(LabelOf(hits[0]), "DL010");
    EXPECT_NE(hits[1].find("&ep.qm_action=FlowErrorIsChToolKitErrorCode"), std::string::npos);
    // The client's user preparation runs once for the whole run, however many items are sent.
    EXPECT_EQ(client.PrepareCalls(), 1);
}

TEST(SingleUserLog, CloseEndsAnOpenErrorFlowSynchronouslyBeforeItsOwnHit) {
    CFakeWebLog client;
    std::mutex mutex;
    std::vector<std::string> order;
    // Both answers append to one list under one mutex, because they may run on the sender thread
    // or on the caller's thread.
    client.ga4Answer = [&](const std::string& hit) {
        std::lock_guard lock(mutex);
        order.push_back("hit:" + LabelOf(hit));
        return 0;
    };
    client.funnelAnswer = [&](const std::string& json) {
        const Json::Value r = Parse(json);
        std::lock_guard lock(mutex);
        order.push_back("funnel:" + r["actions"]["core_func_name"].asString() + ":" +
                        r["actions"]["event_action"].asString());
        return 0;
    };
    {
        CSingleUserLog log(Options(&client));
        log.AddGaEvent("Other", "FlowError", "DL019", false);
        log.WaitThreadForExit();
        {
            std::lock_guard lock(mutex);
            // The earlier FlowError start and step are cleared, so only what Close causes is
            // compared.
            order.clear();
        }
        // Close with the wait flag first sends a CoreFuncEnd record for the still-open FlowError
        // flow and then its own hit, on the caller's thread.
        EXPECT_EQ(log.AddGaEvent("CrashRate", "Close", "close03", true), 0);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"funnel:FlowError:CoreFuncEnd", "hit:close03"}));

    // Without an earlier flow error, closing sends no error-flow record.
    CFakeWebLog quiet;
    {
        CSingleUserLog log(Options(&quiet));
        EXPECT_EQ(log.AddGaEvent("CrashRate", "Close", "close01", true), 0);
        log.WaitThreadForExit();
    }
    EXPECT_TRUE(quiet.Funnels().empty());
    EXPECT_EQ(quiet.Hits().size(), 1u);
}

TEST(SingleUserLog, PermanentFailuresUseThreeRequeuesPerQueueThenAreLoggedAndDropped) {
    CFakeWebLog client;
    // The first send waits until every event is queued, so the re-queues land behind all five
    // whatever the scheduler does.
    std::promise<void> queued;
    std::shared_future<void> allQueued = queued.get_future().share();
    client.ga4Answer = [allQueued](const std::string&) {
        // Every GA4 send fails with -1, but only after all events are queued or 30 seconds pass.
        allQueued.wait_for(std::chrono::seconds(30));
        return -1;
    };
    // Every funnel record fails with 4.
    client.funnelAnswer = [](const std::string&) { return 4; };
    // The capture is created before the log, so failure lines from both queues are counted.
    CLogCapture capture;
    {
        CSingleUserLog log(Options(&client));
        for (int i = 1; i <= 5; ++i)
            log.AddGaEvent("Download", "e" + std::to_string(i), "l" + std::to_string(i), false);
        for (int i = 1; i <= 4; ++i)
            log.AddUserLog_funnel("CoreFuncEvent", "Downloading", i, "Download", "x", "null", false, false);
        // Releases the stalled first send once all nine items are queued.
        queued.set_value();
        EXPECT_TRUE(log.WaitThreadForExit());
        EXPECT_FALSE(log.HasSenderThread());
    }
    // Five items and three re-queues: l1..l3 are tried twice, l4 and l5 once.
    std::map<std::string, int> attempts;
    for (const auto& hit : client.Hits())
        ++attempts[LabelOf(hit)];
    // l1, l2 and l3 fail, use the three re-queues and go behind l5. Their second failures, and the
    // first failures of l4 and l5, are dropped.
    EXPECT_EQ(attempts, (std::map<std::string, int>{{"l1", 2}, {"l2", 2}, {"l3", 2}, {"l4", 1}, {"l5", 1}}));
    // Four funnel records, the first three retried once, make seven sends.
    EXPECT_EQ(client.Funnels().size(), 4u + 3u);
    // The failure that used the third re-queue is logged too, and so is every later one.
    EXPECT_EQ(capture.CountContaining("send ga4 fail in ga4 queue, retry is max, retcode = -1, Download###e"),
              6u);
    EXPECT_EQ(capture.CountContaining("send funnel fail in funnel queue, retry is max, retcode = 4, ###"),
              5u);
}

TEST(SingleUserLog, SynchronousSendsTryThreeTimesOnTheCallersThread) {
    CFakeWebLog client;
    std::atomic<int> calls{0};
    // The first answer is -3 and the second 0, so a synchronous send succeeds on its second try.
    client.ga4Answer = [&](const std::string&) { return ++calls < 2 ? -3 : 0; };
    CLogCapture capture;
    CSingleUserLog log(Options(&client));
    EXPECT_EQ(log.AddGaEvent("Download", "7.ProgramLaunch", "", true), 0);
    // Two calls show the retries stopped at the first success.
    EXPECT_EQ(calls.load(), 2);

    client.ga4Answer = [](const std::string&) { return -1; };
    // With -1 on every try, all three tries fail, the last answer is returned and exactly one
    // retry-is-max line is logged.
    EXPECT_EQ(log.AddGaEvent("Download", "9.StartWindow", "0", true), -1);
    EXPECT_EQ(capture.CountContaining(
                  "send ga4 fail, bWait = true, retry is max, retcode = -1, Download###9.StartWindow"),
              1u);

    client.funnelAnswer = [](const std::string&) { return 300; };
    // A funnel failure code such as 300 is returned to the caller unchanged.
    EXPECT_EQ(
        log.AddUserLog_funnel("Keypoint", "Starting", 0, "CorePublicModule", "Close", "null", true, false),
        300);
    EXPECT_EQ(capture.CountContaining(
                  "send funnel fail, bWait = true, retry is max, retcode = 300, CorePublicModule###Close"),
              1u);
    // Three funnel records: the one synchronous funnel call was tried three times.
    EXPECT_EQ(client.Funnels().size(), 3u);
    log.WaitThreadForExit();
}

TEST(SingleUserLog, NoCallerWaitsForTheNetworkOnAQueuedEvent) {
    CFakeWebLog client;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::atomic<bool> first{true};
    client.ga4Answer = [&](const std::string&) {
        // exchange lets exactly one call take the stalling path, the sender's first send.
        if (first.exchange(false)) {
            entered.set_value();
            // The sender stays inside its first send until the test lets it go.
            released.wait_for(std::chrono::seconds(60));
        }
        return 0;
    };
    CSingleUserLog log(Options(&client));
    log.AddGaEvent("Download", "first", "0", false);
    // From here the sender is known to be inside its first send.
    entered.get_future().wait();
    // If adding did any network work it would block here behind the stalled sender.
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(log.AddGaEvent("Download", "more", std::to_string(i), false), 0);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(
            log.AddUserLog_funnel("CoreFuncEvent", "Downloading", i, "Download", "x", "null", false, false),
            0);
    }
    release.set_value();
    log.WaitThreadForExit();
    // The 1 + 20 hits and the 5 records all arrive once the stall ends, so no add was lost while
    // it lasted.
    EXPECT_EQ(client.Hits().size(), 21u);
    EXPECT_EQ(client.Funnels().size(), 5u);
}

TEST(SingleUserLog, ABusyQueueLockDropsTheEventInsteadOfBlocking) {
    CFakeWebLog client;
    CSingleUserLog log(Options(&client));
    {
        // While the test holds the GA4 queue lock, adding does not wait: the event is dropped and
        // the answer is still 0.
        auto held = log.LockGa4QueueForTest();
        EXPECT_EQ(log.AddGaEvent("Download", "dropped", "x", false), 0);
    }
    EXPECT_EQ(log.AddGaEvent("Download", "kept", "y", false), 0);
    log.WaitThreadForExit();
    const auto hits = client.Hits();
    ASSERT_EQ(hits.size(), 1u);
    // Only the event added after the lock was released is sent.
    EXPECT_EQ(LabelOf(hits[0]), "y");
}

TEST(SingleUserLog, AHundredEventsFromEightThreadsArriveOnceEachWithUniqueSteps) {
    CFakeWebLog client;
    {
        CSingleUserLog log(Options(&client));
        std::vector<std::thread> threads;
        // Thread t adds the numbers t, t+8, t+16 and so on, so each of 0..99 is added exactly
        // once, split over three event kinds by i % 3.
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = t; i < 100; i += 8) {
                    const std::string label = "ev" + std::to_string(i);
                    if (i % 3 == 0) {
                        log.AddGaEvent("Other", "FlowError", label, false);
                    } else if (i % 3 == 1) {
                        log.AddGaEvent("Other", "FlowErrorIsChToolKitErrorCode", label, false);
                    } else {
                        log.AddGaEvent("Download", "3.Downloading...", label, false);
                    }
                }
            });
        }
        for (auto& t : threads)
            t.join();
        log.WaitThreadForExit();
    }
    std::multiset<std::string> labels;
    for (const auto& hit : client.Hits())
        labels.insert(LabelOf(hit));
    // 100 labels, each counted once below, mean no hit was lost or doubled by the concurrent adds.
    ASSERT_EQ(labels.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(labels.count("ev" + std::to_string(i)), 1u) << i;

    std::map<std::string, std::multiset<int>> steps;
    std::map<std::string, std::set<std::string>> codes;
    for (const auto& json : client.Funnels()) {
        const Json::Value actions = Parse(json)["actions"];
        steps[actions["core_func_name"].asString()].insert(actions["func_step"].asInt());
        codes[actions["core_func_name"].asString()].insert(actions["event_action"].asString());
    }
    // 34 main-product codes (i % 3 == 0) and 33 toolkit codes, each flow opened once.
    for (const auto& [flow, count] :
         {std::pair<std::string, int>{"FlowError", 34}, {"FlowIsChToolKitError", 33}}) {
        // Each flow needs step 0 once for its start and steps 1..count once each, so steps were
        // numbered without gaps or repeats across threads.
        std::multiset<int> expected{0};
        for (int s = 1; s <= count; ++s)
            expected.insert(s);
        EXPECT_EQ(steps[flow], expected) << flow;
        // Distinct actions are every code plus CoreFuncStart.
        EXPECT_EQ(codes[flow].size(), static_cast<size_t>(count) + 1) << flow;
    }
}

TEST(SingleUserLog, AutoRunSendsNothingAndStartsNoSender) {
    CTempDir dir;
    // A settings file in the overridden folder turns the real autorun switch on.
    std::ofstream(dir / switches::kFileName) << "[Settings]\nAutoRun=1\n";
    switches::SetFolderOverride(dir.Path().string());
    CFakeWebLog client;
    {
        SSingleUserLogOptions o = Options(&client);
        o.isAutoRun = nullptr;  // the real switch
        CSingleUserLog log(std::move(o));
        // Under autorun no sender thread starts, and every call below answers -99 whether queued
        // or synchronous.
        EXPECT_FALSE(log.HasSenderThread());
        EXPECT_EQ(log.AddGaEvent("Download", "1.Launch", "", false), -99);
        EXPECT_EQ(log.AddGaEvent("CrashRate", "Close", "close01", true), -99);
        EXPECT_EQ(log.AddGaEvent("Other", "FlowError", "DL017", false), -99);
        EXPECT_EQ(log.AddUserLog_funnel("CoreFuncEvent", "Starting", 1, "Download", "x", "null", true, false),
                  -99);
        EXPECT_EQ(log.SendGa4("Download", "x", ""), -99);
        EXPECT_TRUE(log.WaitThreadForExit());
    }
    // Restores the folder so later tests read the normal settings.
    switches::SetFolderOverride("");
    EXPECT_TRUE(client.Hits().empty());
    EXPECT_TRUE(client.Funnels().empty());
    // Not even user preparation ran.
    EXPECT_EQ(client.PrepareCalls(), 0);
}

TEST(SingleUserLog, WithoutAReportClientSynchronousSendsFailAndQueuedOnesVanish) {
    CLogCapture capture;
    // With a null client, synchronous sends and SendGa4 answer -1, a queued event still answers 0
    // and vanishes, and none of these logs a retry-is-max line.
    CSingleUserLog log(Options(nullptr));
    EXPECT_EQ(log.AddGaEvent("Download", "7.ProgramLaunch", "", true), -1);
    EXPECT_EQ(log.AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Close", "null", true, false),
              -1);
    EXPECT_EQ(log.SendGa4("Download", "x", ""), -1);
    EXPECT_EQ(log.AddGaEvent("Download", "1.Launch", "", false), 0);
    EXPECT_TRUE(log.WaitThreadForExit());
    EXPECT_EQ(capture.CountContaining("retry is max"), 0u);
}

TEST(SingleUserLog, RunFactsAndWindowShapeTheRecordsAndHits) {
    CTempDir data;
    CFakeWebLog client;
    CWindow window;
    {
        CSingleUserLog log(Options(&client));
        // Before SetInfo: no window, no product, not new.
        log.AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch", "null", false,
                              false);
        // After SetInfo, records carry is_new 1, the product name, the window's software version,
        // a language text, pid 7, and a cross-end id taken from the executable name after its
        // underscore.
        log.SetInfo(2, "Kestrix Toolkit", "https://dl.example/KESTRIX_YAHOO.run", true, data.Path().string(),
                    7, &window);
        log.AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch", "null", false,
                              false);
        // The window is read again for later records: with the cross-end flag off, cross_end_id is
        // empty, and language 99 gives en where 15 gave hi.
        window.m_bCrossEnd = false;
        window.m_nLanguage = 99;
        // The last argument set to true gives this record kit_type 2.
        log.AddUserLog_funnel("CoreFuncEvent", "Downloading", 4, "Download", "x", "null", false, true);
        log.AddGaEvent("Download", "1.Launch", "", false);
        log.WaitThreadForExit();
        log.SetWindowInfo(nullptr);
    }
    const auto funnels = client.Funnels();
    ASSERT_EQ(funnels.size(), 3u);
    const Json::Value before = Parse(funnels[0]), after = Parse(funnels[1]), later = Parse(funnels[2]);
    EXPECT_EQ(before["is_new"].asInt(), 0);
    EXPECT_EQ(before["product"].asString(), "");
    EXPECT_EQ(before["product_version"].asString(), "");
    EXPECT_EQ(before["tools_lang"].asString(), "");
    EXPECT_EQ(before["cross_end_id"].asString(), "");
    EXPECT_EQ(after["is_new"].asInt(), 1);
    EXPECT_EQ(after["product"].asString(), "Kestrix Toolkit");
    EXPECT_EQ(after["product_version"].asString(), "2.1.0");
    EXPECT_EQ(after["tools_lang"].asString(), "hi");
    EXPECT_EQ(after["cross_end_id"].asString(), "a1b2");
    EXPECT_EQ(after["kit_type"].asInt(), 1);
    EXPECT_EQ(after["pid"].asInt(), 7);
    EXPECT_EQ(later["cross_end_id"].asString(), "");
    EXPECT_EQ(later["tools_lang"].asString(), "en");
    EXPECT_EQ(later["kit_type"].asInt(), 2);

    const auto hits = client.Hits();
    ASSERT_EQ(hits.size(), 1u);
    // The product version and cd1 come from downloaderVersion, cd4 from SetInfo's product, cd5 and
    // cd6 from the two halves of de_AT, and cd7 from osText.
    EXPECT_EQ(
        hits[0],
        "&tid=G-TEST000001&ep.qm_productname=Downloader&ep.qm_productversion=1.0.0.3&ep.qm_category=Download"
        "&ep.qm_action=1.Launch&ep.qm_label=&en=1.Launch&ep.cd1=1.0.0.3&ep.cd2=PPC&ep.cd3=Yahoo"
        "&ep.cd4=Kestrix Toolkit&ep.cd5=AT&ep.cd6=de&ep.cd7=Debian GNU/Linux 12 (bookworm) 64bit&ep.cd8=0");
}

TEST(SingleUserLog, OnlyTheFirstRunOfADayIsNewAndTheRunningVersionIsRecorded) {
    CTempDir data;
    // Each run uses a fresh log and client on one shared data folder and returns is_new from its
    // first record.
    auto run = [&](SLocalDate day) {
        CFakeWebLog client;
        {
            CSingleUserLog log(Options(&client, day));
            log.SetInfo(5, "Kestrix Toolkit", "", false, data.Path().string(), 7, nullptr);
            log.AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", false, false);
            log.WaitThreadForExit();
        }
        return Parse(client.Funnels().at(0))["is_new"].asInt();
    };
    // The first run on a date is new, a second run on the same date is not, and the next date is
    // new again. The file ends with the last date and the downloader version.
    EXPECT_EQ(run({2026, 12, 15}), 1);
    EXPECT_EQ(run({2026, 12, 15}), 0);
    EXPECT_EQ(run({2026, 12, 16}), 1);
    std::ifstream in(data / "galog.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        text,
        "{\n   \"day\" : 16,\n   \"month\" : 12,\n   \"version\" : \"1.0.0.3\",\n   \"year\" : 2026\n}\n");
}

TEST(SingleUserLog, InstalledAsTheEventSinkItReceivesWhatOtherModulesRaise) {
    CFakeWebLog client;
    {
        SSingleUserLogOptions o = Options(&client);
        // With installAsEventSink set, GetEventSink reaches this log while it exists.
        o.installAsEventSink = true;
        CSingleUserLog log(std::move(o));
        EXPECT_EQ(GetEventSink().AddGaEvent("PC", "SysOS", "Debian 64bit", false), 0);
        EXPECT_EQ(GetEventSink().AddUserLog_funnel("CoreFuncEvent", "Md5Check", 1, "Download",
                                                   "Md5CheckStart", "null", false, false),
                  0);
        log.WaitThreadForExit();
    }
    EXPECT_EQ(client.Hits().size(), 1u);
    EXPECT_EQ(client.Funnels().size(), 1u);
    // Gone with the queue: later events are dropped, never sent to freed memory.
    EXPECT_EQ(GetEventSink().AddGaEvent("PC", "SysOS", "x", false), 0);
    // The late event reached no client.
    EXPECT_EQ(client.Hits().size(), 1u);
}

// The end of a run waits for the sender a bounded time: a queue that drains slowly is cut short
// (what is left is dropped), and a request that never ends leaves the sender to the process's end.
TEST(SingleUserLog, TheEndWaitsForTheSenderABoundedTime) {
    struct SCase {
        const char* pName;
        bool bRequestsNeverEnd;
        bool bEndsInTime;
    } cases[] = {
        {"slow requests", false, true},
        {"a request that never ends", true, false},
    };
    for (const SCase& c : cases) {
        std::mutex mutex;
        std::condition_variable cv;
        bool bReleased = false;
        CFakeWebLog client;
        // Requests take 50 ms each in the slow case, or block until released in the never-ending
        // case.
        client.ga4Answer = [&](const std::string&) {
            std::unique_lock lock(mutex);
            if (c.bRequestsNeverEnd)
                cv.wait(lock, [&] { return bReleased; });
            else
                cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return bReleased; });
            return 0;
        };
        {
            SSingleUserLogOptions options = Options(&client);
            // With 300 ms budgets, 400 queued requests, about 20 s of work, cannot finish.
            options.drainBudget = std::chrono::milliseconds(300);
            options.lastRequestWait = std::chrono::milliseconds(300);
            CSingleUserLog log(options);
            constexpr int kEvents = 400;  // 20 s of requests at 50 ms each
            for (int i = 0; i < kEvents; ++i)
                log.AddGaEvent("Other", "Event", std::to_string(i), false);
            // In the slow case the drain is cut short and the wait returns true; with a blocked
            // request the wait gives up and returns false.
            EXPECT_EQ(log.WaitThreadForExit(), c.bEndsInTime) << c.pName;
            EXPECT_LT(client.Hits().size(), static_cast<size_t>(kEvents)) << c.pName;
            {
                std::lock_guard lock(mutex);
                bReleased = true;  // lets the teardown end the sender
            }
            // Wakes the blocked request so the log's teardown can end the sender.
            cv.notify_all();
        }
    }
}
