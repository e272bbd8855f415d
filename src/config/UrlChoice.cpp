/*
 * Keeps a per-product counter of downloads that ended on a failing CDN and chooses download URLs
 * from candidate lists. addCdnFailure raises the counter in the settings store, and isCdnForbidden
 * compares it with 4. The caller hands that verdict to FailoverUrls, which orders the record and
 * label URLs, and NextDownloadUrl walks that order on each failed attempt. The proxy half reads
 * the environment into an SProxyConfig, which GetIEProxyConfig logs with credentials masked.
 */
#include "config/UrlChoice.h"

#include <algorithm>

#include "download/LibcurlTool.h"
#include "log/Logging.h"
#include "platform/ProxyVariables.h"
#include "platform/SettingsStore.h"
#include "system/CdnUrl.h"

namespace {

// The leading decimal digits of the stored text, 0 without any (or without a value).
long long ReadCounter(const std::string& strSoftwareName, const platform::CSettingsStore& store) {
    std::optional<std::string> text = store.ReadString(CdnCounterKey(strSoftwareName), kCdnCounterValue);
    if (!text)
        return 0;
    long long nValue = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            break;
        // Digits stop adding once the value reaches 10^12, so a long run of digits cannot
        // overflow. The loop ends at the first non-digit, so "12x5" reads as 12.
        if (nValue < 1000000000000LL)
            nValue = nValue * 10 + (c - '0');
    }
    return nValue;
}

// Proxy texts of this platform may carry "user:password@"; the log shows "***@" instead.
std::string WithoutCredentials(const std::string& strText) {
    std::string strOut;
    size_t nStart = 0;  // start of the current authority
    for (size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        // A separator closes the current authority and is copied with it, while an '@' replaces
        // everything since the last separator. So "http=user:pw@host:8080;https=h2" becomes
        // "http=***@host:8080;https=h2".
        if (c == ';' || c == '=' || c == ',' || c == ' ' || c == '/') {
            strOut.append(strText, nStart, i + 1 - nStart);
            nStart = i + 1;
        } else if (c == '@') {
            strOut += "***@";
            nStart = i + 1;
        }
    }
    strOut.append(strText, nStart, std::string::npos);
    return strOut;
}

}  // namespace

std::string CdnCounterKey(const std::string& strSoftwareName) {
    // The product name is appended as it stands, so each product has its own key under the same
    // uninstall path.
    return "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + strSoftwareName;
}

bool isCdnForbidden(const std::string& strSoftwareName) {
    return isCdnForbidden(strSoftwareName, platform::CSettingsStore::Machine());
}

bool isCdnForbidden(const std::string& strSoftwareName, const platform::CSettingsStore& store) {
    // Three recorded failures still allow CDN URLs; the fourth bars them.
    return ReadCounter(strSoftwareName, store) >= 4;
}

bool addCdnFailure(const std::string& strSoftwareName) {
    platform::CSettingsStore store = platform::CSettingsStore::Machine();
    return addCdnFailure(strSoftwareName, store);
}

bool addCdnFailure(const std::string& strSoftwareName, platform::CSettingsStore& store) {
    const long long nCount = ReadCounter(strSoftwareName, store);
    // ReadCounter never returns a negative, so a missing or zero value gives 1 and any other gives
    // count + 1. A stored "3" becomes "4", and isCdnForbidden is true from then on.
    const long long nNext = nCount < 1 ? 1 : nCount + 1;
    return store.WriteString(CdnCounterKey(strSoftwareName), kCdnCounterValue, std::to_string(nNext));
}

std::string checkRemotePath(std::vector<std::string> vecCandidates, const std::string& strSoftwareName) {
    return checkRemotePath(std::move(vecCandidates), strSoftwareName, platform::CSettingsStore::Machine());
}

