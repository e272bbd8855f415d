/*
 * Checks the screen probe through a display provider that tests can replace, and the UTC+8 time
 * text for fixed timestamps.
 */
#include <gtest/gtest.h>

#include "platform/Display.h"
#include "system/SystemProbes.h"

namespace {

TEST(Screen, HeadlessAndWithADisplay) {
    // An empty provider means there is no display. Width and height are then set to 0 and the
    // scale is 1.0.
    platform::SetDisplayInfoProvider({});
    int width = 1024, height = 768;
    EXPECT_DOUBLE_EQ(FuntionImpl::GetScreenResolution(width, height), 1.0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    platform::SetDisplayInfoProvider([] { return platform::SDisplayInfo{2880, 1800, 2.0}; });
    EXPECT_DOUBLE_EQ(FuntionImpl::GetScreenResolution(width, height), 2.0);
    EXPECT_EQ(width, 2880);
    EXPECT_EQ(height, 1800);
    // Reset so that later tests do not see the fake display.
    platform::SetDisplayInfoProvider({});
}

TEST(Clock, Utc8TimeText) {
    struct SCase {
        std::time_t utc;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 08:00:00"},
        {1706918707, "2024-02-03 08:05:07"},  // 00:05:07 UTC
        {1706976000, "2024-02-04 00:00:00"},  // 16:00 UTC is midnight at UTC+8
        {1709225999, "2024-03-01 00:59:59"},  // 16:59:59 UTC on the leap day
    };
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::Utc8TimeString(c.utc), c.text) << c.utc;
    // The live clock is only checked for its fixed 19-character YYYY-MM-DD HH:MM:SS shape.
    EXPECT_EQ(FuntionImpl::GetUtc8TimeString().size(), 19u);
}

}  // namespace
