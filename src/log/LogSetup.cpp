#include "log/LogSetup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/Logging.h"

namespace runlog {
namespace {

std::atomic<bool> g_bStderrOnly{false};

// Writes the default logger's lines to standard error while the log file is unavailable.
class CStderrDispatch : public el::LogDispatchCallback {
  protected:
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

    // Ask first: the library itself would only complain on its own channel and drop the lines.
    std::FILE* pFile = strLogFilePath.empty() ? nullptr : std::fopen(strLogFilePath.c_str(), "a");
    int nError = pFile ? 0 : (strLogFilePath.empty() ? ENOENT : errno);
    if (pFile)
        std::fclose(pFile);

    if (pFile) {
        g_bStderrOnly.store(false, std::memory_order_release);
        conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
        conf.set(el::Level::Info, el::ConfigurationType::ToFile, "true");
        conf.set(el::Level::Info, el::ConfigurationType::Filename, strLogFilePath);
        el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
        return ELogTarget::FileAndStdout;
    }

    if (!el::Helpers::logDispatchCallback<CStderrDispatch>(kStderrDispatchId)) {
        el::Helpers::installLogDispatchCallback<CStderrDispatch>(kStderrDispatchId);
    }
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
    g_bStderrOnly.store(true, std::memory_order_release);
    LOG(INFO) << " Log file cannot be created: " << strLogFilePath << " (" << std::strerror(nError)
              << "), logging to standard error only";
    return ELogTarget::StderrOnly;
}

}  // namespace runlog
