/*
 * Plays a set of HTTP services on a distribution server: the constructor registers one handler per
 * path, and each handler looks up its answer in a shared configuration and records the request as
 * a call. The configuration, the recorded calls, the geo answer counter and a before-answer hook
 * live in one state object behind a mutex, which handlers hold only weakly. Tests change answers
 * with SetConfig and read or wait for calls with Calls and WaitForCalls. ParseServicesConfig
 * builds a configuration from JSON, and DeploymentJsonFor writes settings that send every service
 * to the server's base URL.
 */
#include "distserver/services/FakeServices.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace fakeservices {

// Shared by the object and its handlers; once handlers exist, config, calls, nGeoAnswer and
// fnBeforeAnswer are read and written only under mutex.
struct CFakeServices::SState {
    distserver::CDistServer* pServer = nullptr;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    SServicesConfig config;
    std::vector<SServiceCall> calls;
    // Index of the next geo answer; it advances on each geo call and SetConfig resets it.
    size_t nGeoAnswer = 0;
    std::function<void(const std::string&)> fnBeforeAnswer;

    // Returns a copy, so a handler can keep using its answers after the lock is released, even if
    // SetConfig replaces them meanwhile.
    SServicesConfig Snapshot() const {
        std::lock_guard lock(mutex);
        return config;
    }
    // The query is decoded before the lock is taken; notify_all wakes every WaitForCalls, and each
    // waiter recounts its own service.
    void Keep(const std::string& strService, const distserver::SRequest& req, int nStatus) {
        SServiceCall call{strService, req, DecodeQuery(req.m_strQuery), nStatus};
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        cv.notify_all();
    }
};

namespace {

using distserver::SReply;
using distserver::SRequest;

// Only status, content type and body are set; the reply's other fields keep their defaults.
SReply Text(int nStatus, std::string strBody, const char* pszType = "text/plain") {
    SReply reply;
    reply.m_nStatus = nStatus;
    reply.m_strContentType = pszType;
    reply.m_strBody = std::move(strBody);
    return reply;
}

// Two lowercase hex characters per digest byte, so an MD5 gives 32 characters.
std::string Md5Hex(const std::string& strText) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(strText.data(), strText.size(), digest, &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string str;
    for (unsigned int i = 0; i < n; ++i) {
        str += kHex[digest[i] >> 4];
        str += kHex[digest[i] & 15];
    }
    return str;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each %XY with two valid hex digits becomes one byte; a lone or malformed % and plus signs are
// copied as they are, so "a%2Fb%zz" becomes "a/b%zz".
std::string PercentDecode(const std::string& strText) {
    std::string str;
    for (size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] == '%' && i + 2 < strText.size()) {
            const int nHigh = HexValue(strText[i + 1]);
            const int nLow = HexValue(strText[i + 2]);
            if (nHigh >= 0 && nLow >= 0) {
                str += static_cast<char>(nHigh * 16 + nLow);
                i += 2;
                continue;
            }
        }
        str += strText[i];
    }
    return str;
}

// A reply given as a string is sent as it is; any other JSON value is sent compact.
bool ReplyText(const Json::Value& value, std::string& strOut) {
    if (value.isString()) {
        strOut = value.asString();
        return true;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    strOut = Json::writeString(builder, value);
    return true;
}

}  // namespace

// Splits on '&' and decodes both sides of the first '='; a pair without '=' becomes a key with an
// empty value, empty pairs are skipped and a repeated key keeps its last value. "a=1&&b&a=x%3D"
// gives a="x=" and b="".
std::map<std::string, std::string> DecodeQuery(const std::string& strRawQuery) {
    std::map<std::string, std::string> mapQuery;
    size_t nStart = 0;
    // The <= lets the text after the last '&' be read; an empty query yields one empty pair, which
    // is skipped, and nStart then passes the size and ends the loop.
    while (nStart <= strRawQuery.size()) {
        size_t nEnd = strRawQuery.find('&', nStart);
        if (nEnd == std::string::npos)
            nEnd = strRawQuery.size();
        const std::string strPair = strRawQuery.substr(nStart, nEnd - nStart);
        if (!strPair.empty()) {
            const size_t nEq = strPair.find('=');
            if (nEq == std::string::npos)
                mapQuery[PercentDecode(strPair)] = "";
            else
                mapQuery[PercentDecode(strPair.substr(0, nEq))] = PercentDecode(strPair.substr(nEq + 1));
        }
        nStart = nEnd + 1;
    }
    return mapQuery;
}

