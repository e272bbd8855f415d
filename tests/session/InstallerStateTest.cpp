// The thread slots of the installer state at shut-down: each wait is bounded, and a thread that
// outlives its wait ends the process rather than the object it uses.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "config/InstallerState.h"

namespace {

TEST(InstallerStateSlots, WaitsAreBoundedPerSlotAndFinishedThreadsAreJoined) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        CInstallerState state;
        ASSERT_TRUE(state.StartThread(kSlotServerQuery, [] {}));
        ASSERT_TRUE(state.StartThread(kSlotInstall, [released] { released.wait(); }));
        EXPECT_FALSE(state.StartThread(0, [] {}));
        EXPECT_FALSE(state.StartThread(kThreadSlotCount, [] {}));

        EXPECT_FALSE(state.WaitForAllThreadExit(50));  // the install slot is still running
        EXPECT_FALSE(state.SlotHasThread(kSlotServerQuery));
        EXPECT_TRUE(state.SlotHasThread(kSlotInstall));
        release.set_value();
        EXPECT_TRUE(state.WaitForAllThreadExit(60000));
        EXPECT_FALSE(state.SlotHasThread(kSlotInstall));
    }
}

TEST(InstallerStateSlotsDeathTest, AThreadPastTheShutdownLimitEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto pNever = std::make_shared<std::promise<void>>();
            auto pState = std::make_unique<CInstallerState>();
            pState->SetExitWaitLimit(50);
            pState->StartThread(kSlotInstall, [future = pNever->get_future().share()] { future.wait(); });
            pState.reset();  // never returns: the install worker still runs
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
