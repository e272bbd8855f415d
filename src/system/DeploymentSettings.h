#pragma once
// Deployment settings: every host, id, salt and table that makes one built executable one product.
// They travel in the skin archive as "configure/deployment.json" (res/skin/configure/), so a maker
// re-brands a built installer by repacking its skin, never by recompiling.
//
// Keys (JSON object; endpoint values are base URLs "scheme://host[:port][/prefix]" without a trailing
// "/", the program appends its fixed paths):
//   updateServer.primary          HTTPS base of the primary update server: "/queryDownloader",
//                                 "/download/checkCross", and "/api/exception/send" with TestEnv on
//   updateServer.primaryPlain     plain-HTTP variant of the primary one: product query with TestEnv on
//   updateServer.secondary        HTTPS base of the regional (secondary) update server: sites 54, 93,
//                                 118, 127, 133, 290
//   updateServer.secondaryPlain   plain-HTTP variant of the secondary one: cross-end check with TestEnv on
//   dataService.production        HTTPS base of the data service ("/api/v1/user_privacy_info",
//                                 "/api/v1/banners")
//   dataService.test              its test variant (TestEnv on)
//   dataService.salt              SECRET, 16 letters or digits appended to the signed query text; read it
//                                 only through DataServiceSaltSecret(); never logged, shown or sent
//   exceptionReport.alertService  HTTPS base of the alert service ("/api/exception/send", TestEnv off)
//   analytics.ga4Collect          base of the GA4 collection endpoint ("/g/collect")
//   analytics.ga4MeasurementId    GA4 measurement id, "G-" and ten upper-case letters or digits
//   analytics.gaV1Collect         plain-HTTP base of the GA version 1 collection endpoint ("/collect")
//   analytics.collector           base of the production analytics collector ("/collect")
//   analytics.collectorTest       base of the test collector ("/collector"), used when a file "test"
//                                 exists in the report client's working folder
//   logService.locatorUrl         full URL of the service-locator text on the maker's web site
//   logService.defaultBase        built-in default base of the log service ("/QueryUser?guid=", ...)
//   logService.macProbeAddress    public IPv4 address whose route picks the MAC adapter (never contacted)
//   ticketService                 base of the ticket endpoint ("/api/v1/ticket/feedback")
//   geoService                    full plain-HTTP URL of the IP-geolocation service
//   signature.trustBundle         skin-archive entry (PEM) holding the certificates that installers
//                                 must chain to
//   signature.pinnedSigner        optional: the signer certificate's common name must equal it; empty =
//                                 any signer that chains to the bundle
//   conflictingServices           array of { "softwareId": int, "service": text }: services of the
//                                 maker's other products stopped before installing (empty by default)
//   siteLabels                    array of { "id": int, "label": text [, "marker": text,
//                                 "markerLabel": text] }: the site labels beyond the built-in rows; with a
//                                 marker, an extra download URL that contains it gives markerLabel
//   languageHandOff.englishChinese { "downloaderIds": [int], "key": text, "valueName": text }: products
//                                 that take "Chinese"/"English" in a per-user settings value
//   languageHandOff.localeCode    the same shape, for products that take "en_US", "ja_JP", ...
//
// A key that is missing reads as empty (or an empty table); a present key of the wrong type or shape
// makes the load fail with a message that names the key (never its value).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/SiteLabels.h"

struct SConflictingService {
    int nSoftwareId = 0;
    std::string strServiceName;
};

struct SLanguageHandOff {
    std::vector<int> vecDownloaderIds;
    std::string strKey;        // per-user settings key path, "\"-separated
    std::string strValueName;  // value written under that key
    bool Selects(int nDownloaderId) const;
};