// The signature covers the undecoded raw query before "&verify=" plus the salt: for
// "id=7&lang=en&verify=..." it is the MD5 hex of "id=7&lang=en" followed by the salt. Without
// "&verify=" the result is an empty string.
std::string ExpectedVerify(const std::string& strRawQuery, const std::string& strSalt) {
    const size_t nPos = strRawQuery.find("&verify=");
    if (nPos == std::string::npos)
        return {};
    return Md5Hex(strRawQuery.substr(0, nPos) + strSalt);
}

// Works on a copy and assigns it only when every check passes, so on failure config is untouched,
// and keys absent from the JSON keep their current values. Map members are merged into the
// existing maps, while geoAnswers replaces the whole list.
bool ParseServicesConfig(const std::string& strJson, SServicesConfig& config, std::string& strError) {
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(strJson.data(), strJson.data() + strJson.size(), &root, &strError))
            return false;
    } catch (const std::exception& e) {
        strError = e.what();
        return false;
    }
    if (!root.isObject()) {
        strError = "the configuration is not a JSON object";
        return false;
    }
    SServicesConfig out = config;
    // Copies a key's value into a string field when present: strings keep their text, other JSON
    // values become compact JSON.
    auto text = [&](const char* pszKey, std::string& strField) {
        if (root.isMember(pszKey))
            ReplyText(root[pszKey], strField);
    };
    // Fills a map from a JSON object, turning each member name into a key with keyOf; an absent
    // key is accepted and a non-object is an error.
    auto textMap = [&](const char* pszKey, auto& mapField, auto keyOf) -> bool {
        if (!root.isMember(pszKey))
            return true;
        const Json::Value& map = root[pszKey];
        if (!map.isObject()) {
            strError = std::string("\"") + pszKey + "\" must be an object";
            return false;
        }
        for (const std::string& strName : map.getMemberNames()) {
            std::string strReply;
            ReplyText(map[strName], strReply);
            mapField[keyOf(strName)] = strReply;
        }
        return true;
    };
    text("salt", out.strSalt);
    // Keys go through atoi, so "12" maps to 12 and a non-numeric name maps to 0, the same id
    // /queryDownloader uses when SoftWareID is missing.
    if (!textMap("downloaderXml", out.mapDownloaderXml,
                 [](const std::string& s) { return std::atoi(s.c_str()); }))
        return false;
    text("downloaderXmlDefault", out.strDownloaderXmlDefault);
    if (!textMap("crossEnd", out.mapCrossEnd, [](const std::string& s) { return s; }))
        return false;
    text("crossEndDefault", out.strCrossEndDefault);
    text("privacy", out.strPrivacyReply);
    if (!textMap("banners", out.mapBannerReplies, [](const std::string& s) { return s; }))
        return false;
    text("bannersDefault", out.strBannerDefault);
    text("exceptionReply", out.strExceptionReply);
    text("ticketReply", out.strTicketReply);
    text("locatorPath", out.strLocatorPath);
    text("locatorAnswer", out.strLocatorAnswer);
    text("logPrefix", out.strLogPrefix);
    text("queryUserAnswer", out.strQueryUserAnswer);
    text("queryDownloaderAnswer", out.strQueryDownloaderAnswer);
    text("queryToolsAnswer", out.strQueryToolsAnswer);
    text("logAnswer", out.strLogAnswer);
    text("geoPath", out.strGeoPath);
    if (root.isMember("geoAnswers")) {
        const Json::Value& answers = root["geoAnswers"];
        if (!answers.isArray()) {
            strError = "\"geoAnswers\" must be an array";
            return false;
        }
        out.vecGeoAnswers.clear();
        for (const Json::Value& answer : answers) {
            std::string str;
            ReplyText(answer, str);
            out.vecGeoAnswers.push_back(str);
        }
    }
    config = std::move(out);
    return true;
}

