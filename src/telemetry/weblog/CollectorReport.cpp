/*
 * Turns the caller's JSON text into one collector report: a tab-indented object whose "common"
 * block mixes the client's own uid, session id and OS text with fields copied from the input. It
 * is followed by an optional "start" block, an optional "monitor" block, the "actions" value and a
 * millisecond "ts". Input that does not parse as an object yields the defaults throughout.
 */
#include "telemetry/weblog/CollectorReport.h"

#include "telemetry/weblog/StyledJson.h"

namespace weblog {

namespace {

// Copies the member as it stands when the key exists, even if its value is null or of another
// type; only a missing key takes the fallback.
Json::Value Member(const Json::Value& in, const char* key, const Json::Value& fallback) {
    return in.isMember(key) ? in[key] : fallback;
}

}  // namespace

std::string BuildCollectorReport(const std::string& inText, const SCollectorFacts& facts) {
    const Json::Value in = ParseJsonObject(inText);
    const Json::Value empty("");
    const Json::Value null;
    const Json::Value zero(0);

    Json::Value common(Json::objectValue);
    common["uid"] = facts.uid;
    common["session_id"] = facts.sessionId;
    // Example: input {"pid":42} gives pid 42 here, "" for brand, model and channel, and 0 for
    // is_new.
    common["pid"] = Member(in, "pid", zero);
    for (const char* key : {"brand", "model", "channel"})
        common[key] = Member(in, key, empty);
    common["is_new"] = Member(in, "is_new", zero);
    common["mac"] = "";
    common["os"] = "Win";
    common["os_version"] = facts.osText;
    for (const char* key : {"product", "product_version", "email", "phone"})
        common[key] = Member(in, key, empty);
    for (const char* key : {"is_vip", "is_login", "cross_end_id", "source_type"}) {
        common[key] = Member(in, key, null);
    }
    for (const char* key : {"tools_version", "tools_lang", "kit_type"})
        common[key] = Member(in, key, empty);

    Json::Value report(Json::objectValue);
    report["common"] = common;
    // The start block exists only when the input has an entry, while "actions" is always written,
    // as null when absent.
    if (in.isMember("entry"))
        report["start"]["entry"] = in["entry"];
    report["actions"] = Member(in, "actions", null);
    // monitor_type alone decides whether the monitor block is built; each monitor_* field under it
    // falls back on its own.
    if (in.isMember("monitor_type")) {
        Json::Value monitor(Json::objectValue);
        monitor["monitor_type"] = in["monitor_type"];
        monitor["guid"] = Member(in, "monitor_guid", empty);
        Json::Value param(Json::objectValue);
        param["start_time"] = Member(in, "monitor_start_time", empty);
        param["error_time"] = Member(in, "monitor_error_time", empty);
        param["line_id"] = Member(in, "monitor_line_id", zero);
        param["error_code"] = Member(in, "monitor_error_code", empty);
        param["total_memory"] = Member(in, "monitor_total_memory", empty);
        param["remain_memory"] = Member(in, "monitor_remain_memory", empty);
        param["user_ext"] = Member(in, "monitor_user_ext", empty);
        Json::Value ext(Json::objectValue);
        ext["parent_pid"] = Member(in, "monitor_main_pid", zero);
        ext["pid"] = Member(in, "monitor_sub_pid", zero);
        ext["ext_others"] = Member(in, "monitor_ext1", empty);
        param["ext"] = ext;
        monitor["param"] = param;
        report["monitor"] = monitor;
    }
    report["ts"] = Json::Int64{facts.ts};
    return WriteTabIndentedJson(report);
}

}  // namespace weblog
