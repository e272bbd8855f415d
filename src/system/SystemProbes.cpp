/*
 * Reads the main display's size and scale, formats clock times at a fixed UTC+8 offset and builds
 * the OS text for events.
 */
#include "system/SystemProbes.h"

#include <chrono>
#include <cstdio>

#include "platform/Display.h"

namespace FuntionImpl {

double GetScreenResolution(int& nWidth, int& nHeight) {
    const platform::SDisplayInfo info = platform::QueryDisplay();
    nWidth = info.nWidthPx;
    nHeight = info.nHeightPx;
    // A scale of zero or below from the display query is reported as 1.0.
    return info.dScale > 0 ? info.dScale : 1.0;
}

std::string Utc8TimeString(std::time_t tUtc) {
    // Shifting the time value before gmtime_r makes the broken-down fields read as UTC+8; e.g.
    // 16:00 UTC formats as 00:00 of the next day.
    const std::time_t shifted = tUtc + 8 * 3600;  // UTC+8, no daylight saving
    std::tm tm{};
    if (!gmtime_r(&shifted, &tm))
        return {};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string GetUtc8TimeString() {
    return Utc8TimeString(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::string GetOsTextWithBitness() {
    return GetOsName() + (IsWow64() ? " 64bit" : " 32bit");
}

}  // namespace FuntionImpl
