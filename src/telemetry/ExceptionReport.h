#pragma once
// Exception reports: one form POST per failure the maker investigates one by one (a download that
// keeps redirecting, an installer that fails its MD5 or signature check). Sent at once on the
// caller's thread, never queued or retried.

#include <string>

enum class EExceptionKind {
    TooManyRedirects,  // "Url_Too_Many_Redirects"
    Md5CheckFail,      // "MD5_Check_Fail_Cfg<source>"
    HashCheckFail,     // "Hash_Check_Fail_Cfg<source>"
    Md5HashCheckFail,  // "MD5_Hash_Check_Fail_Cfg<source>"
};

// What a report says about the run.
struct SExceptionFacts {
    int downloaderId = 0;    // the product record's Downloader_id
    int source = 0;          // the record's source: 0 nothing, 1 server, 2 configure labels
    std::string queryUrl;    // the last server query URL
    std::string adviceLink;  // the download URL the worker chose
};

// The POST that carries a report. The installer's HTTP tool does it; tests record it.
class IExceptionPoster {
  public:
    virtual ~IExceptionPoster() = default;
    // Answers the transfer result (0 = done) and the response text.
    virtual int HttpPost(const std::string& url, const std::string& body, std::string& response) = 0;
};

// The form body, written as it is (no form encoding), at most 2047 bytes.
std::string BuildExceptionReportBody(EExceptionKind kind, const SExceptionFacts& facts);

// "/api/exception/send" on the update server (test environment) or the alert service.
std::string ExceptionReportUrl(bool bTestEnv);

// Raises the matching flow error event, posts the report once to the endpoint the TestEnv switch
// chooses and logs the answer. The install flow goes on the same way whatever happened.
void SendExceptionReport(EExceptionKind kind, const SExceptionFacts& facts, IExceptionPoster& poster);

// The same with the installer's HTTP tool, on the caller's thread.
void SendExceptionReport(EExceptionKind kind, const SExceptionFacts& facts);

// The checksum outcome of a downloaded installer: nothing when both checks passed, otherwise the
// one matching code and report.
void ReportChecksumOutcome(bool bMd5Failed, bool bSignatureFailed, const SExceptionFacts& facts,
                           IExceptionPoster& poster);
void ReportChecksumOutcome(bool bMd5Failed, bool bSignatureFailed, const SExceptionFacts& facts);
