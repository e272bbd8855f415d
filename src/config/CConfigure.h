#pragma once
// The product record: the configure labels of the skin and, once the update server answered, its
// Downloader XML. One record per process, owned by the main window and shared by pointer with every
// thread it starts.
//
// Threads: the plain fields are not locked. The early read finishes before any thread starts, and the
// loads that later write the fields are ordered by their callers (the background query parses only
// while the install worker has not started). The banner and language-link maps are written by the
// data-service threads at any time and are only reached through the methods below, under the links
// lock. The query URL has a lock of its own because exception reports read it on the worker while a
// query may be storing a new one.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/LabelSource.h"

struct SBannerInfo {
    std::string strPicUrl;     // banner picture URL
    std::string strJumpUrl;    // where the banner leads (stored, not opened)
    std::string strPrompt;     // caption (stored, not shown)
    std::string strLocalPath;  // the downloaded picture in the work folder
    int nSort = 0;
    bool operator==(const SBannerInfo&) const = default;
};

class CConfigure {
  public:
    enum : int32_t { kStateNotLoaded = 1, kStateLoaded = 2 };
    enum : int32_t { kSourceNothing = 0, kSourceServer = 1, kSourceLabels = 2 };
    // A longer product name is cut to this many characters (never mid-character).
    static constexpr size_t kMaxSoftwareNameChars = 259;

    CConfigure();
    CConfigure(const CConfigure&) = delete;
    CConfigure& operator=(const CConfigure&) = delete;

    // State 1, source 0, the download description emptied, URL candidates cleared; the start-up values
    // (window options, telemetry ids, links, toolkit switches, language list) are kept. Returns 1.
    int resetContent();
    // The start-up read: labels that exist replace their fields; state, source and candidates stay.
    void loadStartupLabels(const ILabelSource& labels);
    // The full read after resetContent; state 2, source 2, Downloader_type 1, candidates from the two
    // download URLs. Returns 1.
    int loadFromLabels(const ILabelSource& labels);
    // Logs the record, one line per field. Returns 1.
    int printContent() const;

    // Site_id is served by the secondary update server (54, 93, 118, 127, 133, 290).
    bool isSecondaryServerSite() const;
    // Downloader_id shows the extra text of the language files (67, 68, 69, 128, 135, 157, 169, 226,
    // 263, 285).
    bool isExtraTextDownloader() const;

    // Language links: code -> (privacy link, terms link).
    void setLanguageLinks(const std::string& strLangCode, const std::pair<std::string, std::string>& links);
    // The language's privacy link when it has a non-empty one, else PrivacyUrl.
    std::string privacyLinkFor(const std::string& strLangCode) const;
    // The language's terms link when it has a non-empty one, else LicenseUrl.
    std::string licenseLinkFor(const std::string& strLangCode) const;

    void setBanner(int nSort, const SBannerInfo& banner);
    // A copy of the banner; a sort key without one gets an empty banner stored and returned.
    SBannerInfo getBanner(int nSort);

    std::string getQueryUrl() const;
    void setQueryUrl(const std::string& strQueryUrl);

    // Stores the product name, cut to kMaxSoftwareNameChars characters (with a log line) when longer.
    void setSoftwareName(const std::string& strName);
    // Appends a download URL to the URL candidates when it is not empty and not a CDN URL.
    void addUrlCandidate(const std::string& strUrl);

    // Server product query. Every call sets the query URL; a reply that holds a Downloader element is
    // kept (from its opening through its closing tag) and the call returns 1, else 0.
    int getDownloadInfoXml(bool bSync);
    // Loads the kept reply into the record: 1 with state 2 and source 1, else 0 with state 1.
    int parseDownloadInfoXml();
    // The background query's parse: under the query lock, gives up (-1, nothing changed) when
    // fnAbandon answers true, so an install worker that started meanwhile owns the record.
    int parseDownloadInfoXmlUnless(const std::function<bool()>& fnAbandon);
    // Copy of the kept reply, empty when none.
    std::string getReplyXml() const;
    // Runs fn under the query lock, which both queries hold while they store and parse a reply. fn
    // must not call the query methods above.
    template <class Fn>
    decltype(auto) withQueryLock(Fn&& fn) const {
        std::lock_guard lock(m_mutexQuery);
        return fn();
    }

    // Fields, in the record's order. Texts are UTF-8.
    int32_t m_nState = kStateNotLoaded;
    int32_t m_nSource = kSourceNothing;
    int64_t m_nFilesize = 0;  // installer size in bytes, 0 = not given
    int32_t m_nDownloaderId = 0;
    int32_t m_nSoftwareId = 0;
    int32_t m_nSiteId = 0;
    int32_t m_nLanguageId = 0;
    int32_t m_nGifDuration = 0;
    int32_t m_nNeedStartFlag = 0;
    int32_t m_nAdminFlag = 0;
    int32_t m_nMainPid = 0;
    int32_t m_nIsToolkit = 0;
    int32_t m_nStartSubProgram = 0;
    uint32_t m_uThemeColor = 0;  // ARGB as read from the label
    std::string m_strSoftwareName;
    std::string m_strSoftwareVersion;
    std::string m_strProcessName;
    std::string m_strInstallUrl;
    std::string m_strExtraDownloadUrl;
    std::string m_strBannerUrl;
    std::string m_strLicensefileUrl;
    std::string m_strMd5;
    std::string m_strDownloadUrl;
    std::string m_strCnetDownloadUrl;
    std::string m_strMd5Extra;
    std::vector<std::string> m_vecLanguageStr;    // language codes offered by the language box
    std::vector<std::string> m_vecUrlCandidates;  // download URLs that are not CDN URLs, in order found
    int32_t m_nDownloaderType = 3;  // 1 or 3: manual link opens the first non-CDN URL; 2: the first CDN URL
    std::string m_strPrivacyUrl;
    std::string m_strLicenseUrl;

  private:
    mutable std::mutex m_mutexLinks;  // guards the two maps
    mutable std::mutex m_mutexQueryUrl;
    std::string m_strQueryUrl;
    mutable std::mutex m_mutexQuery;  // keeps the background and the synchronous query apart
    std::string m_strReplyXml;        // guarded by m_mutexQuery
    std::map<int32_t, SBannerInfo> m_mapBanners;
    std::map<std::string, std::pair<std::string, std::string>> m_mapLanguageLinks;
};

// Label value readers. Integers: leading blanks skipped, optional sign, digits up to the first other
// character, no digits = 0 (out-of-range values stop at the type's limit). Colour: one leading "#"
// skipped, the rest read as hexadecimal the same way.
namespace labelvalue {
int32_t ReadInt32(const std::string& strText);
int64_t ReadInt64(const std::string& strText);
uint32_t ReadColour(const std::string& strText);
}  // namespace labelvalue
