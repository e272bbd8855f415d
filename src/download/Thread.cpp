/*
 * Runs a fixed set of worker threads, each looping in ThreadFunc. When idle, a worker waits on its
 * wake event; when busy, it calls run once for the task it was handed, then turns idle and sets
 * the pool's idle signal. CThreadManager hands tasks to free workers and frees busy ones that
 * recycleThreads finds idle again. Shutdown sets ThreadExit, waits a bounded time on the exit
 * flag, then joins.
 */
#include "download/Thread.h"

#include <sstream>
#include <system_error>

#include "download/HangExit.h"
#include "log/Logging.h"

// Function-local static: one mutex for the whole process, built on first use.
std::mutex& DownloadThreadMutex() {
    static std::mutex mutex_for_downloadthread;
    return mutex_for_downloadthread;
}

CThread::CThread(std::mutex& lock) : m_lock(lock) {}

CThread::~CThread() {
    if (m_thread.joinable()) {
        // stop comes first so the thread leaves its idle wait; otherwise the wait would run out
        // the whole limit.
        stop();
        // Also reached while an exception unwinds past the pool: a thread that does not end within
        // the pool's own limit ends the process instead of holding it for ever.
        if (!WaitExited(m_endLimit))
            download::EndProcessForHungThread(Name(), static_cast<long long>(m_endLimit.count()));
        m_thread.join();
    }
}

int CThread::init() {
    try {
        m_thread = std::thread(&CThread::ThreadFunc, this);
    } catch (const std::system_error& e) {
        LOG(INFO) << "  creat thread error code =  " << e.code().value();
        return 0;
    }
    return 1;
}

int CThread::doTask(CTask* pTask) {
    m_pTask = pTask;
    LOG(INFO) << "do task task id = " << pTask->TaskId << "   task  sattus = " << pTask->TaskStatus
              << "  thread status = " << m_nStatus;
    // The task is stored before the status turns busy and the event is set, so the woken thread
    // finds it.
    m_nStatus = ThreadBusy;
    m_wakeEvent.Set();
    return 1;
}

void CThread::stop() {
    m_nStatus = ThreadExit;
    m_wakeEvent.Set();
}

bool CThread::WaitExited(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_exitMutex);
    // The predicate also covers a thread that ended before this call.
    return m_exitCv.wait_for(lock, timeout, [this] { return m_bExited; });
}

std::string CThread::Name() const {
    std::ostringstream name;
    name << "download thread " << m_thread.get_id();
    return name.str();
}

void CThread::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CThread::ThreadFunc() {
    for (;;) {
        // The status is read once per turn; a stop that arrives during run is seen on the next
        // turn.
        int32_t nStatus = m_nStatus;
        if (nStatus == ThreadIdle) {
            LOG(INFO) << "wait befor thread " << std::this_thread::get_id();
            m_wakeEvent.Wait();
            LOG(INFO) << "wait after thread " << std::this_thread::get_id();
        } else if (nStatus == ThreadExit) {
            break;
        } else {
            try {
                run();
            } catch (const std::exception& e) {
                LOG(INFO) << " Thread task error: " << e.what();
            } catch (...) {
                LOG(INFO) << " Thread task error";
            }
            // The task's final status is written before this; a stop that came meanwhile stays.
            int32_t nBusy = ThreadBusy;
            // Only busy becomes idle: a ThreadExit written by stop during run is kept, and the
            // loop ends on the next turn.
            m_nStatus.compare_exchange_strong(nBusy, ThreadIdle);
            if (m_pIdleSignal)
                m_pIdleSignal->Set();
        }
    }
    {
        std::lock_guard lock(m_exitMutex);
        m_bExited = true;
    }
    m_exitCv.notify_all();
}

CThreadManager::CThreadManager() : m_lock(DownloadThreadMutex()) {}

CThreadManager::~CThreadManager() {
    CThreadManager::releaseThreads();
}

bool CThreadManager::AdoptThread(std::unique_ptr<CThread> pThread) {
    // The signal is set before the thread starts, so even its first finished task signals.
    pThread->SetIdleSignal(&m_idleSignal);
    if (!pThread->init())
        return false;
    m_freeThreads.push_back(pThread.get());
    m_threads.push_back(std::move(pThread));
    return true;
}

int CThreadManager::createThreads(int n) {
    for (int i = 0; i < n; ++i)
        AdoptThread(std::make_unique<CThread>(m_lock));
    return static_cast<int>(m_threads.size());
}

CThread* CThreadManager::getOneFreeThreads() {
    if (m_freeThreads.empty()) {
        LOG(INFO) << "is no free threads";
        return nullptr;
    }
    // The free list is used last in, first out.
    CThread* pThread = m_freeThreads.back();
    m_freeThreads.pop_back();
    return pThread;
}

int CThreadManager::giveTaskToAThreadTodo(CTask* pTask) {
    CThread* pThread = getOneFreeThreads();
    if (!pThread) {
        LOG(INFO) << "get free thread is null " << pTask->TaskId;
        return 0;
    }
    pThread->doTask(pTask);
    m_busyThreads.push_back(pThread);
    return 1;
}

void CThreadManager::recycleThreads() {
    for (auto it = m_busyThreads.begin(); it != m_busyThreads.end();) {
        if ((*it)->Status() == ThreadIdle) {
            m_freeThreads.push_back(*it);
            it = m_busyThreads.erase(it);
        } else {
            ++it;
        }
    }
}

int CThreadManager::stopThreads() {
    for (auto& pThread : m_threads)
        pThread->stop();
    LOG(INFO) << "start wait threads eixt";
    // Every thread was told to stop before any wait, so they wind down together and a wait ends
    // quickly once its thread is done.
    for (auto& pThread : m_threads) {
        // A thread still running would go on using its task and the pool's file after they are
        // freed: past its limit the process ends rather than wait for ever.
        if (!pThread->WaitExited(m_stopLimit))
            download::EndProcessForHungThread(pThread->Name(), static_cast<long long>(m_stopLimit.count()));
        pThread->Join();
    }
    LOG(INFO) << "end wait threads eixt";
    return 1;
}

void CThreadManager::releaseThreads() {
    // The unowned lists are emptied before the owners free the workers, whose destructors stop and
    // join them.
    m_freeThreads.clear();
    m_busyThreads.clear();
    m_threads.clear();
}
