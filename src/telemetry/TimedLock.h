#pragma once
// A lock that callers may wait for a bounded time, built on a mutex and a condition variable.
// (std::timed_mutex's timed wait goes through a call that ThreadSanitizer cannot follow, which
// turns every timed lock into a false report; this one it checks like any other.)

#include <chrono>
#include <condition_variable>
#include <mutex>

class CTimedLock {
  public:
    void lock() {
        std::unique_lock guard(m_mutex);
        m_cv.wait(guard, [this] { return !m_bLocked; });
        m_bLocked = true;
    }

    bool try_lock() {
        std::lock_guard guard(m_mutex);
        if (m_bLocked)
            return false;
        m_bLocked = true;
        return true;
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        std::unique_lock guard(m_mutex);
        if (!m_cv.wait_for(guard, timeout, [this] { return !m_bLocked; }))
            return false;
        m_bLocked = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard guard(m_mutex);
            m_bLocked = false;
        }
        m_cv.notify_one();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bLocked = false;
};
