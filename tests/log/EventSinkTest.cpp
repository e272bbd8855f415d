/*
 * Checks the global event sink: an event raised before a recording sink is installed, or after it
 * is destroyed, is dropped and AddGaEvent returns 0, while an installed sink receives every event,
 * even from many threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/RecordingEventSink.h"

TEST(EventSink, DropsEventsUntilASinkIsInstalledAndRoutesThemAfterwards) {
    EXPECT_EQ(GetEventSink().AddGaEvent("c", "a", "l", false), 0);
    {
        CScopedRecordingSink sink;
        GetEventSink().AddGaEvent("PC", "SysOS", "Debian 12 64bit", true);
        ASSERT_EQ(sink.Events().size(), 1u);
        EXPECT_EQ(sink.Events()[0], (SRecordedEvent{"PC", "SysOS", "Debian 12 64bit", true}));
    }
    // The scoped sink is gone: a later event must not reach freed memory.
    EXPECT_EQ(GetEventSink().AddGaEvent("c", "a", "l", false), 0);
}

TEST(EventSink, KeepsEveryEventRaisedFromManyThreads) {
    CScopedRecordingSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                GetEventSink().AddGaEvent("T", std::to_string(t), std::to_string(i), false);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Eight threads each raise 50 events, so 400 are expected; any event lost while threads add at
    // the same time lowers the count.
    EXPECT_EQ(sink.Events().size(), 400u);
}
