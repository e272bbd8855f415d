/*
 * Fills the product record from the skin's labels and serves its guarded parts. Integers and
 * colours are read by a forgiving parser that stops at the first non-digit and caps out-of-range
 * values at the type's limit. The start-up read only overwrites fields whose labels exist. The
 * full read first empties the download description, then sets state, source and URL candidates.
 * The banner map, the language-link map and the query URL are reached only under their mutexes,
 * because other threads write them.
 */
#include "config/CConfigure.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "config/ServerReply.h"
#include "log/Logging.h"
#include "system/CdnUrl.h"
#include "system/TextConvert.h"

namespace labelvalue {
namespace {

// The six C-locale whitespace characters, tested without any locale lookup.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Leading blanks, optional sign, digits of the base; stops at the type's limits instead of overflowing.
template <typename T>
T ReadLeading(const std::string& strText, int nBase) {
    size_t i = 0;
    while (i < strText.size() && IsBlank(strText[i]))
        ++i;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == '+' || strText[i] == '-')) {
        bNegative = strText[i] == '-';
        ++i;
    }
    using U = std::make_unsigned_t<T>;
    // The largest magnitude that may be stored. A negative signed value may reach one past max, so
    // int32 "-2147483648" is read exactly rather than being capped at -2147483647.
    const U uLimit = std::is_signed_v<T> ? (bNegative ? U(std::numeric_limits<T>::max()) + 1
                                                      : U(std::numeric_limits<T>::max()))
                                         : std::numeric_limits<U>::max();
    U uValue = 0;
    bool bSaturated = false;
    for (; i < strText.size(); ++i) {
        int nDigit;
        char c = strText[i];
        if (c >= '0' && c <= '9') {
            nDigit = c - '0';
        } else if (nBase == 16 && c >= 'a' && c <= 'f') {
            nDigit = c - 'a' + 10;
        } else if (nBase == 16 && c >= 'A' && c <= 'F') {
            nDigit = c - 'A' + 10;
        } else {
            break;
        }
        // Once capped, the remaining digits are still consumed but no longer change the value.
        if (bSaturated)
            continue;
        // Overflow test done before multiplying. uValue*base+digit exceeds the limit exactly when
        // uValue > (limit-digit)/base. For int32 with uValue 214748364: digit 8 gives
        // 2147483639/10 = 214748363, so the value is capped. Digit 7 gives 214748364, which is not
        // greater, so the result is 2147483647.
        if (uValue > (uLimit - U(nDigit)) / U(nBase)) {
            uValue = uLimit;
            bSaturated = true;
        } else {
            uValue = uValue * U(nBase) + U(nDigit);
        }
    }
    if constexpr (std::is_signed_v<T>) {
        if (bNegative)
            return uValue == 0 ? T(0) : T(-T(uValue - 1) - 1);
        return T(uValue);
    } else {
        // An unsigned value with a minus sign wraps modulo 2^32, so "-1" reads as 0xFFFFFFFF.
        return bNegative ? T(U(0) - uValue) : T(uValue);
    }
}

}  // namespace

int32_t ReadInt32(const std::string& strText) {
    return ReadLeading<int32_t>(strText, 10);
}

int64_t ReadInt64(const std::string& strText) {
    return ReadLeading<int64_t>(strText, 10);
}

uint32_t ReadColour(const std::string& strText) {
    // Only one leading '#' is dropped: "#FF0000" gives 0xFF0000. A "0x" prefix is not understood:
    // "0x10" stops at 'x' and gives 0.
    return ReadLeading<uint32_t>(!strText.empty() && strText[0] == '#' ? strText.substr(1) : strText, 16);
}

}  // namespace labelvalue

namespace {

// A missing label leaves the field as it was. A label with no leading digits sets it to 0.
void ReadInt(const ILabelSource& labels, const char* pszName, int32_t& nField) {
    if (auto text = labels.GetLabelText(pszName))
        nField = labelvalue::ReadInt32(*text);
}

void ReadText(const ILabelSource& labels, const char* pszName, std::string& strField) {
    if (auto text = labels.GetLabelText(pszName))
        strField = *text;
}

}  // namespace

CConfigure::CConfigure() = default;

