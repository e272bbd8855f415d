/*
 * Turns the raw text of a request into an SRequest, reads a single-range Range header against a
 * file size, decodes and maps request paths onto the served folder, and names status codes.
 * ParseRequestHead is the main entry: it splits the request line, decodes the path through
 * PercentDecode and collects the headers. ParseRange and RangeStartOf share Trim and ParseDecimal,
 * so both read the same "bytes=" syntax. Every function here is stateless, and header names are
 * matched through EqualsNoCase.
 */
#include "distserver/HttpParse.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace distserver {

namespace {

// Strips spaces and tabs from both ends; a trailing '\r' is dropped too.
std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) {
        --e;
    }
    return s.substr(b, e - b);
}

// A decimal without sign; false for anything else (also for an overflow).
bool ParseDecimal(const std::string& s, int64_t& n) {
    if (s.empty()) {
        return false;
    }
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, n);
    // from_chars accepts a leading '-', so the first-character digit test is what refuses signs; p
    // == end refuses trailing text such as "12x"; an overflow gives result_out_of_range. Example:
    // "007" gives 7, "-5" and "" give false.
    return ec == std::errc() && p == end && n >= 0 && std::isdigit(static_cast<unsigned char>(s[0]));
}

}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The unsigned char casts keep bytes above 127 from reaching tolower as negative values.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The first matching name wins when a header repeats. A header sent with an empty value also gives
// "", so only HasHeader tells it apart from a missing one.
std::string SRequest::Header(const std::string& strName) const {
    for (const auto& [name, value] : m_vecHeaders) {
        if (EqualsNoCase(name, strName)) {
            return value;
        }
    }
    return {};
}

bool SRequest::HasHeader(const std::string& strName) const {
    for (const auto& header : m_vecHeaders) {
        if (EqualsNoCase(header.first, strName)) {
            return true;
        }
    }
    return false;
}

bool ParseRequestHead(const std::string& strHead, SRequest& request, std::string& strError) {
    // Without any CRLF the whole head is the request line and no headers are read.
    size_t lineEnd = strHead.find("\r\n");
    std::string line = strHead.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // Exactly two spaces are required, so a doubled space or a space inside the target gives "bad
    // request line".
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        line.find(' ', sp2 + 1) != std::string::npos) {
        strError = "bad request line";
        return false;
    }
    request.m_strMethod = line.substr(0, sp1);
    request.m_strTarget = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.m_strVersion = line.substr(sp2 + 1);
    if (request.m_strMethod.empty() || request.m_strTarget.empty() ||
        (request.m_strVersion != "HTTP/1.1" && request.m_strVersion != "HTTP/1.0")) {
        strError = "bad request line";
        return false;
    }

    std::string target = request.m_strTarget;
    if (target.rfind("http://", 0) == 0) {
        // absolute form: drop scheme and authority
        size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    // Anything not starting with '/', such as "*", is refused. The earlier empty-target check
    // means index 0 exists.
    if (target[0] != '/') {
        strError = "bad target";
        return false;
    }
    size_t q = target.find('?');
    // Only the part before '?' is decoded; the query stays raw.
    std::optional<std::string> path = PercentDecode(target.substr(0, q));
    if (!path) {
        strError = "bad escape in path";
        return false;
    }
    request.m_strPath = *path;
    request.m_strQuery = q == std::string::npos ? std::string() : target.substr(q + 1);

    // Cleared first so that a reused SRequest holds only this head's headers.
    request.m_vecHeaders.clear();
    size_t pos = lineEnd == std::string::npos ? strHead.size() : lineEnd + 2;
    while (pos < strHead.size()) {
        size_t end = strHead.find("\r\n", pos);
        if (end == std::string::npos) {
            end = strHead.size();
        }
        std::string headerLine = strHead.substr(pos, end - pos);
        // Skips the CRLF. When the last line has none, pos passes the end and the loop stops.
        pos = end + 2;
        if (headerLine.empty()) {
            continue;
        }
        size_t colon = headerLine.find(':');
        // A line opening with a space or tab (a folded continuation) is refused. The name is kept
        // exactly as sent; only the value is trimmed.
        if (colon == std::string::npos || colon == 0 || headerLine[0] == ' ' || headerLine[0] == '\t') {
            strError = "bad header line";
            return false;
        }
        request.m_vecHeaders.emplace_back(headerLine.substr(0, colon), Trim(headerLine.substr(colon + 1)));
    }
    return true;
}

