#pragma once
// Keeps the messages the program log receives while the object lives (one at a time per test).

#include <algorithm>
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
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    std::vector<std::string> Lines() const { return Callback()->Lines(); }
    // A line that is exactly the text.
    bool Has(const std::string& strLine) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), strLine) != lines.end();
    }
    bool Contains(const std::string& strText) const { return Count(strText) > 0; }
    size_t Count(const std::string& strText) const { return Containing(strText).size(); }
    // The lines holding the text, in order.
    std::vector<std::string> Containing(const std::string& strText) const {
        std::vector<std::string> out;
        for (const auto& line : Lines()) {
            if (line.find(strText) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }
    // The lines that start with the text, in order.
    std::vector<std::string> Starting(const std::string& strText) const {
        std::vector<std::string> out;
        for (const auto& line : Lines()) {
            if (line.rfind(strText, 0) == 0)
                out.push_back(line);
        }
        return out;
    }

  private:
    static constexpr const char* kName = "KestrixTestLogLines";
    using CCallback = CLogLinesCallback;
    static CCallback* Callback() { return el::Helpers::logDispatchCallback<CCallback>(kName); }
};
