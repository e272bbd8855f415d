// The plan saver: texts are written in the order they were made, the newest waiting text wins,
// and after a failed save nothing more is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/PlanSaver.h"

namespace {

// A save function that records the texts and holds each save until the test lets it go.
class CGatedSave {
  public:
    static constexpr std::chrono::seconds kLimit{60};

    bool Save(const std::string& strText) {
        std::unique_lock lock(m_mutex);
        m_vecStarted.push_back(strText);
        ++m_nActive;
        m_nMostActive = std::max(m_nMostActive, m_nActive);
        m_cv.notify_all();
        // Bounded, so that a saver that never lets go fails the test instead of hanging it.
        m_cv.wait_for(lock, kLimit, [this] { return m_bReleased; });
        --m_nActive;
        return strText.rfind("fail", 0) != 0;
    }
    bool WaitStarted(size_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kLimit, [&] { return m_vecStarted.size() >= n; });
    }
    void ReleaseAll() {
        std::lock_guard lock(m_mutex);
        m_bReleased = true;
        m_cv.notify_all();
    }
    int MostActive() {
        std::lock_guard lock(m_mutex);
        return m_nMostActive;
    }
    std::vector<std::string> Started() {
        std::lock_guard lock(m_mutex);
        return m_vecStarted;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_vecStarted;
    bool m_bReleased = false;
    int m_nActive = 0;
    int m_nMostActive = 0;
};

class PlanSaverTest : public ::testing::Test {
  protected:
    // Posts a text and waits until the saver is inside its save, held by the gate.
    void StartHeldSave(const std::string& strText) {
        saver->Post(strText);
        ASSERT_TRUE(gate.WaitStarted(1));
    }

    CGatedSave gate;
    std::optional<download::CPlanSaver> saver{std::in_place,
                                              [this](const std::string& s) { return gate.Save(s); }};
};

TEST_F(PlanSaverTest, TextsPostedDuringASaveCollapseIntoTheNewest) {
    ASSERT_NO_FATAL_FAILURE(StartHeldSave("1"));
    saver->Post("2");
    saver->Post("3");
    saver->Post("4");
    gate.ReleaseAll();
    saver->Drain();
    EXPECT_EQ(gate.Started(), (std::vector<std::string>{"1", "4"}));
}

TEST_F(PlanSaverTest, SaveNowComesAfterTheSaveUnderWayAndLast) {
    ASSERT_NO_FATAL_FAILURE(StartHeldSave("early"));
    saver->Post("waiting");
    std::thread releaser([&] { gate.ReleaseAll(); });
    EXPECT_TRUE(saver->SaveNow("final"));
    releaser.join();
    saver->Drain();
    // "waiting" may have started before SaveNow came; it may never follow "final".
    const std::vector<std::string> vecStarted = gate.Started();
    ASSERT_GE(vecStarted.size(), 2u);
    EXPECT_EQ(vecStarted.front(), "early");
    EXPECT_EQ(vecStarted.back(), "final");
    EXPECT_EQ(gate.MostActive(), 1);
}

TEST_F(PlanSaverTest, AFailedSaveStopsEveryLaterOne) {
    gate.ReleaseAll();
    saver->Post("fail: sync");
    saver->Drain();
    saver->Post("later");
    saver->Drain();
    EXPECT_FALSE(saver->SaveNow("final"));
    EXPECT_EQ(gate.Started(), (std::vector<std::string>{"fail: sync"}));
}

TEST_F(PlanSaverTest, ADestroyedSaverWritesWhatWasWaiting) {
    ASSERT_NO_FATAL_FAILURE(StartHeldSave("1"));
    saver->Post("2");
    gate.ReleaseAll();
    saver.reset();
    EXPECT_EQ(gate.Started(), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
