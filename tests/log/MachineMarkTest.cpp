/*
 * Tests ReportMachineMarkOnce, which sends three PC events (OS, language, screen resolution)
 * through the event sink and writes a mark into a settings store, so that later runs send nothing.
 * A recording sink captures the events, and the store is rooted in a temporary directory. Three
 * outcomes are checked: reported and marked, already reported, and reported but not marked when
 * the store cannot be written.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "log/RunReport.h"
#include "platform/SettingsStore.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

namespace {

const runlog::SMachineFacts kFacts{"Debian GNU/Linux 12 (bookworm) 64bit", "German_Austria", 1920, 1080};

// The resolution is sent as width*height, so 1920 and 1080 become "1920*1080"; each event has its
// last flag false.
const std::vector<SRecordedEvent> kPcEvents{
    {"PC", "SysOS", "Debian GNU/Linux 12 (bookworm) 64bit", false},
    {"PC", "SysLanguage", "German_Austria", false},
    {"PC", "SysScreenResolution", "1920*1080", false},
};

TEST(MachineMark, SendsThePcEventsOnceAndThenNeverAgain) {
    CTempDir dir;
    platform::CSettingsStore store((dir / "registry").string());
    {
        CScopedRecordingSink sink;
        EXPECT_EQ(runlog::ReportMachineMarkOnce(kFacts, store), runlog::EMachineMark::ReportedAndMarked);
        EXPECT_EQ(sink.Events(), kPcEvents);
    }
    EXPECT_EQ(store.ReadString(runlog::kMachineMarkKey, runlog::kMachineMarkValue), "1");

    // The next run (a fresh store object on the same root) finds the mark.
    platform::CSettingsStore nextRun((dir / "registry").string());
    CScopedRecordingSink sink;
    EXPECT_EQ(runlog::ReportMachineMarkOnce(kFacts, nextRun), runlog::EMachineMark::AlreadyReported);
    EXPECT_TRUE(sink.Events().empty());
}

TEST(MachineMark, AnEmptyMarkCountsAsNotReported) {
    CTempDir dir;
    platform::CSettingsStore store((dir / "registry").string());
    // The mark key exists but holds "", and the run still sends all three events and writes the
    // mark.
    ASSERT_TRUE(store.WriteString(runlog::kMachineMarkKey, runlog::kMachineMarkValue, ""));
    CScopedRecordingSink sink;
    EXPECT_EQ(runlog::ReportMachineMarkOnce(kFacts, store), runlog::EMachineMark::ReportedAndMarked);
    EXPECT_EQ(sink.Events().size(), 3u);
}

TEST(MachineMark, AStoreThatCannotBeWrittenSendsTheEventsAgainNextRun) {
    CTempDir dir;
    // The root lies below a plain file: no key can ever be created there.
    std::ofstream(dir / "plainfile") << "x";
    platform::CSettingsStore store((dir / "plainfile" / "registry").string());
    for (int nRun = 0; nRun < 2; ++nRun) {
        CScopedRecordingSink sink;
        EXPECT_EQ(runlog::ReportMachineMarkOnce(kFacts, store), runlog::EMachineMark::ReportedNotMarked);
        EXPECT_EQ(sink.Events(), kPcEvents) << "run " << nRun;
    }
}

}  // namespace
