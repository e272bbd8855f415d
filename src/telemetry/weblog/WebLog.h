#pragma once
// The report client: analytics identity, collector reports, GA4 and GA version 1 hits, and the
// log-service calls. Safe to share between threads; members sit under one mutex per object.

#include <cstdint>
#include <mutex>
#include <string>

#include "telemetry/weblog/CurlHttpClient.h"
#include "telemetry/weblog/IWebLog.h"
#include "telemetry/weblog/WebLogSettings.h"

class WebLog final : public IWebLog {
  public:
    explicit WebLog(weblog::SWebLogSettings settings);
    ~WebLog() override = default;

    int AddOperationLog(int opId, int result, const char* resultText, int softwareId, int languageId,
                        int siteId, const char* versionText, const char* email, int activityId,
                        int versionId) override;
    int PrepareUser(const char** guid, const char** userId) override;
    int QueryTools(const char** answer, int softwareId, int languageId) override;
    int QueryDownloader(const char** answer, int softwareId, int languageId, int siteId) override;
    int ReportLog(int softwareId, const char* email, const char* content, const char* uploadId) override;
    int FeedbackTicket(int productId, const char* versionText, const char* email, const char* subject,
                       const char* content, const char* logId) override;
    int SendGaEvent(const char* trackingId, const char* appName, const char* appVersion, const char* category,
                    const char* action, const char* label, const char* extra) override;
    int SoftDataReport(const char* json) override;
    int SendGa4Event(const char* hitText) override;

    // The GA client id: volume serial (%X) followed by the adapter's MAC text.
    std::string GaClientId();
    // The process-wide session id (created on first use).
    static std::string SessionId();
    std::string ServiceBase() const;

  private:
    weblog::SWebLogEndpoints Endpoints() const;
    int Get(const std::string& url, std::string& answer) const;
    int GetWithRetries(const std::string& url, std::string& answer, int attempts) const;
    void LocateService();
    void GeoLookup();
    void GeoLookupIfNeeded();
    std::string ReadProxyWord() const;
    std::string CachedVolumeDigest();
    std::string WorkingFile(const char* name) const;

    weblog::SWebLogSettings m_settings;
    CurlHttpClient m_httpClient;
    const int64_t m_nStartTick;

    mutable std::mutex m_mutex;  // guards every member below
    std::string m_strGuid, m_strUserId;
    std::string m_strPublicIp, m_strCountry, m_strCity;
    std::string m_strSoftwareId;
    std::string m_strServiceBase;  // empty: the default base
    std::string m_strToolsAnswer, m_strDownloaderAnswer;
    std::string m_strVolumeDigest;
    unsigned m_nUseTime = 0;
    // Texts handed out through PrepareUser's out parameters.
    std::string m_strOutGuid, m_strOutUserId;
};
