/*
 * Sends the program's reports to remote services: the log service (identity, operation logs, tool
 * and downloader queries), a JSON collector, GA4 and GA version 1 hits, and a feedback ticket
 * service. The constructor fills any unset settings with real sources, and each request reads the
 * current endpoints through Endpoints(), so changed deployment settings take effect on the next
 * request. AddOperationLog fails until PrepareUser has set a guid, since only PrepareUser sets it;
 * PrepareUser also locates the log service base. Geo facts are fetched when first needed and then
 * kept. Cached texts are read and written under m_mutex, while network calls run outside it.
 */
#include "telemetry/weblog/WebLog.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ControlFiles.h"
#include "system/SettingsSwitches.h"
#include "telemetry/weblog/CollectorReport.h"
#include "telemetry/weblog/WebLogText.h"

namespace {

constexpr const char* kJsonHeader = "Content-Type:application/json; charset=utf-8";
constexpr int kUseTimeOpId = 10202;

// Shared by all instances: one session id per process, guarded by its own mutex rather than by any
// object's m_mutex.
std::mutex g_sessionMutex;
std::string g_strSessionId;

// Local wall time in ms, made by reading the local broken-down time back with timegm as though it
// were UTC; at 12:00:00.250 local time in UTC+2, the result is the epoch ms of 12:00:00.250 UTC,
// two hours ahead of the real epoch value. The millisecond part comes from the system clock
// because time_t holds whole seconds.
int64_t LocalCalendarMillis() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return static_cast<int64_t>(timegm(&local)) * 1000 + millis;
}

int64_t SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Null becomes empty, so optional C strings can be concatenated straight into URLs and bodies.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string TrimSpace(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Fills only the members left unset, so clocks, stores and machine facts injected by the caller,
// such as test doubles, are kept.
weblog::SWebLogSettings Completed(weblog::SWebLogSettings settings) {
    if (settings.workingFolder.empty()) {
        std::error_code ec;
        settings.workingFolder = std::filesystem::current_path(ec).string();
    }
    if (!settings.identityStore)
        settings.identityStore = weblog::CreateMachineIdentityStore();
    if (!settings.machineFacts)
        settings.machineFacts = weblog::CreateLocalMachineFacts();
    if (!settings.localCalendarMillis)
        settings.localCalendarMillis = &LocalCalendarMillis;
    if (!settings.steadyMillis)
        settings.steadyMillis = &SteadyMillis;
    return settings;
}

// With no exeFolder, the cookie file and the failure log keep the client's defaults. Both the
// shared client and the per-report client of SoftDataReport are built from these options.
CurlHttpClient::SOptions ClientOptions(const weblog::SWebLogSettings& s) {
    CurlHttpClient::SOptions o;
    if (!s.exeFolder.empty()) {
        o.cookieFile = s.exeFolder + "/cloud";
        o.failureLogPath = s.exeFolder + "/Logs/.log";
    }
    o.connectTimeoutSeconds = s.postConnectTimeoutSeconds;
    o.totalTimeoutSeconds = s.postTotalTimeoutSeconds;
    return o;
}

}  // namespace

// Members initialize in declaration order, so m_settings is completed before m_httpClient is built
// and before the start tick is read from its steadyMillis; that tick is the zero point of the use
// time.
WebLog::WebLog(weblog::SWebLogSettings settings)
    : m_settings(Completed(std::move(settings))),
      m_httpClient(ClientOptions(m_settings)),
      m_nStartTick(m_settings.steadyMillis()) {}

// Without a source, the fixed endpoints held in m_settings are returned, sliced to the base
// struct.
weblog::SWebLogEndpoints WebLog::Endpoints() const {
    if (m_settings.endpointSource)
        return m_settings.endpointSource();
    return m_settings;
}

// A failed GUID draw leaves the id empty, so the next call tries again; once set, the id never
// changes for the process.
std::string WebLog::SessionId() {
    std::lock_guard lock(g_sessionMutex);
    if (g_strSessionId.empty()) {
        if (auto guid = weblog::NewGuid())
            g_strSessionId = weblog::FormatSessionId(*guid);
    }
    return g_strSessionId;
}

