/*
 * Maps language identifiers to "Language_Country" names through a fixed table, and interface
 * language indexes to short codes through a second table. UILanguageNameOf is the pure lookup,
 * GetUILanguageName feeds it the user's interface language from the platform locale, and
 * GetLanguageCode indexes the code table in the order of EnumLanguage. UILanguageTableSize reports
 * the name table's row count.
 */
#include "system/LanguageNames.h"

#include <cstdio>
#include <iterator>

#include "platform/Locale.h"

namespace FuntionImpl {
namespace {

// One row of the name table: a 16-bit language identifier and its name, stored as a pointer to a
// string literal that lives for the whole program.
struct SLanguageName {
    uint16_t nLangId;
    const char* pszName;
};

// The classic Windows language-and-country names, plus the neutral and default rows.
constexpr SLanguageName kNames[] = {
    {0x0000, "Neutral_Neutral"},
    {0x0400, "Default_Default"},
    {0x0436, "Afrikaans_South Africa"},
    {0x041c, "Albanian_Albania"},
    {0x0401, "Arabic_Saudi Arabia"},
    {0x0801, "Arabic_Iraq"},
    {0x0c01, "Arabic_Egypt"},
    {0x1001, "Arabic_Libya"},
    {0x1401, "Arabic_Algeria"},
    {0x1801, "Arabic_Morocco"},
    {0x1c01, "Arabic_Tunisia"},
    {0x2001, "Arabic_Oman"},
    {0x2401, "Arabic_Yemen"},
    {0x2801, "Arabic_Syria"},
    {0x2c01, "Arabic_Jordan"},
    {0x3001, "Arabic_Lebanon"},
    {0x3401, "Arabic_Kuwait"},
    {0x3801, "Arabic_U.A.E."},
    {0x3c01, "Arabic_Bahrain"},
    {0x4001, "Arabic_Qatar"},
    {0x042b, "Armenian_Armenia"},
    {0x042c, "Azeri_Azerbaijan (Latin)"},
    {0x082c, "Azeri_Azerbaijan (Cyrillic)"},
    {0x042d, "Basque_Spain"},
    {0x0423, "Belarusian_Belarus"},
    {0x0402, "Bulgarian_Bulgaria"},
    {0x0403, "Catalan_Spain"},
    {0x0404, "Chinese_Taiwan"},
    {0x0804, "Chinese_PRC"},
    {0x0c04, "Chinese_Hong Kong S.A.R."},
    {0x1004, "Chinese_Singapore"},
    {0x1404, "Chinese_Macao S.A.R."},
    {0x041a, "Croatian_Croatia"},
    {0x0405, "Czech_Czech Republic"},
    {0x0406, "Danish_Denmark"},
    {0x0465, "Divehi_Maldives"},
    {0x0413, "Dutch_Netherlands"},
    {0x0813, "Dutch_Belgium"},
    {0x0409, "English_United States"},
    {0x0809, "English_United Kingdom"},
    {0x0c09, "English_Australia"},
    {0x1009, "English_Canada"},
    {0x1409, "English_New Zealand"},
    {0x1809, "English_Ireland"},
    {0x1c09, "English_South Africa"},
    {0x2009, "English_Jamaica"},
    {0x2409, "English_Caribbean"},
    {0x2809, "English_Belize"},
    {0x2c09, "English_Trinidad and Tobago"},
    {0x3009, "English_Zimbabwe"},
    {0x3409, "English_Republic of the Philippines"},
    {0x0425, "Estonian_Estonia"},
    {0x0438, "Faroese_Faroe Islands"},
    {0x0429, "Farsi_Iran"},
    {0x040b, "Finnish_Finland"},
    {0x040c, "French_France"},
    {0x080c, "French_Belgium"},
    {0x0c0c, "French_Canada"},
    {0x100c, "French_Switzerland"},
    {0x140c, "French_Luxembourg"},
    {0x180c, "French_Principality of Monaco"},
    {0x0456, "Galician_Spain"},
    {0x0437, "Georgian_Georgia"},
    {0x0407, "German_Germany"},
    {0x0807, "German_Switzerland"},
    {0x0c07, "German_Austria"},
    {0x1007, "German_Luxembourg"},
    {0x1407, "German_Liechtenstein"},
    {0x0408, "Greek_Greece"},
    {0x0447, "Gujarati_India"},
    {0x040d, "Hebrew_Israel"},
    {0x0439, "Hindi_India"},
    {0x040e, "Hungarian_Hungary"},
    {0x040f, "Icelandic_Iceland"},
    {0x0421, "Indonesian_Indonesia"},
    {0x0410, "Italian_Italy"},
    {0x0810, "Italian_Switzerland"},
    {0x0411, "Japanese_Japan"},
    {0x044b, "Kannada_India"},
    {0x043f, "Kazakh_Kazakhstan"},
    {0x0457, "Konkani_India"},
    {0x0412, "Korean_Korea"},
    {0x0440, "Kyrgyz_Kyrgyzstan"},
    {0x0426, "Latvian_Latvia"},
    {0x0427, "Lithuanian_Lithuania"},
    {0x042f, "Macedonian_Former Yugoslav Republic of Macedonia"},
    {0x043e, "Malay_Malaysia"},
    {0x083e, "Malay_Brunei Darussalam"},
    {0x043a, "Maltese_Malta"},
    {0x044e, "Marathi_India"},
    {0x0450, "Mongolian_Mongolia"},
    {0x046c, "Northern Sotho_South Africa"},
    {0x0414, "Norwegian_Norway (Bokm?l)"},
    {0x0814, "Norwegian_Norway (Nynorsk)"},
    {0x0415, "Polish_Poland"},
    {0x0416, "Portuguese_Brazil"},
    {0x0816, "Portuguese_Portugal"},
    {0x0446, "Punjabi_India"},
    {0x0418, "Romanian_Romania"},
    {0x0419, "Russian_Russia"},
    {0x044f, "Sanskrit_India"},
    {0x0c1a, "Serbian_Serbia (Cyrillic)"},
    {0x081a, "Serbian_Serbia (Latin)"},
    {0x041b, "Slovak_Slovakia"},
    {0x0424, "Slovenian_Slovenia"},
    {0x040a, "Spanish_Spain (Traditional sort)"},
    {0x080a, "Spanish_Mexico"},
    {0x0c0a, "Spanish_Spain (International sort)"},
    {0x100a, "Spanish_Guatemala"},
    {0x140a, "Spanish_Costa Rica"},
    {0x180a, "Spanish_Panama"},
    {0x1c0a, "Spanish_Dominican Republic"},
    {0x200a, "Spanish_Venezuela"},
    {0x240a, "Spanish_Colombia"},
    {0x280a, "Spanish_Peru"},
    {0x2c0a, "Spanish_Argentina"},
    {0x300a, "Spanish_Ecuador"},
    {0x340a, "Spanish_Chile"},
    {0x380a, "Spanish_Uruguay"},
    {0x3c0a, "Spanish_Paraguay"},
    {0x400a, "Spanish_Bolivia"},
    {0x440a, "Spanish_El Salvador"},
    {0x480a, "Spanish_Honduras"},
    {0x4c0a, "Spanish_Nicaragua"},
    {0x500a, "Spanish_Puerto Rico"},
    {0x0441, "Swahili_Kenya"},
    {0x041d, "Swedish_Sweden"},
    {0x081d, "Swedish_Finland"},
    {0x045a, "Syriac_Syria"},
    {0x0449, "Tamil_India"},
    {0x0444, "Tatar_Russia"},
    {0x044a, "Telugu_India"},
    {0x041e, "Thai_Thailand"},
    {0x0432, "Tswana_South Africa"},
    {0x041f, "Turkish_Turkey"},
    {0x0422, "Ukrainian_Ukraine"},
    {0x0420, "Urdu_Islamic Republic of Pakistan"},
    {0x0443, "Uzbek_Uzbekistan (Latin)"},
    {0x0843, "Uzbek_Uzbekistan (Cyrillic)"},
    {0x042a, "Vietnamese_Viet Nam"},
    {0x0452, "Welsh_United Kingdom"},
    {0x0434, "Xhosa_South Africa"},
    {0x0435, "Zulu_South Africa"},
};

// Indexed by EnumLanguage value, so position 0 is Language_English and position 19 is
// Language_Czech; a new language index needs its code appended here in the same position, or
// GetLanguageCode answers "en" for it.
constexpr const char* kLanguageCodes[] = {"en",    "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                          "zh-tw", "ko", "nl",    "id", "tr", "hi", "th", "my", "se", "cz"};

}  // namespace

// Linear scan over the rows in table order; the first row whose identifier matches wins.
std::string UILanguageNameOf(uint16_t nLangId) {
    for (const auto& row : kNames) {
        if (row.nLangId == nLangId)
            return row.pszName;
    }
    // Eight bytes hold "0x", at most four hex digits of a 16-bit value, and the terminating zero.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%.4x", static_cast<unsigned>(nLangId));
    // An identifier missing from the table is named by its own hex text twice around an
    // underscore: 0x2c1a gives "0x2c1a_0x2c1a", so the result always has the table's "a_b" shape.
    return std::string(hex) + "_" + hex;
}

// The platform layer supplies the identifier; the table lookup and the hex fallback are those of
// UILanguageNameOf.
std::string GetUILanguageName() {
    return UILanguageNameOf(platform::UserUILanguage());
}

std::string GetLanguageCode(int nLanguage) {
    // Negative indexes and indexes at or past the table length (20 here) all give "en", so the
    // answer is never empty.
    if (nLanguage < 0 || nLanguage >= static_cast<int>(std::size(kLanguageCodes)))
        return "en";
    return kLanguageCodes[nLanguage];
}

// Counts every row, the neutral and default rows included.
size_t UILanguageTableSize() {
    return std::size(kNames);
}

}  // namespace FuntionImpl
