#pragma once
// Keeps the messages the program log receives while the object lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "log/Logging.h"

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
    static constexpr const char* kName = "KestrixSigningTestLines";

    class CCallback : public el::LogDispatchCallback {
      public:
        std::vector<std::string> Lines() const {
            std::lock_guard lock(m_mutex);
            return m_lines;
        }
        void Clear() {
            std::lock_guard lock(m_mutex);
            m_lines.clear();
        }

      protected:
        void handle(const el::LogDispatchData* pData) override {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(pData->logMessage()->message());
        }

      private:
        mutable std::mutex m_mutex;
        std::vector<std::string> m_lines;
    };

    static CCallback* Callback() { return el::Helpers::logDispatchCallback<CCallback>(kName); }
};