// The lock covers only the cached base, so Endpoints() runs unlocked. An empty cache means the
// locator has given no usable answer.
std::string WebLog::ServiceBase() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_strServiceBase.empty())
            return m_strServiceBase;
    }
    return Endpoints().defaultServiceBase;
}

std::string WebLog::WorkingFile(const char* name) const {
    return m_settings.workingFolder + "/" + name;
}

std::string WebLog::ReadProxyWord() const {
    // A proxy address is short; the first few kilobytes always hold the first word. Another
    // user's file would route the reports through their proxy: it is ignored.
    const std::string path = WorkingFile("proxy.txt");
    std::string problem;
    const std::optional<std::string> text = platform::ReadControlFile(path, 4096, problem);
    // No text and no problem means the file is absent, which is silent; a reported problem is
    // noted and no proxy is used.
    if (!text) {
        if (!problem.empty())
            switches::NoteIgnoredFile(path, problem);
        return {};
    }
    return weblog::FirstProxyWord(*text);
}

int WebLog::Get(const std::string& url, std::string& answer) const {
    return weblog::PlainHttpGet(url, answer, m_settings.getLimits);
}

// Returns 0 at the first success. If attempts is zero or less, no request is made and the result
// is -1.
int WebLog::GetWithRetries(const std::string& url, std::string& answer, int attempts) const {
    for (int i = 0; i < attempts; ++i) {
        if (Get(url, answer) == 0)
            return 0;
    }
    return -1;
}

// Example: serial "A1B2C3D" and MAC text "001122AABBCC" form "A1B2C3D001122AABBCC"; either part
// may be empty. The MAC is taken from the adapter chosen by the configured publicAddress.
std::string WebLog::GaClientId() {
    const std::string serial = weblog::VolumeSerialFromUuid(m_settings.machineFacts->VolumeGuid());
    return weblog::GaClientId(
        serial,
        weblog::FormatMacAddress(m_settings.machineFacts->MacAddressBytes(Endpoints().publicAddress)));
}

// The digest is computed outside the lock, so two threads may both compute it and store the same
// text. An empty digest is not cached, so a later call tries again.
std::string WebLog::CachedVolumeDigest() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_strVolumeDigest.empty())
            return m_strVolumeDigest;
    }
    const std::string digest = weblog::VolumeDigest(m_settings.machineFacts->VolumeGuid());
    std::lock_guard lock(m_mutex);
    if (!digest.empty())
        m_strVolumeDigest = digest;
    return digest;
}

// Makes up to three GETs, and the first one that succeeds decides. An answer without "http" resets
// the base to the default. If all three fail, the earlier base is kept.
void WebLog::LocateService() {
    const std::string locatorUrl = Endpoints().serviceLocatorUrl;
    for (int i = 0; i < 3; ++i) {
        std::string answer;
        if (Get(locatorUrl, answer) != 0)
            continue;
        answer = TrimSpace(answer);
        std::lock_guard lock(m_mutex);
        // Empty stands for the built-in default base.
        m_strServiceBase = answer.find("http") != std::string::npos ? answer : std::string();
        return;
    }
}

// An empty first answer ends the lookup at once; otherwise up to four more tries are made while
// "success" is missing. The cached facts change only when the final answer parses.
void WebLog::GeoLookup() {
    const std::string geoUrl = Endpoints().geoUrl;
    std::string answer;
    Get(geoUrl, answer);
    if (answer.empty())
        return;
    for (int i = 0; i < 4 && answer.find("success") == std::string::npos; ++i) {
        answer.clear();
        Get(geoUrl, answer);
    }
    const auto geo = weblog::ParseGeoAnswer(answer);
    if (!geo)
        return;
    std::lock_guard lock(m_mutex);
    m_strCountry = geo->country;
    m_strCity = geo->city;
    m_strPublicIp = geo->publicIp;
}

