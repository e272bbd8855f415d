/*
 * Checks the flow-error codes and the exception-report path. Download and checksum results map to
 * DL codes, and raised codes reach the event sink as Other events. The report body, its target
 * URL, and the order of event before POST are pinned. CReportEnvironment installs test deployment
 * settings and a settings-switch file for its lifetime. CRecordingPoster stands in for the HTTP
 * post, keeping each URL and body and noting how many sink events existed when it was called.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "LogCapture.h"
#include "log/FlowError.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "system/DeploymentSettings.h"
#include "system/SettingsSwitches.h"
#include "telemetry/ExceptionReport.h"

namespace {

// A null code becomes "none", since building a std::string from a null pointer is undefined; the
// tables can then hold plain strings.
std::string Code(const char* code) {
    return code ? code : "none";
}

struct CRecordingPoster : IExceptionPoster {
    CRecordingEventSink* sink = nullptr;
    std::vector<std::string> urls, bodies;
    // Filled in HttpPost from the sink's count at that moment; a value of 1 shows the flow-error
    // event came before the post.
    size_t eventsBeforePost = 0;
    int HttpPost(const std::string& url, const std::string& body, std::string& response) override {
        urls.push_back(url);
        bodies.push_back(body);
        if (sink)
            eventsBeforePost = sink->Events().size();
        // Always answers {"code":0} and returns 0, and that text appears in the log lines the
        // tests count.
        response = "{\"code\":0}";
        return 0;
    }
};

// Points the deployment settings and the settings switches at values of the test.
class CReportEnvironment {
  public:
    // Installs settings with both an update server and an alert service, so the switch alone
    // decides between them. It then writes TestEnv as 1 or 0 into a switch file in a temp folder
    // and points the switch lookup there.
    explicit CReportEnvironment(bool bTestEnv) {
        auto settings = std::make_shared<CDeploymentSettings>();
        std::string error;
        EXPECT_TRUE(settings->LoadFromBytes(
            R"({"updateServer":{"primary":"https://update.test.example"},
                "exceptionReport":{"alertService":"https://alert.test.example"}})",
            &error))
            << error;
        SetDeploymentSettings(settings);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the override makes it visible.
        std::ofstream(m_dir / switches::kFileName) << "[Settings]\nTestEnv=" << (bTestEnv ? 1 : 0) << "\n";
        switches::SetFolderOverride(m_dir.Path().string());
    }
    // Clears both process-wide overrides; the temp folder, a member, is removed only after this
    // body runs.
    ~CReportEnvironment() {
        switches::SetFolderOverride("");
        SetDeploymentSettings(nullptr);
    }

  private:
    CTempDir m_dir;
};

}  // namespace

// The two mappings agree on every case but 13, where the main download gives DL022 and a
// sub-program DL017. 1 gives no code, and the other listed results, 0 included, give the codes
// shown.
TEST(FlowError, DownloadResultsMapToTheirCodes) {
    struct {
        int result;
        std::string main, sub;
    } cases[] = {
        {1, "none", "none"},    {9, "DL010", "DL010"}, {10, "DL011", "DL011"}, {6, "DL012", "DL012"},
        {13, "DL022", "DL017"}, {7, "DL017", "DL017"}, {8, "DL017", "DL017"},  {11, "DL017", "DL017"},
        {12, "DL017", "DL017"}, {0, "DL017", "DL017"}, {16, "DL008", "DL008"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Code(flowerror::ForDownloadResult(c.result)), c.main) << c.result;
        EXPECT_EQ(Code(flowerror::ForSubProgramDownloadResult(c.result)), c.sub) << c.result;
    }
    // A true argument marks a failed check, as the exception names in the checksum test show. Both
    // failing gives DL015, only the first DL013, only the second DL014, and neither gives no code.
    EXPECT_EQ(Code(flowerror::ForChecksum(true, true)), "DL015");
    EXPECT_EQ(Code(flowerror::ForChecksum(true, false)), "DL013");
    EXPECT_EQ(Code(flowerror::ForChecksum(false, true)), "DL014");
    EXPECT_EQ(Code(flowerror::ForChecksum(false, false)), "none");
}

// Raise and RaiseToolkit differ only in the action, FlowError versus
// FlowErrorIsChToolKitErrorCode; both use category Other and a false last flag.
TEST(FlowError, RaisedCodesAreQueuedOtherEvents) {
    CScopedRecordingSink sink;
    flowerror::Raise(flowerror::kNoUsableUrl);
    flowerror::RaiseToolkit(flowerror::kLengthProbeFailed);
    ASSERT_EQ(sink.Events().size(), 2u);
    EXPECT_EQ(sink.Events()[0], (SRecordedEvent{"Other", "FlowError", "DL023", false}));
    EXPECT_EQ(sink.Events()[1], (SRecordedEvent{"Other", "FlowErrorIsChToolKitErrorCode", "DL012", false}));
}

TEST(ExceptionReport, BodiesAreTheFourFormsWrittenAsTheyAre) {
    SExceptionFacts facts{1234, 2,
                          "https://update.test.example/queryDownloader?LanguageId=1033&SoftWareID=1234",
                          "https://dl.test.example/Kestrix Setup.run"};
    const std::string other =
        "&other=https://update.test.example/queryDownloader?LanguageId=1033&SoftWareID=1234,"
        "https://dl.test.example/Kestrix Setup.run";
    EXPECT_EQ(BuildExceptionReportBody(EExceptionKind::TooManyRedirects, facts),
              "pid=1234&type=2&exception_code=Url_Too_Many_Redirects" + other);
    EXPECT_EQ(BuildExceptionReportBody(EExceptionKind::Md5CheckFail, facts),
              "pid=1234&type=2&exception_code=MD5_Check_Fail_Cfg2" + other);
    EXPECT_EQ(BuildExceptionReportBody(EExceptionKind::HashCheckFail, facts),
              "pid=1234&type=2&exception_code=Hash_Check_Fail_Cfg2" + other);
    // The second fact follows "Cfg" in the code, so changing it from 2 to 1 turns the suffix into
    // Cfg1 while type stays 2.
    facts.source = 1;
    EXPECT_EQ(BuildExceptionReportBody(EExceptionKind::Md5HashCheckFail, facts),
              "pid=1234&type=2&exception_code=MD5_Hash_Check_Fail_Cfg1" + other);

    // With a 3000-character advice link, the body is cut to 2047 bytes.
    facts.adviceLink = std::string(3000, 'x');
    EXPECT_EQ(BuildExceptionReportBody(EExceptionKind::TooManyRedirects, facts).size(), 2047u);
}

TEST(ExceptionReport, TheTestSwitchChoosesTheUpdateServerOtherwiseTheAlertService) {
    {
        // Each environment has its own scope because both overrides are process-wide; the first is
        // torn down before the second is installed.
        CReportEnvironment env(true);
        EXPECT_EQ(ExceptionReportUrl(FuntionImpl::IsTestEnv()),
                  "https://update.test.example/api/exception/send");
    }
    CReportEnvironment env(false);
    EXPECT_EQ(ExceptionReportUrl(FuntionImpl::IsTestEnv()), "https://alert.test.example/api/exception/send");
}

TEST(ExceptionReport, ChecksumFailuresRaiseOneCodeThenPostOneReport) {
    CReportEnvironment env(false);
    const SExceptionFacts facts{77, 2, "q", "a"};
    struct {
        bool md5, signature;
        const char* code;
        const char* exceptionCode;
    } cases[] = {
        {true, false, "DL013", "MD5_Check_Fail_Cfg2"},
        {false, true, "DL014", "Hash_Check_Fail_Cfg2"},
        {true, true, "DL015", "MD5_Hash_Check_Fail_Cfg2"},
    };
    // Each failing combination must give exactly one FlowError event and one POST to the alert
    // service, since TestEnv is 0 here. The code ends in Cfg2 because the facts carry 2.
    for (const auto& c : cases) {
        CScopedRecordingSink sink;
        CLogCapture log;
        CRecordingPoster poster;
        poster.sink = &sink;
        ReportChecksumOutcome(c.md5, c.signature, facts, poster);
        ASSERT_EQ(sink.Events().size(), 1u) << c.code;
        EXPECT_EQ(sink.Events()[0], (SRecordedEvent{"Other", "FlowError", c.code, false}));
        EXPECT_EQ(poster.eventsBeforePost, 1u) << "the code is raised before the report";
        ASSERT_EQ(poster.bodies.size(), 1u);
        EXPECT_EQ(poster.bodies[0],
                  std::string("pid=77&type=2&exception_code=") + c.exceptionCode + "&other=q,a");
        EXPECT_EQ(poster.urls[0], "https://alert.test.example/api/exception/send");
        EXPECT_EQ(log.CountContaining(" Send error report, response is {\"code\":0}, return 0"), 1u);
    }
    CScopedRecordingSink sink;
    CRecordingPoster poster;
    // When both checks pass, nothing is raised and nothing is posted.
    ReportChecksumOutcome(false, false, facts, poster);
    EXPECT_TRUE(sink.Events().empty());
    EXPECT_TRUE(poster.bodies.empty());
}

// The redirect report raises DL022 itself and logs "report1" where the checksum path logs
// "report". With TestEnv on, it posts to the update server.
TEST(ExceptionReport, RedirectReportLogsItsOwnLine) {
    CReportEnvironment env(true);
    CScopedRecordingSink sink;
    CLogCapture log;
    CRecordingPoster poster;
    SendExceptionReport(EExceptionKind::TooManyRedirects, {5, 1, "Q", "A"}, poster);
    EXPECT_EQ(sink.Events().at(0), (SRecordedEvent{"Other", "FlowError", "DL022", false}));
    EXPECT_EQ(poster.urls.at(0), "https://update.test.example/api/exception/send");
    EXPECT_EQ(log.CountContaining(" Send error report1, response is {\"code\":0}, return 0"), 1u);
}
