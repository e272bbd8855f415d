/*
 * Small string_view helpers for reading HTTP header text: cutting lines, parsing decimals,
 * comparing ASCII without case and looking up headers. FindHeader walks the text line by line and
 * gives each line to HeaderValue, which matches the name before the colon through IEquals and
 * trims the value.
 */
#include "download/HeaderText.h"

#include <limits>

namespace download {

std::string UpToLineEnd(std::string_view text, size_t nFrom) {
    if (nFrom >= text.size())
        return {};
    size_t nEnd = text.find("\r\n", nFrom);
    // Without a CR LF the line runs to the end, minus any trailing CR or LF; "abc\n" read from 0
    // gives "abc".
    if (nEnd == std::string_view::npos) {
        nEnd = text.size();
        while (nEnd > nFrom && (text[nEnd - 1] == '\r' || text[nEnd - 1] == '\n'))
            --nEnd;
    }
    return std::string(text.substr(nFrom, nEnd - nFrom));
}

std::string TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return std::string(line);
}

int64_t ParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // A number whose next digit could pass the int64 maximum reads as 0 as a whole, not as its
        // leading digits.
        if (n > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Case folding covers A-Z only; every other byte must match exactly.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool IsHeaderNamed(std::string_view line, std::string_view name) {
    size_t nColon = line.find(':');
    // Everything before the first colon must equal the name, so blanks around the name prevent a
    // match.
    return nColon != std::string_view::npos && IEquals(line.substr(0, nColon), name);
}

size_t FindLineStartingWith(std::string_view text, std::string_view start) {
    for (size_t nPos = text.find(start); nPos != std::string_view::npos; nPos = text.find(start, nPos + 1)) {
        // A match counts only at the start of the text or right after a newline, so "Range" inside
        // "Content-Range:" is skipped and the search goes on from one byte later.
        if (nPos == 0 || text[nPos - 1] == '\n')
            return nPos;
    }
    return std::string_view::npos;
}

bool HeaderValue(std::string_view line, std::string_view name, std::string& strValue) {
    // The colon must follow the name at once, so "ETag :" is refused; a line no longer than the
    // name is refused before it is indexed.
    if (line.size() <= name.size() || line[name.size()] != ':' || !IEquals(line.substr(0, name.size()), name))
        return false;
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    strValue.assign(value);
    return true;
}

bool FindHeader(std::string_view text, std::string_view name, std::string& strValue) {
    size_t nStart = 0;
    while (nStart < text.size()) {
        // Lines are split on LF alone; HeaderValue trims the CR that is left.
        size_t nEnd = text.find('\n', nStart);
        std::string_view line =
            text.substr(nStart, nEnd == std::string_view::npos ? std::string_view::npos : nEnd - nStart);
        if (HeaderValue(line, name, strValue))
            return true;
        if (nEnd == std::string_view::npos)
            break;
        nStart = nEnd + 1;
    }
    return false;
}

}  // namespace download
