#pragma once
// Rate limits as users write them for curl and wget: bytes per second, with an optional k, m or g
// (powers of 1024, any case).

#include <cstdint>
#include <string>

namespace download {

// False for anything else (empty, signs, fractions, other suffixes, zero, overflow).
bool ParseByteRate(const std::string& strText, int64_t& nBytesPerSecond);

}  // namespace download
