/*
 * Both kinds of report that reach IEventSink are appended, under one mutex, to separate lists.
 * Events and Funnels return copies, so a test can read them while other threads still report.
 * CScopedRecordingSink passes itself to SetEventSink on construction and passes null on
 * destruction, so it must outlive any code that reports during the test.
 */
#pragma once
// An event sink that keeps every event, for tests that check what the program reported.

#include <mutex>
#include <string>
#include <vector>

#include "log/EventSink.h"

struct SRecordedEvent {
    std::string category, action, label;
    bool bWait = false;
    // The defaulted equality compares all four fields, so a test can check a whole expected event
    // with ==.
    bool operator==(const SRecordedEvent&) const = default;
};

struct SRecordedFunnel {
    std::string eventType, coreFuncName;
    int funcStep = 0;
    std::string category, action, label;
    bool bWait = false, toolkitItem = false;
};

class CRecordingEventSink : public IEventSink {
  public:
    int AddGaEvent(const std::string& category, const std::string& action, const std::string& label,
                   bool bWait) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({category, action, label, bWait});
        // Returns 0 for every event; nothing is ever refused.
        return 0;
    }
    int AddUserLog_funnel(std::string eventType, std::string coreFuncName, int funcStep, std::string category,
                          std::string action, std::string label, bool bWait, bool toolkitItem) override {
        std::lock_guard lock(m_mutex);
        m_funnels.push_back({eventType, coreFuncName, funcStep, category, action, label, bWait, toolkitItem});
        return 0;
    }
    std::vector<SRecordedEvent> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<SRecordedFunnel> Funnels() const {
        std::lock_guard lock(m_mutex);
        return m_funnels;
    }

  private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<SRecordedEvent> m_events;
    std::vector<SRecordedFunnel> m_funnels;
};

// Installs a recording sink for the lifetime of the object.
class CScopedRecordingSink : public CRecordingEventSink {
  public:
    CScopedRecordingSink() { SetEventSink(this); }
    ~CScopedRecordingSink() override { SetEventSink(nullptr); }
};
