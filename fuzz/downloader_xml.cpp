// The update server's reply: find the Downloader element, load it into a fresh record.
#include "FuzzCommon.h"
#include "config/CConfigure.h"
#include "config/ServerQuery.h"
#include "system/CdnUrl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strBody = AsText(pData, nSize);
    // No Downloader element means there is nothing to load.
    std::optional<std::string> element = serverquery::FindDownloaderElement(strBody);
    if (!element)
        return 0;
    FUZZ_CHECK(element->rfind("<Downloader>", 0) == 0);
    // 25 is the two tags' lengths, 12 plus 13, so the closing-tag compare can never start before
    // the element.
    FUZZ_CHECK(element->size() >= 25 && element->compare(element->size() - 13, 13, "</Downloader>") == 0);
    CConfigure record;
    const int nResult = serverquery::LoadDownloaderElement(*element, record);
    // A result of 1 means loaded: the record must come from the server, with a URL free of line
    // breaks, a name of at most four bytes per allowed character, and only non-empty, non-CDN
    // candidates.
    if (nResult == 1) {
        FUZZ_CHECK(record.m_nState == CConfigure::kStateLoaded &&
                   record.m_nSource == CConfigure::kSourceServer);
        FUZZ_CHECK(record.m_strDownloadUrl.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(record.m_strSoftwareName.size() <= 4 * CConfigure::kMaxSoftwareNameChars);
        for (const auto& url : record.m_vecUrlCandidates)
            FUZZ_CHECK(!url.empty() && !FuntionImpl::IsCdnUrl(url));
    } else {
        // Any other result must be 0 and leave the fresh record unloaded.
        FUZZ_CHECK(nResult == 0 && record.m_nState == CConfigure::kStateNotLoaded);
    }
    return 0;
}
