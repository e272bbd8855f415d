/*
 * Points easylogging++'s default logger at the log file and standard output when the file can be
 * opened as a regular file owned by the effective user. Otherwise it turns off file and standard
 * output and lets a dispatch callback copy the lines to standard error. One atomic flag switches
 * that callback on and off; another records that configuration has run. A later call with a usable
 * path clears the first flag, so the callback stays installed but returns at once.
 */
#include "log/LogSetup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/Logging.h"

namespace runlog {
namespace {

std::atomic<bool> g_bStderrOnly{false};
std::atomic<bool> g_bConfigured{false};

// Writes the default logger's lines to standard error while the log file is unavailable.
class CStderrDispatch : public el::LogDispatchCallback {
  protected:
    // Writes only while the stderr-only flag is set and only lines of the default logger, built
    // with that logger's own format.
    void handle(const el::LogDispatchData* pData) override {
        if (!g_bStderrOnly.load(std::memory_order_acquire))
            return;
        const el::LogMessage* pMessage = pData->logMessage();
        if (pMessage->logger()->id() != el::base::consts::kDefaultLoggerId)
            return;
        std::string strLine = pMessage->logger()->logBuilder()->build(pMessage, true);
        std::fwrite(strLine.data(), 1, strLine.size(), stderr);
        std::fflush(stderr);
    }
};

constexpr const char* kStderrDispatchId = "KestrixStderrOnly";

}  // namespace

ELogTarget ConfigureProgramLog(const std::string& strLogFilePath) {
    el::Configurations conf;
    conf.setToDefault();
    conf.set(el::Level::Info, el::ConfigurationType::Format, kLogLineFormat);
    conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");

    // Ask first: the library itself would only complain on its own channel and drop the lines. The
    // file is made here, never through a link, and must be a plain file of ours.
    int nError = ENOENT;
    bool bUsable = false;
    // An empty path keeps nError at ENOENT, so the standard-error notice reads as a missing file.
    if (!strLogFilePath.empty()) {
        const int nFd = ::open(strLogFilePath.c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        nError = nFd < 0 ? errno : 0;
        if (nFd >= 0) {
            struct stat st {};
            // A file that opens but belongs to another user, or is not a regular file (a FIFO, a
            // device), is refused with EPERM. The descriptor is closed either way, and the library
            // opens the path by its name.
            bUsable = ::fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
            nError = bUsable ? 0 : EPERM;
            ::close(nFd);
        }
    }

    if (bUsable) {
        g_bStderrOnly.store(false, std::memory_order_release);
        conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
        conf.set(el::Level::Info, el::ConfigurationType::ToFile, "true");
        conf.set(el::Level::Info, el::ConfigurationType::Filename, strLogFilePath);
        el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
        g_bConfigured.store(true, std::memory_order_release);
        return ELogTarget::FileAndStdout;
    }

    // The lookup keeps repeated calls from installing a second callback under the same id.
    if (!el::Helpers::logDispatchCallback<CStderrDispatch>(kStderrDispatchId)) {
        el::Helpers::installLogDispatchCallback<CStderrDispatch>(kStderrDispatchId);
    }
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
    g_bStderrOnly.store(true, std::memory_order_release);
    g_bConfigured.store(true, std::memory_order_release);
    LOG(INFO) << " Log file cannot be created: " << strLogFilePath << " (" << std::strerror(nError)
              << "), logging to standard error only";
    return ELogTarget::StderrOnly;
}

bool IsProgramLogConfigured() {
    return g_bConfigured.load(std::memory_order_acquire);
}

}  // namespace runlog
