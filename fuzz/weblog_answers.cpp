// The log service's and geo service's answers, and the proxy file: what the report client takes
// from them must stay one field, one word, and encode into a query without breaking it.
#include <cctype>
#include <string>
#include <string_view>

#include "FuzzCommon.h"
#include "telemetry/weblog/WebLogText.h"

namespace {

// Accepts only unreserved characters, '+' and complete %XX escapes; a '%' without two hex digits
// after it fails the whole text.
bool IsFormEncoded(const std::string& strText) {
    for (size_t i = 0; i < strText.size(); ++i) {
        const auto c = static_cast<unsigned char>(strText[i]);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+')
            continue;
        if (c != '%' || i + 2 >= strText.size() ||
            !std::isxdigit(static_cast<unsigned char>(strText[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(strText[i + 2])))
            return false;
        // Skips the two hex digits just checked.
        i += 2;
    }
    return true;
}

// A comma would split the field in two, and its form encoding must read back as encoded text only.
void CheckField(const std::string& strField) {
    FUZZ_CHECK(strField.find(',') == std::string::npos);
    FUZZ_CHECK(IsFormEncoded(weblog::FormEncode(strField)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText = AsText(pData, nSize);
    if (const auto geo = weblog::ParseGeoAnswer(strText)) {
        CheckField(geo->country);
        CheckField(geo->city);
        CheckField(geo->publicIp);
        FUZZ_CHECK(geo->publicIp.empty() || !std::isspace(static_cast<unsigned char>(geo->publicIp.back())));
    }
    const std::string strProxy = weblog::FirstProxyWord(strText);
    for (char c : strProxy)
        FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(c)));
    // The word is cut from the input, never rebuilt: it holds no whitespace and appears in the
    // text as it is, which an empty word also satisfies.
    FUZZ_CHECK(strText.find(strProxy) != std::string::npos);
    const std::string strMac = weblog::ParseMacText(strText);
    // A MAC comes out as nothing or six bytes, and six bytes format to twelve characters, two per
    // byte.
    FUZZ_CHECK(strMac.empty() || strMac.size() == 6);
    if (strMac.size() == 6)
        FUZZ_CHECK(weblog::FormatMacAddress(strMac).size() == 12);
    const std::string strSerial = weblog::VolumeSerialFromUuid(strText);
    // At most eight characters, each a digit or an uppercase hex letter; an empty serial passes.
    FUZZ_CHECK(strSerial.size() <= 8);
    for (char c : strSerial)
        FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(c)) &&
                   !std::islower(static_cast<unsigned char>(c)));
    return 0;
}
