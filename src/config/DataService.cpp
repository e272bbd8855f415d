/*
 * Builds the signed data-service URLs and runs the two fetcher threads that use them. Each thread
 * builds its URL, fetches it with up to three attempts through FetchWithRetries, parses it with
 * the dataservice readers, and lets ReportParse decide whether the entries may be used. The
 * privacy thread stores links per language in the record. The banner thread downloads each picture
 * into the work folder, stores each banner in the record, and posts WM_BANNER_READY only when all
 * of them arrived. Both threads return 0 on every path, so callers learn the outcome only from the
 * record, the log and the posted message.
 */
#include "config/DataService.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "config/InstallerState.h"
#include "config/ServerReply.h"
#include "download/DownLoadImpl.h"
#include "download/LibcurlTool.h"
#include "log/FlowError.h"
#include "log/Logging.h"
#include "system/DeploymentSettings.h"
#include "system/LanguageNames.h"
#include "system/SettingsSwitches.h"

namespace FuntionImpl {

namespace {

// TestEnv is checked on every call, so the privacy and banner URLs can differ if it changes
// between them.
std::string DataServiceBase() {
    auto pSettings = GetDeploymentSettings();
    return IsTestEnv() ? pSettings->DataServiceTest() : pSettings->DataServiceProduction();
}

int64_t NowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The signature is the query's last member; the log line shows the query without the salt.
std::string VerifyOf(const std::string& strQuery) {
    // Everything after the last "&verify=" (8 characters), which is the hash. A query without it
    // logs an empty signature.
    const size_t nPos = strQuery.rfind("&verify=");
    return nPos == std::string::npos ? std::string() : strQuery.substr(nPos + 8);
}

std::string FittedUrl(std::string strUrl) {
    // An over-long URL is replaced by an empty string rather than a cut one.
    if (strUrl.size() > dataservice::kMaxUrlLength) {
        LOG(INFO) << " data-service URL longer than " << dataservice::kMaxUrlLength
                  << " characters, not built";
        return {};
    }
    return strUrl;
}

}  // namespace

std::string GetPrivacyUrl(int32_t nMainPid) {
    // One timestamp is used for both the signed query and the log line, so both show the same
    // value.
    const int64_t nNow = NowSeconds();
    const std::string strQuery =
        dataservice::PrivacyQuery(nMainPid, nNow, GetDeploymentSettings()->DataServiceSaltSecret());
    LOG(INFO) << " TCP: parent_pid=" << nMainPid << "&timestamp=" << nNow << "&verify=" << VerifyOf(strQuery);
    return FittedUrl(DataServiceBase() + "/api/v1/user_privacy_info?" + strQuery);
}

std::string GetBannerPicUrl(int32_t nMainPid, int nLanguage) {
    const int64_t nNow = NowSeconds();
    const std::string strCode = GetLanguageCode(nLanguage);
    const std::string strQuery =
        dataservice::BannerQuery(strCode, nMainPid, nNow, GetDeploymentSettings()->DataServiceSaltSecret());
    LOG(INFO) << " BAN: lang_code=" << strCode << "&parent_pid=" << nMainPid << "&timestamp=" << nNow
              << "&type=1&verify=" << VerifyOf(strQuery);
    return FittedUrl(DataServiceBase() + "/api/v1/banners?" + strQuery);
}

}  // namespace FuntionImpl

