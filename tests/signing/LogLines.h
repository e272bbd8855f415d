/*
 * Installs a named log dispatch callback when constructed, then clears and enables it, so each
 * instance starts empty. Lines and Contains read what that callback stored. Destruction only
 * disables the callback and does not uninstall it.
 */
#pragma once
// Keeps the messages the program log receives while the object lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "log/Logging.h"
#include "support/LogLinesCallback.h"

class CLogLines {
  public:
    CLogLines() {
        el::Helpers::installLogDispatchCallback<CCallback>(kName);
        Callback()->Clear();
        Callback()->setEnabled(true);
    }
    ~CLogLines() { Callback()->setEnabled(false); }

    std::vector<std::string> Lines() const { return Callback()->Lines(); }
    bool Contains(const std::string& strText) const {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(strText) != std::string::npos; });
    }

  private:
    // Every instance finds the same installed callback through this one name.
    static constexpr const char* kName = "KestrixSigningTestLines";

    using CCallback = CLogLinesCallback;

    static CCallback* Callback() { return el::Helpers::logDispatchCallback<CCallback>(kName); }
};