// Looks up only when the public IP or the country is missing. The check and the lookup are
// separate steps, so two threads may both run a lookup.
void WebLog::GeoLookupIfNeeded() {
    bool needed;
    {
        std::lock_guard lock(m_mutex);
        needed = m_strPublicIp.empty() || m_strCountry.empty();
    }
    if (needed)
        GeoLookup();
}

// A stored guid and user id pair is checked with QueryUser, and a non-empty answer becomes the
// user id. If the service cannot be reached, the object keeps the identity it already had and
// nothing is written. In all other cases a new identity is made. Returns 0 in every case.
int WebLog::PrepareUser(const char** guid, const char** userId) {
    LocateService();

    const auto storedGuid = m_settings.identityStore->Read("guid");
    const auto storedUserId = m_settings.identityStore->Read("user_id");
    bool haveIdentity = false;
    bool unreachable = false;
    if (storedGuid && storedUserId) {
        std::string answer;
        if (GetWithRetries(ServiceBase() + "/QueryUser?guid=" + *storedGuid, answer, 3) != 0) {
            unreachable = true;
        } else if (!answer.empty()) {
            std::lock_guard lock(m_mutex);
            m_strUserId = answer;
            m_strGuid = *storedGuid;
            haveIdentity = true;
        }
    }
    // Reached when nothing is stored, when only one of the two values is stored, or when the
    // service answered empty. The stored guid is reused if present; newGuid stays empty only if no
    // GUID can be drawn.
    if (!haveIdentity && !unreachable) {
        std::string newGuid = storedGuid.value_or("");
        if (newGuid.empty()) {
            if (auto g = weblog::NewGuid())
                newGuid = weblog::FormatIdentityGuid(*g);
        }
        {
            std::lock_guard lock(m_mutex);
            m_strGuid = newGuid;
        }
        GeoLookupIfNeeded();
        {
            std::lock_guard lock(m_mutex);
            m_strUserId = "1001";
        }
        // A store that cannot be written keeps the identity for this process only.
        m_settings.identityStore->Write("guid", newGuid);
        m_settings.identityStore->Write("user_id", "1001");
    }

    // The out pointers point into members that only the next PrepareUser call replaces, so they
    // stay valid until then.
    std::lock_guard lock(m_mutex);
    m_strOutGuid = m_strGuid;
    m_strOutUserId = m_strUserId;
    if (guid)
        *guid = m_strOutGuid.c_str();
    if (userId)
        *userId = m_strOutUserId.c_str();
    return 0;
}

// Returns the post's nonzero transport code, or else the HTTP status minus 200: status 200 gives 0
// and 404 gives 204. Each report uses its own client, built with the same options as the shared
// one.
int WebLog::SoftDataReport(const char* json) {
    weblog::SCollectorFacts facts;
    facts.sessionId = SessionId();
    // The test collector is chosen only by a marker file of the running user's or root's.
    bool testCollector = false;
    {
        const std::string path = WorkingFile("test");
        // A problem with the marker file forces the live collector even when the file exists.
        const std::string problem = platform::ControlFileProblem(path, testCollector);
        if (!problem.empty()) {
            switches::NoteIgnoredFile(path, problem);
            testCollector = false;
        }
    }
    const weblog::SWebLogEndpoints endpoints = Endpoints();
    const std::string url =
        testCollector ? endpoints.testCollectorBase + "/collector" : endpoints.collectorBase + "/collect";
    facts.uid = CachedVolumeDigest();
    facts.ts = m_settings.localCalendarMillis();
    facts.osText = m_settings.machineFacts->OsText();
    const std::string report = weblog::BuildCollectorReport(Text(json), facts);

    CurlHttpClient client(ClientOptions(m_settings));
    const std::string proxy = ReadProxyWord();
    if (!proxy.empty())
        client.SetProxy(proxy);
    const int code = client.Post(url, kJsonHeader, report);
    if (code != 0)
        return code;
    return static_cast<int>(client.GetStatus() - 200);
}

