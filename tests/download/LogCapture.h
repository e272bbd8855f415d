/*
 * Gathers each message the default logger dispatches while a CLogCapture lives, so tests can check
 * what the code under test logged. CLogCaptureDispatch appends every message to one process-wide
 * vector behind one mutex. CLogCapture clears that vector, turns console and file output off and
 * installs the callback under a fixed id, then uninstalls it when destroyed. Its queries work on a
 * copy taken under the lock.
 */
#pragma once
// Keeps the program log's messages while it lives, for tests that check what was logged.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "download/LogFold.h"
#include "log/Logging.h"

class CLogCaptureDispatch : public el::LogDispatchCallback {
  public:
    // Function-local statics are built on first use and shared by every capture and every callback
    // instance.
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

  protected:
    void handle(const el::LogDispatchData* pData) override {
        std::lock_guard lock(Mutex());
        Lines().push_back(pData->logMessage()->message());
    }
};

class CLogCapture {
  public:
    CLogCapture() {
        // Lines folded before this capture would hide this test's first ones.
        download::FlushFoldedLines();
        {
            std::lock_guard lock(CLogCaptureDispatch::Mutex());
            CLogCaptureDispatch::Lines().clear();
        }
        el::Configurations conf;
        conf.setToDefault();
        conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
        el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
        // Installing only when no callback holds the id keeps a single dispatcher, so each message
        // is recorded once.
        if (!el::Helpers::logDispatchCallback<CLogCaptureDispatch>(kId))
            el::Helpers::installLogDispatchCallback<CLogCaptureDispatch>(kId);
    }
    ~CLogCapture() { el::Helpers::uninstallLogDispatchCallback<CLogCaptureDispatch>(kId); }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(CLogCaptureDispatch::Mutex());
        // Returns a copy, so callers scan it without holding the lock while other threads keep
        // logging.
        return CLogCaptureDispatch::Lines();
    }
    bool Has(const std::string& strLine) const {
        auto lines = Lines();
        return std::find(lines.begin(), lines.end(), strLine) != lines.end();
    }
    bool HasContaining(const std::string& strPart) const {
        for (const auto& line : Lines())
            if (line.find(strPart) != std::string::npos)
                return true;
        return false;
    }

  private:
    static constexpr const char* kId = "KestrixTestLogCapture";
};
