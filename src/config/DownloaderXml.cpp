// The Downloader element of the update server's reply, and loading it into the product record.
#include "config/ServerQuery.h"

#include <tinyxml2.h>

#include <cstring>
#include <limits>

#include "config/CConfigure.h"
#include "config/ServerReply.h"
#include "log/Logging.h"
#include "system/DeploymentSettings.h"

namespace serverquery {
namespace {

bool IsBlank(char c) {
    // The same six characters that isspace accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The integer the text begins with (blanks, sign, digits), kept within the type's range; nothing
// when the text does not begin with one.
template <class T>
std::optional<T> LeadingInteger(const char* pszText) {
    // An element without text gives nothing, so readInt leaves the field unchanged.
    if (!pszText)
        return std::nullopt;
    const char* p = pszText;
    while (IsBlank(*p))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    // At least one digit must follow the blanks and the sign: "+x" yields nothing, and "42abc"
    // yields 42.
    if (*p < '0' || *p > '9')
        return std::nullopt;
    constexpr T kMax = std::numeric_limits<T>::max();
    constexpr T kMin = std::numeric_limits<T>::min();
    T nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const T nDigit = static_cast<T>(*p - '0');
        if (!bNegative) {
            // Overflow is tested before multiplying, and once clamped the value stays clamped: for
            // int32_t, "99999999999" gives 2147483647.
            nValue = nValue > (kMax - nDigit) / 10 ? kMax : static_cast<T>(nValue * 10 + nDigit);
        } else {
            // Negatives are built by subtracting, so the minimum is reachable: "-2147483648" gives
            // exactly -2147483648 without clamping.
            nValue = nValue < (kMin + nDigit) / 10 ? kMin : static_cast<T>(nValue * 10 - nDigit);
        }
    }
    return nValue;
}

// Carriage returns and line feeds are removed anywhere in the text, for example from a URL split
// across lines.
std::string WithoutLineBreaks(const char* pszText) {
    std::string str;
    for (const char* p = pszText; *p; ++p) {
        if (*p != '\r' && *p != '\n')
            str += *p;
    }
    return str;
}

// Names are compared exactly, with case. Unknown elements are ignored, and a repeated element
// overwrites the earlier one.
void LoadElement(const tinyxml2::XMLElement& element, CConfigure& record) {
    const char* pszName = element.Name();
    const char* pszText = element.GetText();
    // An empty element stores "" into text fields, while integer fields keep their old values.
    const char* pszValue = pszText ? pszText : "";
    auto is = [&](const char* pszKnown) { return std::strcmp(pszName, pszKnown) == 0; };
    auto readInt = [&](int32_t& nField) {
        if (auto n = LeadingInteger<int32_t>(pszText))
            nField = *n;
    };

    if (is("Downloader_id"))
        readInt(record.m_nDownloaderId);
    else if (is("Software_id"))
        readInt(record.m_nSoftwareId);
    else if (is("Site_id"))
        readInt(record.m_nSiteId);
    else if (is("Downloader_type"))
        readInt(record.m_nDownloaderType);
    else if (is("Filesize")) {
        if (auto n = LeadingInteger<int64_t>(pszText))
            record.m_nFilesize = *n;
    } else if (is("Software_name"))
        record.setSoftwareName(serverreply::CleanUtf8(pszValue));
    else if (is("Software_version"))
        record.m_strSoftwareVersion = pszValue;
    else if (is("Process_name"))
        record.m_strProcessName = WithoutLineBreaks(pszValue);
    else if (is("Install_url"))
        record.m_strInstallUrl = pszValue;
    else if (is("Download_url"))
        record.m_strDownloadUrl = WithoutLineBreaks(pszValue);
    else if (is("Banner_url"))
        record.m_strBannerUrl = pszValue;
    else if (is("Licensefile_url"))
        record.m_strLicensefileUrl = pszValue;
    else if (is("Md5"))
        record.m_strMd5 = pszValue;
    else if (is("Extra_download_url"))
        record.m_strExtraDownloadUrl = WithoutLineBreaks(pszValue);
    else if (is("Cnet_download_url"))
        record.m_strCnetDownloadUrl = pszValue;
    else if (is("Md5_extra"))
        record.m_strMd5Extra = pszValue;
}

}  // namespace

// Each server is paired with a region text; the test environment uses the plain primary server
// with "cn".
SQueryServer ChooseQueryServer(bool bTestEnv, bool bSecondarySite, const CDeploymentSettings& settings) {
    if (bTestEnv)
        return {settings.UpdateServerPrimaryPlain(), "cn"};
    if (bSecondarySite)
        return {settings.UpdateServerSecondary(), "cn"};
    return {settings.UpdateServerPrimary(), "com"};
}

// Only 64-bit adds package_type, so (1, 5, 9, false) gives
// "/queryDownloader?LanguageId=1&SoftWareID=5&SiteID=9".
std::string QueryPath(int32_t nLanguageId, int32_t nSoftwareId, int32_t nSiteId, bool b64Bit) {
    return "/queryDownloader?LanguageId=" + std::to_string(nLanguageId) +
           "&SoftWareID=" + std::to_string(nSoftwareId) + "&SiteID=" + std::to_string(nSiteId) +
           (b64Bit ? "&package_type=2" : "");
}

// Takes the first "<Downloader>" and the first closing tag after it, both tags included. An
// opening tag that carries attributes is not found, and a nested Downloader ends the slice early.
std::optional<std::string> FindDownloaderElement(std::string_view body) {
    static constexpr std::string_view kOpen = "<Downloader>";
    static constexpr std::string_view kClose = "</Downloader>";
    const size_t nStart = body.find(kOpen);
    if (nStart == std::string_view::npos)
        return std::nullopt;
    const size_t nClose = body.find(kClose, nStart + kOpen.size());
    if (nClose == std::string_view::npos)
        return std::nullopt;
    return std::string(body.substr(nStart, nClose + kClose.size() - nStart));
}

// On any failure the state becomes NotLoaded and 0 is returned. Fields from an earlier load are
// not cleared.
int LoadDownloaderElement(const std::string& strXml, CConfigure& record) {
    if (strXml.empty()) {
        record.m_nState = CConfigure::kStateNotLoaded;
        return 0;
    }
    tinyxml2::XMLDocument doc;
    if (doc.Parse(strXml.c_str(), strXml.size()) != tinyxml2::XML_SUCCESS) {
        LOG(INFO) << " parseDownloadInfoXml: not well-formed (" << doc.ErrorName() << ")";
        record.m_nState = CConfigure::kStateNotLoaded;
        return 0;
    }
    const tinyxml2::XMLElement* pRoot = doc.RootElement();
    if (!pRoot) {
        record.m_nState = CConfigure::kStateNotLoaded;
        return 0;
    }
    // Only direct child elements of the root are read; text and comment nodes are skipped, and the
    // root's own name is not checked.
    for (const tinyxml2::XMLNode* pNode = pRoot->FirstChild(); pNode; pNode = pNode->NextSibling()) {
        if (const tinyxml2::XMLElement* pElement = pNode->ToElement())
            LoadElement(*pElement, record);
    }
    record.m_nState = CConfigure::kStateLoaded;
    record.m_nSource = CConfigure::kSourceServer;
    // The download URL is added as a candidate before the extra one.
    record.addUrlCandidate(record.m_strDownloadUrl);
    record.addUrlCandidate(record.m_strExtraDownloadUrl);
    return 1;
}

}  // namespace serverquery