// Returns -2 for an empty hit, -3 when the post fails, 0 only for status 204, and -1 otherwise.
// The encoded hit goes right after the cid; "&" and "=" survive encoding, so a hit such as
// "&en=start" keeps its parameters.
int WebLog::SendGa4Event(const char* hitText) {
    const std::string hit = Text(hitText);
    if (hit.empty())
        return -2;
    const std::string url =
        Endpoints().ga4Base + "/g/collect?v=2&cid=" + GaClientId() + weblog::PercentEncodeHit(hit);
    const std::string proxy = ReadProxyWord();
    if (!proxy.empty())
        m_httpClient.SetProxy(proxy);
    if (m_httpClient.Post(url, kJsonHeader, "") != 0)
        return -3;
    return m_httpClient.GetStatus() == 204 ? 0 : -1;
}

// label is the only optional text, and a null label sends an empty "&el=". extra is appended as it
// is, so any separator it needs must come with it. Success needs status 200 and a body that starts
// with "GIF"; any other body gives -3, and a transport failure or another status gives -1.
int WebLog::SendGaEvent(const char* trackingId, const char* appName, const char* appVersion,
                        const char* category, const char* action, const char* label, const char* extra) {
    for (const char* required : {trackingId, appName, appVersion, category, action, extra}) {
        if (!required || !*required)
            return -2;
    }
    const std::string body = "v=1&tid=" + Text(trackingId) + "&cid=" + GaClientId() +
                             "&t=event&ec=" + Text(category) + "&ea=" + Text(action) + "&el=" + Text(label) +
                             "&an=" + Text(appName) + "&av=" + Text(appVersion) + Text(extra);
    const std::string proxy = ReadProxyWord();
    if (!proxy.empty())
        m_httpClient.SetProxy(proxy);
    if (m_httpClient.Post(Endpoints().gaV1Base + "/collect", "", body) != 0)
        return -1;
    const std::string answer = m_httpClient.GetResponse();
    if (m_httpClient.GetStatus() != 200 || answer.empty())
        return -1;
    return answer.rfind("GIF", 0) == 0 ? 0 : -3;
}

// For the use-time op, whole seconds since construction are recorded before any check, so they are
// kept even when the call then returns -1. The result is -1 for op 0, for software id 0, or when
// no guid is set yet; it is 0 when the GET succeeds with a non-empty answer.
int WebLog::AddOperationLog(int opId, int result, const char* resultText, int softwareId, int languageId,
                            int siteId, const char* versionText, const char* email, int activityId,
                            int versionId) {
    if (opId == kUseTimeOpId) {
        const int64_t elapsed = (m_settings.steadyMillis() - m_nStartTick) / 1000;
        std::lock_guard lock(m_mutex);
        m_nUseTime = static_cast<unsigned>(elapsed > 0 ? elapsed : 0);
    }
    if (opId == 0)
        return -1;
    {
        std::lock_guard lock(m_mutex);
        if (softwareId == 0 || m_strGuid.empty())
            return -1;
        // Kept on the object, and each call overwrites it with its own id.
        m_strSoftwareId = weblog::Format08d(softwareId);
    }
    GeoLookupIfNeeded();

    const std::string base = ServiceBase();
    std::ostringstream url;
    {
        std::lock_guard lock(m_mutex);
        // UseTime is sent only with the use-time op and a nonzero count: 95 s gives "95", and
        // every other op sends it empty. Ids are zero-padded, so 42 becomes "00000042".
        const std::string useTime =
            opId == kUseTimeOpId && m_nUseTime != 0 ? std::to_string(m_nUseTime) : std::string();
        url << base << "/AddUserLog?USER_ID=" << m_strUserId << "&OP_ID=" << weblog::Format08d(opId)
            << "&SoftWareID=" << m_strSoftwareId << "&RegEmail=" << Text(email) << "&UseTime=" << useTime
            << "&Location=" << m_strCountry << "&City=" << m_strCity << "&OutIP=" << m_strPublicIp
            << "&LanguageId=" << weblog::Format08d(languageId) << "&Result=" << weblog::Format08d(result)
            << "&ResultData=" << Text(resultText) << "&SiteID=" << weblog::Format08d(siteId)
            << "&CurVersion=" << Text(versionText) << "&ActivityID=" << weblog::Format08d(activityId)
            << "&VersionID=" << weblog::Format08d(versionId);
    }
    std::string answer;
    return Get(url.str(), answer) == 0 && !answer.empty() ? 0 : -1;
}

