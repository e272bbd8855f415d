#pragma once
// Text conversions at the boundaries. Text is UTF-8 std::string everywhere; "wide" is
// std::wstring (UTF-32 on Linux) and the system "ANSI" code page is UTF-8, so WideToAnsi and
// AnsiToWide are UTF-8 conversions whatever code page the caller names (936 included).
// Invalid input sequences become U+FFFD; empty in gives empty out.

#include <cstddef>
#include <string>

namespace FuntionImpl {

std::string WideToUtf8(const std::wstring& strWide);
std::wstring Utf8ToWide(const std::string& strUtf8);

std::string WideToAnsi(const std::wstring& strWide);
std::wstring AnsiToWide(const std::string& strAnsi, unsigned nCodePage = 0);

// Number of characters (code points) of UTF-8 text; each invalid byte counts as one.
size_t Utf8Length(const std::string& strUtf8);
// The first nMaxChars characters of UTF-8 text, never cut inside a character.
std::string Utf8Prefix(const std::string& strUtf8, size_t nMaxChars);

}  // namespace FuntionImpl
