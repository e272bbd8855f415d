/*
 * Implements the reply helpers. JSON reading turns reader exceptions into a false result, member
 * lookups answer empty or 0 instead of throwing, and the name and URL checks look only at the text
 * itself.
 */
#include "config/ServerReply.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>

#include "system/TextConvert.h"

namespace serverreply {

bool ParseJson(const std::string& strText, Json::Value& root, std::string& strErrors) {
    strErrors.clear();
    // root is reset first so a failed parse never leaves an earlier value in it.
    root = Json::Value();
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* pBegin = strText.data();
        return reader->parse(pBegin, pBegin + strText.size(), &root, &strErrors);
    } catch (const std::exception& e) {
        // The reader throws when it gives up (nesting deeper than its limit).
        strErrors = e.what();
        root = Json::Value();
        return false;
    }
}

std::string TextMember(const Json::Value& object, const char* pszKey) {
    if (!object.isObject())
        return {};
    // find, unlike operator[], adds no member and gives null when the key is missing.
    const Json::Value* pMember = object.find(pszKey, pszKey + std::char_traits<char>::length(pszKey));
    if (!pMember)
        return {};
    if (pMember->isString())
        return pMember->asString();
    // Integers are tried as int64 first, and then as uint64 for values above the int64 range, such
    // as 18446744073709551615.
    if (pMember->isIntegral()) {
        if (pMember->isInt64())
            return std::to_string(pMember->asInt64());
        if (pMember->isUInt64())
            return std::to_string(pMember->asUInt64());
    }
    if (pMember->isDouble()) {
        // The conversion is guarded because it may throw; a throw gives the empty text.
        try {
            return pMember->asString();
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

int32_t IntMember(const Json::Value& object, const char* pszKey) {
    if (!object.isObject())
        return 0;
    const Json::Value* pMember = object.find(pszKey, pszKey + std::char_traits<char>::length(pszKey));
    // isInt holds only within the 32-bit range, so 3000000000 gives 0.
    if (!pMember || !pMember->isInt())
        return 0;
    return pMember->asInt();
}

bool IsSinglePathComponent(const std::string& strName) {
    if (strName.empty() || strName == "." || strName == "..")
        return false;
    // The search set is built with an explicit length of 3 so that NUL is in it; the literal alone
    // would end at the NUL.
    return strName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsHttpUrl(const std::string& strUrl) {
    auto startsWith = [&](const char* pszScheme) {
        size_t n = std::char_traits<char>::length(pszScheme);
        if (strUrl.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            char c = strUrl[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != pszScheme[i])
                return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

std::string TextAfterLastSlash(const std::string& strText) {
    size_t nPos = strText.rfind('/');
    return nPos == std::string::npos ? strText : strText.substr(nPos + 1);
}

std::string CleanUtf8(const std::string& strText) {
    // Invalid sequences are replaced during the conversion to wide text, so the text converted
    // back is valid UTF-8.
    return FuntionImpl::WideToUtf8(FuntionImpl::Utf8ToWide(strText));
}

}  // namespace serverreply