// Copies the configuration into new state, then registers each handler on server and keeps its id
// for the destructor.
CFakeServices::CFakeServices(distserver::CDistServer& server, SServicesConfig config)
    : m_server(server), m_pState(std::make_shared<SState>()) {
    m_pState->pServer = &server;
    m_pState->config = std::move(config);
    // Handlers capture only this weak pointer, so they never keep the state alive by themselves.
    std::weak_ptr<SState> weak = m_pState;
    // Each handler answers and keeps the call; a handler left running after the services are gone
    // finds no state and answers 503.
    auto add = [&](distserver::SMatch match, std::function<SReply(SState&, const SRequest&)> fn) {
        m_vecHandlerIds.push_back(server.AddHandler(match, [weak, fn](const SRequest& req) {
            std::shared_ptr<SState> pState = weak.lock();
            if (!pState)
                return Text(503, "gone\n");
            return fn(*pState, req);
        }));
    };
    // Calls the before-answer hook without holding the mutex, so the hook may block or call back
    // into this object, and then records the call with the reply's status.
    auto answer = [](SState& state, const char* pszService, const SRequest& req, SReply reply) {
        std::function<void(const std::string&)> fnBefore;
        {
            std::lock_guard lock(state.mutex);
            fnBefore = state.fnBeforeAnswer;
        }
        if (fnBefore)
            fnBefore(pszService);
        // The call is recorded only after the hook returns, so a waiter woken by it never sees a
        // call whose hook is still running.
        state.Keep(pszService, req, reply.m_nStatus);
        return reply;
    };

    // Looks up SoftWareID, or 0 when it is absent or not a number, in the XML map, falls back to
    // the default XML and answers 404 only when that default is empty.
    add(distserver::MatchPath("/queryDownloader"), [answer](SState& state, const SRequest& req) {
        const SServicesConfig config = state.Snapshot();
        const auto query = DecodeQuery(req.m_strQuery);
        auto it = query.find("SoftWareID");
        const int nId = it == query.end() ? 0 : std::atoi(it->second.c_str());
        auto found = config.mapDownloaderXml.find(nId);
        if (found != config.mapDownloaderXml.end())
            return answer(state, kQueryDownloader, req, Text(200, found->second, "text/xml"));
        if (!config.strDownloaderXmlDefault.empty())
            return answer(state, kQueryDownloader, req,
                          Text(200, config.strDownloaderXmlDefault, "text/xml"));
        return answer(state, kQueryDownloader, req, Text(404, "no such downloader\n"));
    });
    // A missing or unknown cross_end_id gets the default body, still with status 200.
    add(distserver::MatchPath("/download/checkCross"), [answer](SState& state, const SRequest& req) {
        const SServicesConfig config = state.Snapshot();
        const auto query = DecodeQuery(req.m_strQuery);
        auto it = query.find("cross_end_id");
        auto found = it == query.end() ? config.mapCrossEnd.end() : config.mapCrossEnd.find(it->second);
        const std::string& strBody =
            found != config.mapCrossEnd.end() ? found->second : config.strCrossEndDefault;
        return answer(state, kCheckCross, req, Text(200, strBody, "application/json"));
    });
    // This handler and the banners one answer 403 when verify is missing or differs from
    // ExpectedVerify over the raw query; the decoded verify value is what gets compared.
    add(distserver::MatchPath("/api/v1/user_privacy_info"), [answer](SState& state, const SRequest& req) {
        const SServicesConfig config = state.Snapshot();
        const auto query = DecodeQuery(req.m_strQuery);
        auto it = query.find("verify");
        if (it == query.end() || it->second != ExpectedVerify(req.m_strQuery, config.strSalt))
            return answer(state, kPrivacy, req,
                          Text(403, R"({"code":403,"msg":"bad verify"})", "application/json"));
        return answer(state, kPrivacy, req, Text(200, config.strPrivacyReply, "application/json"));
    });
    add(distserver::MatchPath("/api/v1/banners"), [answer](SState& state, const SRequest& req) {
        const SServicesConfig config = state.Snapshot();
        const auto query = DecodeQuery(req.m_strQuery);
        auto it = query.find("verify");
        if (it == query.end() || it->second != ExpectedVerify(req.m_strQuery, config.strSalt))
            return answer(state, kBanners, req,
                          Text(403, R"({"code":403,"msg":"bad verify"})", "application/json"));
        // Banners are chosen by lang_code, with the default body when the language is missing or
        // unknown.
        auto lang = query.find("lang_code");
        auto found =
            lang == query.end() ? config.mapBannerReplies.end() : config.mapBannerReplies.find(lang->second);
        const std::string& strBody =
            found != config.mapBannerReplies.end() ? found->second : config.strBannerDefault;
        return answer(state, kBanners, req, Text(200, strBody, "application/json"));
    });
    add(distserver::MatchPath("/api/exception/send"), [answer](SState& state, const SRequest& req) {
        return answer(state, kException, req,
                      Text(200, state.Snapshot().strExceptionReply, "application/json"));
    });
    add(distserver::MatchPath("/g/collect"),
        [answer](SState& state, const SRequest& req) { return answer(state, kGa4, req, Text(204, "")); });
    add(distserver::MatchPath("/collect"), [answer](SState& state, const SRequest& req) {
        // A body starting with "v=1&" is recorded under kGaV1 and answered with the picture below;
        // any other body is recorded under kCollector.
        if (req.m_strBody.rfind("v=1&", 0) == 0) {
            // The smallest GIF: a transparent 1x1 picture.
            static const unsigned char kGif[] = {
                0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
                0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
            return answer(
                state, kGaV1, req,
                Text(200, std::string(reinterpret_cast<const char*>(kGif), sizeof kGif), "image/gif"));
        }
        return answer(state, kCollector, req, Text(200, R"({"code":0})", "application/json"));
    });
    add(distserver::MatchPath("/collector"), [answer](SState& state, const SRequest& req) {
        return answer(state, kCollectorTest, req, Text(200, R"({"code":0})", "application/json"));
    });
    add(distserver::MatchPath("/api/v1/ticket/feedback"), [answer](SState& state, const SRequest& req) {
        return answer(state, kTicket, req, Text(200, state.Snapshot().strTicketReply, "application/json"));
    });
    // The paths that the configuration names are fixed here; SetConfig changes only the answers.
    const SServicesConfig& initial = m_pState->config;
    // The configuration's paths are read once here; only the first {base} in the locator answer is
    // replaced with the server's base URL.
    add(distserver::MatchPath(initial.strLocatorPath), [answer](SState& state, const SRequest& req) {
        std::string strBody = state.Snapshot().strLocatorAnswer;
        const size_t nPos = strBody.find("{base}");
        if (nPos != std::string::npos)
            strBody.replace(nPos, 6, state.pServer->BaseUrl());
        return answer(state, kLocator, req, Text(200, strBody));
    });
    add(distserver::MatchPath(initial.strGeoPath), [answer](SState& state, const SRequest& req) {
        std::string strBody;
        {
            // Geo answers are handed out in order and the last one repeats: with three answers,
            // calls get 0, 1, 2, 2 and so on; with none the body is empty. Reading and advancing
            // the counter under the lock gives concurrent calls distinct answers.
            std::lock_guard lock(state.mutex);
            const auto& answers = state.config.vecGeoAnswers;
            if (!answers.empty())
                strBody = answers[std::min(state.nGeoAnswer++, answers.size() - 1)];
        }
        return answer(state, kGeo, req, Text(200, strBody));
    });
    struct SLogPath {
        const char* pszPath;
        const char* pszService;
        std::string SServicesConfig::*pAnswer;
    };
    // Each log path is registered under the configured prefix and answers with the configuration
    // string that the member pointer picks; /AddUserLog and /ReportLog share strLogAnswer.
    static const SLogPath kLogPaths[] = {
        {"/QueryUser", kQueryUser, &SServicesConfig::strQueryUserAnswer},
        {"/AddUserLog", kAddUserLog, &SServicesConfig::strLogAnswer},
        {"/ReportLog", kReportLog, &SServicesConfig::strLogAnswer},
        {"/QueryDownloader", kLogQueryDownloader, &SServicesConfig::strQueryDownloaderAnswer},
        {"/QueryTools", kQueryTools, &SServicesConfig::strQueryToolsAnswer},
    };
    for (const SLogPath& logPath : kLogPaths) {
        add(distserver::MatchPath(initial.strLogPrefix + logPath.pszPath),
            [answer, logPath](SState& state, const SRequest& req) {
                return answer(state, logPath.pszService, req, Text(200, state.Snapshot().*logPath.pAnswer));
            });
    }
}

// Removes every handler this object registered; a handler already running holds the state through
// the shared pointer it locked until it finishes.
CFakeServices::~CFakeServices() {
    for (int nId : m_vecHandlerIds)
        m_server.RemoveHandler(nId);
}

// Replaces every answer and restarts the geo sequence; the paths stay as registered in the
// constructor, and recorded calls are kept.
void CFakeServices::SetConfig(const SServicesConfig& config) {
    std::lock_guard lock(m_pState->mutex);
    m_pState->config = config;
    m_pState->nGeoAnswer = 0;
}

void CFakeServices::SetBeforeAnswer(std::function<void(const std::string& strService)> fn) {
    std::lock_guard lock(m_pState->mutex);
    m_pState->fnBeforeAnswer = std::move(fn);
}

SServicesConfig CFakeServices::Config() const {
    return m_pState->Snapshot();
}

// An empty service name returns copies of every call; otherwise only that service's calls, in the
// order they were recorded.
std::vector<SServiceCall> CFakeServices::Calls(const std::string& strService) const {
    std::lock_guard lock(m_pState->mutex);
    if (strService.empty())
        return m_pState->calls;
    std::vector<SServiceCall> vecCalls;
    for (const auto& call : m_pState->calls) {
        if (call.strService == strService)
            vecCalls.push_back(call);
    }
    return vecCalls;
}

void CFakeServices::ClearCalls() {
    std::lock_guard lock(m_pState->mutex);
    m_pState->calls.clear();
}

// Counts calls already recorded too, so ClearCalls first to wait only for new ones; an empty
// service counts every call, and the result is false on timeout.
bool CFakeServices::WaitForCalls(const std::string& strService, size_t nCount,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_pState->mutex);
    return m_pState->cv.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& call : m_pState->calls) {
            if (strService.empty() || call.strService == strService)
                ++n;
        }
        return n >= nCount;
    });
}

