/*
 * Implements the event queue behind the process's event sink. AddUserLog and AddUserLog_funnel
 * either send an event at once on the caller's thread, with up to three tries, or push it onto one
 * of two deques guarded by timed locks. Unless AutoRun is on, the constructor starts a sender
 * thread. On each pass it sends at most one GA4 item and one funnel item, and it sleeps on a
 * condition variable while both deques are empty. Every record copies the run facts that SetInfo
 * stores under m_factsMutex. At shutdown, WaitThreadForExit drains the queues and then gives up;
 * the destructor waits once more and ends the process if the sender is still alive.
 */
#include "telemetry/SingleUserLog.h"

#include <unistd.h>

#include <cstdio>

#include "log/FlowError.h"
#include "log/Logging.h"
#include "platform/Folders.h"
#include "system/DeploymentSettings.h"
#include "system/FileProbes.h"
#include "system/LanguageNames.h"
#include "system/SettingsSwitches.h"
#include "system/SiteLabels.h"
#include "system/SystemProbes.h"
#include "telemetry/export/WebLogExports.h"
#include "telemetry/weblog/Consent.h"

namespace {

// At the end the sender may drain the queues for this long; what is left then is dropped.
constexpr auto kDrainBudget = std::chrono::seconds(15);
// Then the request it is in gets this long to end (each request has a total limit of a few
// seconds); a sender still busy after that is left to the process's end.
constexpr auto kLastRequestWait = std::chrono::seconds(10);
// The destructor's wait: a sender past it would use a freed queue, so the process ends instead.
constexpr auto kTeardownWait = std::chrono::seconds(10);

// Fills each option that is empty, or not positive, with the production default, so a caller can
// replace only the parts it needs. executablePath is filled before downloaderVersion, so the
// default version is read from the chosen path.
SSingleUserLogOptions WithDefaults(SSingleUserLogOptions o) {
    if (!o.isAutoRun)
        o.isAutoRun = &FuntionImpl::IsAutoRun;
    if (!o.isAllowed)
        o.isAllowed = [] { return telemetry::CConsent::Process().Allowed(); };
    if (!o.createClient)
        o.createClient = &CreateExportObj;
    if (!o.destroyClient)
        o.destroyClient = &DestroyExportObj;
    if (!o.executablePath)
        o.executablePath = platform::ExecutablePath();
    if (!o.downloaderVersion)
        o.downloaderVersion = FuntionImpl::GetFileVersion(*o.executablePath);
    if (!o.osText)
        o.osText = FuntionImpl::GetOsTextWithBitness();
    if (!o.uiLanguageName)
        o.uiLanguageName = FuntionImpl::GetUILanguageName();
    if (!o.today)
        o.today = &TodayLocal;
    if (o.drainBudget.count() <= 0)
        o.drainBudget = kDrainBudget;
    if (o.lastRequestWait.count() <= 0)
        o.lastRequestWait = kLastRequestWait;
    return o;
}

}  // namespace

CSingleUserLog& CSingleUserLog::GetInstance() {
    // A function-local static is built once, on the first call, in a thread-safe way. This
    // instance installs itself as the event sink; a constructed object does not, unless its
    // options ask for it.
    static CSingleUserLog instance([] {
        SSingleUserLogOptions o;
        o.installAsEventSink = true;
        return o;
    }());
    return instance;
}

// The facts that stay fixed for the run are set before the sink is installed or the thread exists,
// so no other thread can see them half-written.
CSingleUserLog::CSingleUserLog(SSingleUserLogOptions options) : m_options(WithDefaults(std::move(options))) {
    m_facts.downloaderVersion = *m_options.downloaderVersion;
    m_facts.fileNameToken = FileNameToken(*m_options.executablePath);
    m_facts.osText = *m_options.osText;
    SplitUiLanguageName(*m_options.uiLanguageName, m_facts.uiLanguagePart, m_facts.uiCountryPart);

    m_pClient = m_options.createClient();
    if (m_options.installAsEventSink) {
        SetEventSink(this);
        m_bInstalledAsSink = true;
    }
    // No sender is started with AutoRun on. In that case every send path returns -99 before it
    // queues anything.
    if (!IsAutoRun()) {
        m_senderThread = std::thread([this] { UserLogManagerThread(); });
    }
}

