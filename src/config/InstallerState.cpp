/*
 * Holds the installer's shared state and its background threads. m_mutex guards the work folder,
 * advice URL, executable path, post-message callback and four sub-program lists, which are added
 * to and cleared together so that index i matches across them. Record fields are read through
 * m_record.withQueryLock. StartThread runs each worker in a numbered slot and marks it done when
 * it ends, even by an exception. WaitSlots joins finished threads and marks those that outlive a
 * wait. The destructor waits once more only for threads not already waited out, and ends the
 * process with _exit(1) if any is still running.
 */
#include "config/InstallerState.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>

#include <unistd.h>

#include "log/Logging.h"
#include "platform/Folders.h"

// Shared by the slot list and the running thread, so it lives on even after the list drops it.
// bDone is read and written only under mutex, and cv signals it.
struct CInstallerState::SSlotThread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool bDone = false;
    bool bWaitedOut = false;  // a shut-down wait for it has already run out
};

CInstallerState::CInstallerState() = default;

CInstallerState::~CInstallerState() {
    // A thread the shut-down has already waited for is not waited for again.
    if (WaitSlots(m_nExitWaitMs, true))
        return;
    // A thread past the shut-down limit is not stopped, and it uses this object: the process ends
    // here instead of freeing what it still reads (the waits have named the threads).
    el::Loggers::flushAll();
    // _exit skips atexit handlers and static destructors, so the logs and C streams are flushed
    // here first.
    std::fflush(nullptr);
    ::_exit(1);
}

const char* CInstallerState::SlotName(int nSlot) {
    switch (nSlot) {
        case kSlotServerQuery:
            return "server product query";
        case kSlotCrossEnd:
            return "cross-end check";
        case kSlotPrivacy:
            return "privacy links";
        case kSlotBanner:
            return "banners";
        case kSlotInstall:
            return "install worker";
    }
    // Any unknown slot number gives "none".
    return "none";
}

int32_t CInstallerState::BeginInstall() {
    return m_record.withQueryLock([this] {
        // The flag is set and the state is read inside the same locked call.
        m_bInstalling.store(true);
        return m_record.m_nState;
    });
}

void CInstallerState::SetWorkFolder(const std::string& strFolder) {
    std::lock_guard lock(m_mutex);
    m_strWorkFolder = strFolder;
}

std::string CInstallerState::GetWorkFolder() const {
    std::lock_guard lock(m_mutex);
    return m_strWorkFolder;
}

void CInstallerState::SetAdviceUrl(const std::string& strUrl) {
    std::lock_guard lock(m_mutex);
    m_strAdviceUrl = strUrl;
}

std::string CInstallerState::GetAdviceUrl() const {
    std::lock_guard lock(m_mutex);
    return m_strAdviceUrl;
}

void CInstallerState::SetExecutablePath(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    m_strExecutablePath = strPath;
}

std::string CInstallerState::GetExecutablePath() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_strExecutablePath.empty())
            return m_strExecutablePath;
    }
    // A stored path takes precedence; only when it is empty is the platform path asked for,
    // outside the lock.
    return platform::ExecutablePath();
}

void CInstallerState::AddSubProgram(const SSubProgram& subProgram, const std::string& strLocalPath) {
    std::lock_guard lock(m_mutex);
    m_vecSubPrograms.push_back(subProgram);
    m_vecSubUrls.push_back(subProgram.strDownloadUrl);
    m_vecSubLocalPaths.push_back(strLocalPath);
    m_vecSubInstallDirs.push_back(subProgram.strInstallDir);
}

void CInstallerState::ClearSubPrograms() {
    std::lock_guard lock(m_mutex);
    m_vecSubPrograms.clear();
    m_vecSubUrls.clear();
    m_vecSubLocalPaths.clear();
    m_vecSubInstallDirs.clear();
}

// Copies are returned under the lock, so callers can iterate them without holding it.
std::vector<SSubProgram> CInstallerState::SubPrograms() const {
    std::lock_guard lock(m_mutex);
    return m_vecSubPrograms;
}

std::vector<std::string> CInstallerState::SubProgramUrls() const {
    std::lock_guard lock(m_mutex);
    return m_vecSubUrls;
}

std::vector<std::string> CInstallerState::SubProgramLocalPaths() const {
    std::lock_guard lock(m_mutex);
    return m_vecSubLocalPaths;
}

std::vector<std::string> CInstallerState::SubProgramInstallDirs() const {
    std::lock_guard lock(m_mutex);
    return m_vecSubInstallDirs;
}

size_t CInstallerState::SubProgramCount() const {
    std::lock_guard lock(m_mutex);
    return m_vecSubPrograms.size();
}