// Worked cases for nSize 1000: "bytes=0-499" gives 0..499, "bytes=500-" gives 500..999,
// "bytes=-200" gives 800..999, "bytes=-5000" gives 0..999, "bytes=1000-" gives kUnsatisfiable, and
// "bytes=9-3" or "bytes=0-1,5-6" give kWhole.
SByteRange ParseRange(const std::string& strValue, int64_t nSize) {
    SByteRange whole;
    std::string value = Trim(strValue);
    // The "bytes=" prefix is matched case-sensitively, and a comma means a list, which is not
    // served as ranges.
    if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) {
        return whole;
    }
    std::string spec = Trim(value.substr(6));
    size_t dash = spec.find('-');
    if (dash == std::string::npos) {
        return whole;
    }
    std::string first = Trim(spec.substr(0, dash));
    std::string last = Trim(spec.substr(dash + 1));
    SByteRange range;
    range.m_eKind = SByteRange::kPart;
    int64_t a = 0;
    int64_t b = 0;
    if (first.empty()) {
        // suffix form: the last b bytes
        if (!ParseDecimal(last, b)) {
            return whole;
        }
        // "-0" asks for no bytes, and an empty file has no last bytes to give.
        if (b == 0 || nSize == 0) {
            range.m_eKind = SByteRange::kUnsatisfiable;
            return range;
        }
        range.m_nFirst = b >= nSize ? 0 : nSize - b;
        range.m_nLast = nSize - 1;
        return range;
    }
    if (!ParseDecimal(first, a)) {
        return whole;
    }
    if (last.empty()) {
        // Open end: INT64_MAX is clipped to nSize - 1 below.
        b = INT64_MAX;
    } else if (!ParseDecimal(last, b) || b < a) {
        return whole;
    }
    if (a >= nSize) {
        range.m_eKind = SByteRange::kUnsatisfiable;
        return range;
    }
    range.m_nFirst = a;
    range.m_nLast = b >= nSize ? nSize - 1 : b;
    return range;
}

// Looser than ParseRange: it ignores the end, lists and the file size. "bytes=100-50" gives 100,
// "bytes=0-1,5-6" gives 0, and the suffix form "bytes=-200" gives -1 because it names no start.
int64_t RangeStartOf(const std::string& strValue) {
    std::string value = Trim(strValue);
    if (value.rfind("bytes=", 0) != 0) {
        return -1;
    }
    std::string spec = Trim(value.substr(6));
    size_t dash = spec.find('-');
    int64_t a = 0;
    if (dash == std::string::npos || !ParseDecimal(Trim(spec.substr(0, dash)), a)) {
        return -1;
    }
    return a;
}

std::optional<std::string> PercentDecode(const std::string& strText) {
    std::string out;
    out.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i) {
        char c = strText[i];
        if (c == '%') {
            // Two characters must follow '%', so "%4" at the end fails.
            if (i + 2 >= strText.size()) {
                return std::nullopt;
            }
            unsigned value = 0;
            // Exactly two hex digits in either case are read; p must reach i + 3, so "%4g" fails.
            auto [p, ec] = std::from_chars(strText.data() + i + 1, strText.data() + i + 3, value, 16);
            if (ec != std::errc() || p != strText.data() + i + 3) {
                return std::nullopt;
            }
            c = static_cast<char>(value);
            i += 2;
        }
        // Checked after decoding, so both "%00" and a raw NUL are refused. '+' stays '+'.
        if (c == '\0') {
            return std::nullopt;
        }
        out.push_back(c);
    }
    return out;
}

// Splits on '/', drops empty and "." segments, and refuses any "..", even one that would stay
// inside the root, such as "/a/../b". Example: root "R" and "/a//./b" give "R/a/b", and "/" gives
// "R". The filesystem is not touched, so the result may name a missing file or a folder.
std::optional<std::string> ResolveUnder(const std::string& strRoot, const std::string& strPath) {
    std::string result = strRoot;
    size_t pos = 0;
    // Using <= lets the segment after the last slash, or a path without any slash, be read.
    while (pos <= strPath.size()) {
        size_t end = strPath.find('/', pos);
        if (end == std::string::npos) {
            end = strPath.size();
        }
        std::string part = strPath.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::nullopt;
        }
        result += "/" + part;
    }
    return result;
}

const char* StatusText(int nStatus) {
    switch (nStatus) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Codes not listed get the generic phrase "Status".
        default:
            return "Status";
    }
}

}  // namespace distserver
