/*
 * Converts between UTF-8 and wchar_t strings by decoding each side to code points and re-encoding
 * them. DecodeUtf8 and AppendUtf8 do the per-character work, and the public converters loop over
 * them, pairing UTF-16 surrogates only when wchar_t is 16 bits. The "ANSI" pair forwards to the
 * UTF-8 pair. The length and prefix helpers reuse DecodeUtf8's stepping, so both treat an invalid
 * byte as one character.
 */
#include "system/TextConvert.h"

#include <cstdint>

namespace FuntionImpl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD, which
    // takes three bytes.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes carry 11 bits; e.g. U+00E9 gives 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one character at i; advances i. Invalid or truncated sequences give U+FFFD and consume
// one byte.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the sequence length and the smallest code point that length may encode.
    // Stray continuation bytes (0x80–0xBF) and bytes from 0xF8 up fall to the else branch.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut short by the end of the string gives U+FFFD and consumes only its lead byte,
    // so the bytes after it are decoded on their own.
    if (i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and encoded surrogates; e.g. C0 80 decodes to
    // cp 0, below min 0x80, so it becomes U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<size_t>(len);
    return cp;
}

}  // namespace

std::string WideToUtf8(const std::wstring& strWide) {
    std::string out;
    out.reserve(strWide.size());
    for (size_t i = 0; i < strWide.size(); ++i) {
        char32_t cp = static_cast<char32_t>(strWide[i]);
        // With a 32-bit wchar_t each unit is taken as a code point. In either width an unpaired
        // surrogate reaches AppendUtf8 and becomes U+FFFD.
        if constexpr (sizeof(wchar_t) == 2) {
            // UTF-16 pairs, for completeness where wchar_t is 16 bits.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < strWide.size()) {
                char32_t lo = static_cast<char32_t>(strWide[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // E.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& strUtf8) {
    std::wstring out;
    out.reserve(strUtf8.size());
    for (size_t i = 0; i < strUtf8.size();) {
        char32_t cp = DecodeUtf8(strUtf8, i);
        if constexpr (sizeof(wchar_t) == 2) {
            // Code points above U+FFFF are split back into a high and a low surrogate, the inverse
            // of the pairing in WideToUtf8.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::string WideToAnsi(const std::wstring& strWide) {
    return WideToUtf8(strWide);
}

// The code page is ignored, and the input is always decoded as UTF-8.
std::wstring AnsiToWide(const std::string& strAnsi, unsigned /*nCodePage*/) {
    return Utf8ToWide(strAnsi);
}

size_t Utf8Length(const std::string& strUtf8) {
    size_t n = 0;
    for (size_t i = 0; i < strUtf8.size(); ++n)
        DecodeUtf8(strUtf8, i);
    return n;
}

std::string Utf8Prefix(const std::string& strUtf8, size_t nMaxChars) {
    size_t i = 0;
    // The cut falls at the byte index DecodeUtf8 has advanced to, so each character is kept or
    // dropped whole.
    for (size_t n = 0; n < nMaxChars && i < strUtf8.size(); ++n)
        DecodeUtf8(strUtf8, i);
    return strUtf8.substr(0, i);
}

}  // namespace FuntionImpl
