#pragma once
// The local distribution server: serves the files of one folder over HTTP/1.1 on 127.0.0.1 with
// byte ranges, keep-alive and HEAD, breaks chosen requests on purpose (rules), answers chosen paths
// with canned replies or handlers, and records every request so a test can read them back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "distserver/Rule.h"

namespace distserver {

struct SRequest {
    uint64_t m_nId = 0;            // 1, 2, ... in order of arrival
    uint64_t m_nConnectionId = 0;  // 1, 2, ... in order of acceptance
    std::string m_strMethod;
    std::string m_strTarget;   // path and query as sent
    std::string m_strPath;     // decoded path
    std::string m_strQuery;    // raw query, without "?"
    std::string m_strVersion;  // "HTTP/1.1"
    HeaderList m_vecHeaders;   // as sent, in order
    std::string m_strBody;

    // Value of the first header of that name (any case); "" when absent.
    std::string Header(const std::string& strName) const;
    bool HasHeader(const std::string& strName) const;
};

struct SRequestRecord : SRequest {
    std::string m_strRange;      // the Range header, "" when absent
    int m_nStatus = 0;           // status sent; 0 when no status line went out
    int64_t m_nHeaderBytes = 0;  // status line and headers sent
    int64_t m_nBodyBytes = 0;    // body bytes sent so far
    int64_t m_nTimeMs = 0;       // arrival, in ms since the server started
    int m_nRuleId = 0;           // the rule that took the request, 0 for none
    // "sending", "complete", "dropped", "stalled", "client-gone" (the peer left mid-reply),
    // "stopped" (the server stopped mid-reply)
    std::string m_strOutcome;
};

struct SReply {
    int m_nStatus = 200;
    std::string m_strContentType = "text/plain";
    HeaderList m_vecHeaders;
    std::string m_strBody;
};

using FnHandler = std::function<SReply(const SRequest&)>;

struct SServerOptions {
    std::string m_strRoot;            // folder whose files are served; "" serves none
    uint16_t m_nPort = 0;             // 0: the system picks a free port
    bool m_bControlEndpoints = true;  // /__requests and /__rules
    // Called on the connection's thread when a request reaches its outcome (a stall: when it starts).
    std::function<void(const SRequestRecord&)> m_fnOnFinished;
};

class CDistServer {
  public:
    explicit CDistServer(SServerOptions options);
    ~CDistServer();  // stops
    CDistServer(const CDistServer&) = delete;
    CDistServer& operator=(const CDistServer&) = delete;

    // Binds 127.0.0.1 and starts accepting. False (with the reason) when it cannot.
    bool Start(std::string* pError = nullptr);
    // Closes every connection (also stalled ones) and joins every thread. Idempotent.
    void Stop();

    uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>"

    // Rules: ids from 1. Hits count the requests each rule took.
    int AddRule(const SRule& rule);
    bool RemoveRule(int nId);
    void ClearRules();
    int64_t RuleHits(int nId) const;

    // Handlers answer requests no rule answered; the first match wins. Ids from 1.
    int AddHandler(const SMatch& match, FnHandler fn);
    int AddReply(const SMatch& match, const SReply& reply);  // a handler with a fixed reply
    bool RemoveHandler(int nId);

    // The request log (control endpoints are not logged).
    std::vector<SRequestRecord> Requests() const;
    void ClearRequests();
    // Blocks until the log satisfies pred (checked at each change) or the timeout passes.
    bool WaitFor(const std::function<bool(const std::vector<SRequestRecord>&)>& pred,
                 std::chrono::milliseconds timeout) const;
    bool WaitForRequests(size_t nCount, std::chrono::milliseconds timeout) const;

    struct SImpl;

  private:
    std::unique_ptr<SImpl> m_pImpl;
};

// The request log as JSON (what GET /__requests answers).
std::string RequestsToJson(const std::vector<SRequestRecord>& vecRecords);

}  // namespace distserver
