// The end of a run: every wait happens once and within its limit, in order, and a thread that is
// still running afterwards ends the process with the run's status, its log written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/RunEnd.h"
#include "config/InstallerState.h"
#include "log/LogSetup.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each text appears, in this order.
void ExpectInOrder(const std::string& strText, const std::vector<std::string>& vecLines) {
    size_t nAt = 0;
    for (const std::string& strLine : vecLines) {
        const size_t nFound = strText.find(strLine, nAt);
        ASSERT_NE(nFound, std::string::npos) << "missing after offset " << nAt << ": " << strLine << "\n"
                                             << strText;
        nAt = nFound + strLine.size();
    }
}

// The child is forked (not started afresh), so that it writes into this test's folder; the threads
// are started in the child only.
TEST(RunEndDeathTest, AHungSlotIsWaitedForOnceThenTheEndGoesOnAndTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "fast");
    CTempDir dir;
    const fs::path log = dir / "run.log";
    const fs::path released = dir / "released";
    EXPECT_EXIT(
        {
            runlog::ConfigureProgramLog(log.string());
            // Never freed: the thread in it outlives the run, so the process must end first.
            auto* pState = new CInstallerState;
            pState->SetExitWaitLimit(600000);
            auto pNever = std::make_shared<std::promise<void>>();
            pState->StartThread(kSlotInstall, [never = pNever->get_future().share()] { never.wait(); });
            pState->StartThread(kSlotServerQuery, [] {});
            app::EndRun({[pState] { return pState->WaitForAllThreadExit(200); },
                         [&released] { std::ofstream(released) << "released"; }, [] { return true; }},
                        17);
            std::exit(99);  // not reached
        },
        ::testing::ExitedWithCode(17), "");
    EXPECT_TRUE(fs::exists(released));
    const std::string strLog = ReadAll(log);
    ExpectInOrder(strLog,
                  {" Wait exit 1", " Thread still running at exit: install worker (slot 5)", " Wait exit 2",
                   " Wait exit 3", " The process ends (a thread is still running), exit status 17"});
    EXPECT_EQ(strLog.find(" Thread still running at exit: server product query"), std::string::npos);
}

TEST(RunEndDeathTest, AnEventSenderStillRunningEndsTheProcessAfterTheLastLine) {
    GTEST_FLAG_SET(death_test_style, "fast");
    CTempDir dir;
    const fs::path log = dir / "run.log";
    EXPECT_EXIT(
        {
            runlog::ConfigureProgramLog(log.string());
            app::EndRun({[] { return true; }, [] {}, [] { return false; }}, 0);
            std::exit(99);
        },
        ::testing::ExitedWithCode(0), "");
    ExpectInOrder(ReadAll(log), {" Wait exit 1", " Wait exit 2", " Wait exit 3", " The process ends"});
}

TEST(RunEnd, ReturnsWhenEverythingHasEnded) {
    CInstallerState state;
    state.StartThread(kSlotInstall, [] {});
    bool bReleased = false;
    app::EndRun({[&state] { return state.WaitForAllThreadExit(60000); }, [&] { bReleased = true; },
                 [] { return true; }},
                3);
    EXPECT_TRUE(bReleased);
}

// A thread a shut-down wait gave up on is not waited for again by the teardown that follows.
TEST(RunEndDeathTest, TheTeardownDoesNotWaitAgainForAThreadTheEndGaveUpOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto pNever = std::make_shared<std::promise<void>>();
            auto pState = std::make_unique<CInstallerState>();
            pState->SetExitWaitLimit(600000);  // a second wait would outlast the test's limit
            pState->StartThread(kSlotInstall, [never = pNever->get_future().share()] { never.wait(); });
            if (pState->WaitForAllThreadExit(100))
                std::exit(98);
            if (pState->WaitForThreadsNotWaitedFor(600000))
                std::exit(97);
            pState.reset();  // ends the process at once
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
