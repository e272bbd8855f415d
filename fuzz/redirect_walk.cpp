// One hop of the length probe's redirect walk: the Location of a header block (with its
// "back_url=" rule) resolved against the URL that answered, as the walk does it. Whatever the
// server sends, the next URL is one the walk may open or refuses cleanly.
#include "FuzzCommon.h"
#include "download/DownloadTaskManager.h"
#include "download/HeaderText.h"
#include "download/LibcurlTool.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strInput = AsText(pData, nSize);
    // The first line is the URL that answered (when it is one), the rest its headers.
    const size_t nLineEnd = strInput.find('\n');
    std::string strBase = "http://127.0.0.1:8080/files/pkg.run?sig=1";
    std::string strHeaders = strInput;
    if (nLineEnd != std::string::npos && IsHttpUrl(strInput.substr(0, nLineEnd))) {
        strBase = strInput.substr(0, nLineEnd);
        strHeaders = strInput.substr(nLineEnd + 1);
    }
    std::string strValue;
    if (!download::FindHeader(strHeaders, "Location", strValue))
        return 0;
    const size_t nBack = strValue.find("back_url=");
    if (nBack != std::string::npos)
        strValue = strValue.substr(nBack + 9);
    const std::string strNext = ResolveRedirect(strBase, strValue);
    // An absolute target is taken as it is; the walk then opens it only when it is http(s).
    if (strValue.find("://") != std::string::npos && strNext != strValue)
        FUZZ_CHECK(strNext.find("://") != std::string::npos);
    if (IsHttpUrl(strNext))
        FUZZ_CHECK(strNext.find("://") != std::string::npos);
    return 0;
}
