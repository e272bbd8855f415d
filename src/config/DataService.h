#pragma once
// The maker's data service: signed request URLs, the privacy-link and banner replies, and the two
// fetcher threads that store them into the product record.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/CConfigure.h"

class CInstallerState;

namespace FuntionImpl {

// MD5 of the text's bytes as 32 lower-case hexadecimal digits.
std::string GetMd5Hex(const std::string& strText);

// Signed URLs on the production or test data service (TestEnv), timestamped now. Empty when the URL
// would not fit its 260-byte buffer.
std::string GetPrivacyUrl(int32_t nMainPid);
std::string GetBannerPicUrl(int32_t nMainPid, int nLanguage);

}  // namespace FuntionImpl

namespace dataservice {

inline constexpr size_t kMaxUrlLength = 259;

// The queries with their signature, for a given time and salt: "parent_pid=..&timestamp=..&verify=.."
// and "lang_code=..&parent_pid=..&timestamp=..&type=1&verify=..".
std::string PrivacyQuery(int32_t nMainPid, int64_t nTimestamp, const std::string& strSalt);
std::string BannerQuery(const std::string& strLangCode, int32_t nMainPid, int64_t nTimestamp,
                        const std::string& strSalt);

struct SPrivacyEntry {
    std::string strLangCode;
    std::vector<std::pair<std::string, std::string>> vecUrls;  // ("field", "url") of "urls", in order
};

struct SBannerEntry {
    std::string strPicUrl, strJumpUrl, strPrompt;
    int32_t nSort = 0;
};

// The checks both replies share: JSON (the reader's default settings, no error text) and, when the
// text holds "code" in quotation marks, a top-level "code" equal to 200. The entries are the
// elements of a top-level list (an object yields none). EReplyResult says how far it got.
enum class EReplyResult { Parsed, NotJson, BadCode };

EReplyResult ParsePrivacyReply(const std::string& strText, std::vector<SPrivacyEntry>& vecEntries,
                               std::string& strErrors);
EReplyResult ParseBannerReply(const std::string& strText, std::vector<SBannerEntry>& vecEntries,
                              std::string& strErrors);

// The picture's extension: from the URL's last "." to its end; empty when there is none.
std::string PictureExtension(const std::string& strPicUrl);

}  // namespace dataservice

// The privacy-link thread: fetch, parse, store every language's links in the record. Always 0.
int GetRirPrivacy(CInstallerState& state);
// The banner thread: fetch, parse, download each picture into the work folder, store the banners in
// the record, and post WM_BANNER_READY when every one arrived. Always 0.
int GetRirBanner(CInstallerState& state);
