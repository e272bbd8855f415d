#pragma once
// The twenty interface languages: their codes, files, licence controls and heights, the names
// events carry, the codes the installed product takes, the carousel's font and the bottom inset;
// the code map and the table of the system's interface language identifiers.

#include <cstdint>
#include <string>

namespace window {

inline constexpr int kLanguageCount = 20;

struct SLanguageInfo {
    const char* code;            // "en", "zh-cn", ... (the language box's item user data)
    const char* file;            // file in the skin's "language" folder
    const char* licenseControl;  // rich text of the licence page; null where the skin has none
    int licenseHeight;           // licence view height before the fixed 170
    const char* eventName;       // label of the "SetLanguage" event
    const char* productCode;     // what the installed product is told
    const char* bannerFont;      // carousel caption font face
    int bottomInset;             // top and bottom inset of the settings' bottom row
};

// The row of an index; any index outside 0..19 gives English's row.
const SLanguageInfo& LanguageInfo(int nIndex);

// Index of a language code; 0 for a code that is not one of the twenty.
int LanguageIndexOfCode(const std::string& strCode);

// Index of a system interface language identifier (LANGID); 0 when the table lacks it.
int LanguageIndexOfLangId(uint16_t nLangId);

// The licence view's height (with the fixed 170): Chinese is taller on a secondary-server site,
// an index outside 0..19 gets 1765 + 170.
int LicenseViewHeight(int nIndex, bool bSecondaryServerSite);

// "language\\language_english.xml" and so on.
std::string LanguageFilePath(int nIndex);

// Font face of the carousel captions for a language.
std::string GetBannerFontName(int nIndex);

}  // namespace window
