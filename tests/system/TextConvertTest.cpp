/*
 * Checks conversions between UTF-8 and wide strings, the code-page variants, prefixes counted in
 * characters, and the CDN mark in URLs.
 */
#include "system/TextConvert.h"

#include <gtest/gtest.h>

#include "system/CdnUrl.h"

namespace {

// The cases cover one-, two-, three- and four-byte sequences and an embedded NUL. Lengths must
// therefore come from the string itself, not from a terminator. Each case must round-trip in both
// directions.
TEST(TextConvert, RoundTripsEveryPlane) {
    struct SCase {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain ASCII", L"plain ASCII"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         L"Gr\u00F6\u00DFe"},
        {"\xE5\xAE\x89\xE8\xA3\x85", L"\u5B89\u88C5"},
        {"\xF0\x9F\x98\x80 smile", L"\U0001F600 smile"},
        {std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FuntionImpl::Utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(FuntionImpl::WideToUtf8(c.wide), c.utf8) << c.utf8;
        // The system code page is UTF-8, whatever page the caller names.
        EXPECT_EQ(FuntionImpl::WideToAnsi(c.wide), c.utf8);
        EXPECT_EQ(FuntionImpl::AnsiToWide(c.utf8, 936), c.wide);
    }
}

// Each byte of an invalid or cut-off sequence becomes its own U+FFFD, and the next valid byte is
// read normally. For example, two lead bytes followed by x give two replacements and then x.
TEST(TextConvert, InvalidInputBecomesReplacementCharacters) {
    struct SCase {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"a\xFF"
         "b",
         L"a\uFFFD"
         "b"},
        {"\xC3", L"\uFFFD"},                      // truncated sequence
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xE5\xAE"
         "x",
         L"\uFFFD\uFFFDx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::Utf8ToWide(c.utf8), c.wide);
    // In the other direction, a lone surrogate or a value above U+10FFFF is written as the
    // three-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(FuntionImpl::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(FuntionImpl::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

// Length and prefix count code points, so a four-byte character counts as one. Asking for a count
// at or past the length returns the whole text.
TEST(TextConvert, PrefixCountsCharactersNotBytes) {
    const std::string text = "ab\xE5\xAE\x89\xF0\x9F\x98\x80z";  // a b 安 😀 z
    EXPECT_EQ(FuntionImpl::Utf8Length(text), 5u);
    struct SCase {
        size_t chars;
        std::string expected;
    } cases[] = {{0, ""},   {2, "ab"}, {3, "ab\xE5\xAE\x89"}, {4, "ab\xE5\xAE\x89\xF0\x9F\x98\x80"},
                 {5, text}, {99, text}};
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::Utf8Prefix(text, c.chars), c.expected) << c.chars;
    const std::string long259(300, 'x');
    EXPECT_EQ(FuntionImpl::Utf8Prefix(long259, 259).size(), 259u);
}

// A match is the substring cdn. or dl. anywhere in the URL, case sensitive. So mycdn_ does not
// match, but handl. does.
TEST(CdnUrl, CdnAndDlMarksAnywhereCaseSensitive) {
    struct SCase {
        const char* url;
        bool cdn;
    } cases[] = {
        {"https://cdn.quillmarch.example/a.run", true},
        {"https://dl.quillmarch.example/a.run", true},
        {"https://www.quillmarch.example/files/mycdn_setup.run", false},
        {"https://www.quillmarch.example/x/cdn.a", true},
        {"https://www.quillmarch.example/handl.run", true},  // "dl." inside a word still counts
        {"https://CDN.quillmarch.example/a.run", false},
        {"https://DL.quillmarch.example/a.run", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::IsCdnUrl(c.url), c.cdn) << c.url;
}

}  // namespace
