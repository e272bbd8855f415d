/*
 * Formats the timing and speed values sent as events after a download and installation. Each
 * function prints its result with snprintf into a 64-byte buffer and returns it as a string.
 */
#include "install/InstallMeasures.h"

#include <cmath>
#include <cstdio>

namespace install {

std::string DownloadTimeBucket(int64_t nSeconds) {
    const int64_t nTens = nSeconds / 10;
    const int64_t nOnes = nSeconds % 10;
    char szText[64];
    if (nTens == 0 && nOnes == 0) {
        std::snprintf(szText, sizeof(szText), "%ds", 0);
    } else if (nOnes != 0) {
        std::snprintf(szText, sizeof(szText), "[%lld~%llds]", static_cast<long long>(10 * nTens + 1),
                      static_cast<long long>(10 * nTens + 10));
    } else {
        std::snprintf(szText, sizeof(szText), "[%lld~%llds]", static_cast<long long>(10 * nTens - 9),
                      static_cast<long long>(10 * nTens));
    }
    return szText;
}

std::string DownloadSpeedText(int64_t nBytes, int64_t nElapsedMs) {
    const float fMs = static_cast<float>(nElapsedMs < 1 ? 1 : nElapsedMs);
    // For example, 10485760 bytes in 2000 ms gives 10485760 / 2000 / 1024 / 1024 × 1000 = 5.00,
    // printed as "5.00MB/s".
    const float fSpeed = static_cast<float>(nBytes) / fMs / 1024 / 1024 * 1000;
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%.2fMB/s", static_cast<double>(fSpeed));
    return szText;
}

std::string InstallMinutesText(int64_t nElapsedMs) {
    // For example, 100000 ms is 1.666… minutes; it is cut to 1.66, then printed as "1.7" by the
    // one-decimal format.
    const double dMinutes = std::trunc(static_cast<double>(nElapsedMs) / 1000 / 60 * 100) / 100;
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%.1f", dMinutes);
    return szText;
}

}  // namespace install
