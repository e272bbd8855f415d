#pragma once
// The 2.0 collector report: one funnel (or monitor) record of the caller wrapped with the client's
// own machine and session facts.

#include <cstdint>
#include <string>

namespace weblog {

struct SCollectorFacts {
    std::string uid;        // volume digest
    std::string sessionId;  // per-process session id
    std::string osText;     // report-style OS name with its " x64"/" x32" suffix
    int64_t ts = 0;         // local calendar time in milliseconds since 1970-01-01
};

// Builds the report from the caller's JSON text (anything unparsable counts as an empty object).
std::string BuildCollectorReport(const std::string& inText, const SCollectorFacts& facts);

}  // namespace weblog