// The content is form-encoded before the id check. Unlike AddOperationLog, no guid is required, so
// the user id sent may be empty. Returns 0 only for a successful GET with a non-empty answer.
int WebLog::ReportLog(int softwareId, const char* email, const char* content, const char* uploadId) {
    const std::string encoded = weblog::FormEncode(Text(content));
    if (softwareId == 0)
        return -1;
    {
        std::lock_guard lock(m_mutex);
        m_strSoftwareId = weblog::Format08d(softwareId);
    }
    GeoLookupIfNeeded();
    const std::string base = ServiceBase();
    std::string url;
    {
        std::lock_guard lock(m_mutex);
        url = base + "/ReportLog?USER_ID=" + m_strUserId + "&SoftWareID=" + m_strSoftwareId +
              "&Email=" + Text(email) + "&OutIP=" + m_strPublicIp + "&Content=" + encoded +
              "&UploadID=" + Text(uploadId);
    }
    std::string answer;
    return Get(url, answer) == 0 && !answer.empty() ? 0 : -1;
}

// The previous answer is cleared before any check, so after a failure no old text remains and
// *answer is left unset. All three ids must be nonzero, and up to three GET attempts are made.
int WebLog::QueryDownloader(const char** answer, int softwareId, int languageId, int siteId) {
    {
        std::lock_guard lock(m_mutex);
        m_strDownloaderAnswer.clear();
    }
    if (softwareId == 0 || languageId == 0 || siteId == 0)
        return -1;
    const std::string url = ServiceBase() + "/QueryDownloader?LanguageId=" + weblog::Format08d(languageId) +
                            "&SoftWareID=" + weblog::Format08d(softwareId) +
                            "&SiteID=" + weblog::Format08d(siteId);
    std::string text;
    if (GetWithRetries(url, text, 3) != 0)
        return -1;
    std::lock_guard lock(m_mutex);
    m_strDownloaderAnswer = std::move(text);
    if (answer)
        *answer = m_strDownloaderAnswer.c_str();
    return 0;
}

// Follows the same flow as QueryDownloader, without a site id.
int WebLog::QueryTools(const char** answer, int softwareId, int languageId) {
    {
        std::lock_guard lock(m_mutex);
        m_strToolsAnswer.clear();
    }
    if (softwareId == 0 || languageId == 0)
        return -1;
    const std::string url = ServiceBase() + "/QueryTools?LanguageId=" + weblog::Format08d(languageId) +
                            "&SoftWareID=" + weblog::Format08d(softwareId);
    std::string text;
    if (GetWithRetries(url, text, 3) != 0)
        return -1;
    std::lock_guard lock(m_mutex);
    m_strToolsAnswer = std::move(text);
    if (answer)
        *answer = m_strToolsAnswer.c_str();
    return 0;
}

// content must be non-null but may be empty; the other texts may be null. Success needs status 200
// and a response body that contains status":200.
int WebLog::FeedbackTicket(int productId, const char* versionText, const char* email, const char* subject,
                           const char* content, const char* logId) {
    if (productId == 0 || !content)
        return -1;
    const std::string body = "product_id=" + std::to_string(productId) + "&useremail=" + Text(email) +
                             "&content=" + Text(content) + "&log_id=" + Text(logId) +
                             "&version=" + Text(versionText) + "&subject=" + Text(subject);
    if (m_httpClient.Post(Endpoints().ticketBase + "/api/v1/ticket/feedback", "", body) != 0)
        return -1;
    if (m_httpClient.GetStatus() != 200)
        return -1;
    return m_httpClient.GetResponse().find("status\":200") != std::string::npos ? 0 : -1;
}
