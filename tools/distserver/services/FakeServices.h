#pragma once
// The maker's services, played by the local distribution server: the update server's product query
// and cross-end check, the data service's privacy links and banners (signature checked), the
// exception endpoint, the GA4, GA version 1 and collector endpoints, the log service with its
// locator, the ticket endpoint and the geo service. Each service keeps what it received.
//
// Every host of the deployment settings points at the one server (DeploymentJsonFor), so each path
// names its service. GA version 1 and the production collector share "/collect": a body that starts
// with "v=1&" is a GA version 1 hit. To make a service fail (status, stall, drop), add a server rule
// for its path; a request a rule answers itself never reaches the service and is only in the
// server's request log.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "distserver/DistServer.h"

namespace fakeservices {

// Service names, as Calls() reports them.
inline constexpr const char* kQueryDownloader = "queryDownloader";        // GET /queryDownloader
inline constexpr const char* kCheckCross = "checkCross";                  // GET /download/checkCross
inline constexpr const char* kPrivacy = "privacy";                        // GET /api/v1/user_privacy_info
inline constexpr const char* kBanners = "banners";                        // GET /api/v1/banners
inline constexpr const char* kException = "exception";                    // POST /api/exception/send
inline constexpr const char* kGa4 = "ga4";                                // POST /g/collect (204)
inline constexpr const char* kGaV1 = "gaV1";                              // POST /collect, "v=1&..." (a GIF)
inline constexpr const char* kCollector = "collector";                    // POST /collect (200)
inline constexpr const char* kCollectorTest = "collectorTest";            // POST /collector (200)
inline constexpr const char* kTicket = "ticket";                          // POST /api/v1/ticket/feedback
inline constexpr const char* kLocator = "locator";                        // GET <locatorPath>
inline constexpr const char* kQueryUser = "queryUser";                    // GET <logPrefix>/QueryUser
inline constexpr const char* kAddUserLog = "addUserLog";                  // GET <logPrefix>/AddUserLog
inline constexpr const char* kReportLog = "reportLog";                    // GET <logPrefix>/ReportLog
inline constexpr const char* kLogQueryDownloader = "logQueryDownloader";  // GET <logPrefix>/QueryDownloader
inline constexpr const char* kQueryTools = "queryTools";                  // GET <logPrefix>/QueryTools
inline constexpr const char* kGeo = "geo";                                // GET <geoPath>

struct SServicesConfig {
    std::string strSalt;  // the data service's signing salt

    // Update server. A SoftWareID without an entry gets the default, or 404 when that is empty.
    std::map<int, std::string> mapDownloaderXml;
    std::string strDownloaderXmlDefault;
    std::map<std::string, std::string> mapCrossEnd;  // cross_end_id -> JSON text
    std::string strCrossEndDefault = R"({"status":403,"data":[]})";

    // Data service.
    std::string strPrivacyReply = "[]";
    std::map<std::string, std::string> mapBannerReplies;  // lang_code -> JSON text
    std::string strBannerDefault = "[]";

    std::string strExceptionReply = R"({"code":200})";
    std::string strTicketReply = R"({"status":200})";

    // Log service. "{base}" in the locator's answer becomes the server's base URL.
    std::string strLocatorPath = "/weblog/service.txt";
    std::string strLocatorAnswer = "{base}/weblog";
    std::string strLogPrefix = "/weblog";
    std::string strQueryUserAnswer;  // empty: the guid is unknown
    std::string strQueryDownloaderAnswer = "downloader";
    std::string strQueryToolsAnswer = "tools";
    std::string strLogAnswer = "1";  // AddUserLog and ReportLog

    // Geo service: the answers in turn, the last one repeated.
    std::string strGeoPath = "/geo/line";
    std::vector<std::string> vecGeoAnswers = {
        "success,Testland,TL,TR,Test Region,Testcity,00000,0.0,0.0,UTC,Test ISP,Test Org,AS0,127.0.0.1"};
};

// The JSON form of a configuration (see the README); a reply may be given as a string (sent as it
// is) or as any other JSON value (sent compact). Keys left out keep their defaults.
bool ParseServicesConfig(const std::string& strJson, SServicesConfig& config, std::string& strError);

struct SServiceCall {
    std::string strService;
    distserver::SRequest request;
    std::map<std::string, std::string> mapQuery;  // decoded query members (the last of a name wins)
    int nStatus = 0;                              // what the service answered
};

class CFakeServices {
  public:
    // Adds the services' handlers to the server (which may already run).
    CFakeServices(distserver::CDistServer& server, SServicesConfig config);
    ~CFakeServices();  // removes them
    CFakeServices(const CFakeServices&) = delete;
    CFakeServices& operator=(const CFakeServices&) = delete;

    // Replace the answers while the server runs (the paths stay those of the first configuration).
    void SetConfig(const SServicesConfig& config);
    SServicesConfig Config() const;

    // Called on the server's thread before a service answers; a test holds an answer back with it.
    void SetBeforeAnswer(std::function<void(const std::string& strService)> fn);

    // The calls of one service (all of them for ""), in order of arrival.
    std::vector<SServiceCall> Calls(const std::string& strService = std::string()) const;
    void ClearCalls();
    // Blocks until the service has at least nCount calls or the timeout passes.
    bool WaitForCalls(const std::string& strService, size_t nCount, std::chrono::milliseconds timeout) const;

    struct SState;

  private:
    distserver::CDistServer& m_server;
    std::shared_ptr<SState> m_pState;
    std::vector<int> m_vecHandlerIds;
};

// Deployment settings (JSON) that point every host at strBaseUrl, with the given salt.
std::string DeploymentJsonFor(const std::string& strBaseUrl, const std::string& strSalt,
                              const SServicesConfig& config = SServicesConfig());

// The signature the data service expects for a query ("...&verify=<md5>"): MD5 of the text before
// "&verify=" followed by the salt, lower-case hex. Empty when the query has no "&verify=".
std::string ExpectedVerify(const std::string& strRawQuery, const std::string& strSalt);

// Percent-decoding of a query ("+" stays "+").
std::map<std::string, std::string> DecodeQuery(const std::string& strRawQuery);

}  // namespace fakeservices
