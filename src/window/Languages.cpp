/*
 * Maps a language index (0..19) to its row of a fixed table, and derives file paths, fonts and
 * licence heights from that row. LanguageInfo and the functions built on it fall back to row 0,
 * the "en" row, for an out-of-range index. Code lookup also answers 0 on a miss, so callers always
 * get a usable row. Identifier lookup is left to the session.
 */
#include "window/Languages.h"

#include "session/LanguageChoice.h"

namespace window {

namespace {

// Row order defines the language index used everywhere, and row 0 is the fallback for every bad
// index or unknown code.
const SLanguageInfo kLanguages[kLanguageCount] = {
    {"en", "language_english.xml", "license_english", 1370, "English", "en", "Microsoft YaHei", 16},
    {"ja", "language_japanese.xml", "license_japanese", 1320, "Japanese", "ja", "Meiryo UI", 16},
    {"zh-cn", "language_chinese.xml", "license_chinese", 1095, "Chinese", "zhcn", "Microsoft YaHei", 16},
    {"es", "language_spanish.xml", "license_spanish", 1440, "Spanish", "es", "Times New Roman", 8},
    {"de", "language_german.xml", "license_german", 1485, "German", "de", "Times New Roman", 8},
    {"fr", "language_french.xml", "license_french", 1410, "French", "fr", "Times New Roman", 8},
    {"ru", "language_russian.xml", "license_russian", 1445, "Russian", "ru", "Times New Roman", 8},
    {"pt", "language_portuguese.xml", "license_portuguese", 1295, "Portuguese", "pt", "Times New Roman", 8},
    {"ar", "language_arabic.xml", "license_arabic", 1195, "Arabic", "ar", "Times New Roman", 16},
    {"it", "language_italiano.xml", "license_italiano", 1345, "Italiano", "it", "Times New Roman", 8},
    {"zh-tw", "language_chinesetrad.xml", "license_chinesetrad", 1095, "ChineseTrad", "zhtw",
     "Microsoft YaHei", 16},
    {"ko", "language_korean.xml", "license_korean", 1175, "Korean", "ko", "batang", 16},
    {"nl", "language_nederland.xml", "license_nederlands", 1485, "Nederlands", "nl", "Microsoft YaHei", 8},
    {"id", "language_indonesian.xml", "license_indonesian", 1370, "Indonesian", "id", "Microsoft YaHei", 8},
    {"tr", "language_turkish.xml", "license_turkish", 1370, "Turkish", "tr", "Microsoft YaHei", 8},
    {"hi", "language_hindi.xml", "license_hindi", 1370, "Hindi", "hi", "Microsoft YaHei", 8},
    {"th", "language_thai.xml", "license_thai", 1175, "Thai", "th", "Microsoft YaHei", 8},
    {"my", "language_malay.xml", "license_malay", 1410, "Malay", "my", "Microsoft YaHei", 8},
    {"se", "language_swedish.xml", "license_swedish", 1410, "Swedish", "se", "Microsoft YaHei", 16},
    {"cz", "language_czech.xml", "license_czech", 1410, "Czech", "cz", "Microsoft YaHei", 8},
};

bool InRange(int nIndex) {
    return nIndex >= 0 && nIndex < kLanguageCount;
}

}  // namespace

const SLanguageInfo& LanguageInfo(int nIndex) {
    return kLanguages[InRange(nIndex) ? nIndex : 0];
}

// Exact, case-sensitive match against the code column only, so "zhcn" (a product code) or "EN"
// finds nothing and yields 0, which cannot be told apart from a real "en".
int LanguageIndexOfCode(const std::string& strCode) {
    for (int i = 0; i < kLanguageCount; ++i)
        if (strCode == kLanguages[i].code)
            return i;
    return 0;
}

int LanguageIndexOfLangId(uint16_t nLangId) {
    return session::LanguageIndexOfLangId(nLangId);
}

int LicenseViewHeight(int nIndex, bool bSecondaryServerSite) {
    // The index 2 test comes before the range test, so the secondary-site override applies only to
    // the zh-cn row, while zh-tw keeps its table value. Example: index 0 gives 1370 + 170 = 1540,
    // index 2 on a secondary site gives 1900 + 170 = 2070, and index 25 gives 1765 + 170 = 1935.
    int base = 1765;
    if (nIndex == 2 && bSecondaryServerSite)
        base = 1900;
    else if (InRange(nIndex))
        base = kLanguages[nIndex].licenseHeight;
    return base + 170;
}

std::string LanguageFilePath(int nIndex) {
    // Relative path with a backslash separator; an out-of-range index yields English's file
    // through LanguageInfo.
    return std::string("language\\") + LanguageInfo(nIndex).file;
}

std::string GetBannerFontName(int nIndex) {
    return LanguageInfo(nIndex).bannerFont;
}

}  // namespace window
