/*
 * Keeps two process-wide slots behind one mutex. Each setter replaces its value under the lock and
 * each getter returns a copy. The shared lock pointer stays alive for a reader even after a later
 * Set replaces it.
 */
#include "system/ProcessSlots.h"

#include <mutex>

namespace {

std::mutex g_mutexSlots;
std::string g_strMainWndClassName;
std::shared_ptr<platform::CInstanceLock> g_pInstanceLock;

}  // namespace

namespace FuntionImpl {

void SetMainWndClassName(const std::string& strClassName) {
    std::lock_guard lock(g_mutexSlots);
    g_strMainWndClassName = strClassName;
}

std::string GetMainWndClassName() {
    std::lock_guard lock(g_mutexSlots);
    return g_strMainWndClassName;
}

void SetInstanceMutex(std::shared_ptr<platform::CInstanceLock> pLock) {
    std::lock_guard lock(g_mutexSlots);
    g_pInstanceLock = std::move(pLock);
}

std::shared_ptr<platform::CInstanceLock> GetInstanceMutex() {
    std::lock_guard lock(g_mutexSlots);
    return g_pInstanceLock;
}

}  // namespace FuntionImpl
