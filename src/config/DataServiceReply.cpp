// The data service's signed queries and its two replies.
#include "config/DataService.h"

#include <openssl/evp.h>

#include "config/ServerReply.h"

namespace FuntionImpl {

std::string GetMd5Hex(const std::string& strText) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    // When the digest fails, an empty string is returned, so the verify member would be empty.
    if (EVP_Digest(strText.data(), strText.size(), digest, &nDigest, EVP_md5(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    // Each byte becomes two lower-case digits, high nibble first: 0x3f gives "3f". MD5's 16 bytes
    // give 32 digits.
    for (unsigned int i = 0; i < nDigest; ++i) {
        strHex += kHex[digest[i] >> 4];
        strHex += kHex[digest[i] & 15];
    }
    return strHex;
}

}  // namespace FuntionImpl

namespace dataservice {
namespace {

// Any error text, even with a successful parse, counts as NotJson.
EReplyResult ParseEntries(const std::string& strText, Json::Value& root, std::string& strErrors) {
    if (!serverreply::ParseJson(strText, root, strErrors) || !strErrors.empty())
        return EReplyResult::NotJson;
    // The raw text is searched, so a quoted "code" anywhere, even inside a string value, triggers
    // the check. The root must then be an object whose "code" is an integer equal to 200; the text
    // "200" fails.
    if (strText.find("\"code\"") != std::string::npos) {
        const Json::Value* pCode = root.isObject() ? root.find("code", "code" + 4) : nullptr;
        if (!pCode || !pCode->isIntegral() || pCode->asLargestInt() != 200)
            return EReplyResult::BadCode;
    }
    return EReplyResult::Parsed;
}

}  // namespace

std::string PrivacyQuery(int32_t nMainPid, int64_t nTimestamp, const std::string& strSalt) {
    const std::string strSigned =
        "parent_pid=" + std::to_string(nMainPid) + "&timestamp=" + std::to_string(nTimestamp);
    // The salt joins the signed text only for hashing. The query carries the text and its hash:
    // parent_pid=7&timestamp=100&verify=md5 of "parent_pid=7&timestamp=100" followed by the salt.
    return strSigned + "&verify=" + FuntionImpl::GetMd5Hex(strSigned + strSalt);
}

std::string BannerQuery(const std::string& strLangCode, int32_t nMainPid, int64_t nTimestamp,
                        const std::string& strSalt) {
    // The hash covers exactly this text in this member order, so the server must rebuild it the
    // same way.
    const std::string strSigned = "lang_code=" + strLangCode + "&parent_pid=" + std::to_string(nMainPid) +
                                  "&timestamp=" + std::to_string(nTimestamp) + "&type=1";
    return strSigned + "&verify=" + FuntionImpl::GetMd5Hex(strSigned + strSalt);
}

EReplyResult ParsePrivacyReply(const std::string& strText, std::vector<SPrivacyEntry>& vecEntries,
                               std::string& strErrors) {
    vecEntries.clear();
    Json::Value root;
    const EReplyResult result = ParseEntries(strText, root, strErrors);
    // A root that is not a list, such as an object, returns Parsed with no entries.
    if (result != EReplyResult::Parsed || !root.isArray())
        return result;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& entry = root[i];
        SPrivacyEntry privacy;
        privacy.strLangCode = serverreply::TextMember(entry, "lang_code");
        // An entry without a "urls" list still yields its language code with an empty link list.
        const Json::Value* pUrls = entry.isObject() ? entry.find("urls", "urls" + 4) : nullptr;
        if (pUrls && pUrls->isArray()) {
            for (Json::ArrayIndex j = 0; j < pUrls->size(); ++j) {
                const Json::Value& item = (*pUrls)[j];
                privacy.vecUrls.emplace_back(serverreply::TextMember(item, "field"),
                                             serverreply::TextMember(item, "url"));
            }
        }
        vecEntries.push_back(std::move(privacy));
    }
    return result;
}

EReplyResult ParseBannerReply(const std::string& strText, std::vector<SBannerEntry>& vecEntries,
                              std::string& strErrors) {
    vecEntries.clear();
    Json::Value root;
    const EReplyResult result = ParseEntries(strText, root, strErrors);
    if (result != EReplyResult::Parsed || !root.isArray())
        return result;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& entry = root[i];
        SBannerEntry banner;
        banner.strPicUrl = serverreply::TextMember(entry, "banner_url");
        banner.strJumpUrl = serverreply::TextMember(entry, "jump_url");
        banner.strPrompt = serverreply::CleanUtf8(serverreply::TextMember(entry, "prompt"));
        banner.nSort = serverreply::IntMember(entry, "sort");
        vecEntries.push_back(std::move(banner));
    }
    return result;
}

std::string PictureExtension(const std::string& strPicUrl) {
    const size_t nDot = strPicUrl.rfind('.');
    return nDot == std::string::npos ? std::string() : strPicUrl.substr(nDot);
}

}  // namespace dataservice
