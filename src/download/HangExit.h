#pragma once
// The end of a wait that has run past its last limit: a thread that does not end cannot be left
// using a plan and a file that are about to be freed, so the process ends instead.

#include <string>

namespace download {

// Exit status of a process ended this way.
inline constexpr int kHungExitStatus = 1;

// Logs which thread did not end, flushes the log and ends the process at once.
[[noreturn]] void EndProcessForHungThread(const std::string& strThread, long long nWaitedMs);

}  // namespace download
