#pragma once
// The end of a run, after its loop: the window's threads, the instance lock, the event queue, in
// this order, each waited for once and within its limit. A thread still running after its wait
// would use what the process is about to free, so the process then ends at once, with its log
// written and the run's exit status.

#include <functional>

namespace app {

struct SRunEndSteps {
    std::function<bool()> fnWaitThreads;  // the session's slots; false: one still runs
    std::function<void()> fnReleaseInstance;
    std::function<bool()> fnWaitEventQueue;  // false: the sender still runs
};

// " Wait exit 1", the slots, the lock release, " Wait exit 2", the event queue, " Wait exit 3".
// Returns only when every thread has ended; otherwise ends the process with nStatus.
void EndRun(const SRunEndSteps& steps, int nStatus);

// Logs why, flushes the log and ends the process with nStatus at once.
[[noreturn]] void EndProcessNow(const char* pszWhy, int nStatus);

}  // namespace app
