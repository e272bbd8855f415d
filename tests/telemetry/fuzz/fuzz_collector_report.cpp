// Any text handed to SoftDataReport (other programs call it through the exports) becomes a report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "telemetry/weblog/CollectorReport.h"
#include "telemetry/weblog/StyledJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string report = weblog::BuildCollectorReport(text, {"uid", "session", "os", 1});
    // The report is itself an object with the members every collector expects.
    const Json::Value back = weblog::ParseJsonObject(report);
    if (!back.isMember("common") || !back.isMember("actions") || !back.isMember("ts"))
        __builtin_trap();
    return 0;
}
