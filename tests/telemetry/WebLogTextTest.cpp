/*
 * Checks the weblog text helpers against fixed inputs: the two percent encoders, GUID formatting
 * and generation, MAC and volume serial parsing, the MD5 volume digest, proxy file reading, geo
 * answer parsing and zero-padded ids. Each test compares exact output strings, so the expected
 * values pin down the formats that other telemetry code builds on.
 */
#include <gtest/gtest.h>

#include <set>

#include "telemetry/weblog/WebLogText.h"

using namespace weblog;

// Hit encoding passes & and = through, so a whole parameter string can be encoded at once. It
// escapes / + % # ? : and works byte by byte, so the two-byte letter becomes two lower-case
// triples.
TEST(WebLogText, HitEncodingKeepsTheSeparatorsAndEscapesEverythingElseInLowerCase) {
    struct {
        std::string in, out;
    } cases[] = {
        {"&ep.qm_label=a b", "&ep.qm_label=a%20b"},
        {"\xC3\xA9", "%c3%a9"},  // two-byte UTF-8 letter
        {"-_.!~*'()", "-_.!~*'()"},
        {"a/b+c%d#e?f:g", "a%2fb%2bc%25d%23e%3ff%3ag"},
        {std::string("\0\x7f\xff", 3), "%00%7f%ff"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentEncodeHit(c.in), c.out) << c.in;
}

// Form encoding differs from hit encoding: a space becomes +, the marks !*'()= are escaped, and
// hex digits are upper case, so newline 0x0A becomes %0A.
TEST(WebLogText, FormEncodingTurnsSpacesIntoPlusAndEscapesInUpperCase) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a b&c", "a+b%26c"},
        {"-_.~", "-_.~"},
        {"!*'()=", "%21%2A%27%28%29%3D"},
        {"\xC3\xA9", "%C3%A9"},
        {"line\nbreak", "line%0Abreak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormEncode(c.in), c.out) << c.in;
}

// Both forms print data1, data2, data3, then the eight data4 bytes in order. Only the session id
// prints data3 in lower case ("ef01"), and only the identity form splits data4 after two bytes:
// "2345-6789ABCDEF01".
TEST(WebLogText, GuidFormsFollowTheirPrintfPatterns) {
    SGuid g;
    g.data1 = 0x0A2B3C4D;
    g.data2 = 0xABCD;
    g.data3 = 0xEF01;
    g.data4 = {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
    // The session id keeps its third group in lower case, without separators.
    EXPECT_EQ(FormatSessionId(g), "0A2B3C4DABCDef0123456789ABCDEF01");
    EXPECT_EQ(FormatIdentityGuid(g), "0A2B3C4D-ABCD-EF01-2345-6789ABCDEF01");
}

// data3 >> 12 == 4 checks the version nibble and data4[0] >> 6 == 2 checks the two variant bits.
// NewGuid can fail, hence the assertion, and 50 distinct strings show no repeat within this run.
TEST(WebLogText, NewGuidsAreRandomVersionFourGuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto g = NewGuid();
        ASSERT_TRUE(g);
        EXPECT_EQ(g->data3 >> 12, 4);
        EXPECT_EQ(g->data4[0] >> 6, 2);
        seen.insert(FormatIdentityGuid(*g));
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Only six colon-separated hex pairs are accepted, with a trailing newline allowed; fewer or more
// groups, dashes or a non-hex digit give "". FormatMacAddress drops the colons, upper-cases the
// result and returns "" for input it cannot use.
TEST(WebLogText, MacAddressTextAndBytes) {
    EXPECT_EQ(FormatMacAddress(ParseMacText("00:11:22:aa:bb:cc\n")), "001122AABBCC");
    for (const char* bad :
         {"", "00:11:22:aa:bb", "00-11-22-aa-bb-cc", "00:11:22:aa:bb:cg", "00:11:22:aa:bb:cc:dd"}) {
        EXPECT_EQ(ParseMacText(bad), "") << bad;
    }
    EXPECT_EQ(FormatMacAddress("12345"), "");
}

// Leading zeros are dropped, so "0000abcd" gives "ABCD". The dash of a FAT id is skipped, and
// fewer than eight hex digits or a bad digit give "". GaClientId is the serial followed by the
// MAC.
TEST(WebLogText, VolumeSerialIsTheFirstEightHexDigitsPrintedWithoutLeadingZeros) {
    struct {
        const char* uuid;
        const char* serial;
    } cases[] = {
        {"1a2b3c4d-0000-4000-8000-000000000000", "1A2B3C4D"},
        {"0000abcd-1111-4000-8000-000000000000", "ABCD"},
        {"1A2B-3C4D", "1A2B3C4D"},  // a FAT volume id
        {"1a2b3c", ""},
        {"zz2b3c4d-0000", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeSerialFromUuid(c.uuid), c.serial) << c.uuid;
    EXPECT_EQ(GaClientId("1A2B3C4D", "001122AABBCC"), "1A2B3C4D001122AABBCC");
}

// Empty input gives an empty string rather than a digest.
TEST(WebLogText, VolumeDigestIsLowerCaseMd5OfTheGuidText) {
    EXPECT_EQ(VolumeDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(VolumeDigest(""), "");
}

// Leading spaces, tabs and newlines are skipped, and the word ends at the next whitespace.
TEST(WebLogText, ProxyIsTheFirstWordOfTheFile) {
    EXPECT_EQ(FirstProxyWord("127.0.0.1:3128 the office proxy\nsecond line"), "127.0.0.1:3128");
    EXPECT_EQ(FirstProxyWord("\n  \thttp://p:8080\n"), "http://p:8080");
    EXPECT_EQ(FirstProxyWord(" \n\t "), "");
}

// Fields are comma separated and the first must be "success". The country comes from the second
// field, the city from the sixth and publicIp from the last. So on "success,Norway" the last field
// is the country, and the missing city stays empty.
TEST(WebLogText, GeoAnswerFieldsAndFailures) {
    auto geo = ParseGeoAnswer(
        "success,United States,US,CA,California,Mountain View,94043,37.4,-122.0,America/Los_Angeles,"
        "Example ISP,Example Org,AS64500,198.51.100.7\n");
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->country, "United States");
    EXPECT_EQ(geo->city, "Mountain View");
    EXPECT_EQ(geo->publicIp, "198.51.100.7");

    EXPECT_FALSE(ParseGeoAnswer("fail,reserved range,192.0.2.1"));
    EXPECT_FALSE(ParseGeoAnswer(""));

    auto shortLine = ParseGeoAnswer("success,Norway");
    ASSERT_TRUE(shortLine);
    EXPECT_EQ(shortLine->country, "Norway");
    EXPECT_EQ(shortLine->city, "");
    EXPECT_EQ(shortLine->publicIp, "Norway");
}

// Padding never truncates: a nine-digit number stays nine digits.
TEST(WebLogText, IdsAreEightDigitsZeroPadded) {
    EXPECT_EQ(Format08d(1033), "00001033");
    EXPECT_EQ(Format08d(0), "00000000");
    EXPECT_EQ(Format08d(123456789), "123456789");
}