// Unhooks the sink first so that no new event arrives. It then sets both stop and abandon, so the
// sender leaves without draining. If the sender has not finished within 10 s, it would go on using
// this object's queues and client after they are freed, so the logs are flushed and the process
// exits with code 1.
CSingleUserLog::~CSingleUserLog() {
    if (m_bInstalledAsSink)
        SetEventSink(nullptr);
    m_bStop = true;
    m_bAbandon = true;
    Wake();
    if (m_senderThread.joinable()) {
        if (!WaitSenderDone(kTeardownWait)) {
            LOG(INFO) << " Event sender still running at teardown; the process ends";
            el::Loggers::flushAll();
            std::fflush(nullptr);
            ::_exit(1);
        }
        m_senderThread.join();
    }
    // The client is destroyed only after the sender has been joined, because the sender calls it.
    if (m_pClient)
        m_options.destroyClient(m_pClient);
}

bool CSingleUserLog::IsAutoRun() const {
    return m_options.isAutoRun();
}

bool CSingleUserLog::Allowed() const {
    return m_options.isAllowed();
}

void CSingleUserLog::SetInfo(int nSiteId, const std::string& strProductName,
                             const std::string& strExtraDownloadUrl, bool bToolkit,
                             const std::string& strDataFolder, int nMainPid, ITelemetryWindowInfo* pWindow) {
    {
        std::lock_guard lock(m_factsMutex);
        m_facts.siteId = nSiteId;
        m_facts.productName = strProductName;
        m_facts.extraDownloadUrl = strExtraDownloadUrl;
        m_facts.toolkit = bToolkit;
        m_facts.dataFolder = strDataFolder;
        m_facts.mainPid = nMainPid;
        m_pWindow = pWindow;
    }
    // The lock is released before CheckNewDay, which takes m_factsMutex again through GetRunFacts
    // and would deadlock otherwise. A record built before this point still carries the earlier
    // isNew.
    const bool isNew = CheckNewDay();
    std::lock_guard lock(m_factsMutex);
    m_facts.isNew = isNew;
}

void CSingleUserLog::SetWindowInfo(ITelemetryWindowInfo* pWindow) {
    std::lock_guard lock(m_factsMutex);
    m_pWindow = pWindow;
}

SRunFacts CSingleUserLog::GetRunFacts() const {
    std::lock_guard lock(m_factsMutex);
    return m_facts;
}

bool CSingleUserLog::CheckNewDay() {
    const std::string folder = GetRunFacts().dataFolder;
    // Without a data folder there is nowhere to remember the day: the run counts as new.
    if (folder.empty())
        return true;
    // GalogCheckNewDay writes today's date, so a second call on the same day returns false.
    return GalogCheckNewDay(folder, m_options.today());
}

int CSingleUserLog::UpdateGalogVersion(const std::string& strVersion) {
    const std::string folder = GetRunFacts().dataFolder;
    // With no data folder nothing is stored, and the answer is 0, the same as for a file without a
    // version.
    if (folder.empty())
        return 0;
    return GalogUpdateVersion(folder, strVersion);
}

std::string CSingleUserLog::BuildFunnelJson(const std::string& eventType, const std::string& coreFuncName,
                                            int funcStep, const std::string& category,
                                            const std::string& action, const std::string& label,
                                            bool toolkitItem) {
    SRunFacts facts;
    std::optional<SWindowFacts> window;
    {
        // The facts are copied and the window getters are called under a single lock, so each
        // record is one consistent snapshot even while SetInfo or SetWindowInfo run on another
        // thread.
        std::lock_guard lock(m_factsMutex);
        facts = m_facts;
        if (m_pWindow) {
            window = SWindowFacts{m_pWindow->GetSoftwareVersion(),
                                  FuntionImpl::GetLanguageCode(m_pWindow->GetCurrentLanguage()),
                                  m_pWindow->GetCrossEndFlag()};
        }
    }
    // The first record of the process also records the running version, once a data folder is known.
    if (!facts.dataFolder.empty() && m_bVersionUpdatePending.exchange(false)) {
        // exchange(false) lets exactly one caller do the update. It runs only when a data folder
        // is known, so records built before SetInfo leave the flag set.
        UpdateGalogVersion(facts.downloaderVersion);
    }
    return BuildFunnelRecordJson({eventType, coreFuncName, funcStep, category, action, label, toolkitItem},
                                 facts, window);
}

