#pragma once
// The interface languages: codes, names and the language box's choice made by rule.
// The box offers the twenty languages in index order, less those the product does not list; the
// start-up choice follows the user's interface language, and "--lang=<code>" picks one by code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session {

inline constexpr int kLanguageCount = 20;

// The code map: the index of a language code ("en", "ja", "zh-cn", ...); nothing for other codes.
std::optional<int> LanguageIndexOfCode(const std::string& strCode);

// The index of a Windows interface language identifier; 0 when the table does not hold it.
int LanguageIndexOfLangId(uint16_t nLangId);

// The English name the "SetLanguage" event carries ("English" outside 0..19).
std::string LanguageEventName(int nLanguage);

// The codes the language box keeps, in index order: all twenty, or those in the product's list
// (exact comparison) when that list is not empty.
std::vector<std::string> OfferedLanguageCodes(const std::vector<std::string>& vecProductCodes);

// The start-up choice for an interface language index: the index when the box offers its code,
// else the box's first language; an empty box keeps the index.
int ChooseStartupLanguage(int nIndex, const std::vector<std::string>& vecOffered);

}  // namespace session
