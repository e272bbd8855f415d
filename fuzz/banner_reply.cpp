// The data service's banner reply, and the picture names its entries would give.
#include "FuzzCommon.h"
#include "config/DataService.h"
#include "config/ServerReply.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    std::vector<dataservice::SBannerEntry> vecEntries;
    std::string strErrors;
    const auto result = dataservice::ParseBannerReply(AsText(pData, nSize), vecEntries, strErrors);
    // A reply that did not parse must leave no entries behind, so a failed parse never yields a
    // half-filled list.
    if (result != dataservice::EReplyResult::Parsed)
        FUZZ_CHECK(vecEntries.empty());
    for (const auto& entry : vecEntries) {
        const std::string strExtension = dataservice::PictureExtension(entry.strPicUrl);
        // Only an extension that is itself one path component is used, and putting the sort number
        // in front must keep it one; for example, sort 3 and ".png" give "3.png".
        if (serverreply::IsSinglePathComponent(strExtension)) {
            const std::string strName = std::to_string(entry.nSort) + strExtension;
            FUZZ_CHECK(serverreply::IsSinglePathComponent(strName));
        }
    }
    return 0;
}