class CDeploymentSettings {
  public:
    // Each loader replaces the whole content; on failure the object keeps what it had and pError (when
    // given) receives a one-line reason.
    bool LoadFromBytes(std::string_view json, std::string* pError = nullptr);
    bool LoadFromFile(const std::string& strPath, std::string* pError = nullptr);
    // The entry "configure/deployment.json" (any letter case) of a skin ZIP held in memory.
    bool LoadFromSkinArchive(std::string_view zipBytes, std::string* pError = nullptr);

    static constexpr const char* kSkinEntryName = "configure/deployment.json";

    const std::string& UpdateServerPrimary() const { return m_strUpdatePrimary; }
    const std::string& UpdateServerPrimaryPlain() const { return m_strUpdatePrimaryPlain; }
    const std::string& UpdateServerSecondary() const { return m_strUpdateSecondary; }
    const std::string& UpdateServerSecondaryPlain() const { return m_strUpdateSecondaryPlain; }

    const std::string& DataServiceProduction() const { return m_strDataProduction; }
    const std::string& DataServiceTest() const { return m_strDataTest; }
    // The data-service signing salt. Secret: never log, print, show or send it.
    const std::string& DataServiceSaltSecret() const { return m_strSaltSecret; }

    const std::string& AlertService() const { return m_strAlertService; }

    const std::string& Ga4CollectBase() const { return m_strGa4Collect; }
    const std::string& Ga4MeasurementId() const { return m_strGa4MeasurementId; }
    const std::string& GaV1CollectBase() const { return m_strGaV1Collect; }
    const std::string& CollectorBase() const { return m_strCollector; }
    const std::string& CollectorTestBase() const { return m_strCollectorTest; }

    const std::string& LogServiceLocatorUrl() const { return m_strLocatorUrl; }
    const std::string& LogServiceDefaultBase() const { return m_strLogDefaultBase; }
    const std::string& MacProbeAddress() const { return m_strMacProbeAddress; }

    const std::string& TicketServiceBase() const { return m_strTicketService; }
    const std::string& GeoServiceUrl() const { return m_strGeoService; }

    const std::string& SignatureTrustBundleEntry() const { return m_strTrustBundle; }
    const std::string& SignaturePinnedSigner() const { return m_strPinnedSigner; }

    const std::vector<SConflictingService>& ConflictingServices() const { return m_vecServices; }
    // The service name for a Software_id, empty when it has none.
    std::string ConflictingServiceFor(int nSoftwareId) const;

    const std::vector<FuntionImpl::SSiteLabelRow>& SiteLabelRows() const { return m_vecSiteLabels; }
    // The configured row of a site id, or nullptr.
    const FuntionImpl::SSiteLabelRow* FindSiteLabelRow(int nSiteId) const;

    const SLanguageHandOff& LanguageHandOffEnglishChinese() const { return m_handOffEnglishChinese; }
    const SLanguageHandOff& LanguageHandOffLocaleCode() const { return m_handOffLocaleCode; }

  private:
    std::string m_strUpdatePrimary, m_strUpdatePrimaryPlain, m_strUpdateSecondary, m_strUpdateSecondaryPlain;
    std::string m_strDataProduction, m_strDataTest, m_strSaltSecret;
    std::string m_strAlertService;
    std::string m_strGa4Collect, m_strGa4MeasurementId, m_strGaV1Collect, m_strCollector, m_strCollectorTest;
    std::string m_strLocatorUrl, m_strLogDefaultBase, m_strMacProbeAddress;
    std::string m_strTicketService, m_strGeoService;
    std::string m_strTrustBundle, m_strPinnedSigner;
    std::vector<SConflictingService> m_vecServices;
    std::vector<FuntionImpl::SSiteLabelRow> m_vecSiteLabels;
    SLanguageHandOff m_handOffEnglishChinese, m_handOffLocaleCode;
};

// The process-wide settings: set once at start-up (and by tests), read from any thread. Never null:
// before anything is set it is an empty set (every endpoint empty).
std::shared_ptr<const CDeploymentSettings> GetDeploymentSettings();
void SetDeploymentSettings(std::shared_ptr<const CDeploymentSettings> pSettings);
