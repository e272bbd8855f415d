#pragma once
// Shared rules for what the maker's servers send back: the size a reply may have, reading it as
// JSON without letting anything escape, and the names that may become paths on this machine.

#include <json/json.h>

#include <cstddef>
#include <string>

namespace serverreply {

// Replies of the update server and the data service are a few kilobytes; anything bigger than this
// is refused as no answer.
inline constexpr size_t kMaxReplyBytes = 1024 * 1024;

// Parses JSON with the reader's default settings. False when the text is not JSON or the reader
// gave up (too deep, too big); strErrors gets the reader's error text.
bool ParseJson(const std::string& strText, Json::Value& root, std::string& strErrors);

// The member as text: a string as it is, a number as its decimal text, anything else (missing
// included) empty. Non-objects have no members.
std::string TextMember(const Json::Value& object, const char* pszKey);
// The member as a 32-bit integer; 0 when missing, not a number or out of range.
int32_t IntMember(const Json::Value& object, const char* pszKey);

// A name fit to be one path component: not empty, no "/", "\" or NUL, not "." or "..".
bool IsSinglePathComponent(const std::string& strName);
// The URL starts with "http://" or "https://" (scheme in any letter case).
bool IsHttpUrl(const std::string& strUrl);
// The text after the last "/" (the whole text when there is none).
std::string TextAfterLastSlash(const std::string& strText);
// UTF-8 with every invalid sequence replaced, as a round trip through wide text gives it.
std::string CleanUtf8(const std::string& strText);

}  // namespace serverreply
