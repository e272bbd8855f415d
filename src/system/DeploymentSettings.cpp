/*
 * Parses the deployment settings JSON into a CDeploymentSettings and holds the process-wide
 * current copy. A CReader walks dotted paths through the parsed tree, checks each value's type and
 * shape, and records only the first failure. LoadFromBytes reads every setting into a fresh object
 * and assigns it to this object only when no failure was recorded, so a failed load leaves the
 * previous values in place. LoadFromFile and LoadFromSkinArchive fetch the bytes and hand them to
 * LoadFromBytes. GetDeploymentSettings and SetDeploymentSettings share one pointer under a mutex,
 * and readers keep their snapshot after a later swap.
 */
#include "system/DeploymentSettings.h"

// The system library does not carry jsoncpp's include folder; Debian installs it under jsoncpp/.
#include <jsoncpp/json/json.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/ZipArchive.h"

namespace {

// Reading fails with the key's name only: values (the salt among them) never reach a message.
class CReader {
  public:
    explicit CReader(const Json::Value& root) : m_root(root) {}

    bool Failed() const { return !m_strError.empty(); }
    const std::string& Error() const { return m_strError; }

    // Walks a dotted path such as "updateServer.primary" one part at a time. A missing member
    // returns nullptr without failing, so an absent setting reads as empty. A part under a
    // non-object, such as updateServer given as a text, fails.
    const Json::Value* Find(const std::string& strPath) {
        const Json::Value* pNode = &m_root;
        size_t nStart = 0;
        while (nStart <= strPath.size()) {
            size_t nDot = strPath.find('.', nStart);
            std::string strPart =
                strPath.substr(nStart, nDot == std::string::npos ? std::string::npos : nDot - nStart);
            if (!pNode->isObject()) {
                Fail(strPath, "is inside a value that is not an object");
                return nullptr;
            }
            pNode = pNode->find(strPart.data(), strPart.data() + strPart.size());
            if (!pNode)
                return nullptr;
            if (nDot == std::string::npos)
                break;
            nStart = nDot + 1;
        }
        return pNode;
    }

    // Absent and JSON null both read as an empty text; any other type that is not a text fails.
    std::string Text(const std::string& strPath) {
        const Json::Value* pNode = Find(strPath);
        if (!pNode || pNode->isNull())
            return {};
        if (!pNode->isString()) {
            Fail(strPath, "must be a text");
            return {};
        }
        return pNode->asString();
    }

    // An endpoint: empty, or a base URL with an http(s) scheme and no trailing "/". The scheme is
    // the deployment's choice (a local test deployment serves plain HTTP on 127.0.0.1).
    std::string Endpoint(const std::string& strPath) {
        std::string strValue = Text(strPath);
        if (strValue.empty())
            return strValue;
        if (strValue.rfind("https://", 0) != 0 && strValue.rfind("http://", 0) != 0) {
            Fail(strPath, "must be an http:// or https:// address");
            return {};
        }
        if (strValue.back() == '/') {
            Fail(strPath, "must not end in \"/\"");
            return {};
        }
        return strValue;
    }

    // A non-integer records the failure and yields 0, which the caller still stores. The load then
    // fails as a whole.
    int Int(const Json::Value& node, const std::string& strPath) {
        if (!node.isInt()) {
            Fail(strPath, "must be an integer");
            return 0;
        }
        return node.asInt();
    }

    // Reading a missing member through a const Json::Value gives a null value rather than adding
    // one, so an absent member reads as empty.
    std::string MemberText(const Json::Value& node, const char* pszName, const std::string& strPath) {
        const Json::Value& member = node[pszName];
        if (member.isNull())
            return {};
        if (!member.isString()) {
            Fail(strPath + "." + pszName, "must be a text");
            return {};
        }
        return member.asString();
    }

    const Json::Value* Array(const std::string& strPath) {
        const Json::Value* pNode = Find(strPath);
        if (!pNode || pNode->isNull())
            return nullptr;
        if (!pNode->isArray()) {
            Fail(strPath, "must be a list");
            return nullptr;
        }
        return pNode;
    }

    const Json::Value* Object(const Json::Value& node, const std::string& strPath) {
        if (!node.isObject()) {
            Fail(strPath, "must be an object");
            return nullptr;
        }
        return &node;
    }

    // Only the first failure is kept, so the message names the earliest bad setting in reading
    // order.
    void Fail(const std::string& strPath, const std::string& strWhy) {
        if (m_strError.empty())
            m_strError = "deployment setting " + strPath + " " + strWhy;
    }

