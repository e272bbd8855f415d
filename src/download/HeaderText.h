#pragma once
// Small readers of HTTP header text shared by the transfer callbacks and the length probe.

#include <cstdint>
#include <string>
#include <string_view>

namespace download {

// Everything from nFrom up to the next CR LF (or the end, without a trailing CR or LF).
std::string UpToLineEnd(std::string_view text, size_t nFrom);
std::string TrimLineEnd(std::string_view line);
// A decimal number after optional blanks, stopping at the first other character; 0 when none.
int64_t ParseDecimal(std::string_view text);
bool IEquals(std::string_view a, std::string_view b);
// True when the header line is "<name>: ..." (names compare without regard to case, as in HTTP).
bool IsHeaderNamed(std::string_view line, std::string_view name);
// Start of the first line of the text that begins with the given (case-sensitive) text; npos if none.
size_t FindLineStartingWith(std::string_view text, std::string_view start);
// When the line is the header "name" (any case), its value without surrounding blanks and line end.
bool HeaderValue(std::string_view line, std::string_view name, std::string& strValue);
// The value of the first header "name" (any case) among the lines of a header text.
bool FindHeader(std::string_view text, std::string_view name, std::string& strValue);

}  // namespace download