// Extra_download_url, Md5_extra, Cnet_download_url, Downloader_type and the start-up fields are
// not touched here.
int CConfigure::resetContent() {
    m_nState = kStateNotLoaded;
    m_nSource = kSourceNothing;
    m_nFilesize = 0;
    m_nSoftwareId = 0;
    m_strSoftwareName.clear();
    m_strSoftwareVersion.clear();
    m_strDownloadUrl.clear();
    m_strMd5.clear();
    m_strProcessName.clear();
    m_strInstallUrl.clear();
    m_strBannerUrl.clear();
    m_strLicensefileUrl.clear();
    m_vecUrlCandidates.clear();
    return 1;
}

void CConfigure::loadStartupLabels(const ILabelSource& labels) {
    ReadInt(labels, "Downloader_id", m_nDownloaderId);
    ReadInt(labels, "Site_id", m_nSiteId);
    ReadInt(labels, "Language_id", m_nLanguageId);
    ReadInt(labels, "Gif_duration", m_nGifDuration);
    ReadInt(labels, "NeedStart_flag", m_nNeedStartFlag);
    ReadInt(labels, "admin_flag", m_nAdminFlag);
    if (auto text = labels.GetLabelText("Software_name"))
        setSoftwareName(*text);
    ReadText(labels, "Extra_download_url", m_strExtraDownloadUrl);
    if (auto text = labels.GetLabelText("theme_color"))
        m_uThemeColor = labelvalue::ReadColour(*text);

    // The list is emptied even when the label is missing or empty, so it then stays empty.
    m_vecLanguageStr.clear();
    if (auto text = labels.GetLabelText("Language_str"); text && !text->empty()) {
        size_t nStart = 0;
        while (true) {
            size_t nHash = text->find('#', nStart);
            // Splits on every '#' and keeps empty pieces: "en##fr#" yields "en", "", "fr", "".
            m_vecLanguageStr.push_back(
                text->substr(nStart, nHash == std::string::npos ? std::string::npos : nHash - nStart));
            if (nHash == std::string::npos)
                break;
            nStart = nHash + 1;
        }
    }

    ReadInt(labels, "MainPid", m_nMainPid);
    ReadText(labels, "PrivacyUrl", m_strPrivacyUrl);
    ReadText(labels, "LicenseUrl", m_strLicenseUrl);
    ReadInt(labels, "IsToolkit", m_nIsToolkit);
    ReadInt(labels, "StartSubProgram", m_nStartSubProgram);
}

int CConfigure::loadFromLabels(const ILabelSource& labels) {
    // Fields that resetContent cleared stay empty or zero when their labels are absent.
    resetContent();
    ReadInt(labels, "Downloader_id", m_nDownloaderId);
    ReadInt(labels, "Software_id", m_nSoftwareId);
    ReadInt(labels, "Site_id", m_nSiteId);
    ReadInt(labels, "Language_id", m_nLanguageId);
    if (auto text = labels.GetLabelText("Software_name"))
        setSoftwareName(*text);
    ReadText(labels, "Software_version", m_strSoftwareVersion);
    ReadText(labels, "Process_name", m_strProcessName);
    ReadText(labels, "Install_url", m_strInstallUrl);
    ReadText(labels, "Download_url", m_strDownloadUrl);
    ReadText(labels, "Extra_download_url", m_strExtraDownloadUrl);
    ReadText(labels, "Banner_url", m_strBannerUrl);
    ReadText(labels, "Licensefile_url", m_strLicensefileUrl);
    ReadText(labels, "Md5", m_strMd5);
    // Filesize goes through the 64-bit reader, so sizes above 2 GiB survive. A negative text is
    // kept as a negative number.
    if (auto text = labels.GetLabelText("Filesize"))
        m_nFilesize = labelvalue::ReadInt64(*text);
    ReadText(labels, "Md5_extra", m_strMd5Extra);
    ReadText(labels, "Cnet_download_url", m_strCnetDownloadUrl);

    m_nState = kStateLoaded;
    m_nSource = kSourceLabels;
    m_nDownloaderType = 1;
    // Candidates are added in this order, Download_url before Extra_download_url. Two equal URLs
    // are both appended.
    addUrlCandidate(m_strDownloadUrl);
    addUrlCandidate(m_strExtraDownloadUrl);
    return 1;
}

