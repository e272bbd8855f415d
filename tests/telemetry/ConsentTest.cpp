// The improvement-plan answer: what it lets leave the machine, now and in later runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FakeWebLog.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/weblog/Consent.h"

namespace {

using telemetry::CConsent;

// Builds log options whose permission check asks the given consent on every call, so a Choose or
// run switch made after the log exists takes effect at once. The consent is captured by reference
// and must outlive the log. The destroy hook does nothing because the fake client belongs to the
// test.
SSingleUserLogOptions Options(IWebLog* client, CConsent& consent) {
    SSingleUserLogOptions o;
    o.isAutoRun = [] { return false; };
    o.isAllowed = [&consent] { return consent.Allowed(); };
    o.createClient = [client] { return client; };
    o.destroyClient = [](IWebLog*) {};
    o.executablePath = "/opt/kestrix/KestrixToolkit_a1b2.run";
    o.downloaderVersion = "1.0.0.3";
    o.osText = "Debian GNU/Linux 12 (bookworm) 64bit";
    o.uiLanguageName = "en_US";
    o.ga4MeasurementId = "G-TEST000001";
    o.today = [] { return SLocalDate{2026, 12, 15}; };
    return o;
}

// The trailing "&" keeps one action from matching a longer one that starts with it, so "a1" never
// finds "a10"; it relies on another field following qm_action in each hit.
bool HasAction(const std::vector<std::string>& hits, const std::string& action) {
    for (const std::string& hit : hits)
        if (hit.find("&ep.qm_action=" + action + "&") != std::string::npos)
            return true;
    return false;
}

// Holds the first GA4 hit inside the client until released, so events queue behind it.
class CGate {
  public:
    // Runs on the sender thread inside the fake client: marks the gate entered, wakes WaitEntered,
    // then blocks until Open or 30 seconds pass, and returns 0 as the client's answer.
    int Pass() {
        std::unique_lock lock(m_mutex);
        m_bEntered = true;
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bOpen; });
        return 0;
    }
    bool WaitEntered() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bEntered; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        // Setting the flag under the lock means Pass either sees it in its predicate before
        // sleeping or is woken by the notify, so the release cannot be lost.
        m_bOpen = true;
        m_cv.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bEntered = false, m_bOpen = false;
};

}  // namespace

// Each case gets a fresh directory: the first CConsent writes the stored answer and a second one
// on the same directory plays the next run. A missing answer counts as allowed, while the run
// switch turns sending off whatever is stored.
TEST(ImprovementPlanConsent, TheStoredAnswerDecidesFromTheStartOfARun) {
    struct SCase {
        const char* name;
        std::optional<bool> stored;  // a previous run's answer
        bool offForRun;              // --no-telemetry
        bool allowed;
    } cases[] = {
        {"never answered", std::nullopt, false, true},
        {"agreed", true, false, true},
        {"declined", false, false, false},
        {"agreed, but not this run", true, true, false},
        {"never answered, not this run", std::nullopt, true, false},
    };
    for (const SCase& c : cases) {
        CTempDir dir;
        if (c.stored)
            CConsent(dir.Path().string()).Choose(*c.stored);
        CConsent consent(dir.Path().string());
        if (c.offForRun)
            consent.TurnOffForRun();
        EXPECT_EQ(consent.StoredChoice(), c.stored) << c.name;
        EXPECT_EQ(consent.Allowed(), c.allowed) << c.name;
        if (c.offForRun) {
            // Choosing during a switched-off run still writes to the store, yet does not lift the
            // switch for this run.
            consent.Choose(true);
            EXPECT_FALSE(consent.Allowed()) << c.name << ": a tick does not undo the run's switch";
            EXPECT_EQ(CConsent(dir.Path().string()).StoredChoice(), true) << c.name << ": but it is stored";
        }
    }
}

TEST(ImprovementPlanConsent, TheSkinsFirstStateCountsForThisRunOnly) {
    CTempDir dir;
    CConsent consent(dir.Path().string());
    consent.SetForRun(false);
    EXPECT_FALSE(consent.Allowed());
    EXPECT_EQ(consent.StoredChoice(), std::nullopt);
    // Reload re-reads the store and drops what SetForRun held in memory, so with nothing stored
    // the default of allowed returns.
    consent.Reload();
    EXPECT_TRUE(consent.Allowed()) << "a later run starts from the store, which holds nothing";
}

