// The driver's progress arithmetic and task file saves, the pool size, the speed text and the
// network check.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "download/Downloader.h"
#include "download/NetworkLiveness.h"
#include "support/TempDir.h"

namespace {

// One mebibyte, the unit for the file size and the per-segment progress below.
constexpr int64_t kMiB = 1048576;

// Two decimals are kept by truncation: 2/3 gives 66.66, not 66.67. 10485761 of 10485760 truncates
// to 100.0. A zero total gives 0.0 rather than dividing by zero. The last row checks that
// 4294967297 of 8589934592, past 32 bits, still gives 50.0.
TEST(DriverArithmeticTest, PercentIsCutToTwoDecimals) {
    EXPECT_EQ(CDownloader::PercentOf(5242885, 10485760), 50.0);
    EXPECT_EQ(CDownloader::PercentOf(2, 3), 66.66);
    EXPECT_EQ(CDownloader::PercentOf(10485761, 10485760), 100.0);
    EXPECT_EQ(CDownloader::PercentOf(7, 0), 0.0);
    EXPECT_EQ(CDownloader::PercentOf(4294967296 + 1, 4294967296 * 2), 50.0);
}

TEST(DriverArithmeticTest, WorkerCountAndSpeedText) {
    // CPU count paired with pool size; 0 to 2 CPUs all get 4 workers.
    const std::vector<std::pair<int, int>> workers = {{0, 4}, {1, 4}, {2, 4}, {4, 6}, {8, 12}, {16, 25}};
    for (auto [nCpu, nWorkers] : workers)
        EXPECT_EQ(CDownLoadImpl::WorkerCount(nCpu), nWorkers) << nCpu;
    // 1572864 bytes is 1.5 MiB. Unlike PercentOf, one decimal is rounded here: 3.999 MiB shows as
    // "4.0MB/s". Large rates get no other unit.
    EXPECT_EQ(CDownLoadImpl::SpeedText(1572864), "1.5MB/s");
    EXPECT_EQ(CDownLoadImpl::SpeedText(0), "0.0MB/s");
    EXPECT_EQ(CDownLoadImpl::SpeedText(1048576 * 3 + 1048576 * 999 / 1000), "4.0MB/s");
    EXPECT_EQ(CDownLoadImpl::SpeedText(int64_t(1048576) * 12345), "12345.0MB/s");
}

// A plan resumed at 55 % is saved six times in a row (0 %, 10 % ... 50 %); a stop with segments
// left saves it twice more.
TEST(DriverSaveTest, AResumedPlanCatchesUpWithItsSaves) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 10 * kMiB);
    distserver::SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_match.m_strMethod = "GET";
    rule.m_bStallBeforeHeaders = true;  // no progress while the test looks
    server.AddRule(rule);
    CTempDir dir;
    const std::string strLocal = (dir / "pkg.bin").string();
    {
        // The plan is built, edited and saved in an inner scope, so its file is closed before the
        // downloader reads it.
        CDownloadTaskManager plan(server.Url("/pkg.bin"), strLocal, strLocal + ".xml");
        ASSERT_EQ(plan.generateDownloadTask(""), 1);
        // Marks segments 0 to 4 done and fills half of segment 5, giving 5.5 of 10 MiB, which is
        // 55 %.
        for (size_t i = 0; i < 5; ++i) {
            plan.DownloadTaskAt(i)->DownloadedPos = plan.DownloadTaskAt(i)->EndPos;
            plan.DownloadTaskAt(i)->TaskStatus = TaskDone;
        }
        plan.DownloadTaskAt(5)->DownloadedPos = 5 * kMiB + kMiB / 2;
        plan.saveDownloadTask();
        // The local file is given its full 10 MiB beforehand.
        std::ofstream(strLocal, std::ios::binary) << std::string(10 * kMiB, '\0');
    }
    CDownloader downloader(server.Url("/pkg.bin"), strLocal, strLocal + ".xml", 4);
    ASSERT_EQ(downloader.downloadInit(""), 1);
    downloader.startDownload();
    // Bounded wait for the snapshot to show the resumed progress and the saves to follow.
    for (int i = 0; i < 2000 && downloader.SaveCount() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server stalls every GET, so the 55 % can only come from the resumed plan.
    EXPECT_EQ(downloader.getDownloadInfo().percent, 55.0);
    EXPECT_EQ(downloader.SaveCount(), 6);
    downloader.stopDownload();
    ASSERT_TRUE(downloader.WaitDriver(std::chrono::seconds(60)));
    // Stopping with segments still open adds exactly two saves to the six.
    EXPECT_EQ(downloader.SaveCount(), 8);
    EXPECT_EQ(downloader.getCdnSummary(), "");
    downloader.resetDownload();
}

struct SLivenessCase {
    const char* pName;
    std::vector<download::SInterfaceFact> vecInterfaces;
    const char* pUrl;
    bool bAlive;
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const SLivenessCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class NetworkLivenessTest : public ::testing::TestWithParam<SLivenessCase> {};

TEST_P(NetworkLivenessTest, FollowsTheInterfaceTable) {
    EXPECT_EQ(download::IsNetworkAliveFor(GetParam().vecInterfaces, GetParam().pUrl), GetParam().bAlive);
}

const download::SInterfaceFact kLoopback{"lo", true, true, true, true, {}};
const download::SInterfaceFact kEthUp{"eth0", false, true, true, true, {}};
// Differs from kEthUp only in its third flag.
const download::SInterfaceFact kEthDown{"eth0", false, true, false, true, {}};
// Differs from kEthUp only in its fourth flag.
const download::SInterfaceFact kEthNoAddress{"eth0", false, true, true, false, {}};

INSTANTIATE_TEST_SUITE_P(
    Tables, NetworkLivenessTest,
    ::testing::Values(
        SLivenessCase{"EthernetUp", {kLoopback, kEthUp}, "https://dl.example.org/a", true},
        SLivenessCase{"EthernetCableOut", {kLoopback, kEthDown}, "https://dl.example.org/a", false},
        SLivenessCase{"EthernetWithoutAddress", {kLoopback, kEthNoAddress}, "http://127.0.0.1/a", false},
        SLivenessCase{"LoopbackOnlyLocalUrl", {kLoopback}, "http://127.0.0.1:8080/a", true},
        SLivenessCase{"LoopbackOnlyLocalhost", {kLoopback}, "http://localhost/a", true},
        SLivenessCase{"LoopbackOnlyIpv6", {kLoopback}, "http://[::1]:99/a", true},
        SLivenessCase{"LoopbackOnlyRemoteUrl", {kLoopback}, "https://dl.example.org/a", false},
        SLivenessCase{"NoInterfaces", {}, "http://127.0.0.1/a", false}),
    [](const auto& info) { return std::string(info.param.pName); });

}  // namespace
