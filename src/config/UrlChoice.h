#pragma once
// Which download URL the install worker fetches, the per-product counter of downloads that ended
// on a failing CDN, and the proxy settings logged for diagnosis.

#include <optional>
#include <string>
#include <vector>

namespace platform {
class CSettingsStore;
}

// The uninstall key that holds the counter of a product.
std::string CdnCounterKey(const std::string& strSoftwareName);
inline constexpr const char* kCdnCounterValue = "RequestTooMuchTimes";

// The counter is 4 or more. The machine store unless one is given.
bool isCdnForbidden(const std::string& strSoftwareName);
bool isCdnForbidden(const std::string& strSoftwareName, const platform::CSettingsStore& store);
// Raises the counter by one (missing or below 1 gives 1); true when written.
bool addCdnFailure(const std::string& strSoftwareName);
bool addCdnFailure(const std::string& strSoftwareName, platform::CSettingsStore& store);

// The first candidate that is not a CDN URL, empty when none; logs whether CDNs are barred.
std::string checkRemotePath(std::vector<std::string> vecCandidates, const std::string& strSoftwareName);
std::string checkRemotePath(std::vector<std::string> vecCandidates, const std::string& strSoftwareName,
                            const platform::CSettingsStore& store);

// Every URL the download may move to when an attempt fails, in the order the attempts take them:
// the record's URLs that are not CDN URLs (main, extra), then its CDN URLs unless CDNs are barred,
// then the configure labels' URLs under the same rule; http and https only, each once.
std::vector<std::string> FailoverUrls(const std::vector<std::string>& vecRecordUrls,
                                      const std::vector<std::string>& vecLabelUrls, bool bCdnForbidden);
// The candidate after strCurrent (round again after the last; the first when strCurrent is not
// among them), logged with " UrlUsed: "; strCurrent itself when there is no other.
std::string NextDownloadUrl(const std::vector<std::string>& vecCandidates, const std::string& strCurrent);

// The user's proxy configuration: each text is absent when not configured.
struct SProxyConfig {
    bool bOk = true;
    int nLastError = 0;
    std::optional<std::string> strAutoConfigUrl;
    std::optional<std::string> strProxy;
    std::optional<std::string> strBypass;
};

// From the environment: no auto-config URL; http_proxy / https_proxy (or their upper-case forms)
// as "host" when they agree or only one is set, else "http=..;https=.."; no_proxy as the bypass.
SProxyConfig CurrentUserProxyConfig();

// Logs the configuration; 0 to 3, the last text present (1 auto-config, 2 proxy, 3 bypass).
int GetIEProxyConfig();
int GetIEProxyConfig(const SProxyConfig& config);
