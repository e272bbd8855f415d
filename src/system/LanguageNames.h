#pragma once
// Language names and codes for telemetry and the data services.

#include <cstdint>
#include <string>

namespace FuntionImpl {

// "Language_Country" of a Windows language identifier (the 143-row table); 0 gives
// "Neutral_Neutral", 0x0400 "Default_Default", an unknown one "0x2c1a_0x2c1a".
std::string UILanguageNameOf(uint16_t nLangId);

// UILanguageNameOf the user's interface language (from the locale).
std::string GetUILanguageName();

// The language code of an interface language index ("en" for any index outside 0..19).
std::string GetLanguageCode(int nLanguage);

// Number of rows of the name table (with the neutral and default rows).
size_t UILanguageTableSize();

}  // namespace FuntionImpl