  private:
    const Json::Value& m_root;
    std::string m_strError;
};

// Exactly 16 characters, each a letter or digit. The unsigned char parameter keeps std::isalnum
// defined for bytes above 127.
bool IsSaltShaped(const std::string& strSalt) {
    return strSalt.size() == 16 &&
           std::all_of(strSalt.begin(), strSalt.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Exactly 12 characters: the "G-" prefix, then ten characters that are digits or A to Z.
// Lower-case letters fail.
bool IsMeasurementIdShaped(const std::string& strId) {
    if (strId.size() != 12 || strId.rfind("G-", 0) != 0)
        return false;
    return std::all_of(strId.begin() + 2, strId.end(),
                       [](unsigned char c) { return std::isdigit(c) || (c >= 'A' && c <= 'Z'); });
}

// An absent or null section gives an empty hand-off with no failure, while a section that is not
// an object fails. A non-integer id records a failure but still adds 0 to the list.
SLanguageHandOff ReadHandOff(CReader& reader, const std::string& strPath) {
    SLanguageHandOff handOff;
    const Json::Value* pNode = reader.Find(strPath);
    if (!pNode || pNode->isNull() || !reader.Object(*pNode, strPath))
        return handOff;
    const Json::Value& ids = (*pNode)["downloaderIds"];
    if (!ids.isNull()) {
        if (!ids.isArray()) {
            reader.Fail(strPath + ".downloaderIds", "must be a list");
        } else {
            for (const Json::Value& id : ids)
                handOff.vecDownloaderIds.push_back(reader.Int(id, strPath + ".downloaderIds"));
        }
    }
    handOff.strKey = reader.MemberText(*pNode, "key", strPath);
    handOff.strValueName = reader.MemberText(*pNode, "valueName", strPath);
    return handOff;
}

// Built once on first use, and every call returns the same shared object, so an unset current
// pointer never reaches a caller as null.
std::shared_ptr<const CDeploymentSettings> EmptySettings() {
    static const auto s_pEmpty = std::make_shared<const CDeploymentSettings>();
    return s_pEmpty;
}

// A plain mutex rather than std::atomic<std::shared_ptr>: libstdc++'s lock bit inside the pointer
// is invisible to ThreadSanitizer, and readers only copy a pointer under it.
std::mutex g_mutexCurrent;
// Null until SetDeploymentSettings stores a value, and null again after it stores null.
// GetDeploymentSettings then hands out the empty settings.
std::shared_ptr<const CDeploymentSettings> g_pCurrent;

}  // namespace

// Linear search. An empty id list selects no downloader.
bool SLanguageHandOff::Selects(int nDownloaderId) const {
    return std::find(vecDownloaderIds.begin(), vecDownloaderIds.end(), nDownloaderId) !=
           vecDownloaderIds.end();
}

bool CDeploymentSettings::LoadFromBytes(std::string_view json, std::string* pError) {
    auto fail = [pError](const std::string& strWhy) {
        if (pError)
            *pError = strWhy;
        return false;
    };

    // Turning off collectComments keeps comments out of the parsed values.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
    Json::Value root;
    std::string strParseError;
    // The parser names line and column, never the text there (which could be the salt).
    if (!pReader->parse(json.data(), json.data() + json.size(), &root, &strParseError)) {
        // Newlines in the parser's message are flattened so the error stays on one line.
        std::replace(strParseError.begin(), strParseError.end(), '\n', ' ');
        return fail("deployment settings are not valid JSON: " + strParseError);
    }
    if (!root.isObject())
        return fail("deployment settings must be a JSON object");

    CReader reader(root);
    // Every setting is read into this fresh object, so a half-read document never reaches *this.
    CDeploymentSettings next;
    next.m_strUpdatePrimary = reader.Endpoint("updateServer.primary");
    next.m_strUpdatePrimaryPlain = reader.Endpoint("updateServer.primaryPlain");
    next.m_strUpdateSecondary = reader.Endpoint("updateServer.secondary");
    next.m_strUpdateSecondaryPlain = reader.Endpoint("updateServer.secondaryPlain");
    next.m_strDataProduction = reader.Endpoint("dataService.production");
    next.m_strDataTest = reader.Endpoint("dataService.test");
    next.m_strSaltSecret = reader.Text("dataService.salt");
    // An empty salt is allowed; one that is present must match the 16-character shape.
    if (!next.m_strSaltSecret.empty() && !IsSaltShaped(next.m_strSaltSecret)) {
        reader.Fail("dataService.salt", "must be 16 letters or digits");
    }
    next.m_strAlertService = reader.Endpoint("exceptionReport.alertService");
    next.m_strGa4Collect = reader.Endpoint("analytics.ga4Collect");
    next.m_strGa4MeasurementId = reader.Text("analytics.ga4MeasurementId");
    if (!next.m_strGa4MeasurementId.empty() && !IsMeasurementIdShaped(next.m_strGa4MeasurementId)) {
        reader.Fail("analytics.ga4MeasurementId", "must be \"G-\" and ten upper-case letters or digits");
    }
    next.m_strGaV1Collect = reader.Endpoint("analytics.gaV1Collect");
    next.m_strCollector = reader.Endpoint("analytics.collector");
    next.m_strCollectorTest = reader.Endpoint("analytics.collectorTest");
    next.m_strLocatorUrl = reader.Endpoint("logService.locatorUrl");
    next.m_strLogDefaultBase = reader.Endpoint("logService.defaultBase");
    next.m_strMacProbeAddress = reader.Text("logService.macProbeAddress");
    next.m_strTicketService = reader.Endpoint("ticketService");
    next.m_strGeoService = reader.Endpoint("geoService");
    next.m_strTrustBundle = reader.Text("signature.trustBundle");
    next.m_strPinnedSigner = reader.Text("signature.pinnedSigner");

    if (const Json::Value* pServices = reader.Array("conflictingServices")) {
        for (Json::ArrayIndex i = 0; i < pServices->size(); ++i) {
            std::string strPath = "conflictingServices[" + std::to_string(i) + "]";
            // A row that is not an object stops the list, but its failure is already recorded, so
            // the whole load fails anyway. Paths name the row, as in
            // "conflictingServices[2].softwareId".
            const Json::Value* pRow = reader.Object((*pServices)[i], strPath);
            if (!pRow)
                break;
            SConflictingService service;
            service.nSoftwareId = reader.Int((*pRow)["softwareId"], strPath + ".softwareId");
            service.strServiceName = reader.MemberText(*pRow, "service", strPath);
            next.m_vecServices.push_back(std::move(service));
        }
    }
    if (const Json::Value* pRows = reader.Array("siteLabels")) {
        for (Json::ArrayIndex i = 0; i < pRows->size(); ++i) {
            std::string strPath = "siteLabels[" + std::to_string(i) + "]";
            const Json::Value* pRow = reader.Object((*pRows)[i], strPath);
            if (!pRow)
                break;
            FuntionImpl::SSiteLabelRow row;
            row.nSiteId = reader.Int((*pRow)["id"], strPath + ".id");
            row.strLabel = reader.MemberText(*pRow, "label", strPath);
            row.strMarker = reader.MemberText(*pRow, "marker", strPath);
            row.strMarkerLabel = reader.MemberText(*pRow, "markerLabel", strPath);
            next.m_vecSiteLabels.push_back(std::move(row));
        }
    }
    next.m_handOffEnglishChinese = ReadHandOff(reader, "languageHandOff.englishChinese");
    next.m_handOffLocaleCode = ReadHandOff(reader, "languageHandOff.localeCode");

    // Any one failure discards everything read. The message names the first bad setting and never
    // its value.
    if (reader.Failed())
        return fail(reader.Error());
    *this = std::move(next);
    return true;
}

bool CDeploymentSettings::LoadFromFile(const std::string& strPath, std::string* pError) {
    // Binary mode hands the bytes to the parser unchanged.
    std::ifstream file(strPath, std::ios::binary);
    if (!file) {
        if (pError)
            *pError = "deployment settings file cannot be read: " + strPath;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return LoadFromBytes(text.str(), pError);
}

bool CDeploymentSettings::LoadFromSkinArchive(std::string_view zipBytes, std::string* pError) {
    platform::CZipArchive archive;
    if (!archive.Open(zipBytes.data(), zipBytes.size())) {
        if (pError)
            *pError = "skin archive cannot be opened";
        return false;
    }
    // The settings are one entry of the archive, read as text and parsed like a plain file.
    std::optional<std::string> text = archive.ReadText(kSkinEntryName);
    if (!text) {
        if (pError)
            *pError = std::string("skin archive has no ") + kSkinEntryName;
        return false;
    }
    return LoadFromBytes(*text, pError);
}

// The first row with the identifier wins; no match gives an empty name.
std::string CDeploymentSettings::ConflictingServiceFor(int nSoftwareId) const {
    for (const SConflictingService& service : m_vecServices) {
        if (service.nSoftwareId == nSoftwareId)
            return service.strServiceName;
    }
    return {};
}

// The pointer refers into this object's list, so it stays valid only while the caller holds these
// settings.
const FuntionImpl::SSiteLabelRow* CDeploymentSettings::FindSiteLabelRow(int nSiteId) const {
    for (const FuntionImpl::SSiteLabelRow& row : m_vecSiteLabels) {
        if (row.nSiteId == nSiteId)
            return &row;
    }
    return nullptr;
}

std::shared_ptr<const CDeploymentSettings> GetDeploymentSettings() {
    // Copies the pointer under the lock. The returned settings stay alive for the caller even
    // after a later SetDeploymentSettings.
    std::lock_guard lock(g_mutexCurrent);
    return g_pCurrent ? g_pCurrent : EmptySettings();
}

void SetDeploymentSettings(std::shared_ptr<const CDeploymentSettings> pSettings) {
    std::lock_guard lock(g_mutexCurrent);
    g_pCurrent = std::move(pSettings);
}
