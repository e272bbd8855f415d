#include "download/PlanSaver.h"

namespace download {

CPlanSaver::CPlanSaver(std::function<bool(const std::string&)> pfnSave) : m_pfnSave(std::move(pfnSave)) {}

CPlanSaver::~CPlanSaver() {
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CPlanSaver::Post(std::string strText) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bFailed)
            return;
        m_pending = std::move(strText);
        if (!m_thread.joinable())
            m_thread = std::thread(&CPlanSaver::Run, this);
    }
    m_cv.notify_all();
}

void CPlanSaver::Drain() {
    std::unique_lock lock(m_mutex);
    // Each save ends on its own (a sync and a small write); the wait lasts as long as they do.
    m_cv.wait(lock, [this] { return !m_pending && !m_bBusy; });
}

bool CPlanSaver::SaveNow(const std::string& strText) {
    std::unique_lock lock(m_mutex);
    // A text still waiting is older than this one: dropped, as a post would drop it.
    m_pending.reset();
    m_cv.wait(lock, [this] { return !m_bBusy; });
    if (m_bFailed)
        return false;
    return SaveUnlocked(lock, strText);
}

bool CPlanSaver::SaveUnlocked(std::unique_lock<std::mutex>& lock, const std::string& strText) {
    m_bBusy = true;
    lock.unlock();
    const bool bSaved = m_pfnSave(strText);
    lock.lock();
    m_bBusy = false;
    if (!bSaved) {
        m_bFailed = true;
        m_pending.reset();
    }
    m_cv.notify_all();
    return bSaved;
}

void CPlanSaver::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Nothing to do but wait for a text: the owner wakes the thread with each post and on stop.
        m_cv.wait(lock, [this] { return m_pending || m_bStop; });
        if (!m_pending)
            return;
        std::string strText = std::move(*m_pending);
        m_pending.reset();
        SaveUnlocked(lock, strText);
    }
}

}  // namespace download
