/*
 * Ends the process for a thread that never finished, flushing folded lines and every logger first,
 * because _exit runs no cleanup.
 */
#include "download/HangExit.h"

#include <unistd.h>

#include "download/LogFold.h"
#include "log/Logging.h"

namespace download {

void EndProcessForHungThread(const std::string& strThread, long long nWaitedMs) {
    FlushFoldedLines();
    LOG(INFO) << " [Error]: " << strThread << " did not end within " << nWaitedMs << " ms; the process ends";
    el::Loggers::flushAll();
    ::_exit(kHungExitStatus);
}

}  // namespace download