// Every service setting gets the same base URL, with the locator, log and geo paths taken from
// config; the salt is passed separately.
std::string DeploymentJsonFor(const std::string& strBaseUrl, const std::string& strSalt,
                              const SServicesConfig& config) {
    Json::Value root;
    root["updateServer"]["primary"] = strBaseUrl;
    root["updateServer"]["primaryPlain"] = strBaseUrl;
    root["updateServer"]["secondary"] = strBaseUrl;
    root["updateServer"]["secondaryPlain"] = strBaseUrl;
    root["dataService"]["production"] = strBaseUrl;
    root["dataService"]["test"] = strBaseUrl;
    root["dataService"]["salt"] = strSalt;
    root["exceptionReport"]["alertService"] = strBaseUrl;
    root["analytics"]["ga4Collect"] = strBaseUrl;
    root["analytics"]["ga4MeasurementId"] = "G-TESTMEAS01";
    root["analytics"]["gaV1Collect"] = strBaseUrl;
    root["analytics"]["collector"] = strBaseUrl;
    root["analytics"]["collectorTest"] = strBaseUrl;
    root["logService"]["locatorUrl"] = strBaseUrl + config.strLocatorPath;
    root["logService"]["defaultBase"] = strBaseUrl + config.strLogPrefix;
    root["logService"]["macProbeAddress"] = "127.0.0.1";
    root["ticketService"] = strBaseUrl;
    root["geoService"] = strBaseUrl + config.strGeoPath;
    root["signature"]["trustBundle"] = "configure/trust_bundle.pem";
    root["signature"]["pinnedSigner"] = "";
    root["conflictingServices"] = Json::Value(Json::arrayValue);
    root["siteLabels"] = Json::Value(Json::arrayValue);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, root);
}

}  // namespace fakeservices
