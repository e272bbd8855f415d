#pragma once
// The two texts the event queue sends: the funnel record (JSON) and the GA4 hit text. Both are
// pure functions of the run facts and the event, so their exact bytes can be checked.

#include <optional>
#include <string>

// The arguments of one funnel record.
struct SFunnelArgs {
    std::string eventType;
    std::string coreFuncName;
    int funcStep = 0;
    std::string category;
    std::string action;
    std::string label;
    bool toolkitItem = false;
};

// Facts of the run that every hit or record repeats.
struct SRunFacts {
    std::string downloaderVersion;
    std::string fileNameToken;
    std::string osText;
    std::string uiLanguagePart = "Unknown";
    std::string uiCountryPart = "Unknown";
    int siteId = 0;
    std::string productName;
    std::string extraDownloadUrl;
    bool toolkit = false;
    std::string dataFolder;
    int mainPid = 0;
    bool isNew = false;
};

// What the window shows at the moment a record is built.
struct SWindowFacts {
    std::string softwareVersion;
    std::string languageCode;
    bool crossEnd = false;
};

// Indented JSON text (tabs, sorted members, " : ", final line break).
std::string BuildFunnelRecordJson(const SFunnelArgs& args, const SRunFacts& facts,
                                  const std::optional<SWindowFacts>& window);

// The GA4 hit text before encoding. sourceType and siteLabel belong to the run's site id.
std::string BuildGa4HitText(const std::string& measurementId, const SRunFacts& facts,
                            const std::string& sourceType, const std::string& siteLabel,
                            const std::string& category, const std::string& action, const std::string& label);

// The token between the last "_" and the last "." of an executable's file name; empty without both.
std::string FileNameToken(const std::string& executablePath);

// Splits "Language_Country" at its first underscore; "Unknown" twice when there is none.
void SplitUiLanguageName(const std::string& name, std::string& languagePart, std::string& countryPart);
