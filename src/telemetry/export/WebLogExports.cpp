#include "telemetry/export/WebLogExports.h"

#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "telemetry/weblog/Consent.h"
#include "telemetry/weblog/WebLog.h"
#include "telemetry/weblog/WebLogSettings.h"

namespace {

// Clients and threads of NSISLog. The clients live until the process ends; the threads are
// joined when the library is unloaded (or the process exits), so none outlives its code.
class CNsisLogRuns {
  public:
    ~CNsisLogRuns() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads) {
            if (t.joinable())
                t.join();
        }
    }

    void Start(int nOpId, int nSoftwareId, int nLanguageId, int nSiteId) {
        auto client = std::make_unique<WebLog>(weblog::SettingsFromDeployment());
        WebLog* p = client.get();
        std::lock_guard lock(m_mutex);
        m_clients.push_back(std::move(client));
        m_threads.emplace_back([p, nOpId, nSoftwareId, nLanguageId, nSiteId] {
            for (int i = 0; i < 3; ++i) {
                const char* guid = nullptr;
                const char* userId = nullptr;
                p->PrepareUser(&guid, &userId);
                if (guid && *guid && userId && *userId)
                    break;
            }
            p->AddOperationLog(nOpId, 1, "", nSoftwareId, nLanguageId, nSiteId, "", "", 0, 0);
        });
    }

  private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<WebLog>> m_clients;
    std::vector<std::thread> m_threads;
};

CNsisLogRuns& NsisLogRuns() {
    static CNsisLogRuns runs;
    return runs;
}

}  // namespace

extern "C" {

IWebLog* CreateExportObj() {
    try {
        return new WebLog(weblog::SettingsFromDeployment());
    } catch (...) {
        return nullptr;
    }
}

void DestroyExportObj(IWebLog* pObj) {
    delete static_cast<WebLog*>(pObj);
}

int NSISLog(int nOpId, int nSoftwareId, int nLanguageId, int nSiteId) {
    try {
        // A product's own installer reports only for someone who agreed to the improvement plan.
        if (!telemetry::CConsent::Process().Allowed())
            return 0;
        NsisLogRuns().Start(nOpId, nSoftwareId, nLanguageId, nSiteId);
    } catch (...) {
        // No thread could be started: the log is lost, the caller is not disturbed.
    }
    return 0;
}

}  // extern "C"
