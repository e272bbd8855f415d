#pragma once
// The event queue: every GA4 event and funnel record of the process goes through one object, is
// queued and returned from at once (or sent on the caller's thread when asked), and one sender
// thread empties the two queues in the background. It is the process's event sink: everything
// raised through GetEventSink() arrives here once GetInstance() has run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "log/EventSink.h"
#include "log/TelemetryWindowInfo.h"
#include "telemetry/FunnelRecord.h"
#include "telemetry/Galog.h"
#include "telemetry/TimedLock.h"
#include "telemetry/weblog/IWebLog.h"

// One queued event: category, action and label (GA4 queue), or the finished funnel JSON text.
struct UserLogItem {
    std::string category, action, label;
    std::string json;
};

// How an event queue is made. GetInstance() uses the defaults; tests replace what they need.
struct SSingleUserLogOptions {
    bool installAsEventSink = false;
    std::function<bool()> isAutoRun;  // default FuntionImpl::IsAutoRun
    // Whether analytics may leave the machine now; default the process's consent. While it is
    // false nothing is queued or sent and what is queued is dropped.
    std::function<bool()> isAllowed;
    std::function<IWebLog*()> createClient;        // default CreateExportObj
    std::function<void(IWebLog*)> destroyClient;   // default DestroyExportObj
    std::optional<std::string> executablePath;     // default the running executable
    std::optional<std::string> downloaderVersion;  // default the executable's file version
    std::optional<std::string> osText;             // default GetOsName + " 64bit"/" 32bit"
    std::optional<std::string> uiLanguageName;     // default GetUILanguageName
    std::optional<std::string> ga4MeasurementId;   // default the deployment settings' id
    std::function<SLocalDate()> today;             // default the local date
    std::chrono::milliseconds lockTimeout{200};
    std::chrono::milliseconds idleWait{500};
    // At the end: how long the sender may drain the queues, then how long its last request may
    // take before the sender is given up (zero: the defaults, 15 s and 10 s).
    std::chrono::milliseconds drainBudget{0};
    std::chrono::milliseconds lastRequestWait{0};
};

class CSingleUserLog final : public IEventSink {
  public:
    // The process-wide queue, made (and installed as the event sink) on first use.
    static CSingleUserLog& GetInstance();

    explicit CSingleUserLog(SSingleUserLogOptions options = {});
    ~CSingleUserLog() override;
    CSingleUserLog(const CSingleUserLog&) = delete;
    CSingleUserLog& operator=(const CSingleUserLog&) = delete;

    // The product facts, once the window has loaded the product record. Also decides whether the
    // run is the first of the local day.
    void SetInfo(int nSiteId, const std::string& strProductName, const std::string& strExtraDownloadUrl,
                 bool bToolkit, const std::string& strDataFolder, int nMainPid,
                 ITelemetryWindowInfo* pWindow);
    // Replaces (or, with nullptr, forgets) the window that funnel records read.
    void SetWindowInfo(ITelemetryWindowInfo* pWindow);

    // Answer of an event that is not sent because the user declined the improvement plan.
    static constexpr int kDeclined = -98;

    // GA4 event: -99 with AutoRun on, else AddUserLog's answer.
    int AddGaEvent(const std::string& category, const std::string& action, const std::string& label,
                   bool bWait) override;
    // 0 queued or sent; -99 AutoRun; kDeclined; -1 no report client; else the client's last result.
    int AddUserLog(const std::string& action, bool bWait, const std::string& label,
                   const std::string& category, int nReserved1 = 0, int nReserved2 = 0,
                   const std::string& strExtra = std::string());
    int AddUserLog_funnel(std::string eventType, std::string coreFuncName, int funcStep, std::string category,
                          std::string action, std::string label, bool bWait, bool toolkitItem) override;
    int SendGa4(const std::string& category, const std::string& action, const std::string& label);

    // Lets the sender drain both queues for a while, drops what is left, and waits for its last
    // request. False (logged) when the sender still runs: the caller ends the process, since the
    // sender uses this queue.
    bool WaitThreadForExit();

    bool CheckNewDay();
    int UpdateGalogVersion(const std::string& strVersion);

    std::string BuildFunnelJson(const std::string& eventType, const std::string& coreFuncName, int funcStep,
                                const std::string& category, const std::string& action,
                                const std::string& label, bool toolkitItem);
    std::string BuildGa4Hit(const std::string& category, const std::string& action, const std::string& label);

    SRunFacts GetRunFacts() const;
    bool HasSenderThread() const { return m_senderThread.joinable(); }

    // Holds the GA4 queue's lock, as a slow competitor would.
    std::unique_lock<CTimedLock> LockGa4QueueForTest() { return std::unique_lock(m_ga4Mutex); }

  private:
    bool IsAutoRun() const;
    bool WaitSenderDone(std::chrono::milliseconds limit);
    bool Allowed() const;
    void PrepareUser();
    void DropQueued();
    bool QueuesEmpty();
    bool Push(CTimedLock& mutex, std::deque<UserLogItem>& queue, UserLogItem item);
    void Wake();
    int UserLogManagerThread();
    void SendGa4Step(int& nRequeues);
    bool SendFunnelStep(int& nRequeues);

    SSingleUserLogOptions m_options;
    IWebLog* m_pClient = nullptr;

    mutable std::mutex m_factsMutex;  // run facts and the window
    SRunFacts m_facts;
    ITelemetryWindowInfo* m_pWindow = nullptr;

    std::mutex m_flowMutex;  // error-flow flags and steps
    bool m_bFlowErrorStarted = false;
    bool m_bToolkitFlowErrorStarted = false;
    int m_nFlowErrorStep = 1;
    int m_nToolkitFlowErrorStep = 1;

    CTimedLock m_ga4Mutex;  // "UserLogGA4Mutex"
    std::deque<UserLogItem> m_ga4Queue;
    CTimedLock m_funnelMutex;  // "UserLogFunnelMutex"
    std::deque<UserLogItem> m_funnelQueue;

    bool m_bUserPrepared = false;  // sender thread only
    std::atomic<bool> m_bVersionUpdatePending{true};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAbandon{false};  // teardown: leave what is still queued
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
    bool m_bWakeUp = false;      // under m_wakeMutex: something was queued or stop was asked
    bool m_bSenderDone = false;  // under m_wakeMutex
    std::thread m_senderThread;
    bool m_bInstalledAsSink = false;
};
