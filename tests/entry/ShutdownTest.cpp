// The end of an unattended run is bounded whatever the maker's services do: a log service that
// answers 2 bytes a second does not keep a finished run alive, and SIGTERM during the end ends the
// process at once with the run's status.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "entry/EntryFixture.h"

namespace {

constexpr auto kRunLimit = std::chrono::seconds(120);

class Shutdown : public CEntryTest {
  protected:
    // Every answer of the log service (locator, user query, operation logs) drips: each would take
    // hours to arrive.
    void DripLogService() {
        fakeservices::SServicesConfig config = m_pServices->Config();
        const std::string strPadding(20000, ' ');
        config.strLocatorAnswer = "{base}/weblog" + strPadding;
        config.strQueryUserAnswer = "1001" + strPadding;
        config.strLogAnswer = "1" + strPadding;
        config.vecGeoAnswers = {"success,Testland,TL,TR,Test Region,Testcity,0,0,0,UTC,I,O,AS0,127.0.0.1" +
                                strPadding};
        m_pServices->SetConfig(config);
        for (const std::string& strPath :
             {config.strLogPrefix + "/", config.strLocatorPath, config.strGeoPath}) {
            distserver::SRule drip = CDistServerFixture::PathRule(strPath);
            drip.m_match.m_bPrefix = true;
            drip.m_nRate = 2;
            m_server.AddRule(drip);
        }
    }
};

struct SEndCase {
    const char* pszName;
    bool bSigterm;                     // SIGTERM once the run's result is out
    std::chrono::seconds afterResult;  // the end comes within this (generous) time after the result
};

TEST_F(Shutdown, ADrippingLogServiceDoesNotKeepAFinishedRunAlive) {
    const SEndCase cases[] = {
        // The event sender's drain and its last request are bounded (15 s + 10 s).
        {"waits out the sender", false, std::chrono::seconds(60)},
        {"SIGTERM during the end", true, std::chrono::seconds(10)},
    };
    for (const SEndCase& c : cases) {
        const int32_t nId = NewDownloaderId();
        Describe(nId, {});
        DripLogService();
        const std::string strInstaller = MakeInstaller(std::string("a-") + (c.bSigterm ? "term" : "wait"),
                                                       "KestrixToolkit_setup.run", nId);
        CEntryChild child;
        ASSERT_TRUE(Start(child, strInstaller, {"--quiet", "--dir=" + Path(std::to_string(nId))}));
        ASSERT_TRUE(child.WaitForOutput("result: installed (exit status 0)\n", kRunLimit))
            << c.pszName << "\n"
            << child.Output();
        if (c.bSigterm)
            child.Signal(SIGTERM);
        const std::optional<int> nExit = child.Wait(c.afterResult);
        ASSERT_TRUE(nExit.has_value()) << c.pszName << ": still running\n" << RunLogText();
        EXPECT_EQ(*nExit, 0) << c.pszName;
        if (c.bSigterm) {
            EXPECT_NE(RunLogText().find(" The process ends (SIGTERM during the shut-down), exit status 0"),
                      std::string::npos)
                << RunLogText();
        } else {
            EXPECT_NE(RunLogText().find(" Wait exit 3"), std::string::npos) << RunLogText();
        }
    }
}

}  // namespace
