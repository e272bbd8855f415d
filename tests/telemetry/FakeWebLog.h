/*
 * Stands in for the report client. Each GA4 hit and funnel JSON it is handed is stored in order,
 * and its result comes from a function the test can replace, 0 by default. PrepareUser counts its
 * calls and returns fixed ids; the other calls return -1. The queue's sender thread calls in while
 * the test thread reads, so one mutex guards the lists and the counter, and the readers return
 * copies.
 */
#pragma once
// A report client that records what the event queue hands it and answers what the test says.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/weblog/IWebLog.h"

class CFakeWebLog : public IWebLog {
  public:
    ~CFakeWebLog() override = default;

    std::function<int(const std::string&)> ga4Answer = [](const std::string&) { return 0; };
    std::function<int(const std::string&)> funnelAnswer = [](const std::string&) { return 0; };
    std::function<void()> onPrepareUser;

    // The ids are string literals, so the pointers stay valid after the call.
    int PrepareUser(const char** guid, const char** userId) override {
        if (onPrepareUser)
            onPrepareUser();
        std::lock_guard lock(m_mutex);
        ++m_nPrepareCalls;
        *guid = "GUID";
        *userId = "1001";
        return 0;
    }
    int SendGa4Event(const char* hitText) override {
        const std::string hit = hitText;
        // The answer function runs before the lock is taken, so an answer that blocks, such as a
        // gate holding the hit, does not stall Hits or Funnels. The hit is stored only after that
        // answer returns.
        const int answer = ga4Answer(hit);
        Record(m_hits, hit, answer);
        return answer;
    }
    int SoftDataReport(const char* json) override {
        const std::string text = json;
        const int answer = funnelAnswer(text);
        Record(m_funnels, text, answer);
        return answer;
    }
    int AddOperationLog(int, int, const char*, int, int, int, const char*, const char*, int, int) override {
        return -1;
    }
    int QueryTools(const char**, int, int) override { return -1; }
    int QueryDownloader(const char**, int, int, int) override { return -1; }
    int ReportLog(int, const char*, const char*, const char*) override { return -1; }
    int FeedbackTicket(int, const char*, const char*, const char*, const char*, const char*) override {
        return -1;
    }
    int SendGaEvent(const char*, const char*, const char*, const char*, const char*, const char*,
                    const char*) override {
        return -1;
    }

    // Every attempt, in the order they were made (failed ones too).
    std::vector<std::string> Hits() const {
        std::lock_guard lock(m_mutex);
        return m_hits;
    }
    std::vector<std::string> Funnels() const {
        std::lock_guard lock(m_mutex);
        return m_funnels;
    }
    int PrepareCalls() const {
        std::lock_guard lock(m_mutex);
        return m_nPrepareCalls;
    }

  private:
    void Record(std::vector<std::string>& list, const std::string& text, int) {
        std::lock_guard lock(m_mutex);
        list.push_back(text);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_hits, m_funnels;
    int m_nPrepareCalls = 0;
};