int CConfigure::printContent() const {
    // Each source value that is neither labels nor server is reported as nothing.
    if (m_nSource == kSourceLabels) {
        LOG(INFO) << " Configure Load From File! ";
    } else if (m_nSource == kSourceServer) {
        LOG(INFO) << " Configure Load From XML! ";
    } else {
        LOG(INFO) << " Configure Load From Nothing! ";
    }
    LOG(INFO) << " [File ContentLength]: " << m_nFilesize;
    LOG(INFO) << " [Downloader Id]: " << m_nDownloaderId;
    LOG(INFO) << " [SoftWare Id]: " << m_nSoftwareId;
    LOG(INFO) << " [Site Id]: " << m_nSiteId;
    LOG(INFO) << " [Language Id]: " << m_nLanguageId;
    LOG(INFO) << " [Software Name]: " << m_strSoftwareName;
    LOG(INFO) << " [Software Version]: " << m_strSoftwareVersion;
    LOG(INFO) << " [Remote Path]: " << m_strDownloadUrl;
    LOG(INFO) << " [MD5 String]: " << m_strMd5;
    LOG(INFO) << " [Process Name]: " << m_strProcessName;
    LOG(INFO) << " [Install Url]: " << m_strInstallUrl;
    LOG(INFO) << " [Banner Url]: " << m_strBannerUrl;
    LOG(INFO) << " [Licensefile Url]: " << m_strLicensefileUrl;
    LOG(INFO) << " [Extra Download Url]: " << m_strExtraDownloadUrl;
    LOG(INFO) << " [Cnet Download Url]: " << m_strCnetDownloadUrl;
    LOG(INFO) << " [MD5 Extra String]: " << m_strMd5Extra;
    return 1;
}

bool CConfigure::isSecondaryServerSite() const {
    static constexpr int32_t kSites[] = {54, 93, 118, 127, 133, 290};
    return std::find(std::begin(kSites), std::end(kSites), m_nSiteId) != std::end(kSites);
}

bool CConfigure::isExtraTextDownloader() const {
    static constexpr int32_t kIds[] = {67, 68, 69, 128, 135, 157, 169, 226, 263, 285};
    return std::find(std::begin(kIds), std::end(kIds), m_nDownloaderId) != std::end(kIds);
}

void CConfigure::setLanguageLinks(const std::string& strLangCode,
                                  const std::pair<std::string, std::string>& links) {
    // Replaces any earlier pair for the same code.
    std::lock_guard lock(m_mutexLinks);
    m_mapLanguageLinks[strLangCode] = links;
}

std::string CConfigure::privacyLinkFor(const std::string& strLangCode) const {
    std::lock_guard lock(m_mutexLinks);
    auto it = m_mapLanguageLinks.find(strLangCode);
    // A link of the data service that is not a web page is not opened: the configured one is.
    if (it != m_mapLanguageLinks.end() && serverreply::IsHttpUrl(it->second.first))
        return it->second.first;
    return m_strPrivacyUrl;
}

std::string CConfigure::licenseLinkFor(const std::string& strLangCode) const {
    std::lock_guard lock(m_mutexLinks);
    auto it = m_mapLanguageLinks.find(strLangCode);
    if (it != m_mapLanguageLinks.end() && serverreply::IsHttpUrl(it->second.second))
        return it->second.second;
    return m_strLicenseUrl;
}

void CConfigure::setBanner(int nSort, const SBannerInfo& banner) {
    std::lock_guard lock(m_mutexLinks);
    m_mapBanners[nSort] = banner;
}

SBannerInfo CConfigure::getBanner(int nSort) {
    std::lock_guard lock(m_mutexLinks);
    // operator[] inserts a default banner for an unknown sort key, which is why this method is not
    // const.
    return m_mapBanners[nSort];
}

std::string CConfigure::getQueryUrl() const {
    std::lock_guard lock(m_mutexQueryUrl);
    return m_strQueryUrl;
}

void CConfigure::setQueryUrl(const std::string& strQueryUrl) {
    std::lock_guard lock(m_mutexQueryUrl);
    m_strQueryUrl = strQueryUrl;
}

void CConfigure::setSoftwareName(const std::string& strName) {
    // The length is counted in UTF-8 characters, not bytes, so a 300-byte name of 150 two-byte
    // characters is kept whole.
    if (FuntionImpl::Utf8Length(strName) <= kMaxSoftwareNameChars) {
        m_strSoftwareName = strName;
        return;
    }
    m_strSoftwareName = FuntionImpl::Utf8Prefix(strName, kMaxSoftwareNameChars);
    LOG(INFO) << " [Software Name] longer than " << kMaxSoftwareNameChars
              << " characters, cut to: " << m_strSoftwareName;
}

void CConfigure::addUrlCandidate(const std::string& strUrl) {
    // An empty URL and a URL accepted by IsCdnUrl are both skipped.
    if (!strUrl.empty() && !FuntionImpl::IsCdnUrl(strUrl))
        m_vecUrlCandidates.push_back(strUrl);
}
