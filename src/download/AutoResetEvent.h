#pragma once
// An auto-reset event: Set wakes one waiter (or the next one to wait); a wait consumes it.

#include <chrono>
#include <condition_variable>
#include <mutex>

class CAutoResetEvent {
  public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_bSignalled = true;
        }
        m_cv.notify_one();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bSignalled; });
        m_bSignalled = false;
    }
    // True when signalled within the time.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [this] { return m_bSignalled; }))
            return false;
        m_bSignalled = false;
        return true;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
};