std::string CSingleUserLog::BuildGa4Hit(const std::string& category, const std::string& action,
                                        const std::string& label) {
    const SRunFacts facts = GetRunFacts();
    const auto settings = GetDeploymentSettings();
    // A measurement id given in the options overrides the deployment settings. The settings are
    // still read, because the site label rows come from them.
    const std::string measurementId =
        m_options.ga4MeasurementId ? *m_options.ga4MeasurementId : settings->Ga4MeasurementId();
    return BuildGa4HitText(
        measurementId, facts, FuntionImpl::GetSourceType(facts.siteId),
        FuntionImpl::GetSiteLabel(facts.siteId, facts.extraDownloadUrl, settings->SiteLabelRows()), category,
        action, label);
}

// Sends once on the calling thread. The checks run in order: AutoRun gives -99, declined consent
// gives -98, and no client gives -1. AddUserLog with bWait and SendGa4Step do the retrying.
int CSingleUserLog::SendGa4(const std::string& category, const std::string& action,
                            const std::string& label) {
    if (IsAutoRun())
        return -99;
    if (!Allowed())
        return kDeclined;
    if (!m_pClient)
        return -1;
    return m_pClient->SendGa4Event(BuildGa4Hit(category, action, label).c_str());
}

int CSingleUserLog::AddGaEvent(const std::string& category, const std::string& action,
                               const std::string& label, bool bWait) {
    if (IsAutoRun())
        return -99;
    if (!Allowed())
        return kDeclined;
    // The argument order changes here: AddUserLog takes the action first.
    return AddUserLog(action, bWait, label, category);
}

int CSingleUserLog::AddUserLog(const std::string& action, bool bWait, const std::string& label,
                               const std::string& category, int, int, const std::string&) {
    if (IsAutoRun())
        return -99;
    if (!Allowed())
        return kDeclined;

    // The error-flow records come first; one lock keeps each flow's start single and its steps unique.
    if (action == flowerror::kActionToolkitFlowError) {
        std::lock_guard lock(m_flowMutex);
        // Example: the first FlowError event writes a step-0 CoreFuncStart record, then a step-1
        // record carrying the label; the next event writes step 2. Steps start at 1 because 0
        // belongs to the start and end records.
        if (!m_bToolkitFlowErrorStarted) {
            m_bToolkitFlowErrorStarted = true;
            AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", 0, "Download", "CoreFuncStart", "null",
                              false, false);
        }
        // Only the toolkit flow's step records carry toolkitItem true.
        AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", m_nToolkitFlowErrorStep++, "Download",
                          label, "null", false, true);
    } else if (action == flowerror::kActionFlowError) {
        std::lock_guard lock(m_flowMutex);
        if (!m_bFlowErrorStarted) {
            m_bFlowErrorStarted = true;
            AddUserLog_funnel("CoreFuncEvent", "FlowError", 0, "Download", "CoreFuncStart", "null", false,
                              false);
        }
        AddUserLog_funnel("CoreFuncEvent", "FlowError", m_nFlowErrorStep++, "Download", label, "null", false,
                          false);
    } else if (category == "CrashRate" && action == "Close") {
        // The flags are copied under the lock so that the CoreFuncEnd records, sent on this thread
        // with bWait true, are not sent while m_flowMutex is held.
        bool errorFlow, toolkitFlow;
        {
            std::lock_guard lock(m_flowMutex);
            errorFlow = m_bFlowErrorStarted;
            toolkitFlow = m_bToolkitFlowErrorStarted;
        }
        if (errorFlow) {
            AddUserLog_funnel("CoreFuncEvent", "FlowError", 0, "Download", "CoreFuncEnd", "null", true,
                              false);
        }
        if (toolkitFlow) {
            AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", 0, "Download", "CoreFuncEnd", "null",
                              true, false);
        }
    }

    if (bWait) {
        if (!m_pClient)
            return -1;
        int result = 0;
        // The GA4 event itself follows any flow records. With bWait it is tried up to three times,
        // and the last nonzero result is returned.
        for (int attempt = 0; attempt < 3; ++attempt) {
            result = SendGa4(category, action, label);
            if (result == 0)
                return 0;
        }
        LOG(INFO) << "send ga4 fail, bWait = true, retry is max, retcode = " << result << ", " << category
                  << "###" << action;
        return result;
    }
    // Push's answer is not checked, so an event dropped on a busy lock still answers 0.
    Push(m_ga4Mutex, m_ga4Queue, UserLogItem{category, action, label, {}});
    return 0;
}

