#pragma once
// The texts of the worker's timing events.

#include <cstdint>
#include <string>

namespace install {

// "0s" for 0 s; otherwise the ten-second bucket that holds the seconds: 23 and 30 give
// "[21~30s]", 31 gives "[31~40s]".
std::string DownloadTimeBucket(int64_t nSeconds);

// bytes ÷ milliseconds ÷ 1024 ÷ 1024 × 1000 in single precision, "%.2fMB/s". Less than one
// millisecond counts as one.
std::string DownloadSpeedText(int64_t nBytes, int64_t nElapsedMs);

// Minutes of a span, cut to two decimals, as "%.1f".
std::string InstallMinutesText(int64_t nElapsedMs);

}  // namespace install
