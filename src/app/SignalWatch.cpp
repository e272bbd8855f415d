/*
 * Takes SIGINT and SIGTERM on one watcher thread with sigtimedwait, which receives only signals
 * that are blocked, so BlockStopSignals must run first; each signal taken goes to the callback,
 * and Stop ends the loop within one wait.
 */
#include "app/SignalWatch.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace app {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void CSignalWatch::BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CSignalWatch::~CSignalWatch() {
    Stop();
}

void CSignalWatch::Start(std::function<void(int)> fnSignal) {
    // Reset so the watcher can be started again after Stop.
    m_bStop = false;
    m_thread = std::thread([this, fnSignal = std::move(fnSignal)] {
        const sigset_t set = StopSignals();
        while (!m_bStop.load()) {
            // Short waits, so that Stop is noticed; a signal wakes it at once.
            const timespec wait{0, 200 * 1000 * 1000};
            // Timeouts and interruptions return -1 and are skipped.
            const int nSignal = ::sigtimedwait(&set, nullptr, &wait);
            if (nSignal > 0)
                fnSignal(nSignal);
        }
    });
}

void CSignalWatch::Stop() {
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace app
