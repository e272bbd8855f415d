/*
 * Match builds a method-and-path matcher for the local server's rules and replies. CKnownMachine
 * answers fixed volume, network and OS facts. CMemoryIdentityStore keeps identity values in a map
 * and counts writes. SWebLogRig holds a CDistServerFixture, a temp folder and the store, and
 * Settings combines them into one weblog::SWebLogSettings. Reply and Drop then shape the server's
 * answers per path.
 */
#pragma once
// A report client wired to a local distribution server: every endpoint on 127.0.0.1, a machine
// with known identity sources, its own working and executable folders, and a settable clock.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "distserver/fixture/DistServerFixture.h"
#include "support/TempDir.h"
#include "telemetry/weblog/WebLog.h"

inline distserver::SMatch Match(const std::string& method, const std::string& path) {
    distserver::SMatch match;
    match.m_strMethod = method;
    match.m_strPath = path;
    return match;
}

class CKnownMachine : public weblog::IMachineFacts {
  public:
    std::string VolumeGuid() override { return "1a2b3c4d-5e6f-4a5b-8c7d-0123456789ab"; }
    std::string MacAddressBytes(const std::string&) override {
        return std::string("\x00\x11\x22\xAA\xBB\xCC", 6);
    }
    std::string OsText() override { return "Debian GNU/Linux 12 (bookworm) x64"; }
};

// Reads and writes lock one mutex because the client may use the shared store from other threads.
// Write always succeeds and every call counts, so tests can tell how many values the client
// stored.
class CMemoryIdentityStore : public weblog::IIdentityStore {
  public:
    std::optional<std::string> Read(const std::string& name) override {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(name);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    bool Write(const std::string& name, const std::string& value) override {
        std::lock_guard lock(m_mutex);
        ++m_nWrites;
        m_values[name] = value;
        return true;
    }
    int Writes() const {
        std::lock_guard lock(m_mutex);
        return m_nWrites;
    }

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
    int m_nWrites = 0;
};

struct SWebLogRig {
    CDistServerFixture server;
    CTempDir dir;
    std::shared_ptr<CMemoryIdentityStore> store = std::make_shared<CMemoryIdentityStore>();
    // Milliseconds returned by the steady clock; a test adds to it, for example 60'000 for one
    // minute of use.
    std::atomic<int64_t> nowMs{1'000'000};

    // The work and exe folders exist before any client looks in them for control or report files.
    SWebLogRig() {
        std::filesystem::create_directories(dir / "work");
        std::filesystem::create_directories(dir / "exe");
    }

    weblog::SWebLogSettings Settings() {
        weblog::SWebLogSettings s;
        const std::string base = server.Server().BaseUrl();
        // Every base points at one local server, so tests tell endpoints apart by path alone.
        s.ga4Base = s.gaV1Base = s.collectorBase = s.ticketBase = base;
        s.testCollectorBase = base + "/test";
        s.serviceLocatorUrl = base + "/weblog/service.txt";
        s.defaultServiceBase = base + "/log";
        s.geoUrl = base + "/geo/line";
        s.publicAddress = "192.0.2.53";
        s.workingFolder = (dir / "work").string();
        s.exeFolder = (dir / "exe").string();
        s.getLimits = {2000, 2000};
        s.postConnectTimeoutSeconds = 5;
        s.postTotalTimeoutSeconds = 10;
        s.identityStore = store;
        s.machineFacts = std::make_shared<CKnownMachine>();
        s.localCalendarMillis = [] { return int64_t{1765800000123}; };
        // The lambda reads nowMs on each call, so later changes are seen; it captures this, so the
        // settings must not outlive the rig.
        s.steadyMillis = [this] { return nowMs.load(); };
        return s;
    }

    void Reply(const std::string& method, const std::string& path, int status, const std::string& body = "") {
        server.AddReply(Match(method, path), {status, "text/plain", {}, body});
    }
    // Matching requests lose their connection before any header arrives, which the client sees as
    // a transfer error rather than a status.
    void Drop(const std::string& path, int times = 0) {
        distserver::SRule rule;
        rule.m_match.m_strPath = path;
        rule.m_nTimes = times;
        rule.m_bDropBeforeHeaders = true;
        server.AddRule(rule);
    }
};