int CSingleUserLog::AddUserLog_funnel(std::string eventType, std::string coreFuncName, int funcStep,
                                      std::string category, std::string action, std::string label, bool bWait,
                                      bool toolkitItem) {
    if (IsAutoRun())
        return -99;
    if (!Allowed())
        return kDeclined;
    // The JSON is built on the caller's thread even when the record is queued, so it captures the
    // facts and the window as they are now, not as they are when the sender reaches it.
    std::string json =
        BuildFunnelJson(eventType, coreFuncName, funcStep, category, action, label, toolkitItem);
    if (bWait) {
        if (!m_pClient)
            return -1;
        int result = 0;
        // Allowed() is asked before every attempt, so a consent withdrawn between tries stops the
        // sending.
        for (int attempt = 0; attempt < 3 && Allowed(); ++attempt) {
            result = m_pClient->SoftDataReport(json.c_str());
            if (result == 0)
                return 0;
        }
        LOG(INFO) << "send funnel fail, bWait = true, retry is max, retcode = " << result << ", " << category
                  << "###" << action;
        return result;
    }
    Push(m_funnelMutex, m_funnelQueue, UserLogItem{{}, {}, {}, std::move(json)});
    return 0;
}

bool CSingleUserLog::Push(CTimedLock& mutex, std::deque<UserLogItem>& queue, UserLogItem item) {
    // A caller never waits longer than the lock timeout; a busy queue drops the event.
    std::unique_lock lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(m_options.lockTimeout))
        return false;
    queue.push_back(std::move(item));
    lock.unlock();
    // The sender is woken only after the unlock, so it does not wake up only to block on the lock
    // still held here.
    Wake();
    return true;
}

// Called by the sender once consent is gone. A queue whose lock times out stays full, and a later
// pass sees it as not empty and comes back here.
void CSingleUserLog::DropQueued() {
    size_t nDropped = 0;
    for (auto [mutex, queue] :
         {std::pair{&m_ga4Mutex, &m_ga4Queue}, std::pair{&m_funnelMutex, &m_funnelQueue}}) {
        std::unique_lock lock(*mutex, std::defer_lock);
        if (!lock.try_lock_for(m_options.lockTimeout))
            continue;  // the next pass drops it
        nDropped += queue->size();
        queue->clear();
    }
    if (nDropped)
        LOG(INFO) << " Improvement plan declined: " << nDropped << " queued events dropped";
}

// Tried once per object, since the flag is set before the attempts. Up to three calls ask the
// client for a guid and a user id. They stop at the first pair where both are non-empty, at
// teardown, or when consent is withdrawn.
void CSingleUserLog::PrepareUser() {
    if (m_bUserPrepared || !m_pClient)
        return;
    m_bUserPrepared = true;
    for (int attempt = 0; attempt < 3 && !m_bAbandon && Allowed(); ++attempt) {
        const char* guid = nullptr;
        const char* userId = nullptr;
        m_pClient->PrepareUser(&guid, &userId);
        if (guid && *guid && userId && *userId)
            break;
    }
}

// The flag is set under the mutex the sender waits on, so a wake that comes between its emptiness
// check and its wait is seen by the wait predicate rather than lost.
void CSingleUserLog::Wake() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_bWakeUp = true;
    }
    m_wakeCv.notify_all();
}

// A lock timeout counts as not empty, so the sender tries a send step instead of sleeping on an
// unknown state.
bool CSingleUserLog::QueuesEmpty() {
    std::unique_lock ga4(m_ga4Mutex, std::defer_lock);
    if (!ga4.try_lock_for(m_options.lockTimeout))
        return false;
    const bool ga4Empty = m_ga4Queue.empty();
    ga4.unlock();
    std::unique_lock funnel(m_funnelMutex, std::defer_lock);
    if (!funnel.try_lock_for(m_options.lockTimeout))
        return false;
    return ga4Empty && m_funnelQueue.empty();
}

