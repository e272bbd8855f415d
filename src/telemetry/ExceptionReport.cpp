/*
 * Builds and posts exception reports for a download that keeps redirecting or an installer that
 * fails its checksum checks. SendExceptionReport first raises the flow error matching the kind and
 * stops when consent is not given. It then builds the body, picks the endpoint from the TestEnv
 * switch and posts through an IExceptionPoster. The overloads without a poster supply a
 * CLibcurlPoster, and ReportChecksumOutcome turns the two check results into at most one report.
 */
#include "telemetry/ExceptionReport.h"

#include <cstdio>

#include "download/LibcurlTool.h"
#include "log/FlowError.h"
#include "log/Logging.h"
#include "system/DeploymentSettings.h"
#include "system/SettingsSwitches.h"
#include "telemetry/weblog/Consent.h"

namespace {

constexpr size_t kMaxBodyBytes = 2047;

// Any value outside the four listed kinds falls through to the generic download-failure error.
const char* FlowErrorOf(EExceptionKind kind) {
    switch (kind) {
        case EExceptionKind::TooManyRedirects:
            return flowerror::kTooManyRedirects;
        case EExceptionKind::Md5CheckFail:
            return flowerror::kMd5Failed;
        case EExceptionKind::HashCheckFail:
            return flowerror::kSignatureFailed;
        case EExceptionKind::Md5HashCheckFail:
            return flowerror::kMd5AndSignatureFailed;
    }
    return flowerror::kDownloadFailed;
}

// One tool per report, released right after it.
class CLibcurlPoster final : public IExceptionPoster {
  public:
    // The CLibcurlTool lives only for this call, so each report gets its own tool.
    int HttpPost(const std::string& url, const std::string& body, std::string& response) override {
        CLibcurlTool tool;
        return tool.HttpPost(url, body, response, nullptr);
    }
};

}  // namespace

std::string BuildExceptionReportBody(EExceptionKind kind, const SExceptionFacts& facts) {
    std::string code;
    switch (kind) {
        case EExceptionKind::TooManyRedirects:
            code = "Url_Too_Many_Redirects";
            break;
        case EExceptionKind::Md5CheckFail:
            // The source number is appended as decimal text; e.g. source 2 gives
            // "MD5_Check_Fail_Cfg2".
            code = "MD5_Check_Fail_Cfg" + std::to_string(facts.source);
            break;
        case EExceptionKind::HashCheckFail:
            code = "Hash_Check_Fail_Cfg" + std::to_string(facts.source);
            break;
        case EExceptionKind::Md5HashCheckFail:
            code = "MD5_Hash_Check_Fail_Cfg" + std::to_string(facts.source);
            break;
    }
    // The query URL and the advice link are appended raw after "other=", with only a comma between
    // them.
    std::string body = "pid=" + std::to_string(facts.downloaderId) + "&type=2&exception_code=" + code +
                       "&other=" + facts.queryUrl + "," + facts.adviceLink;
    // Bodies over 2047 bytes are cut by stepping back from index 2047 while that byte is a
    // continuation byte. E.g. if bytes 2046–2048 form one three-byte character, end stops at 2046
    // and 2046 bytes are kept.
    if (body.size() > kMaxBodyBytes) {
        size_t end = kMaxBodyBytes;
        // Never end inside a UTF-8 character.
        while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
            --end;
        body.resize(end);
    }
    return body;
}

std::string ExceptionReportUrl(bool bTestEnv) {
    const auto settings = GetDeploymentSettings();
    return (bTestEnv ? settings->UpdateServerPrimary() : settings->AlertService()) + "/api/exception/send";
}

void SendExceptionReport(EExceptionKind kind, const SExceptionFacts& facts, IExceptionPoster& poster) {
    // The flow error is raised before the consent check, so it is recorded even when no report is
    // sent.
    flowerror::Raise(FlowErrorOf(kind));
    if (!telemetry::CConsent::Process().Allowed()) {
        LOG(INFO) << " Error report not sent: the improvement plan is declined";
        return;
    }
    const std::string body = BuildExceptionReportBody(kind, facts);
    const std::string url = ExceptionReportUrl(FuntionImpl::IsTestEnv());
    std::string response;
    // The result and the response are only logged: nothing is retried and nothing goes back to the
    // caller.
    const int result = poster.HttpPost(url, body, response);
    // Redirect reports log "report1", which tells them apart from checksum reports in the log.
    LOG(INFO) << (kind == EExceptionKind::TooManyRedirects ? " Send error report1, response is "
                                                           : " Send error report, response is ")
              << response << ", return " << result;
}

void ReportChecksumOutcome(bool bMd5Failed, bool bSignatureFailed, const SExceptionFacts& facts,
                           IExceptionPoster& poster) {
    // Both failures together give the combined kind; when neither check failed, nothing is raised
    // or sent.
    if (bMd5Failed && bSignatureFailed) {
        SendExceptionReport(EExceptionKind::Md5HashCheckFail, facts, poster);
    } else if (bMd5Failed) {
        SendExceptionReport(EExceptionKind::Md5CheckFail, facts, poster);
    } else if (bSignatureFailed) {
        SendExceptionReport(EExceptionKind::HashCheckFail, facts, poster);
    }
}

void SendExceptionReport(EExceptionKind kind, const SExceptionFacts& facts) {
    CLibcurlPoster poster;
    SendExceptionReport(kind, facts, poster);
}

void ReportChecksumOutcome(bool bMd5Failed, bool bSignatureFailed, const SExceptionFacts& facts) {
    CLibcurlPoster poster;
    ReportChecksumOutcome(bMd5Failed, bSignatureFailed, facts, poster);
}
