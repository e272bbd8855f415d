/*
 * Reads leading decimal digits, then accepts either the end of the text or exactly one final k, m
 * or g, which becomes a left shift of 10, 20 or 30 bits; any other trailing text fails.
 */
#include "download/RateText.h"

#include <limits>

namespace download {

bool ParseByteRate(const std::string& strText, int64_t& nBytesPerSecond) {
    size_t i = 0;
    int64_t n = 0;
    for (; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i) {
        if (n > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return false;
        n = n * 10 + (strText[i] - '0');
    }
    if (i == 0)
        return false;
    int nShift = 0;
    if (i + 1 == strText.size()) {
        switch (strText[i]) {
            case 'k':
            case 'K':
                nShift = 10;
                break;
            case 'm':
            case 'M':
                nShift = 20;
                break;
            case 'g':
            case 'G':
                nShift = 30;
                break;
            default:
                return false;
        }
    } else if (i != strText.size()) {
        return false;
    }
    // Example: "3M" gives n 3 and shift 20, so 3145728. Zero is refused, and the bound keeps the
    // shift from overflowing.
    if (n == 0 || n > (std::numeric_limits<int64_t>::max() >> nShift))
        return false;
    nBytesPerSecond = n << nShift;
    return true;
}

}  // namespace download
