/*
 * Turns a language index into the code or name an installed product reads, and writes it to the
 * right settings store. SaveInstalledLanguage checks the two deployment hand-offs in a fixed
 * order, the English/Chinese name and then the locale code, and writes to the per-user store for
 * whichever selects the downloader id. Otherwise it finds the Inno Setup uninstall key in the
 * machine store and writes the Inno code under "Inno Setup: Language". The three-argument overload
 * builds both stores itself and uses the process-wide deployment settings.
 */
#include "install/InstalledLanguage.h"

#include <cstdlib>
#include <iterator>

#include "log/Logging.h"
#include "platform/Folders.h"
#include "platform/SettingsStore.h"
#include "platform/UserSettings.h"
#include "system/DeploymentSettings.h"

namespace install {
namespace {

// Indexed by language number 0..19, so index 1 gives "ja" and index 10 gives "zhtw".
constexpr const char* kInnoCodes[] = {"en",   "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                      "zhtw", "ko", "nl",   "id", "tr", "hi", "th", "my", "se", "cz"};
// Covers only indices 0..7; LocaleLanguageCode handles index 10 apart from this table.
constexpr const char* kLocaleCodes[] = {"en_US", "ja_JP", "zh_CN", "es_ES",
                                        "de_DE", "fr_FR", "ru_RU", "pt_BR"};

// The probe keys are only tested for existence, while the key prefixes end in a backslash so the
// product's leaf can be appended directly.
constexpr const char* kUninstall32Probe =
    "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstall32Key =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kUninstallProbe = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kInnoLanguageValue = "Inno Setup: Language";

// Writes nothing and answers false when the hand-off names no key or no value name; otherwise it
// answers the store's write result.
bool WriteUserValue(platform::CSettingsStore& user, const SLanguageHandOff& handOff,
                    const std::string& strValue) {
    if (handOff.strKey.empty() || handOff.strValueName.empty()) {
        LOG(INFO) << " SaveInstalledLanguage: no settings key configured";
        return false;
    }
    return user.WriteString(handOff.strKey, handOff.strValueName, strValue);
}

}  // namespace

std::string InnoProductLanguageCode(int nLanguage) {
    // Out-of-range indices fall back to English, so -1 and 20 both give "en".
    if (nLanguage < 0 || nLanguage >= static_cast<int>(std::size(kInnoCodes))) {
        return "en";
    }
    return kInnoCodes[nLanguage];
}

std::string EnglishChineseName(int nLanguage) {
    return nLanguage == 2 ? "Chinese" : "English";
}

std::string LocaleLanguageCode(int nLanguage) {
    if (nLanguage >= 0 && nLanguage < static_cast<int>(std::size(kLocaleCodes))) {
        return kLocaleCodes[nLanguage];
    }
    // Past the table only 10 has its own code: 10 gives "zh_TW", 8 or 11 give "en_US".
    return nLanguage == 10 ? "zh_TW" : "en_US";
}

std::string InnoUninstallKey(const platform::CSettingsStore& machine, const std::string& strSoftwareName) {
    // A software name "Foo" gives the leaf "{Foo}_is1".
    const std::string strLeaf = "{" + strSoftwareName + "}_is1";
    // When both views exist the 32-bit one wins.
    if (machine.KeyExists(kUninstall32Probe)) {
        return kUninstall32Key + strLeaf;
    }
    if (machine.KeyExists(kUninstallProbe)) {
        return kUninstallKey + strLeaf;
    }
    return {};
}

bool SaveInstalledLanguage(int32_t nDownloaderId, int nLanguage, const std::string& strSoftwareName,
                           platform::CSettingsStore& machine, platform::CSettingsStore& user,
                           const CDeploymentSettings& settings) {
    // The order decides between hand-offs: an id selected by both gets the English/Chinese name.
    if (settings.LanguageHandOffEnglishChinese().Selects(nDownloaderId)) {
        return WriteUserValue(user, settings.LanguageHandOffEnglishChinese(), EnglishChineseName(nLanguage));
    }
    if (settings.LanguageHandOffLocaleCode().Selects(nDownloaderId)) {
        return WriteUserValue(user, settings.LanguageHandOffLocaleCode(), LocaleLanguageCode(nLanguage));
    }
    const std::string strKey = InnoUninstallKey(machine, strSoftwareName);
    // Neither uninstall key exists, so nothing is written.
    if (strKey.empty()) {
        return false;
    }
    return machine.WriteString(strKey, kInnoLanguageValue, InnoProductLanguageCode(nLanguage));
}

std::string UserSettingsRoot() {
    return platform::UserSettingsRoot();
}

bool SaveInstalledLanguage(int32_t nDownloaderId, int nLanguage, const std::string& strSoftwareName) {
    platform::CSettingsStore machine = platform::CSettingsStore::Machine();
    platform::CSettingsStore user(UserSettingsRoot());
    return SaveInstalledLanguage(nDownloaderId, nLanguage, strSoftwareName, machine, user,
                                 *GetDeploymentSettings());
}

}  // namespace install
