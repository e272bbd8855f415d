#pragma once
// Stopping the services of the maker's other products before installing (systemd units here).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "system/DeploymentSettings.h"

namespace install {

struct SServiceStopOptions {
    std::string strSystemctl = "systemctl";  // looked up in $PATH unless it names a path
    // How long to wait between status polls (at least 100 ms) and at most in all.
    std::chrono::milliseconds pollInterval{250};
    std::chrono::milliseconds maxWait{30000};
    // Each systemctl call may take this long before it counts as failed.
    std::chrono::milliseconds commandTimeout{10000};
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
};

enum : int {
    kServiceDone = 0,  // stopped, not running, or no service for this product
    kServiceManagerUnreachable = 1,
    kServiceNotFound = 2,
    kServiceStatusUnreadable = 3,
    kServiceStopRefused = 4,
};

// Looks the Software_id up in the service table; when its unit is running, asks systemd to stop it
// and waits (polling, bounded) until it is inactive. A unit that does not stop in time is left to
// stop on its own and the answer is still kServiceDone (logged).
int StopConflictingServices(int32_t nSoftwareId, const std::vector<SConflictingService>& vecTable,
                            const SServiceStopOptions& options = {});

}  // namespace install
