/*
 * Checks BuildCollectorReport, which turns a flat funnel record in JSON, plus the session's facts,
 * into a styled report with actions, common and ts members. The first test pins the exact output
 * text. The others parse the output back with weblog::ParseJsonObject and check single members, so
 * they do not depend on the layout.
 */
#include <gtest/gtest.h>

#include "telemetry/weblog/CollectorReport.h"
#include "telemetry/weblog/StyledJson.h"

using weblog::BuildCollectorReport;
using weblog::SCollectorFacts;

namespace {

// Fixed facts that supply what the record does not carry: uid, session_id, os_version and ts.
SCollectorFacts Facts() {
    SCollectorFacts f;
    f.uid = "0f343b0931126a20f133d67c2b018a3b";
    f.sessionId = "0A2B3C4DABCDef0123456789ABCDEF01";
    f.osText = "Debian GNU/Linux 12 (bookworm) x64";
    f.ts = 1765800000123;
    return f;
}

}  // namespace

// actions is kept as it is, and the record's other members move under common together with the
// facts. Members the record lacks appear with fixed values: empty strings for channel and mac,
// null for is_login and is_vip, and Win for os. Keys are sorted and indented with tabs, use a
// space on both sides of each colon, and the text ends with a newline.
TEST(CollectorReport, WrapsAFunnelRecordByteForByte) {
    const std::string record =
        "{\"actions\":{\"core_func_name\":\"BeforeDownload\",\"event_action\":\"Launch\","
        "\"event_category\":\"Download\",\"event_label\":\"null\",\"event_type\":\"CoreFuncEvent\","
        "\"func_step\":1},\"brand\":\"PC\",\"cross_end_id\":\"a1b2\",\"email\":\"\",\"is_new\":1,"
        "\"kit_type\":0,\"model\":\"PC\",\"phone\":\"\",\"pid\":7,\"product\":\"Kestrix Toolkit\","
        "\"product_version\":\"2.1.0\",\"source_type\":\"downloader\",\"tools_lang\":\"en\","
        "\"tools_version\":\"1.0.0.3\"}";
    EXPECT_EQ(BuildCollectorReport(record, Facts()),
              "{\n"
              "\t\"actions\" : \n"
              "\t{\n"
              "\t\t\"core_func_name\" : \"BeforeDownload\",\n"
              "\t\t\"event_action\" : \"Launch\",\n"
              "\t\t\"event_category\" : \"Download\",\n"
              "\t\t\"event_label\" : \"null\",\n"
              "\t\t\"event_type\" : \"CoreFuncEvent\",\n"
              "\t\t\"func_step\" : 1\n"
              "\t},\n"
              "\t\"common\" : \n"
              "\t{\n"
              "\t\t\"brand\" : \"PC\",\n"
              "\t\t\"channel\" : \"\",\n"
              "\t\t\"cross_end_id\" : \"a1b2\",\n"
              "\t\t\"email\" : \"\",\n"
              "\t\t\"is_login\" : null,\n"
              "\t\t\"is_new\" : 1,\n"
              "\t\t\"is_vip\" : null,\n"
              "\t\t\"kit_type\" : 0,\n"
              "\t\t\"mac\" : \"\",\n"
              "\t\t\"model\" : \"PC\",\n"
              "\t\t\"os\" : \"Win\",\n"
              "\t\t\"os_version\" : \"Debian GNU/Linux 12 (bookworm) x64\",\n"
              "\t\t\"phone\" : \"\",\n"
              "\t\t\"pid\" : 7,\n"
              "\t\t\"product\" : \"Kestrix Toolkit\",\n"
              "\t\t\"product_version\" : \"2.1.0\",\n"
              "\t\t\"session_id\" : \"0A2B3C4DABCDef0123456789ABCDEF01\",\n"
              "\t\t\"source_type\" : \"downloader\",\n"
              "\t\t\"tools_lang\" : \"en\",\n"
              "\t\t\"tools_version\" : \"1.0.0.3\",\n"
              "\t\t\"uid\" : \"0f343b0931126a20f133d67c2b018a3b\"\n"
              "\t},\n"
              "\t\"ts\" : 1765800000123\n"
              "}\n");
}

// Empty text, non-objects, truncated JSON and nesting 5000 levels deep must each still produce a
// report with the same defaults. pid and is_new become 0, brand and kit_type become empty strings,
// and is_vip, cross_end_id and source_type become null. actions is present but null, while start
// and monitor are left out.
TEST(CollectorReport, UnparsableInputGivesTheDefaults) {
    const std::string deep = "{\"actions\":" + std::string(5000, '[');
    for (const std::string& in :
         {std::string(), std::string("not json"), std::string("[1,2]"), std::string("{\"pid\":"),
          std::string("42"), deep, std::string(5000, '[')}) {
        const Json::Value report = weblog::ParseJsonObject(BuildCollectorReport(in, Facts()));
        const Json::Value& common = report["common"];
        EXPECT_EQ(common["pid"], Json::Value(0)) << in.substr(0, 20);
        EXPECT_EQ(common["is_new"], Json::Value(0));
        EXPECT_EQ(common["brand"], Json::Value(""));
        EXPECT_EQ(common["kit_type"], Json::Value(""));
        EXPECT_TRUE(common["is_vip"].isNull());
        EXPECT_TRUE(common["cross_end_id"].isNull());
        EXPECT_TRUE(common["source_type"].isNull());
        EXPECT_TRUE(report["actions"].isNull());
        EXPECT_TRUE(report.isMember("actions"));
        EXPECT_FALSE(report.isMember("start"));
        EXPECT_FALSE(report.isMember("monitor"));
    }
}

// entry goes under start. monitor_type and monitor_guid sit at the top of monitor, with guid
// losing its prefix. start_time, line_id and error_code go under param without their prefix.
// main_pid and ext1 go under param.ext as parent_pid and ext_others. Members that are absent
// default to an empty string or 0, as error_time and pid show.
TEST(CollectorReport, EntryAndMonitorMembersAreMapped) {
    const std::string in =
        "{\"entry\":\"desktop\",\"monitor_type\":\"crash\",\"monitor_guid\":\"g1\","
        "\"monitor_start_time\":\"t0\",\"monitor_line_id\":12,\"monitor_error_code\":\"E7\","
        "\"monitor_main_pid\":5,\"monitor_ext1\":\"more\"}";
    const Json::Value report = weblog::ParseJsonObject(BuildCollectorReport(in, Facts()));
    EXPECT_EQ(report["start"]["entry"], Json::Value("desktop"));
    const Json::Value& monitor = report["monitor"];
    EXPECT_EQ(monitor["monitor_type"], Json::Value("crash"));
    EXPECT_EQ(monitor["guid"], Json::Value("g1"));
    EXPECT_EQ(monitor["param"]["start_time"], Json::Value("t0"));
    EXPECT_EQ(monitor["param"]["error_time"], Json::Value(""));
    EXPECT_EQ(monitor["param"]["line_id"], Json::Value(12));
    EXPECT_EQ(monitor["param"]["error_code"], Json::Value("E7"));
    EXPECT_EQ(monitor["param"]["ext"]["parent_pid"], Json::Value(5));
    EXPECT_EQ(monitor["param"]["ext"]["pid"], Json::Value(0));
    EXPECT_EQ(monitor["param"]["ext"]["ext_others"], Json::Value("more"));
}
