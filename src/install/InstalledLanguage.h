#pragma once
// Handing the chosen interface language to the installed product: an Inno Setup product reads
// "Inno Setup: Language" from its uninstall key; two other products of the maker (selected by
// downloader id in the deployment settings) read a value of their own per-user settings key.

#include <cstdint>
#include <string>

class CDeploymentSettings;

namespace platform {
class CSettingsStore;
}

namespace install {

// What an Inno Setup product takes for a language index ("en" outside 0..19).
std::string InnoProductLanguageCode(int nLanguage);
// "Chinese" for index 2, "English" otherwise.
std::string EnglishChineseName(int nLanguage);
// "en_US", "ja_JP", ... for 0..7, "zh_TW" for 10, "en_US" otherwise.
std::string LocaleLanguageCode(int nLanguage);

// The Inno Setup uninstall key of a product under the machine store's uninstall keys (the 32-bit
// view first), empty when neither exists.
std::string InnoUninstallKey(const platform::CSettingsStore& machine, const std::string& strSoftwareName);

// True when the value was written.
bool SaveInstalledLanguage(int32_t nDownloaderId, int nLanguage, const std::string& strSoftwareName,
                           platform::CSettingsStore& machine, platform::CSettingsStore& user,
                           const CDeploymentSettings& settings);
// With the machine store, this user's store and the process-wide deployment settings.
bool SaveInstalledLanguage(int32_t nDownloaderId, int nLanguage, const std::string& strSoftwareName);

// The per-user settings store: $KESTRIX_USER_REGISTRY_ROOT when set, else
// $XDG_STATE_HOME/quillmarch/user-registry (~/.local/state/... without it).
std::string UserSettingsRoot();

}  // namespace install