namespace {

// Three attempts, 100 ms apart; true with a non-empty response of a transfer that succeeded.
bool FetchWithRetries(const std::string& strUrl, const char* pszTag, std::string& strResponse) {
    CLibcurlTool tool;
    int nResult = -1;
    // The loop stops at the first attempt that returns 0 with a non-empty body. No pause follows
    // the third attempt.
    for (int i = 0; i < 3; ++i) {
        // A failed attempt may have left part of a body; the next one starts afresh.
        strResponse.clear();
        nResult = tool.httpGet(strUrl, strResponse, false);
        LOG(INFO) << " Get Rir " << pszTag << "1: " << i << ", " << nResult << ", " << strUrl.size() << ", "
                  << strResponse.size();
        if (!strResponse.empty() && nResult == 0)
            break;
        if (i < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Only the last attempt counts here: a body that came with a non-zero result is refused.
    if (nResult != 0 || strResponse.empty())
        return false;
    // The size limit is checked only after the whole reply has been received.
    if (strResponse.size() > serverreply::kMaxReplyBytes) {
        LOG(INFO) << " Get Rir " << pszTag << " fail: reply larger than " << serverreply::kMaxReplyBytes
                  << " bytes refused";
        return false;
    }
    return true;
}

// Logs the parse outcome as the two threads do; true when the entries may be used.
bool ReportParse(dataservice::EReplyResult result, const std::string& strErrors, const char* pszTag,
                 const std::string& strResponse) {
    // NotJson is logged as "0" and ends the work. BadCode also logs the whole reply. Parsed goes
    // on even when it yields no entries.
    const bool bJson = result != dataservice::EReplyResult::NotJson;
    LOG(INFO) << " Get Rir " << pszTag << "2: " << (bJson ? "1" : "0") << ", " << strErrors.size();
    if (!bJson)
        return false;
    if (result == dataservice::EReplyResult::BadCode) {
        LOG(INFO) << " Get Rir " << pszTag << " fail: " << strResponse;
        return false;
    }
    return true;
}

}  // namespace

int GetRirPrivacy(CInstallerState& state) {
    CConfigure& record = state.Record();
    const std::string strUrl = FuntionImpl::GetPrivacyUrl(record.m_nMainPid);
    std::string strResponse;
    if (!FetchWithRetries(strUrl, "tcp", strResponse))
        return 0;

    std::vector<dataservice::SPrivacyEntry> vecEntries;
    std::string strErrors;
    const auto result = dataservice::ParsePrivacyReply(strResponse, vecEntries, strErrors);
    if (!ReportParse(result, strErrors, "tcp", strResponse))
        return 0;

    // Links start empty for each entry. A list that lacks "tc" or "p" stores an empty link for it.
    // An empty link also raises a flow error. A later non-empty duplicate field overwrites an
    // earlier one, and other fields are ignored.
    for (const auto& entry : vecEntries) {
        std::string strPrivacy, strTerms;
        for (size_t j = 0; j < entry.vecUrls.size(); ++j) {
            const auto& [strField, strLink] = entry.vecUrls[j];
            LOG(INFO) << " Get Rir tcp3: " << j << ", " << strField << ", " << strLink.size();
            if (strField == "tc") {
                if (!strLink.empty())
                    strTerms = strLink;
                else
                    flowerror::Raise(flowerror::kTermsUrlEmpty);
            } else if (strField == "p") {
                if (!strLink.empty())
                    strPrivacy = strLink;
                else
                    flowerror::Raise(flowerror::kPrivacyUrlEmpty);
            }
        }
        // Called once per entry in reply order, even when an entry repeats a language code.
        record.setLanguageLinks(entry.strLangCode, {strPrivacy, strTerms});
    }
    return 0;
}

int GetRirBanner(CInstallerState& state) {
    CConfigure& record = state.Record();
    const std::string strUrl = FuntionImpl::GetBannerPicUrl(record.m_nMainPid, state.GetLanguage());
    std::string strResponse;
    if (!FetchWithRetries(strUrl, "Ban", strResponse))
        return 0;

    std::vector<dataservice::SBannerEntry> vecEntries;
    std::string strErrors;
    const auto result = dataservice::ParseBannerReply(strResponse, vecEntries, strErrors);
    if (!ReportParse(result, strErrors, "Ban", strResponse))
        return 0;

    const size_t n = vecEntries.size();
    size_t nStored = 0;
    const std::string strWorkFolder = state.GetWorkFolder();
    for (size_t i = 0; i < n; ++i) {
        const auto& entry = vecEntries[i];
        LOG(INFO) << " Get Rir Ban3: " << entry.strPicUrl.size() << ", " << i << "/" << n;
        // A skipped entry still counts in n, so WM_BANNER_READY is then never posted.
        if (entry.strPicUrl.empty())
            continue;
        const std::string strExtension = dataservice::PictureExtension(entry.strPicUrl);
        if (!serverreply::IsSinglePathComponent(strExtension)) {
            LOG(INFO) << " Get Rir Ban skip " << i << ": picture URL has no usable extension";
            continue;
        }
        // The file name is the sort number plus the extension: sort 2 with ".png" gives "<work
        // folder>/2.png". Two entries with the same sort share one file and one record slot.
        const std::string strPicPath = strWorkFolder + "/" + std::to_string(entry.nSort) + strExtension;
        // Up to three download tries per picture; only a result of 1 counts as stored.
        for (int j = 0; j < 3; ++j) {
            LOG(INFO) << " Get Rir Ban4: " << i << "/" << n << ", " << j << "/3";
            std::string strCdnSummary;
            CDownLoadImpl download;
            const int nResult = download.SuperDownloadFile(entry.strPicUrl, strPicPath, strCdnSummary, false);
            LOG(INFO) << " Get Rir Ban5: " << nResult;
            if (nResult == 1) {
                ++nStored;
                SBannerInfo banner;
                banner.strPicUrl = entry.strPicUrl;
                banner.strJumpUrl = entry.strJumpUrl;
                banner.strPrompt = entry.strPrompt;
                banner.strLocalPath = strPicPath;
                banner.nSort = entry.nSort;
                record.setBanner(entry.nSort, banner);
                break;
            }
        }
    }
    // Posted only when every entry was stored. An empty list posts nothing.
    if (n > 0 && nStored == n)
        state.PostMessage(WM_BANNER_READY);
    return 0;
}