bool CInstallerState::SetSubProgramDownloaded(size_t nIndex, int32_t nDownloaded) {
    std::lock_guard lock(m_mutex);
    if (nIndex >= m_vecSubPrograms.size())
        return false;
    m_vecSubPrograms[nIndex].nDownloaded = nDownloaded;
    return true;
}

void CInstallerState::SetPostMessage(FnPostMessage fn) {
    std::lock_guard lock(m_mutex);
    m_fnPostMessage = std::move(fn);
}

void CInstallerState::PostMessage(uint32_t nMsg, intptr_t wParam, intptr_t lParam) const {
    FnPostMessage fn;
    {
        std::lock_guard lock(m_mutex);
        // The callback is copied under the lock and called outside it, so it may call back into
        // this object without deadlock. Without a callback, the message is dropped.
        fn = m_fnPostMessage;
    }
    if (fn)
        fn(nMsg, wParam, lParam);
}

bool CInstallerState::StartThread(int nSlot, std::function<void()> fn) {
    // Slot 0, slots out of range and empty functions are refused.
    if (nSlot < 1 || nSlot >= kThreadSlotCount || !fn)
        return false;
    auto pThread = std::make_shared<SSlotThread>();
    std::lock_guard lock(m_mutexSlots);
    auto& slot = m_vecSlots[nSlot];
    // Threads of earlier attempts that have ended are joined here; running ones stay for the
    // shut-down wait.
    for (auto it = slot.begin(); it != slot.end();) {
        bool bDone;
        {
            std::lock_guard doneLock((*it)->mutex);
            bDone = (*it)->bDone;
        }
        if (bDone) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = slot.erase(it);
        } else {
            ++it;
        }
    }
    // The lambda keeps its own shared pointer. Catching every exception means a throwing function
    // still marks itself done instead of ending the process.
    pThread->thread = std::thread([pThread, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            LOG(INFO) << " thread ended by an exception: " << e.what();
        } catch (...) {
            LOG(INFO) << " thread ended by an exception";
        }
        // bDone is set under the mutex before notify_all, so a waiter cannot miss the change.
        std::lock_guard doneLock(pThread->mutex);
        pThread->bDone = true;
        pThread->cv.notify_all();
    });
    slot.push_back(std::move(pThread));
    return true;
}

bool CInstallerState::WaitForAllThreadExit(int64_t nTimeoutMs) {
    return WaitSlots(nTimeoutMs, false);
}

bool CInstallerState::WaitForThreadsNotWaitedFor(int64_t nTimeoutMs) {
    return WaitSlots(nTimeoutMs, true);
}

bool CInstallerState::WaitSlots(int64_t nTimeoutMs, bool bSkipWaitedOut) {
    bool bAllEnded = true;
    std::lock_guard lock(m_mutexSlots);
    for (int nSlot = 1; nSlot < kThreadSlotCount; ++nSlot) {
        auto& slot = m_vecSlots[nSlot];
        if (slot.empty())
            continue;
        // The deadline is set per slot, so one call can wait up to nTimeoutMs for each slot that
        // holds a thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        for (auto it = slot.begin(); it != slot.end();) {
            bool bDone;
            bool bFirstTimeOut = false;
            {
                std::unique_lock doneLock((*it)->mutex);
                if (bSkipWaitedOut && (*it)->bWaitedOut)
                    bDone = (*it)->bDone;
                else
                    bDone = (*it)->cv.wait_until(doneLock, deadline, [&] { return (*it)->bDone; });
                // bWaitedOut is set only after this test, so a thread's first timeout is logged
                // once and later waits stay silent.
                bFirstTimeOut = !bDone && !(*it)->bWaitedOut;
                if (!bDone)
                    (*it)->bWaitedOut = true;
            }
            if (bFirstTimeOut)
                LOG(INFO) << " Thread still running at exit: " << SlotName(nSlot) << " (slot " << nSlot
                          << ")";
            if (bDone) {
                if ((*it)->thread.joinable())
                    (*it)->thread.join();
                it = slot.erase(it);
            } else {
                // Not stopped: the destructor joins it once its own request limits end it.
                bAllEnded = false;
                ++it;
            }
        }
    }
    return bAllEnded;
}

bool CInstallerState::SlotHasThread(int nSlot) const {
    // True while the slot holds any thread, running or finished but not yet joined.
    if (nSlot < 1 || nSlot >= kThreadSlotCount)
        return false;
    std::lock_guard lock(m_mutexSlots);
    return !m_vecSlots[nSlot].empty();
}

std::string CInstallerState::GetSoftwareVersion() const {
    return m_record.withQueryLock([this] { return m_record.m_strSoftwareVersion; });
}
