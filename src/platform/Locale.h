#pragma once
// The user's interface language as a Windows language identifier (LANGID), from the POSIX locale.

#include <cstdint>
#include <string>

namespace platform {

// LANGID of a locale name such as "de_AT.UTF-8" (3079) or "sr_RS@latin". A language without a
// known territory gives the language's main LANGID; "C" and "POSIX" give 0x0409; an unknown
// language gives 0x0400 (the user default).
uint16_t LangIdFromLocale(const std::string& strLocale);

// The locale that names the messages language: the first non-empty of LC_ALL, LC_MESSAGES, LANG.
std::string MessagesLocale();

// LangIdFromLocale(MessagesLocale()).
uint16_t UserUILanguage();

}  // namespace platform
