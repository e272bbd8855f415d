/*
 * Ends a run: waits for the threads, releases the instance, waits for the event queue, and ends
 * the process at once if either wait failed.
 */
#include "app/RunEnd.h"

#include <unistd.h>

#include <cstdio>

#include "log/Logging.h"

namespace app {

void EndRun(const SRunEndSteps& steps, int nStatus) {
    LOG(INFO) << " Wait exit 1";
    // A step left empty counts as ended.
    const bool bThreadsEnded = !steps.fnWaitThreads || steps.fnWaitThreads();
    if (steps.fnReleaseInstance)
        steps.fnReleaseInstance();
    LOG(INFO) << " Wait exit 2";
    const bool bQueueEnded = !steps.fnWaitEventQueue || steps.fnWaitEventQueue();
    LOG(INFO) << " Wait exit 3";
    if (!bThreadsEnded || !bQueueEnded)
        EndProcessNow("a thread is still running", nStatus);
}

void EndProcessNow(const char* pszWhy, int nStatus) {
    LOG(INFO) << " The process ends (" << pszWhy << "), exit status " << nStatus;
    el::Loggers::flushAll();
    // _exit runs no destructors or atexit handlers, so stdio is flushed here.
    std::fflush(nullptr);
    ::_exit(nStatus);
}

}  // namespace app
