// One installer per product: a second start of a running product hands over and ends at once,
// other products run side by side, and the unattended test mode lifts the rule. A first instance
// is held still at the package-replacement prompt (ReplacePackage=1), which waits for a line on
// its standard input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "entry/EntryFixture.h"
#include "platform/InstanceLock.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(120);
constexpr const char* kPrompt = "Press Enter to continue.";

class SingleInstance : public CEntryTest {
  protected:
    // Starts the installer and waits until it holds at the prompt.
    void StartHeld(CEntryChild& child, const std::string& strInstaller, const std::string& strDir) {
        ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + strDir}));
        ASSERT_TRUE(child.WaitForOutput(kPrompt, kLimit)) << child.Output();
    }
    void Release(CEntryChild& child) {
        child.WriteInput("\n");
        EXPECT_EQ(child.Wait(kLimit), 0) << child.Output();
    }
};

struct SSecondStart {
    std::vector<std::string> vecArgs;
    std::string strOutput;  // all the second start writes to standard output
    int nStatus;
};

constexpr const char* kAnotherCopy = "KestrixToolkitSetup: another copy of this installer is running\n";

TEST_F(SingleInstance, SecondStartOfTheSameProductEndsAtOnceWithoutALog) {
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    WriteSwitches(strInstaller, "ReplacePackage=1\n");
    CEntryChild first;
    StartHeld(first, strInstaller, Path("install"));
    ASSERT_EQ(RunLogs().size(), 1u);

    // Only the exact "debug" shows its start-up text; nothing else is written before the hand-over.
    // An unattended second start says why it ends, with a status of its own.
    const SSecondStart cases[] = {
        {{"--quiet", "--dir=" + Path("other")}, kAnotherCopy, 19},
        {{"debug"}, "test", 0},
        {{"DEBUG"}, "", 0},
        {{"debug", "again"}, "", 0},
    };
    for (const SSecondStart& c : cases) {
        CEntryChild second;
        ASSERT_TRUE(Start(second, strInstaller, c.vecArgs));
        EXPECT_EQ(second.Wait(kLimit), c.nStatus) << c.vecArgs.front();
        EXPECT_EQ(second.Output(), c.strOutput) << c.vecArgs.front();
    }
    EXPECT_EQ(RunLogs().size(), 1u);
    EXPECT_TRUE(first.WaitForOutput("note: another start of this product", kLimit)) << first.Output();
    EXPECT_FALSE(std::filesystem::exists(Path("other")));

    Release(first);
    EXPECT_NE(first.Output().find("result: installed"), std::string::npos) << first.Output();
}

TEST_F(SingleInstance, TwoProductsRunSideBySide) {
    const int32_t nFirst = NewDownloaderId();
    const int32_t nSecond = NewDownloaderId();
    Describe(nFirst, {});
    Describe(nSecond, {});
    const std::string strHeld = MakeInstaller("a", "KestrixToolkit_setup.run", nFirst);
    WriteSwitches(strHeld, "ReplacePackage=1\n");
    const std::string strOther = MakeInstaller("b", "KestrixToolkit_setup.run", nSecond);

    CEntryChild first;
    StartHeld(first, strHeld, Path("install-a"));
    CEntryChild second;
    ASSERT_TRUE(Start(second, strOther, {"--quiet", "--dir=" + Path("install-b")}));
    EXPECT_EQ(second.Wait(kLimit), 0) << second.Output();
    EXPECT_NE(second.Output().find("result: installed"), std::string::npos) << second.Output();
    EXPECT_EQ(RunLogs().size(), 2u);

    Release(first);
    EXPECT_EQ(first.Output().find("note: another start"), std::string::npos) << first.Output();
}

struct SAutoRunCase {
    const char* pszValue;
    bool bSecondRuns;
};

TEST_F(SingleInstance, OnlyAutoRunOneLetsTwoCopiesRun) {
    const SAutoRunCase cases[] = {{"1", true}, {"2", false}, {"true", false}};
    for (const SAutoRunCase& c : cases) {
        const int32_t nId = NewDownloaderId();
        Describe(nId, {});
        const std::string strFolder = std::string("autorun-") + c.pszValue;
        const std::string strInstaller = MakeInstaller(strFolder, "KestrixToolkit_setup.run", nId);
        WriteSwitches(strInstaller, std::string("ReplacePackage=1\nAutoRun=") + c.pszValue + "\n");

        CEntryChild first;
        StartHeld(first, strInstaller, Path(strFolder + "-1"));
        CEntryChild second;
        ASSERT_TRUE(Start(second, strInstaller, {"--quiet", "--dir=" + Path(strFolder + "-2")}));
        if (c.bSecondRuns) {
            // Both copies stand at the prompt at the same time. They are stopped there: after an
            // installation the test mode would start yet another copy.
            EXPECT_TRUE(second.WaitForOutput(kPrompt, kLimit)) << second.Output();
            second.Kill();
            first.Kill();
        } else {
            EXPECT_EQ(second.Wait(kLimit), 19) << c.pszValue;
            EXPECT_EQ(second.Output(), kAnotherCopy) << c.pszValue;
            Release(first);
        }
    }
}

