/*
 * Maps a POSIX locale name to a Windows LANGID by searching a fixed table of territory-specific
 * rows from start to end. LangIdFromLocale splits the name into language, territory, codeset and
 * modifier and normalises their case. It then tries "language_TERRITORY@modifier", then
 * "language_TERRITORY", then the first row of the language. MessagesLocale picks the locale text
 * from the environment, and UserUILanguage feeds that text to LangIdFromLocale.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// pszLocale is compared exactly with the text that LangIdFromLocale builds, so rows must use a
// lowercase language, an uppercase territory and a lowercase modifier, joined by '_' and '@'.
struct SLocaleRow {
    const char* pszLocale;  // "ll_CC" or "ll_CC@modifier"
    uint16_t nLangId;
};

// Territory-specific rows. The first row of a language is its main LANGID.
constexpr SLocaleRow kLocales[] = {
    {"af_ZA", 0x0436},          {"sq_AL", 0x041c},  {"ar_SA", 0x0401},       {"ar_IQ", 0x0801},
    {"ar_EG", 0x0c01},          {"ar_LY", 0x1001},  {"ar_DZ", 0x1401},       {"ar_MA", 0x1801},
    {"ar_TN", 0x1c01},          {"ar_OM", 0x2001},  {"ar_YE", 0x2401},       {"ar_SY", 0x2801},
    {"ar_JO", 0x2c01},          {"ar_LB", 0x3001},  {"ar_KW", 0x3401},       {"ar_AE", 0x3801},
    {"ar_BH", 0x3c01},          {"ar_QA", 0x4001},  {"hy_AM", 0x042b},       {"az_AZ", 0x042c},
    {"az_AZ@cyrillic", 0x082c}, {"eu_ES", 0x042d},  {"be_BY", 0x0423},       {"bg_BG", 0x0402},
    {"ca_ES", 0x0403},          {"zh_CN", 0x0804},  {"zh_TW", 0x0404},       {"zh_HK", 0x0c04},
    {"zh_SG", 0x1004},          {"zh_MO", 0x1404},  {"hr_HR", 0x041a},       {"cs_CZ", 0x0405},
    {"da_DK", 0x0406},          {"dv_MV", 0x0465},  {"nl_NL", 0x0413},       {"nl_BE", 0x0813},
    {"en_US", 0x0409},          {"en_GB", 0x0809},  {"en_AU", 0x0c09},       {"en_CA", 0x1009},
    {"en_NZ", 0x1409},          {"en_IE", 0x1809},  {"en_ZA", 0x1c09},       {"en_JM", 0x2009},
    {"en_AG", 0x2409},          {"en_BZ", 0x2809},  {"en_TT", 0x2c09},       {"en_ZW", 0x3009},
    {"en_PH", 0x3409},          {"en_IN", 0x4009},  {"en_MY", 0x4409},       {"en_SG", 0x4809},
    {"et_EE", 0x0425},          {"fo_FO", 0x0438},  {"fa_IR", 0x0429},       {"fi_FI", 0x040b},
    {"fr_FR", 0x040c},          {"fr_BE", 0x080c},  {"fr_CA", 0x0c0c},       {"fr_CH", 0x100c},
    {"fr_LU", 0x140c},          {"fr_MC", 0x180c},  {"gl_ES", 0x0456},       {"ka_GE", 0x0437},
    {"de_DE", 0x0407},          {"de_CH", 0x0807},  {"de_AT", 0x0c07},       {"de_LU", 0x1007},
    {"de_LI", 0x1407},          {"el_GR", 0x0408},  {"gu_IN", 0x0447},       {"he_IL", 0x040d},
    {"hi_IN", 0x0439},          {"hu_HU", 0x040e},  {"is_IS", 0x040f},       {"id_ID", 0x0421},
    {"it_IT", 0x0410},          {"it_CH", 0x0810},  {"ja_JP", 0x0411},       {"kn_IN", 0x044b},
    {"kk_KZ", 0x043f},          {"kok_IN", 0x0457}, {"ko_KR", 0x0412},       {"ky_KG", 0x0440},
    {"lv_LV", 0x0426},          {"lt_LT", 0x0427},  {"mk_MK", 0x042f},       {"ms_MY", 0x043e},
    {"ms_BN", 0x083e},          {"mr_IN", 0x044e},  {"mn_MN", 0x0450},       {"nb_NO", 0x0414},
    {"no_NO", 0x0414},          {"nn_NO", 0x0814},  {"pl_PL", 0x0415},       {"pt_BR", 0x0416},
    {"pt_PT", 0x0816},          {"pa_IN", 0x0446},  {"ro_RO", 0x0418},       {"ru_RU", 0x0419},
    {"sa_IN", 0x044f},          {"sr_RS", 0x0c1a},  {"sr_RS@latin", 0x081a}, {"sr_ME", 0x0c1a},
    {"sk_SK", 0x041b},          {"sl_SI", 0x0424},  {"es_ES", 0x0c0a},       {"es_MX", 0x080a},
    {"es_GT", 0x100a},          {"es_CR", 0x140a},  {"es_PA", 0x180a},       {"es_DO", 0x1c0a},
    {"es_VE", 0x200a},          {"es_CO", 0x240a},  {"es_PE", 0x280a},       {"es_AR", 0x2c0a},
    {"es_EC", 0x300a},          {"es_CL", 0x340a},  {"es_UY", 0x380a},       {"es_PY", 0x3c0a},
    {"es_BO", 0x400a},          {"es_SV", 0x440a},  {"es_HN", 0x480a},       {"es_NI", 0x4c0a},
    {"es_PR", 0x500a},          {"es_US", 0x540a},  {"sw_KE", 0x0441},       {"sv_SE", 0x041d},
    {"sv_FI", 0x081d},          {"syr_SY", 0x045a}, {"ta_IN", 0x0449},       {"tt_RU", 0x0444},
    {"te_IN", 0x044a},          {"th_TH", 0x041e},  {"tr_TR", 0x041f},       {"uk_UA", 0x0422},
    {"ur_PK", 0x0420},          {"ur_IN", 0x0820},  {"uz_UZ", 0x0443},       {"uz_UZ@cyrillic", 0x0843},
    {"vi_VN", 0x042a},          {"cy_GB", 0x0452},  {"xh_ZA", 0x0434},       {"zu_ZA", 0x0435},
    {"bn_IN", 0x0445},          {"ml_IN", 0x044c},  {"or_IN", 0x0448},       {"as_IN", 0x044d},
    {"ne_NP", 0x0461},          {"ps_AF", 0x0463},  {"km_KH", 0x0453},       {"lo_LA", 0x0454},
    {"si_LK", 0x045b},          {"am_ET", 0x045e},  {"mt_MT", 0x043a},       {"ga_IE", 0x083c},
    {"tg_TJ", 0x0428},          {"tk_TM", 0x0442},  {"bs_BA", 0x141a},       {"fil_PH", 0x0464},
    {"my_MM", 0x0455},
};

// The language part ("de") of a row.
std::string LanguageOf(const char* locale) {
    // Only '_' is searched here because rows never use '-'. For "az_AZ@cyrillic" this gives "az";
    // a row without '_' would be its whole text.
    const char* us = std::strchr(locale, '_');
    return us ? std::string(locale, static_cast<size_t>(us - locale)) : std::string(locale);
}

}  // namespace

// Example: "de_AT.UTF-8" gives an empty modifier, rest "de_AT", language "de" and territory "AT",
// and the exact search returns the de_AT row. "sr_rs@Latin" is normalised to "sr_RS@latin" and
// matches that row first.
uint16_t LangIdFromLocale(const std::string& strLocale) {
    // The empty string also lands here, so a process with none of the locale variables set gets
    // 0x0409. "C.UTF-8" is caught by the "C." prefix test.
    if (strLocale.empty() || strLocale == "C" || strLocale == "POSIX" || strLocale.compare(0, 2, "C.") == 0) {
        return 0x0409;
    }
    // language[_territory][.codeset][@modifier]
    std::string modifier;
    std::string rest = strLocale;
    // The modifier is cut off before the codeset because it follows the codeset in the grammar.
    // For example, "en_US.UTF-8@euro" gives modifier "euro", and the dot step then drops ".UTF-8".
    if (size_t at = rest.find('@'); at != std::string::npos) {
        modifier = rest.substr(at + 1);
        rest = rest.substr(0, at);
    }
    if (size_t dot = rest.find('.'); dot != std::string::npos)
        rest = rest.substr(0, dot);
    std::string language = rest;
    std::string territory;
    // Both '_' and '-' end the language, so "pt-BR" is looked up like "pt_BR".
    if (size_t us = rest.find_first_of("_-"); us != std::string::npos) {
        language = rest.substr(0, us);
        territory = rest.substr(us + 1);
    }
    // Case is folded by hand over ASCII letters only, so the result does not depend on the
    // process's current C locale.
    for (char& c : language)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char& c : territory)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (char& c : modifier)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Inputs such as "_US" or "@x" stop here. This gives the same value that an unmatched language
    // would give.
    if (language.empty())
        return 0x0400;

    if (!territory.empty()) {
        const std::string exact = language + "_" + territory;
        // A modifier without a matching row is not an error: "en_US@euro" falls through to the
        // plain "en_US" row.
        if (!modifier.empty()) {
            const std::string withModifier = exact + "@" + modifier;
            for (const auto& row : kLocales) {
                if (withModifier == row.pszLocale)
                    return row.nLangId;
            }
        }
        for (const auto& row : kLocales) {
            if (exact == row.pszLocale)
                return row.nLangId;
        }
    }
    // This is the fallback for an unknown territory ("de_XX"), a missing territory ("de") or a
    // modifier without a territory ("sr@latin", whose modifier is ignored). It returns the first
    // row of that language in table order, so reordering the table changes the answer.
    for (const auto& row : kLocales) {
        if (LanguageOf(row.pszLocale) == language)
            return row.nLangId;
    }
    // A language that has no row at all, such as "xx_YY".
    return 0x0400;
}

std::string MessagesLocale() {
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. A variable that is set but empty is
    // skipped, so LC_ALL="" falls through to the next one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && v[0] != '\0')
            return v;
    }
    // With none of the three set, the caller gets the empty text, which LangIdFromLocale maps to
    // 0x0409.
    return {};
}

uint16_t UserUILanguage() {
    return LangIdFromLocale(MessagesLocale());
}

}  // namespace platform
