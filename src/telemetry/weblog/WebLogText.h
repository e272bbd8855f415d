#pragma once
// Text forms of the report client: URL and form encodings, identity formats, control files and
// the geo service's answer. Pure functions, so every wire form can be checked byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weblog {

// GA4 hit text: letters, digits and - _ . ! ~ & = * ' ( ) stay; every other byte is %xx (lower case).
std::string PercentEncodeHit(std::string_view text);

// Form encoding of the log service: letters, digits and - _ . ~ stay, space is "+", every other
// byte is %XX (upper case).
std::string FormEncode(std::string_view text);

// A GUID as the system hands it out: 32-bit, two 16-bit groups and eight bytes.
struct SGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
};

// A fresh random (version 4) GUID; nullopt when no random source is available.
std::optional<SGuid> NewGuid();

// Session id: 32 hex digits, no separators, third group lower case, the rest upper case.
std::string FormatSessionId(const SGuid& guid);

// Identity guid: upper-case 8-4-4-4-12 form with dashes.
std::string FormatIdentityGuid(const SGuid& guid);

// Twelve upper-case hex digits without separators; empty unless exactly six bytes are given.
std::string FormatMacAddress(std::string_view bytes);

// The volume "serial": the first eight hex digits of a volume UUID read as a number and printed
// with %X (no leading zeros). Empty when the UUID has fewer than eight hex digits.
std::string VolumeSerialFromUuid(std::string_view uuid);

// MD5 of the volume GUID text as 32 lower-case hex digits; empty for an empty GUID.
std::string VolumeDigest(std::string_view volumeGuid);

// The GA client id: volume serial followed at once by the MAC text; either may be empty.
inline std::string GaClientId(const std::string& volumeSerial, const std::string& mac) {
    return volumeSerial + mac;
}

// First whitespace-delimited word of proxy.txt's text (empty when there is none).
std::string FirstProxyWord(std::string_view fileText);

// The geo service's one-line answer: country is the second field, city the sixth, the public IP
// the text after the last comma.
struct SGeoAnswer {
    std::string country, city, publicIp;
};

// nullopt when the answer does not report success.
std::optional<SGeoAnswer> ParseGeoAnswer(std::string_view answer);

// "%08d" of a number, as the log service expects ids.
std::string Format08d(int value);

}  // namespace weblog

namespace weblog {

// Six address bytes from the "aa:bb:cc:dd:ee:ff" text the kernel shows; empty for any other form.
std::string ParseMacText(std::string_view text);

}  // namespace weblog