TEST_F(SingleInstance, LockHeldWithoutAListenerEndsBeforeAnythingIsWrittenOrAsked) {
    // A first instance that has its lock but is not listening yet: an unattended second start
    // says so and ends before it writes a log or asks the update server.
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    platform::CInstanceLock held =
        platform::CInstanceLock::AtPath(Path("run") + "/ZRN_Downloader_" + std::to_string(nId));
    ASSERT_TRUE(held.IsOwned());

    CEntryChild second;
    ASSERT_TRUE(Start(second, strInstaller, {"--quiet", "--dir=" + Path("install")}));
    EXPECT_EQ(second.Wait(kLimit), 19) << second.Output() << StderrText();
    EXPECT_EQ(second.Output(), kAnotherCopy);
    EXPECT_TRUE(RunLogs().empty());
    EXPECT_TRUE(m_pServices->Calls(fakeservices::kQueryDownloader).empty());
    EXPECT_FALSE(std::filesystem::exists(Path("install")));
}

TEST_F(SingleInstance, WithoutQuietAndWithoutADisplayNothingIsInstalled) {
    // "debug" is the windowed run with its start-up text shown; without a window it installs
    // nothing either.
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    // No display named, or one that cannot be opened.
    const std::vector<std::string> vecNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};
    const std::vector<std::string> vecClosedDisplay = {"DISPLAY=:4093", "WAYLAND_DISPLAY="};
    const struct {
        std::vector<std::string> vecArgs;
        const char* pszOutput;
        std::vector<std::string> vecEnv;
    } cases[] = {{{}, "", vecNoDisplay},
                 {{"debug"}, "test", vecNoDisplay},
                 {{"--dir=" + Path("install")}, "", vecClosedDisplay}};
    for (const auto& c : cases) {
        CEntryChild child;
        ASSERT_TRUE(Start(child, strInstaller, c.vecArgs, c.vecEnv));
        EXPECT_EQ(child.Wait(kLimit), 2) << child.Output();
        // The debug console also shows the log's line about the missing display.
        if (*c.pszOutput)
            EXPECT_EQ(child.Output().rfind(c.pszOutput, 0), 0u) << child.Output();
        else
            EXPECT_EQ(child.Output(), "");
        EXPECT_NE(StderrText().find("--quiet"), std::string::npos) << StderrText();
        EXPECT_NE(StderrText().find("--help"), std::string::npos) << StderrText();
    }
    EXPECT_TRUE(RunLogs().empty());
    EXPECT_FALSE(std::filesystem::exists(Path("install")));
}

TEST_F(SingleInstance, HelpListsTheExitStatuses) {
    const int32_t nId = NewDownloaderId();
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    CEntryChild child;
    ASSERT_TRUE(Start(child, strInstaller, {"--help"}));
    EXPECT_EQ(child.Wait(kLimit), 0);
    for (const char* pszText : {"--quiet", " 0  installed", "  3  the product is running", "18  cancelled",
                                "19  another copy of this installer is running"})
        EXPECT_NE(child.Output().find(pszText), std::string::npos) << pszText << "\n" << child.Output();
    EXPECT_TRUE(RunLogs().empty());
}

// A lock file of another user in our runtime folder (root left it there, or it was planted)
// is no running copy: the run says so in its log and installs.
TEST_F(SingleInstance, ALockFileOfAnotherUserDoesNotStopTheInstall) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another uid";
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeInstaller("a", "KestrixToolkit_setup.run", nId);
    const std::string strForeign = Path("run") + "/ZRN_Downloader_" + std::to_string(nId);
    std::ofstream(strForeign) << "1\n";
    ASSERT_EQ(::chown(strForeign.c_str(), 54321, 54321), 0);  // a throw-away uid without an account
    const int nHeld = ::open(strForeign.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(nHeld, 0);
    ASSERT_EQ(::flock(nHeld, LOCK_EX | LOCK_NB), 0);

    CEntryChild child;
    ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + Path("install")}));
    const std::optional<int> nExit = child.Wait(kLimit);
    ::close(nHeld);
    ASSERT_TRUE(nExit.has_value()) << child.Output();
    EXPECT_EQ(*nExit, 0) << child.Output() << RunLogText();
    EXPECT_NE(RunLogText().find(" Instance lock: lock file " + strForeign + " belongs to uid 54321"),
              std::string::npos)
        << RunLogText();
}

}  // namespace