std::string checkRemotePath(std::vector<std::string> vecCandidates, const std::string& strSoftwareName,
                            const platform::CSettingsStore& store) {
    // The barred state goes only to the log; the loop below skips CDN URLs in every case.
    LOG(INFO) << " isForbidCDN: " << (isCdnForbidden(strSoftwareName, store) ? 1 : 0);
    for (const std::string& strUrl : vecCandidates) {
        if (!FuntionImpl::IsCdnUrl(strUrl)) {
            LOG(INFO) << " UrlUsed: " << strUrl;
            return strUrl;
        }
    }
    LOG(INFO) << " checkRemotePath fail: " << -1;
    return {};
}

std::vector<std::string> FailoverUrls(const std::vector<std::string>& vecRecordUrls,
                                      const std::vector<std::string>& vecLabelUrls, bool bCdnForbidden) {
    std::vector<std::string> vecOut;
    // Each pass of add takes one list and one kind, CDN or not. It skips empty URLs, URLs that are
    // not http or https, and URLs already taken; a CDN pass adds nothing while CDNs are barred.
    auto add = [&vecOut, bCdnForbidden](const std::vector<std::string>& vecFrom, bool bCdn) {
        for (const std::string& strUrl : vecFrom) {
            if (strUrl.empty() || FuntionImpl::IsCdnUrl(strUrl) != bCdn || (bCdn && bCdnForbidden))
                continue;
            if (!IsHttpUrl(strUrl) || std::find(vecOut.begin(), vecOut.end(), strUrl) != vecOut.end())
                continue;
            vecOut.push_back(strUrl);
        }
    };
    // With record {A, C1} and labels {C1, B}, where only C1 is a CDN URL, the result is A, C1, B.
    // With CDNs barred it is A, B.
    add(vecRecordUrls, false);
    add(vecRecordUrls, true);
    add(vecLabelUrls, false);
    add(vecLabelUrls, true);
    return vecOut;
}

std::string NextDownloadUrl(const std::vector<std::string>& vecCandidates, const std::string& strCurrent) {
    if (vecCandidates.empty())
        return strCurrent;
    auto it = std::find(vecCandidates.begin(), vecCandidates.end(), strCurrent);
    std::string strNext;
    // An unknown current URL restarts at the front. With {A, B, C}, current C or X both give A;
    // with {A} and current A, A comes back and nothing is logged.
    if (it == vecCandidates.end())
        strNext = vecCandidates.front();
    else
        strNext = std::next(it) == vecCandidates.end() ? vecCandidates.front() : *std::next(it);
    if (strNext != strCurrent)
        LOG(INFO) << " UrlUsed: " << strNext;
    return strNext;
}

SProxyConfig CurrentUserProxyConfig() {
    SProxyConfig config;
    const platform::SProxyVariables vars = platform::ReadProxyVariables();
    const std::optional<std::string>& http = vars.strHttp;
    const std::optional<std::string>& https = vars.strHttps;
    // Two different proxies take the per-scheme form "http=H;https=S"; equal values, or only one
    // set, give the bare value.
    if (http && https && *http != *https) {
        config.strProxy = "http=" + *http + ";https=" + *https;
    } else if (http || https) {
        config.strProxy = http ? *http : *https;
    }
    config.strBypass = vars.strNoProxy;
    return config;
}

int GetIEProxyConfig() {
    return GetIEProxyConfig(CurrentUserProxyConfig());
}

int GetIEProxyConfig(const SProxyConfig& config) {
    LOG(INFO) << " Get proxy: " << (config.bOk ? 1 : 0) << ", " << config.nLastError;
    if (!config.bOk)
        return 0;
    int nResult = 0;
    // Each text present overwrites the result, so the last one wins: a proxy with a bypass returns
    // 3, and an auto-config URL alone returns 1.
    if (config.strAutoConfigUrl) {
        LOG(INFO) << " Proxy info1: " << WithoutCredentials(*config.strAutoConfigUrl);
        nResult = 1;
    }
    if (config.strProxy) {
        LOG(INFO) << " Proxy info2: " << WithoutCredentials(*config.strProxy);
        nResult = 2;
    }
    if (config.strBypass) {
        LOG(INFO) << " Proxy info3: " << *config.strBypass;
        nResult = 3;
    }
    return nResult;
}
