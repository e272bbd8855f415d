/*
 * Pure text helpers for the report client. Two URL encodings differ in the characters they keep,
 * the case of their escapes and how they treat spaces. Random GUIDs are made here and printed in
 * session and identity forms, and MAC and volume values are formatted for the GA client id and the
 * collector uid. Parsers read proxy.txt, the geo answer and the kernel's MAC text. No state is
 * kept between calls.
 */
#include "telemetry/weblog/WebLogText.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>

namespace weblog {

namespace {

// Checks ASCII ranges directly, so the result never depends on the locale, and bytes of 0x80 and
// above always count as other.
bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// digits sets the case of the escape; the high nibble comes first, so 0x2F writes "%2F" or "%2f".
void AppendEscaped(std::string& out, unsigned char c, const char* digits) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Example: "a b&c=é", with é as the bytes C3 A9, gives "a%20b&c=%c3%a9". The reserve covers the
// worst case, in which every byte is escaped.
std::string PercentEncodeHit(std::string_view text) {
    static constexpr std::string_view kKeep = "-_.!~&=*'()";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(c) || kKeep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            AppendEscaped(out, c, "0123456789abcdef");
        }
    }
    return out;
}

// Example: "a b/c" gives "a+b%2Fc".
std::string FormEncode(std::string_view text) {
    static constexpr std::string_view kKeep = "-_.~";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(c) || kKeep.find(ch) != std::string_view::npos) {
            out += ch;
        } else if (ch == ' ') {
            out += '+';
        } else {
            AppendEscaped(out, c, "0123456789ABCDEF");
        }
    }
    return out;
}

// random_device may throw when no source is available, which yields nullopt. Each 32-bit draw
// fills four bytes, low byte first. The bytes are then read big-endian into the fields, so the top
// nibble of data3 holds the version 4.
std::optional<SGuid> NewGuid() {
    try {
        std::random_device rd;
        std::array<uint8_t, 16> b{};
        for (size_t i = 0; i < b.size(); i += 4) {
            const uint32_t r = rd();
            for (size_t k = 0; k < 4; ++k)
                b[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
        b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
        b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
        SGuid g;
        g.data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        g.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
        g.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
        for (size_t i = 0; i < 8; ++i)
            g.data4[i] = b[8 + i];
        return g;
    } catch (...) {
        return std::nullopt;
    }
}

std::string FormatSessionId(const SGuid& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return buf;
}

std::string FormatIdentityGuid(const SGuid& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return buf;
}

// Takes raw address bytes, not text; a 17-character "aa:bb:..." string fails the size check.
std::string FormatMacAddress(std::string_view bytes) {
    if (bytes.size() != 6)
        return {};
    char buf[16];
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return buf;
}

// Dashes are skipped, and scanning stops after eight hex digits; any other character before then
// gives empty. Example: "0a1b2c3d-..." reads 0x0A1B2C3D and prints "A1B2C3D", dropping the leading
// zero. Eight hex digits fit in an unsigned long, so stoul cannot overflow here.
std::string VolumeSerialFromUuid(std::string_view uuid) {
    std::string hex;
    for (char c : uuid) {
        if (c == '-')
            continue;
        if (!IsHexDigit(c))
            return {};
        hex += c;
        if (hex.size() == 8)
            break;
    }
    if (hex.size() < 8)
        return {};
    const unsigned long value = std::stoul(hex, nullptr, 16);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%lX", value);
    return buf;
}

// MD5 gives 16 bytes, each printed as two digits into buf, which holds two digits and the
// terminator. If the digest call fails, the result is empty.
std::string VolumeDigest(std::string_view volumeGuid) {
    if (volumeGuid.empty())
        return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(volumeGuid.data(), volumeGuid.size(), md, &len, EVP_md5(), nullptr) != 1)
        return {};
    std::string out;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        out += buf;
    }
    return out;
}

std::string FirstProxyWord(std::string_view fileText) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0;
    while (begin < fileText.size() && isSpace(fileText[begin]))
        ++begin;
    size_t end = begin;
    while (end < fileText.size() && !isSpace(fileText[end]))
        ++end;
    return std::string(fileText.substr(begin, end - begin));
}

std::optional<SGeoAnswer> ParseGeoAnswer(std::string_view answer) {
    if (answer.find("success") == std::string_view::npos)
        return std::nullopt;
    // Field n (0-based) of the comma-separated line, empty when the line is shorter.
    auto field = [answer](size_t n) {
        size_t begin = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t comma = answer.find(',', begin);
            if (comma == std::string_view::npos)
                return std::string();
            begin = comma + 1;
        }
        const size_t end = answer.find(',', begin);
        return std::string(
            answer.substr(begin, end == std::string_view::npos ? answer.size() - begin : end - begin));
    };
    SGeoAnswer geo;
    geo.country = field(1);
    geo.city = field(5);
    const size_t last = answer.rfind(',');
    std::string_view ip = last == std::string_view::npos ? std::string_view() : answer.substr(last + 1);
    // The service ends its line with a line break; it is not part of the address.
    while (!ip.empty() && std::isspace(static_cast<unsigned char>(ip.back())))
        ip.remove_suffix(1);
    geo.publicIp = std::string(ip);
    return geo;
}

// Width 8 is only a minimum: 123456789 prints in full, and -5 gives "-0000005".
std::string Format08d(int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08d", value);
    return buf;
}

}  // namespace weblog

namespace weblog {

// Trailing whitespace, such as the file's line break, is dropped before the 17-character length
// check. Each byte pair sits at offset 3i and is followed by a colon, except the last; "00:1a:..."
// gives the bytes 0x00 and then 0x1A.
std::string ParseMacText(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.size() != 17)
        return {};
    std::string bytes;
    for (size_t i = 0; i < 6; ++i) {
        const char hi = text[i * 3], lo = text[i * 3 + 1];
        if (!IsHexDigit(hi) || !IsHexDigit(lo) || (i < 5 && text[i * 3 + 2] != ':'))
            return {};
        bytes += static_cast<char>(std::stoi(std::string{hi, lo}, nullptr, 16));
    }
    return bytes;
}

}  // namespace weblog
