// A worker that does not end after the stop: the process logs which one and ends with status 1,
// rather than free what the worker still uses or wait for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "EngineHarness.h"
#include "download/Thread.h"
#include "log/Logging.h"

namespace {

// Its task never notices the stop (a call stuck in the system, say); it signals when it began.
class CStuckThread : public CThread {
  public:
    CStuckThread(std::mutex& lock, std::mutex& startMutex, std::condition_variable& started, bool& bStarted)
        : CThread(lock), m_startMutex(startMutex), m_started(started), m_bStarted(bStarted) {}
    int run() override {
        {
            std::lock_guard lock(m_startMutex);
            m_bStarted = true;
        }
        m_started.notify_all();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 1;
    }

  private:
    std::mutex& m_startMutex;
    std::condition_variable& m_started;
    bool& m_bStarted;
};

class CStuckPool : public CThreadManager {
  public:
    int createThreads(int n) override {
        for (int i = 0; i < n; ++i)
            AdoptThread(
                std::make_unique<CStuckThread>(DownloadThreadMutex(), m_startMutex, m_started, m_bStarted));
        return static_cast<int>(ThreadCount());
    }
    bool WaitStarted() {
        std::unique_lock lock(m_startMutex);
        return m_started.wait_for(lock, std::chrono::seconds(30), [this] { return m_bStarted; });
    }

  private:
    std::mutex m_startMutex;
    std::condition_variable m_started;
    bool m_bStarted = false;
};

void StopAStuckWorker() {
    // The log goes where the death test reads what the child wrote.
    const std::string strLog = "/dev/stderr";
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::ToFile, "true");
    conf.setGlobally(el::ConfigurationType::Filename, strLog);
    el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
    CStuckPool pool;
    if (pool.createThreads(1) != 1)
        return;
    CTask task;
    pool.giveTaskToAThreadTodo(&task);
    if (!pool.WaitStarted())
        return;
    pool.SetStopLimit(std::chrono::milliseconds(200));
    pool.stopThreads();
}

TEST(HungThreadDeathTest, AWorkerThatOutlivesTheStopEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StopAStuckWorker(), ::testing::ExitedWithCode(1),
                "\\[Error\\]: download thread [0-9]+ did not end within 200 ms; the process ends");
}

// An exception (a failed allocation, say) unwinds past the pool while a worker is stuck: the
// worker's destructor waits for it within its limit, then ends the process the same way.
void UnwindPastAStuckWorker() {
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
    std::mutex startMutex;
    std::condition_variable started;
    bool bStarted = false;
    try {
        CStuckThread thread(DownloadThreadMutex(), startMutex, started, bStarted);
        thread.SetEndLimit(std::chrono::milliseconds(200));
        if (!thread.init())
            return;
        CTask task;
        thread.doTask(&task);
        {
            std::unique_lock lock(startMutex);
            if (!started.wait_for(lock, std::chrono::seconds(30), [&] { return bStarted; }))
                return;
        }
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        std::exit(3);  // the unwinding waited for ever, or ended without the limit
    }
}

TEST(HungThreadDeathTest, AWorkerStuckDuringAnUnwindEndsTheProcessWithinItsLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(UnwindPastAStuckWorker(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
