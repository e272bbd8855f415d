/*
 * Looks up keys in INI text using Windows private-profile rules and converts values to integers.
 * ReadFile loads the whole file, and FindProfileValue scans it line by line while tracking whether
 * the current section matches. The Read functions return the caller's default when the file,
 * section or key is absent. ProfileTextToInt parses the leading decimal, clamping it instead of
 * overflowing.
 */
#include "platform/IniFile.h"

#include <climits>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Only ASCII letters are folded; bytes above 127 must match exactly, whatever the locale.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::optional<std::string> FindProfileValue(const std::string& strIniText, const std::string& strSection,
                                            const std::string& strKey) {
    std::string text = strIniText;
    // A leading UTF-8 byte order mark would otherwise stick to the first line and spoil a section
    // header there.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    const std::string section = Trim(strSection);
    const std::string key = Trim(strKey);
    bool inSection = false;
    size_t pos = 0;
    // The <= lets the text after the last newline still be handled; empty text yields one empty
    // line and no match.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        // A header without ']' takes the rest of the line as its name. A repeated header turns
        // matching back on, so one section may be spread over several blocks.
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = EqualNoCase(name, section);
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (!EqualNoCase(Trim(line.substr(0, eq)), key))
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // Only a matching pair is removed: 'a' gives a, while a value opening with a double quote
        // and closing with a single one keeps both.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // The first matching key returns at once, so later duplicates are never seen.
        return value;
    }
    return std::nullopt;
}

std::string ReadProfileString(const std::string& strSection, const std::string& strKey,
                              const std::string& strDefault, const std::string& strFile) {
    auto text = ReadFile(strFile);
    if (!text)
        return strDefault;
    auto value = FindProfileValue(*text, strSection, strKey);
    return value ? *value : strDefault;
}

int ProfileTextToInt(const std::string& strValue) {
    size_t i = 0;
    while (i < strValue.size() && (strValue[i] == ' ' || strValue[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < strValue.size() && (strValue[i] == '+' || strValue[i] == '-')) {
        negative = strValue[i] == '-';
        ++i;
    }
    long long n = 0;
    // For example, "  -42x" skips the blanks, reads the sign, takes 4 then 2 and stops at x,
    // giving -42.
    for (; i < strValue.size() && strValue[i] >= '0' && strValue[i] <= '9'; ++i) {
        n = n * 10 + (strValue[i] - '0');
        // n is pinned at INT_MAX + 1 so long digit strings cannot overflow long long, while the
        // negative case can still reach INT_MIN.
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        n = -n;
    // A positive INT_MAX + 1 is clamped down: "99999999999" gives INT_MAX and "-99999999999" gives
    // INT_MIN.
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

int ReadProfileInt(const std::string& strSection, const std::string& strKey, int nDefault,
                   const std::string& strFile) {
    auto text = ReadFile(strFile);
    if (!text)
        return nDefault;
    auto value = FindProfileValue(*text, strSection, strKey);
    // An empty value means the default, whereas a non-numeric value gives 0.
    if (!value || value->empty())
        return nDefault;
    return ProfileTextToInt(*value);
}

}  // namespace platform
