#pragma once
// The program log's messages kept in memory, for the tests' log captures: install it under a name
// of the capture's own with el::Helpers::installLogDispatchCallback<CLogLinesCallback>.

#include <mutex>
#include <string>
#include <vector>

#include "log/Logging.h"

class CLogLinesCallback : public el::LogDispatchCallback {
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
    void handle(const el::LogDispatchData* data) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(data->logMessage()->message());
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