TEST(ImprovementPlanConsent, DecliningDropsWhatIsQueuedAndSendsNothingMore) {
    CTempDir dir;
    CConsent consent(dir.Path().string());
    CFakeWebLog client;
    CGate gate;
    client.ga4Answer = [&](const std::string& hit) {
        return hit.find("ep.qm_action=held&") != std::string::npos ? gate.Pass() : 0;
    };
    {
        CSingleUserLog log(Options(&client, consent));
        ASSERT_EQ(log.AddGaEvent("Download", "held", "", false), 0);
        ASSERT_TRUE(gate.WaitEntered());
        // Queued behind the hit on its way out.
        EXPECT_EQ(log.AddGaEvent("Download", "queued", "", false), 0);
        EXPECT_EQ(
            log.AddUserLog_funnel("CoreFuncEvent", "Downloading", 1, "Download", "x", "null", false, false),
            0);
        // Declining while items wait behind the held hit drops the queued GA4 event and funnel
        // record. Each later add returns kDeclined, including the one with a true last argument.
        consent.Choose(false);
        EXPECT_EQ(log.AddGaEvent("Download", "after", "", false), CSingleUserLog::kDeclined);
        EXPECT_EQ(log.AddGaEvent("CrashRate", "Close", "close01", true), CSingleUserLog::kDeclined);
        EXPECT_EQ(log.AddUserLog_funnel("Keypoint", "BeforeDownload", 0, "CorePublicModule", "Close", "null",
                                        true, false),
                  CSingleUserLog::kDeclined);
        gate.Open();
        // Open must come first, or the sender stays in Pass until its 30-second limit and shutdown
        // waits on it.
        EXPECT_TRUE(log.WaitThreadForExit());
    }
    EXPECT_FALSE(HasAction(client.Hits(), "queued"));
    EXPECT_FALSE(HasAction(client.Hits(), "after"));
    EXPECT_FALSE(HasAction(client.Hits(), "Close"));
    // gtest streams the message only when the check fails, so front() runs only on a non-empty
    // list.
    EXPECT_TRUE(client.Funnels().empty()) << client.Funnels().front();
    EXPECT_EQ(client.Hits().size(), 1u) << "only the hit already on its way";
}

TEST(ImprovementPlanConsent, ALaterRunSendsNothingUntilTickedAgain) {
    CTempDir dir;
    CConsent(dir.Path().string()).Choose(false);

    CConsent consent(dir.Path().string());  // the next run
    CFakeWebLog client;
    CSingleUserLog log(Options(&client, consent));
    EXPECT_EQ(log.AddGaEvent("Download", "1.Launch", "", false), CSingleUserLog::kDeclined);
    EXPECT_EQ(log.AddUserLog_funnel("CoreFuncEvent", "Launch", 0, "Download", "CoreFuncStart", "null", false,
                                    false),
              CSingleUserLog::kDeclined);
    // While declined, PrepareUser is never called, so no identity is fetched for events that will
    // not be sent.
    EXPECT_EQ(client.PrepareCalls(), 0) << "not even the log service's identity";

    // Ticking stores true and reopens sending for this run; events declined earlier stay gone, as
    // the 1.Launch check shows.
    consent.Choose(true);
    EXPECT_EQ(log.AddGaEvent("Download", "again", "", false), 0);
    EXPECT_EQ(log.AddUserLog_funnel("CoreFuncEvent", "Launch", 1, "Download", "again", "null", false, false),
              0);
    EXPECT_TRUE(log.WaitThreadForExit());
    EXPECT_EQ(client.Hits().size(), 1u);
    EXPECT_TRUE(HasAction(client.Hits(), "again"));
    EXPECT_FALSE(HasAction(client.Hits(), "1.Launch"));
    EXPECT_EQ(client.Funnels().size(), 1u);
    EXPECT_EQ(client.PrepareCalls(), 1);
    EXPECT_EQ(CConsent(dir.Path().string()).StoredChoice(), true);
}
