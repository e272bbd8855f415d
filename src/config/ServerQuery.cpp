/*
 * Runs the product query against the update server and loads its reply into the record, both
 * synchronously and on the background thread. getDownloadInfoXml copies the ids under
 * m_mutexQuery, sends and times the request, and keeps only the reply's Downloader element.
 * parseDownloadInfoXmlUnless loads that element under the same lock. Because BeginInstall sets the
 * installing flag under that lock too, a background parse either finishes first or is abandoned. A
 * replaceable millisecond clock times the request.
 */
#include "config/ServerQuery.h"

#include <chrono>
#include <mutex>

#include "config/CConfigure.h"
#include "config/InstallerState.h"
#include "config/ServerReply.h"
#include "download/LibcurlTool.h"
#include "log/EventSink.h"
#include "log/FlowError.h"
#include "log/Logging.h"
#include "system/DeploymentSettings.h"
#include "system/OsNames.h"
#include "system/SettingsSwitches.h"

namespace serverquery {
namespace {

std::mutex g_mutexClock;
std::function<int64_t()> g_fnClock;

// Uses the tests' clock when one is set, otherwise the steady clock; the lock is held only while
// the tests' clock is checked and called.
int64_t NowMillis() {
    {
        std::lock_guard lock(g_mutexClock);
        if (g_fnClock)
            return g_fnClock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void SetQueryClockForTests(std::function<int64_t()> fnMillis) {
    std::lock_guard lock(g_mutexClock);
    g_fnClock = std::move(fnMillis);
}

}  // namespace serverquery

int CConfigure::getDownloadInfoXml(bool bSync) {
    const bool b64Bit = FuntionImpl::IsWow64();
    // The other query may be parsing a reply into these fields right now.
    int32_t nLanguageId, nDownloaderId, nSiteId;
    bool bSecondarySite;
    {
        std::lock_guard lock(m_mutexQuery);
        nLanguageId = m_nLanguageId;
        nDownloaderId = m_nDownloaderId;
        nSiteId = m_nSiteId;
        bSecondarySite = isSecondaryServerSite();
    }
    const serverquery::SQueryServer server =
        serverquery::ChooseQueryServer(FuntionImpl::IsTestEnv(), bSecondarySite, *GetDeploymentSettings());
    const std::string strUrl =
        server.strBase + serverquery::QueryPath(nLanguageId, nDownloaderId, nSiteId, b64Bit);
    setQueryUrl(strUrl);
    const char* pszMode = bSync ? "Sync" : "Async";
    LOG(INFO) << " GetDownloaderInfo(" << pszMode << ")...";

    const int64_t nStartMs = serverquery::NowMillis();
    std::string strBody;
    int nResult;
    // An over-long URL is never sent. It is reported as CURLE_URL_MALFORMAT with an empty body, so
    // it takes the same path as a failed request.
    if (strUrl.size() > serverquery::kMaxQueryUrlLength) {
        LOG(INFO) << " GetDownloaderInfo: query URL longer than " << serverquery::kMaxQueryUrlLength
                  << " characters, not sent";
        nResult = CURLE_URL_MALFORMAT;
    } else {
        CLibcurlTool tool;
        nResult = tool.httpGet(strUrl, strBody, false);
    }
    // Only these two failures raise a flow error; any other result falls through to the body
    // checks.
    if (nResult == CURLE_COULDNT_RESOLVE_HOST)
        flowerror::Raise(flowerror::kQueryHostUnresolved);
    if (nResult == CURLE_OPERATION_TIMEDOUT)
        flowerror::Raise(flowerror::kQueryTimeout);

    LOG(INFO) << " getDownloadInfoXml: LanguageId=" << nLanguageId << "&SoftWareID=" << nDownloaderId
              << "&SiteID=" << nSiteId << (b64Bit ? "&package_type=2" : "");
    const int64_t nElapsedMs = serverquery::NowMillis() - nStartMs;
    // Whole seconds, truncated: 2999 ms gives 2, and an elapsed time of zero or less gives 0.
    const int64_t nSeconds = nElapsedMs > 0 ? nElapsedMs / 1000 : 0;
    LOG(INFO) << " GetDownloaderInfo(" << pszMode << ", " << server.pszLogLabel << ") return " << nResult
              << ", len=" << strBody.size();
    // The timing event is sent for every attempt, whether or not a reply came back.
    GetEventSink().AddGaEvent("Other", bSync ? "SyncGetRirTime" : "AsyncGetRirTime", std::to_string(nSeconds),
                              false);

    if (strBody.size() > serverreply::kMaxReplyBytes) {
        LOG(INFO) << " GetDownloaderInfo: reply larger than " << serverreply::kMaxReplyBytes
                  << " bytes refused";
        return 0;
    }
    // Without a Downloader element, the stored reply keeps its earlier text and the result is 0.
    std::optional<std::string> element = serverquery::FindDownloaderElement(strBody);
    if (!element)
        return 0;
    // The reply is stored under the lock so a parse on the other thread sees either the old or the
    // new text, never a mix.
    std::lock_guard lock(m_mutexQuery);
    m_strReplyXml = std::move(*element);
    return 1;
}

int CConfigure::parseDownloadInfoXml() {
    return parseDownloadInfoXmlUnless({});
}

int CConfigure::parseDownloadInfoXmlUnless(const std::function<bool()>& fnAbandon) {
    std::lock_guard lock(m_mutexQuery);
    // The abandon check runs only after the lock is taken, so an install that started while this
    // thread waited makes it return -1.
    if (fnAbandon && fnAbandon())
        return -1;
    return serverquery::LoadDownloaderElement(m_strReplyXml, *this);
}

std::string CConfigure::getReplyXml() const {
    std::lock_guard lock(m_mutexQuery);
    return m_strReplyXml;
}

int AsyncGetRirInfoThreadFunc(CInstallerState& state) {
    CConfigure& record = state.Record();
    record.getDownloadInfoXml(false);
    // The query's result is not checked, so the parse runs on whatever reply text the record holds
    // at that point.
    if (record.parseDownloadInfoXmlUnless([&state] { return state.IsInstalling(); }) == -1) {
        LOG(INFO) << " GetDownloaderInfo(Async) abandon";
    }
    return 0;
}
