// The PNG header reader that counts banner pictures without decoding them: whenever it says a
// small picture can be loaded and the decoder takes it, both see the same size.
#include <string>

#include "FuzzCommon.h"
#include "uikit/Image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strBytes = AsText(pData, nSize);
    if (!uikit::HasLoadablePngHeader(strBytes))
        return 0;
    auto be32 = [&strBytes](size_t nAt) {
        uint32_t n = 0;
        for (size_t i = 0; i < 4; ++i)
            n = (n << 8) | static_cast<unsigned char>(strBytes[nAt + i]);
        return n;
    };
    const uint32_t nWidth = be32(16), nHeight = be32(20);
    FUZZ_CHECK(nWidth >= 1 && nHeight >= 1 && nWidth <= 32767 && nHeight <= 32767);
    // Decoding a large claimed size costs its pixels; only small pictures are decoded here.
    if (static_cast<uint64_t>(nWidth) * nHeight > (1u << 20))
        return 0;
    if (const auto image = uikit::DecodePng(strBytes)) {
        FUZZ_CHECK(image->Width() == static_cast<int>(nWidth));
        FUZZ_CHECK(image->Height() == static_cast<int>(nHeight));
    }
    return 0;
}
