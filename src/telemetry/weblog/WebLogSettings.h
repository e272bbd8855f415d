#pragma once
// Everything a report client needs to know about where it reports: the endpoints (from the
// deployment settings; tests point them at a local server), its folders, limits and clocks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "telemetry/weblog/MachineSources.h"
#include "telemetry/weblog/PlainHttpGet.h"

namespace weblog {

struct SWebLogEndpoints {
    // Base URLs ("scheme://host[:port]"); the client adds the fixed paths.
    std::string ga4Base;            // "/g/collect"
    std::string gaV1Base;           // "/collect"
    std::string collectorBase;      // "/collect"
    std::string testCollectorBase;  // "/collector"
    std::string ticketBase;         // "/api/v1/ticket/feedback"
    // Whole URLs.
    std::string serviceLocatorUrl;   // answers the log service's base URL
    std::string defaultServiceBase;  // used until (or unless) the locator answers
    std::string geoUrl;              // one-line IP geolocation answer
    std::string publicAddress;       // IPv4 address whose route picks the MAC adapter
};

struct SWebLogSettings : SWebLogEndpoints {
    // When set, the endpoints are read from it at each request instead of the fixed ones above,
    // so a client made before the deployment settings were loaded still reports to the right place.
    std::function<SWebLogEndpoints()> endpointSource;

    std::string workingFolder;  // holds proxy.txt and test; empty: the current directory
    std::string exeFolder;      // holds the cookie file "cloud" and the "Logs" folder

    SPlainGetLimits getLimits;
    long postConnectTimeoutSeconds = 3;
    long postTotalTimeoutSeconds = 5;

    // Injected sources; null members get the real ones.
    std::shared_ptr<IIdentityStore> identityStore;
    std::shared_ptr<IMachineFacts> machineFacts;
    std::function<int64_t()> localCalendarMillis;  // local wall time read as if it were UTC, in ms
    std::function<int64_t()> steadyMillis;         // monotonic tick for the use time
};

}  // namespace weblog

namespace weblog {

// The endpoints the process's deployment settings hold right now.
SWebLogEndpoints EndpointsFromDeployment();

// A client that follows the process's deployment settings, with the executable's folder (see
// below), the current directory as working folder and the machine's own identity sources.
SWebLogSettings SettingsFromDeployment();

// Where the files placed beside the executable (cookie jar "cloud", "Logs/.log") are written: the
// executable's folder when it is ours and nobody else can write it, else a private folder of the
// user's cache (log line); empty when there is none.
std::string FolderForFilesBesideExecutable(const std::string& exeFolder);

}  // namespace weblog
