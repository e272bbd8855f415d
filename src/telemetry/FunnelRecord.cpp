/*
 * Builds the funnel event record as tab-indented JSON and the GA4 hit text from the same
 * SRunFacts. It also provides two helpers that derive fields from the executable name and the UI
 * language name. Window facts are optional; without them, the product version, language and
 * cross-end id are empty strings.
 */
#include "telemetry/FunnelRecord.h"

#include "telemetry/weblog/StyledJson.h"

namespace {

// Hits are built in a 4096-character buffer; a longer one is cut at a character boundary.
constexpr size_t kMaxHitBytes = 4095;

// Cuts at maxBytes and then backs up over continuation bytes, so a character that straddles the
// limit is dropped whole.
void CutUtf8(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

}  // namespace

std::string BuildFunnelRecordJson(const SFunnelArgs& args, const SRunFacts& facts,
                                  const std::optional<SWindowFacts>& window) {
    Json::Value actions(Json::objectValue);
    actions["event_category"] = args.category;
    actions["event_action"] = args.action;
    actions["event_label"] = args.label;
    // core_func_name and func_step are written only together, and only when a core function name
    // is given.
    if (!args.coreFuncName.empty()) {
        actions["core_func_name"] = args.coreFuncName;
        actions["func_step"] = args.funcStep;
    }
    // An empty event type is sent as "event".
    actions["event_type"] = args.eventType.empty() ? std::string("event") : args.eventType;

    Json::Value root(Json::objectValue);
    root["is_new"] = facts.isNew ? 1 : 0;
    root["brand"] = "PC";
    root["model"] = "PC";
    root["product"] = facts.productName;
    root["product_version"] = window ? window->softwareVersion : std::string();
    root["email"] = "";
    root["phone"] = "";
    // The file-name token goes into cross_end_id only when window facts exist and their crossEnd
    // flag is set.
    root["cross_end_id"] = window && window->crossEnd ? facts.fileNameToken : std::string();
    root["source_type"] = "downloader";
    root["tools_version"] = facts.downloaderVersion;
    root["tools_lang"] = window ? window->languageCode : std::string();
    // kit_type is 2 for a toolkit item, otherwise 1 for a toolkit run, otherwise 0, so the item
    // flag wins over the run flag.
    root["kit_type"] = args.toolkitItem ? 2 : (facts.toolkit ? 1 : 0);
    root["actions"] = actions;
    root["pid"] = facts.mainPid;
    return weblog::WriteTabIndentedJson(root);
}

std::string BuildGa4HitText(const std::string& measurementId, const SRunFacts& facts,
                            const std::string& sourceType, const std::string& siteLabel,
                            const std::string& category, const std::string& action,
                            const std::string& label) {
    const std::string& version = facts.downloaderVersion;
    std::string hit = "&tid=" + measurementId;
    // Values are concatenated as they are, with no URL encoding, and the action also serves as the
    // event name "en".
    hit += "&ep.qm_productname=Downloader&ep.qm_productversion=" + version + "&ep.qm_category=" + category +
           "&ep.qm_action=" + action + "&ep.qm_label=" + label + "&en=" + action;
    hit += "&ep.cd1=" + version + "&ep.cd2=" + sourceType + "&ep.cd3=" + siteLabel +
           "&ep.cd4=" + facts.productName + "&ep.cd5=" + facts.uiCountryPart +
           "&ep.cd6=" + facts.uiLanguagePart + "&ep.cd7=" + facts.osText +
           "&ep.cd8=" + (facts.toolkit ? "0" : "1");
    CutUtf8(hit, kMaxHitBytes);
    return hit;
}

// Answers the text between the last '_' and the last '.' of the base name; e.g.
// "/opt/x/setup_ab12.bin" gives "ab12". If there is no '_', no '.' or no '.' after the '_', the
// answer is empty.
std::string FileNameToken(const std::string& executablePath) {
    const size_t slash = executablePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    const size_t underscore = name.rfind('_');
    const size_t dot = name.rfind('.');
    if (underscore == std::string::npos || dot == std::string::npos || dot < underscore)
        return {};
    return name.substr(underscore + 1, dot - underscore - 1);
}

// Splits at the first '_', so "en_US" gives "en" and "US", and "zh_Hans_CN" gives "zh" and
// "Hans_CN". A name with no '_' sets both parts to "Unknown".
void SplitUiLanguageName(const std::string& name, std::string& languagePart, std::string& countryPart) {
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos) {
        languagePart = countryPart = "Unknown";
        return;
    }
    languagePart = name.substr(0, underscore);
    countryPart = name.substr(underscore + 1);
}
