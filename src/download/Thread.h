#pragma once
// A small pool: CThread sleeps on its wake event until it is handed a CTask, runs it and sleeps
// again; CThreadManager creates the workers and moves them between a free and a busy list. The
// lists are touched by one driving thread only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/AutoResetEvent.h"
#include "download/Task.h"

enum EnumThreadStatus : int32_t {
    ThreadExit = 0,  // asked to end
    ThreadBusy = 1,  // has a task
    ThreadIdle = 2,  // waiting for work
};

// The lock every pool of the process shares ("mutex_for_downloadthread").
std::mutex& DownloadThreadMutex();

class CThread {
  public:
    explicit CThread(std::mutex& lock);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread; 1, or 0 when it cannot be created.
    int init();
    // Hands the task over and wakes the thread; 1.
    int doTask(CTask* pTask);
    // Asks the thread to end and wakes it.
    void stop();
    // Waits until the thread body has ended; false when it has not within the time.
    bool WaitExited(std::chrono::milliseconds timeout);
    // How long the destructor waits for the thread (30 s unless set); past it the process ends.
    void SetEndLimit(std::chrono::milliseconds limit) { m_endLimit = limit; }
    void Join();
    // How the log names the thread.
    std::string Name() const;

    // Executes the current task; the base does nothing.
    virtual int run() { return 1; }

    int32_t Status() const { return m_nStatus; }
    CTask* Task() const { return m_pTask; }
    // Set whenever the thread turns idle after a task, so its driver can look at once.
    void SetIdleSignal(CAutoResetEvent* pSignal) { m_pIdleSignal = pSignal; }

  protected:
    std::mutex& Lock() const { return m_lock; }

  private:
    void ThreadFunc();

    std::chrono::milliseconds m_endLimit{30000};
    std::thread m_thread;
    std::atomic<int32_t> m_nStatus{ThreadIdle};
    std::atomic<CTask*> m_pTask{nullptr};
    std::mutex& m_lock;
    CAutoResetEvent m_wakeEvent;
    CAutoResetEvent* m_pIdleSignal = nullptr;
    std::mutex m_exitMutex;
    std::condition_variable m_exitCv;
    bool m_bExited = false;
};

class CThreadManager {
  public:
    CThreadManager();
    virtual ~CThreadManager();
    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

    // Creates and starts up to n plain workers; the number started.
    virtual int createThreads(int n);
    // The last worker of the free list, taken off it; nullptr when none is free.
    CThread* getOneFreeThreads();
    // Hands the task to a free worker, which becomes busy; 1, or 0 when none is free.
    int giveTaskToAThreadTodo(CTask* pTask);
    // Busy workers that are idle again go back to the free list.
    void recycleThreads();
    bool hasBusyThreads() const { return !m_busyThreads.empty(); }
    bool hasFreeThreads() const { return !m_freeThreads.empty(); }
    // Stops every worker and waits for the threads to end, each at most the stop limit (past
    // it the process ends); 1.
    int stopThreads();
    static constexpr std::chrono::milliseconds kStopLimit{30000};
    void SetStopLimit(std::chrono::milliseconds limit) { m_stopLimit = limit; }
    // Frees the workers and empties the lists.
    virtual void releaseThreads();

    // Signalled by any worker of this pool that finished a task.
    CAutoResetEvent& IdleSignal() { return m_idleSignal; }
    size_t ThreadCount() const { return m_threads.size(); }

  protected:
    // Starts the worker and keeps it; false when its thread could not be created.
    bool AdoptThread(std::unique_ptr<CThread> pThread);

    std::vector<CThread*> m_freeThreads;
    std::vector<CThread*> m_busyThreads;
    std::vector<std::unique_ptr<CThread>> m_threads;
    std::mutex& m_lock;
    CAutoResetEvent m_idleSignal;
    std::chrono::milliseconds m_stopLimit = kStopLimit;
};