// A failed item goes to the back of the queue, so it does not hold up the others. nRequeues lives
// in the sender loop and is never reset, so over the run at most three failures are requeued;
// after that each failed item is logged and dropped.
void CSingleUserLog::SendGa4Step(int& nRequeues) {
    if (!Allowed())
        return;
    UserLogItem item;
    {
        std::unique_lock lock(m_ga4Mutex, std::defer_lock);
        if (!lock.try_lock_for(m_options.lockTimeout) || m_ga4Queue.empty())
            return;
        item = std::move(m_ga4Queue.front());
        m_ga4Queue.pop_front();
    }
    if (!m_pClient)
        return;  // nothing can send it: dropped
    const int result = SendGa4(item.category, item.action, item.label);
    if (result == 0)
        return;
    if (nRequeues < 3) {
        std::unique_lock lock(m_ga4Mutex, std::defer_lock);
        if (lock.try_lock_for(m_options.lockTimeout)) {
            m_ga4Queue.push_back(item);
            ++nRequeues;
        }
    }
    if (nRequeues >= 3) {
        LOG(INFO) << "send ga4 fail in ga4 queue, retry is max, retcode = " << result << ", " << item.category
                  << "###" << item.action;
    }
}

// Works like SendGa4Step for funnel records. The answer is false only when the queue lock could
// not be taken in time.
bool CSingleUserLog::SendFunnelStep(int& nRequeues) {
    if (!Allowed())
        return true;
    UserLogItem item;
    {
        std::unique_lock lock(m_funnelMutex, std::defer_lock);
        if (!lock.try_lock_for(m_options.lockTimeout))
            return false;
        if (m_funnelQueue.empty())
            return true;
        item = std::move(m_funnelQueue.front());
        m_funnelQueue.pop_front();
    }
    if (!m_pClient)
        return true;
    const int result = m_pClient->SoftDataReport(item.json.c_str());
    if (result == 0)
        return true;
    if (nRequeues < 3) {
        std::unique_lock lock(m_funnelMutex, std::defer_lock);
        if (lock.try_lock_for(m_options.lockTimeout)) {
            m_funnelQueue.push_back(item);
            ++nRequeues;
        }
    }
    if (nRequeues >= 3) {
        LOG(INFO) << "send funnel fail in funnel queue, retry is max, retcode = " << result << ", "
                  << item.category << "###" << item.action;
    }
    return true;
}

int CSingleUserLog::UserLogManagerThread() {
    try {
        // The user's identity is asked of the log service only for someone who agreed.
        if (Allowed())
            PrepareUser();
        int ga4Requeues = 0;
        int funnelRequeues = 0;
        while (!m_bAbandon) {
            if (QueuesEmpty()) {
                // m_bStop is honoured only once both queues are empty, which is what lets
                // WaitThreadForExit drain them. m_bAbandon ends the loop at the next check.
                if (m_bStop)
                    break;
                std::unique_lock lock(m_wakeMutex);
                // The wait ends on Wake, on stop, or after idleWait.
                m_wakeCv.wait_for(lock, m_options.idleWait, [this] { return m_bWakeUp || m_bStop; });
                m_bWakeUp = false;
                continue;
            }
            if (!Allowed()) {
                DropQueued();
                continue;
            }
            PrepareUser();
            SendGa4Step(ga4Requeues);
            SendFunnelStep(funnelRequeues);
        }
    } catch (...) {
        // Nothing may leave the sender; what is still queued stays unsent.
    }
    {
        // m_bSenderDone is also set after an exception. Setting it under m_wakeMutex and notifying
        // all waiters wakes WaitSenderDone, which waits on the same condition variable.
        std::lock_guard lock(m_wakeMutex);
        m_bSenderDone = true;
    }
    m_wakeCv.notify_all();
    return 0;
}

bool CSingleUserLog::WaitSenderDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_wakeMutex);
    return m_wakeCv.wait_for(lock, limit, [this] { return m_bSenderDone; });
}

// With the defaults, the sender first gets 15 s to drain. Abandon then lets its current request
// end within another 10 s, so false comes after about 25 s at most. join runs only once the sender
// has reported it is done, so it cannot block.
bool CSingleUserLog::WaitThreadForExit() {
    LOG(INFO) << "CSingleUserLog WaitThreadForExit";
    m_bStop = true;
    Wake();
    if (!m_senderThread.joinable())
        return true;
    bool done = WaitSenderDone(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.drainBudget));
    if (!done) {
        LOG(INFO) << " Event sender: queue not drained in time, the rest is dropped";
        m_bAbandon = true;
        Wake();
        done =
            WaitSenderDone(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.lastRequestWait));
    }
    if (!done) {
        LOG(INFO) << " Thread still running at exit: event sender";
        return false;
    }
    m_senderThread.join();
    return true;
}
