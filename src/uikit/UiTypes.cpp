/*
 * Implements the kit's small value helpers: rectangle intersection, parsers that turn attribute
 * text into colours, rectangles, sizes, numbers and flags, ASCII case helpers, trimming and
 * splitting, an attribute-list tokenizer, and UTF-8 code point stepping. The parsers share Trim
 * and Split, so blanks around values are ignored everywhere. They report failure by returning
 * false or a caller-supplied fallback instead of throwing. Trim returns a view into its argument,
 * so its result must not outlive that text.
 */
#include "uikit/UiTypes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace uikit {

// Takes the overlap on each axis. Any result with no area becomes the all-zero rectangle:
// {0,0,10,10} with {5,5,20,20} gives {5,5,10,10}, while disjoint rectangles give {0,0,0,0}.
SRect SRect::Intersect(const SRect& other) const {
    SRect r{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
    if (r.IsEmpty())
        return {};
    return r;
}

// Returns the value of one hex digit in either case, or -1 for any other character, which makes
// ParseColor fail.
static int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs a '#' or 0x/0X prefix and exactly 6 or 8 hex digits, shifted in four bits at a time. A
// 6-digit value gets full alpha, so "#FF0000" yields 0xFFFF0000, while "0x80FF0000" is kept as
// written. out is untouched on failure.
bool ParseColor(std::string_view text, ARGB& out) {
    text = Trim(text);
    if (text.starts_with('#'))
        text.remove_prefix(1);
    else if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    else
        return false;
    if (text.size() != 6 && text.size() != 8)
        return false;
    ARGB value = 0;
    for (char c : text) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        value = (value << 4) | static_cast<ARGB>(d);
    }
    if (text.size() == 6)
        value |= 0xFF000000u;
    out = value;
    return true;
}

// Fields past the fourth are ignored and missing ones stay 0. A later field that is not a number
// becomes 0, so "1,x,3" gives {1,0,3,0}, while "x,2" returns false. from_chars reads only a
// leading number, so "5px" counts as 5.
bool ParseRect(std::string_view text, SRect& out) {
    auto parts = Split(text, ',');
    // Split returns nothing only for empty text. Blank text yields one part that trims to empty
    // and then fails the first-number check.
    if (parts.empty())
        return false;
    int values[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < parts.size() && i < 4; ++i) {
        auto part = Trim(parts[i]);
        int v = 0;
        auto res = std::from_chars(part.data(), part.data() + part.size(), v);
        if (res.ec != std::errc()) {
            if (i == 0)
                return false;
            v = 0;
        }
        values[i] = v;
    }
    out = {values[0], values[1], values[2], values[3]};
    return true;
}

// "10" gives {10,10}. A second part that is not a number falls back to the first value, so
// "10,abc" also gives {10,10}. Parts past the second are ignored.
bool ParseSize(std::string_view text, SSize& out) {
    auto parts = Split(text, ',');
    if (parts.empty())
        return false;
    int a = 0;
    auto first = Trim(parts[0]);
    if (std::from_chars(first.data(), first.data() + first.size(), a).ec != std::errc())
        return false;
    int b = parts.size() > 1 ? ParseInt(parts[1], a) : a;
    out = {a, b};
    return true;
}

// Only "true", "1" and "yes", in any case and with surrounding blanks, count as true. Everything
// else, including empty text, is false.
bool ParseBool(std::string_view text) {
    auto t = ToLower(Trim(text));
    return t == "true" || t == "1" || t == "yes";
}

int ParseInt(std::string_view text, int fallback) {
    text = Trim(text);
    int v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    return res.ec == std::errc() ? v : fallback;
}

// strtod needs a NUL-terminated buffer, hence the copy. The fallback is used only when no leading
// number can be read, so "2.5px" gives 2.5.
double ParseDouble(std::string_view text, double fallback) {
    std::string s(Trim(text));
    if (s.empty())
        return fallback;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() ? fallback : v;
}

// Each byte is cast to unsigned char because tolower is undefined for negative values other than
// EOF.
std::string ToLower(std::string_view text) {
    std::string s(text);
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lengths are compared first, so strings of different byte lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Only the part before the first '-' or '_' is compared, case-insensitively, so "fa-IR" and "AR"
// both match. With no separator, find returns npos and substr keeps the whole code.
bool IsRightToLeftLanguage(std::string_view code) {
    const std::string base = ToLower(code.substr(0, code.find_first_of("-_")));
    for (const char* rtl : {"ar", "he", "fa", "ur", "ps", "yi", "dv", "ckb", "sd", "ug"})
        if (base == rtl)
            return true;
    return false;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Empty parts are kept: "a,,b" gives three parts with an empty middle one, and "a," gives "a" and
// "". Empty text gives no parts at all.
std::vector<std::string> Split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    while (true) {
        auto pos = text.find(sep, start);
        parts.emplace_back(
            text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

// Example: a="x y" b=1 c gives (a,"x y"), (b,"1") and (c,""). Each pass of the loop consumes at
// least one character or ends, so the scan always terminates.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    auto skipBlank = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    while (true) {
        skipBlank();
        if (i >= text.size())
            break;
        std::size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::string name(text.substr(nameStart, i - nameStart));
        skipBlank();
        // A name with no '=' after it becomes a flag with an empty value. The next name starts
        // where skipBlank left off.
        if (i >= text.size() || text[i] != '=') {
            if (!name.empty())
                out.emplace_back(name, "");
            continue;
        }
        ++i;
        skipBlank();
        std::string value;
        // A quoted value may hold blanks and the other quote character. An unterminated quote runs
        // to the end of the text.
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            char quote = text[i++];
            std::size_t end = text.find(quote, i);
            if (end == std::string_view::npos)
                end = text.size();
            value = std::string(text.substr(i, end - i));
            i = end < text.size() ? end + 1 : end;
        } else {
            std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            value = std::string(text.substr(start, i - start));
        }
        // A value with no name, as in "=5", is parsed and then dropped.
        if (!name.empty())
            out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// Steps back over continuation bytes (10xxxxxx) to the start of the previous code point. An index
// past the end is clamped first. For "aé" (bytes 61 C3 A9), index 3 gives 1.
std::size_t Utf8Prev(const std::string& text, std::size_t index) {
    if (index == 0)
        return 0;
    if (index > text.size())
        index = text.size();
    --index;
    while (index > 0 && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80)
        --index;
    return index;
}

// Skips the current code point's continuation bytes. On "aé", index 1 gives 3, and any index at or
// past the end gives the size.
std::size_t Utf8Next(const std::string& text, std::size_t index) {
    if (index >= text.size())
        return text.size();
    ++index;
    while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80)
        ++index;
    return index;
}

// Counts every byte that is not a continuation byte, so "aé" has length 2.
std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace uikit
