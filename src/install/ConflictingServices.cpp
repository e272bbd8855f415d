/*
 * Stops the systemd unit tied to a product before installation by driving systemctl.
 * StopConflictingServices finds the product's entry in the table. QueryState then runs "systemctl
 * show" for the LoadState and ActiveState properties, and PropertyOf picks those values out of the
 * output. A non-blocking "stop" follows, and the same query is polled until the unit stops or the
 * wait runs out. Every systemctl call goes through RunSystemctl, which takes the program name and
 * the per-call timeout from the options. Failures before the stop map to distinct codes; once a
 * stop was sent or already under way, every ending returns kServiceDone.
 */
#include "install/ConflictingServices.h"

#include <algorithm>
#include <thread>

#include "log/Logging.h"
#include "platform/Process.h"

namespace install {
namespace {

// "LoadState=loaded\nActiveState=active\n" -> the value of one property; nothing when absent.
bool PropertyOf(const std::string& strText, const std::string& strName, std::string& strValue) {
    // "Name=" is matched only at the start of a line, so a property whose name merely shares the
    // prefix never matches.
    const std::string strKey = strName + "=";
    size_t nPos = 0;
    // Walks the output line by line, and the last line need not end in '\n'. For "A=1\nB=2",
    // looking up B: the first line fails, nPos moves to 4, and "B=2" yields "2". The first match
    // wins.
    while (nPos < strText.size()) {
        size_t nEnd = strText.find('\n', nPos);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        if (strText.compare(nPos, strKey.size(), strKey) == 0) {
            strValue = strText.substr(nPos + strKey.size(), nEnd - nPos - strKey.size());
            return true;
        }
        nPos = nEnd + 1;
    }
    return false;
}

bool RunSystemctl(const SServiceStopOptions& options, std::vector<std::string> vecArgs, std::string& strOut,
                  int& nExit) {
    platform::SSpawnRequest request;
    request.strProgram = options.strSystemctl;
    request.bSearchPath = true;
    request.bStdinNull = true;
    request.vecArgs = std::move(vecArgs);
    // The millisecond timeout is narrowed to int for RunAndCapture; a spawn failure or timeout
    // makes this return false.
    return platform::RunAndCapture(request, static_cast<int>(options.commandTimeout.count()), strOut, nExit);
}

enum class EQuery { Ok, NoManager, NotFound, Unreadable };

EQuery QueryState(const SServiceStopOptions& options, const std::string& strUnit, std::string& strActive) {
    std::string strOut;
    int nExit = -1;
    // A failed spawn, a timeout or a nonzero exit all count as an unreachable manager, and no
    // output is parsed in those cases.
    if (!RunSystemctl(options, {"show", "--property=LoadState", "--property=ActiveState", "--", strUnit},
                      strOut, nExit) ||
        nExit != 0) {
        return EQuery::NoManager;
    }
    std::string strLoad;
    // Only the literal value "not-found" means no such unit; a missing LoadState line falls
    // through to the ActiveState check.
    if (PropertyOf(strOut, "LoadState", strLoad) && strLoad == "not-found") {
        return EQuery::NotFound;
    }
    // An empty ActiveState counts as unreadable, so an Ok result always carries a nonempty state.
    if (!PropertyOf(strOut, "ActiveState", strActive) || strActive.empty()) {
        return EQuery::Unreadable;
    }
    return EQuery::Ok;
}

bool IsStopped(const std::string& strActive) {
    // "failed" counts as stopped because the unit is no longer running.
    return strActive == "inactive" || strActive == "failed";
}

}  // namespace

int StopConflictingServices(int32_t nSoftwareId, const std::vector<SConflictingService>& vecTable,
                            const SServiceStopOptions& options) {
    auto it = std::find_if(vecTable.begin(), vecTable.end(),
                           [&](const SConflictingService& s) { return s.nSoftwareId == nSoftwareId; });
    // A product absent from the table, or one with an empty unit name, has nothing to stop.
    if (it == vecTable.end() || it->strServiceName.empty()) {
        return kServiceDone;
    }
    const std::string& strUnit = it->strServiceName;
    std::string strActive;
    switch (QueryState(options, strUnit, strActive)) {
        case EQuery::NoManager:
            LOG(INFO) << " [StopService]: service manager not reachable for " << strUnit;
            return kServiceManagerUnreachable;
        case EQuery::NotFound:
            LOG(INFO) << " [StopService]: no service " << strUnit;
            return kServiceNotFound;
        case EQuery::Unreadable:
            LOG(INFO) << " [StopService]: status of " << strUnit << " not readable";
            return kServiceStatusUnreadable;
        case EQuery::Ok:
            break;
    }
    if (IsStopped(strActive)) {
        return kServiceDone;
    }
    // A unit already "deactivating" is only waited for; any other running state gets a stop
    // request.
    if (strActive != "deactivating") {
        std::string strOut;
        int nExit = -1;
        // --no-block returns once the job is queued, so the waiting happens in the poll loop
        // below. "--" keeps a unit name beginning with '-' from being read as an option.
        if (!RunSystemctl(options, {"stop", "--no-block", "--", strUnit}, strOut, nExit) || nExit != 0) {
            LOG(INFO) << " [StopService]: stopping " << strUnit << " refused";
            return kServiceStopRefused;
        }
    }
    // The interval has a floor of 100 ms. With the defaults of 250 ms and 30000 ms there are at
    // most 120 polls; a maxWait of zero or less skips polling and goes straight to the log line.
    const auto interval = std::max(options.pollInterval, std::chrono::milliseconds(100));
    std::chrono::milliseconds waited{0};
    while (waited < options.maxWait) {
        // The injected sleep lets tests skip real waiting. "waited" counts whole intervals, not
        // wall time spent in the queries.
        if (options.sleep) {
            options.sleep(interval);
        } else {
            std::this_thread::sleep_for(interval);
        }
        waited += interval;
        // Losing the ability to query in the middle of the wait ends it as done, not as an error.
        if (QueryState(options, strUnit, strActive) != EQuery::Ok) {
            return kServiceDone;
        }
        if (IsStopped(strActive)) {
            LOG(INFO) << " [StopService]: " << strUnit << " stopped";
            return kServiceDone;
        }
    }
    LOG(INFO) << " [StopService]: " << strUnit << " still " << strActive << " after " << waited.count()
              << " ms, not waiting longer";
    return kServiceDone;
}

}  // namespace install
