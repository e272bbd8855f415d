// The data service's privacy-link reply.
#include "FuzzCommon.h"
#include "config/DataService.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    std::vector<dataservice::SPrivacyEntry> vecEntries;
    std::string strErrors;
    const auto result = dataservice::ParsePrivacyReply(AsText(pData, nSize), vecEntries, strErrors);
    // As with the banner reply, any result other than Parsed must leave the entry list empty; the
    // parsed entries themselves get no further check.
    if (result != dataservice::EReplyResult::Parsed)
        FUZZ_CHECK(vecEntries.empty());
    return 0;
}
