/*
 * Installs a named log-dispatch callback for the program log and enables it for the lifetime of
 * one object. A test can then read every captured line or count the lines that contain a text.
 */
#pragma once
// Keeps the messages the program log receives while the object lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "log/Logging.h"
#include "support/LogLinesCallback.h"

class CLogCapture {
  public:
    // The callback is found again by its fixed name, so it is cleared before it is enabled;
    // otherwise lines from an earlier capture would be counted.
    CLogCapture() {
        el::Helpers::installLogDispatchCallback<CCallback>(kName);
        Callback()->Clear();
        Callback()->setEnabled(true);
    }
    ~CLogCapture() { Callback()->setEnabled(false); }

    std::vector<std::string> Lines() const { return Callback()->Lines(); }
    size_t CountContaining(const std::string& text) const {
        const auto lines = Lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

  private:
    static constexpr const char* kName = "KestrixTelemetryTestCapture";

    using CCallback = CLogLinesCallback;

    static CCallback* Callback() { return el::Helpers::logDispatchCallback<CCallback>(kName); }
};
