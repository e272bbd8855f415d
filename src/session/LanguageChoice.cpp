/*
 * Maps between the twenty language indexes, their codes, Windows language identifiers and event
 * names, and picks what the language box holds and which language it starts on. Codes come from
 * FuntionImpl::GetLanguageCode by index, so LanguageIndexOfCode, OfferedLanguageCodes and
 * ChooseStartupLanguage all share one index order. The identifier table and the event names are
 * separate lists keyed by that same index.
 */
#include "session/LanguageChoice.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "system/LanguageNames.h"

namespace session {

namespace {

// The identifiers that map to language nIndex.
struct SLangIdRow {
    int nIndex;
    std::initializer_list<uint16_t> ids;
};

// Searched in order; the first equal identifier wins.
const SLangIdRow kLangIdTable[] = {
    {0, {1033, 2057, 3081, 4105, 5129, 6153, 7177, 8201, 9225, 10249, 11273}},
    {1, {1041}},
    {2, {2052}},
    {3, {1034,  2058,  3082,  4106,  5130,  6154,  7178,  8202,  9226,  10250,
         11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442, 19466, 20490}},
    {4, {1031, 2055, 3079, 4103, 5127}},
    {5, {1036, 2060, 3084, 4108, 5132}},
    {6, {1049}},
    {7, {2070, 1046}},
    {8, {1025}},
    {9, {1040, 2064}},
    {10, {1028, 3076}},
    {11, {1042, 2066}},
    {12, {1043, 2067}},
    {13, {1057}},
    {14, {1055}},
    {15, {1081}},
    {16, {1054}},
    {17, {2110, 1086}},
    {18, {2077, 1053}},
    {19, {1029}},
};

// One name per language index, in index order.
constexpr std::array<const char*, kLanguageCount> kEventNames = {
    "English",    "Japanese", "Chinese",  "Spanish",     "German",  "French",     "Russian",
    "Portuguese", "Arabic",   "Italiano", "ChineseTrad", "Korean",  "Nederlands", "Indonesian",
    "Turkish",    "Hindi",    "Thai",     "Malay",       "Swedish", "Czech"};

}  // namespace

std::optional<int> LanguageIndexOfCode(const std::string& strCode) {
    for (int i = 0; i < kLanguageCount; ++i) {
        if (FuntionImpl::GetLanguageCode(i) == strCode)
            return i;
    }
    return std::nullopt;
}

// Linear search over the rows. An identifier in no row gives 0, the same index as the first row.
int LanguageIndexOfLangId(uint16_t nLangId) {
    for (const SLangIdRow& row : kLangIdTable) {
        if (std::find(row.ids.begin(), row.ids.end(), nLangId) != row.ids.end())
            return row.nIndex;
    }
    return 0;
}

std::string LanguageEventName(int nLanguage) {
    if (nLanguage < 0 || nLanguage >= kLanguageCount)
        return kEventNames[0];
    return kEventNames[nLanguage];
}

// The result follows the index loop, not the product list's order. A code the product lists twice
// still appears once.
std::vector<std::string> OfferedLanguageCodes(const std::vector<std::string>& vecProductCodes) {
    std::vector<std::string> vecOffered;
    for (int i = 0; i < kLanguageCount; ++i) {
        std::string strCode = FuntionImpl::GetLanguageCode(i);
        if (vecProductCodes.empty() ||
            std::find(vecProductCodes.begin(), vecProductCodes.end(), strCode) != vecProductCodes.end()) {
            vecOffered.push_back(strCode);
        }
    }
    return vecOffered;
}

// Example: nIndex 5 with an offered list holding the code of index 5 returns 5. Without that code
// it returns the index of the list's first code, or 0 when that code has no index. The scan
// direction does not change the result.
int ChooseStartupLanguage(int nIndex, const std::vector<std::string>& vecOffered) {
    if (vecOffered.empty())
        return nIndex;
    for (auto it = vecOffered.rbegin(); it != vecOffered.rend(); ++it) {
        if (LanguageIndexOfCode(*it) == nIndex)
            return nIndex;
    }
    return LanguageIndexOfCode(vecOffered.front()).value_or(0);
}

}  // namespace session
