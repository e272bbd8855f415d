// kestrix-fetch as a separate process: its exit codes, a disk that cannot hold the file, and a
// download killed again and again that still ends with the right bytes without starting over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "EngineHarness.h"
#include "download/RateText.h"
#include "support/TempDir.h"

// Passed to posix_spawn so the tool inherits the test's environment.
extern char** environ;

namespace {

using distserver::SRule;

constexpr int64_t kMiB = 1048576;

// The char pointers point into vecArgs' strings, which stay alive until posix_spawn returns.
pid_t Spawn(const std::vector<std::string>& vecArgs) {
    std::vector<char*> argv;
    for (const auto& s : vecArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error goes to /dev/null, keeping its messages out of the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does not search PATH.
    int nError = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(nError, 0) << vecArgs[0];
    return nError == 0 ? pid : -1;
}

// Adding 1000 to a killing signal keeps it apart from any real exit code, which lies in 0 to 255.
// A failed wait gives -1.
int ExitCodeOf(pid_t pid) {
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid)
        return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 1000 + WTERMSIG(nStatus);
}

// A failed spawn gives -1, which no expected exit code equals.
int RunFetch(const std::vector<std::string>& vecArgs) {
    std::vector<std::string> args{KESTRIX_FETCH_PATH};
    args.insert(args.end(), vecArgs.begin(), vecArgs.end());
    pid_t pid = Spawn(args);
    return pid > 0 ? ExitCodeOf(pid) : -1;
}

std::string DigestOf(const std::filesystem::path& path) {
    return CDownLoadImpl::FileMd5Hex(path.string());
}

TEST(FetchToolTest, ExitCodesFollowTheResultAndTheDigest) {
    CDistServerFixture server;
    auto served = server.WriteFile("/pkg.bin", 2 * kMiB + 5);
    CTempDir dir;
    const std::string strDigest = DigestOf(served);
    std::string strUpper = strDigest;
    for (char& c : strUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "a.bin").string(), "--md5", strDigest}), 0);
    EXPECT_EQ(ReadAll(dir / "a.bin"), ReadAll(served));
    // The same digest in upper case is accepted too.
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "b.bin").string(), "--md5", strUpper}), 0);
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "c.bin").string(), "--md5", std::string(32, '0')}),
              100);
    // A missing remote file gives 6, and omitting the local path gives 2.
    EXPECT_EQ(RunFetch({server.Url("/missing.bin"), (dir / "d.bin").string()}), 6);
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin")}), 2);

    const std::string strLog = (dir / "fetch.log").string();
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "e.bin").string(), "--log", strLog}), 0);
    // --log writes a log file, and the test looks for the speed line in it.
    EXPECT_NE(ReadAll(strLog).find(" Average speed: "), std::string::npos);
}

TEST(FetchToolTest, RateLimitAndTrustStoreOptions) {
    CDistServerFixture server;
    auto served = server.WriteFile("/pkg.bin", 2 * kMiB + 5);
    CTempDir dir;
    const std::string strDigest = DigestOf(served);
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "a.bin").string(), "--limit-rate", "64M", "--md5",
                        strDigest}),
              0);
    // A trust-store path is accepted even for a plain http URL.
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "b.bin").string(), "--cacert",
                        "/etc/ssl/certs/ca-certificates.crt", "--md5", strDigest}),
              0);
    // Each malformed rate gives 2, as does --limit-rate with no value.
    for (const char* pszBad : {"0", "-5", "1.5M", "10X", ""})
        EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "c.bin").string(), "--limit-rate", pszBad}), 2)
            << pszBad;
    EXPECT_EQ(RunFetch({server.Url("/pkg.bin"), (dir / "c.bin").string(), "--limit-rate"}), 2);
    // A usage error leaves no local file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bin"));
}

TEST(RateTextTest, BytesPerSecondWithBinarySuffixes) {
    // Suffixes are binary and case-insensitive: 8k is 8192 and 1g is 1024 MiB.
    const std::pair<const char*, int64_t> good[] = {{"1", 1},         {"4096", 4096},      {"8k", 8192},
                                                    {"2M", 2 * kMiB}, {"1g", 1024 * kMiB}, {"3K", 3072}};
    for (const auto& [pszText, nExpected] : good) {
        int64_t n = 0;
        EXPECT_TRUE(download::ParseByteRate(pszText, n)) << pszText;
        EXPECT_EQ(n, nExpected) << pszText;
    }
    // Zero, signs, decimals, "kb", inner spaces and anything past int64 are rejected. The last two
    // overflow on reading and on applying the suffix.
    for (const char* pszText : {"", "0", "0k", "k", "-1", "+1", "1.5", "1kb", "1 k", "99999999999999999999",
                                "9223372036854775807g"}) {
        int64_t n = 0;
        EXPECT_FALSE(download::ParseByteRate(pszText, n)) << pszText;
    }
}

TEST(FetchToolTest, ADiskThatCannotHoldTheFileGivesCodeSeven) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 4 * kMiB);
    CTempDir dir;
    // A file-size limit of 512 KiB stands in for a full disk.
    std::string strCommand = std::string("ulimit -f 1024; exec '") + KESTRIX_FETCH_PATH + "' '" +
                             server.Url("/pkg.bin") + "' '" + (dir / "pkg.bin").string() + "'";
    pid_t pid = Spawn({"/bin/sh", "-c", strCommand});
    EXPECT_EQ(ExitCodeOf(pid), 7);
    // GetRequests counts GETs only, so a HEAD made before sizing the file is not counted here.
    EXPECT_EQ(GetRequests(server, "/pkg.bin"), 0u) << "nothing is fetched into a file that cannot be sized";
}

// Fraction of the file the saved plan counts as stored; -1 while there is none.
double SavedProgress(const std::string& strLocal, int64_t nSize) {
    CDownloadTaskManager plan("", "", strLocal + ".xml");
    plan.parseTaskFile();
    // -1 lies below every target, so the polling loop simply keeps waiting.
    if (plan.TaskListSize() == 0)
        return -1;
    int64_t nStored = 0;
    for (size_t i = 0; i < plan.TaskListSize(); ++i)
        nStored += plan.DownloadTaskAt(i)->DownloadedPos - plan.DownloadTaskAt(i)->StartPos;
    return static_cast<double>(nStored) / static_cast<double>(nSize);
}

TEST(FetchToolTest, KilledRunsResumeFromTheirTaskFile) {
    CDistServerFixture server;
    const int64_t nSize = 24 * kMiB + 333;
    auto served = server.WriteFile("/pkg.bin", nSize, 7);
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_match.m_strMethod = "GET";
    rule.m_nRate = 3 * kMiB;  // slow enough to be caught mid-way, per connection
    server.AddRule(rule);
    // The last segment is held back while the runs are killed, so no run can finish before its
    // kill however the machine schedules the test.
    const int64_t nSegment = CDownloadTaskManager::kSegmentSize;
    SRule hold = CDistServerFixture::PathRule("/pkg.bin");
    hold.m_match.m_strMethod = "GET";
    // Matches only the GET whose range starts at this offset, so just that segment stalls.
    hold.m_match.m_nRangeStart = (nSize / nSegment - 1) * nSegment;
    hold.m_bStallBeforeHeaders = true;
    // The rule id is kept so the hold can be lifted before the final run.
    const int nHold = server.AddRule(hold);
    CTempDir dir;
    const std::string strLocal = (dir / "pkg.bin").string();
    const std::string strUrl = server.Url("/pkg.bin");

    // The seed is printed through the trace, so a failing kill pattern can be replayed.
    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    // Up to 1.5 MiB more may arrive after the target before the kill.
    std::uniform_int_distribution<int64_t> extra(0, 3 * kMiB / 2);

    for (double dTarget : {0.2, 0.4, 0.6, 0.8}) {
        const double dStop = dTarget + jitter(rng);
        pid_t pid = Spawn({KESTRIX_FETCH_PATH, strUrl, strLocal});
        ASSERT_GT(pid, 0);
        // Once the saved plan has passed the target, let a random amount more arrive, then kill.
        bool bReached = false;
        // Up to 6000 polls of 5 ms, about 30 seconds, for the plan to pass dStop.
        for (int i = 0; i < 6000 && !bReached; ++i) {
            bReached = SavedProgress(strLocal, nSize) >= dStop;
            if (!bReached)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The bytes already served plus the random extra.
        const int64_t nMore = BodyBytesServed(server, "/pkg.bin") + extra(rng);
        // The result is ignored, as the next comment says; the kill follows either way.
        server.Server().WaitFor(
            [&](const std::vector<distserver::SRequestRecord>& recs) {
                int64_t n = 0;
                for (const auto& r : recs)
                    n += r.m_strMethod == "GET" ? r.m_nBodyBytes : 0;
                return n >= nMore;
            },
            // Only spreads the kill moments; the bytes it waits for may all be in already.
            std::chrono::seconds(5));
        // SIGKILL gives the process no chance to save, so the plan on disk is whatever the run
        // last wrote.
        kill(pid, SIGKILL);
        EXPECT_EQ(ExitCodeOf(pid), 1000 + SIGKILL) << "the run ended before it could be killed";
        // Checked after the kill and the wait, so the child is never left running when the test
        // stops.
        ASSERT_TRUE(bReached) << "the plan never reached " << dStop;
    }

    server.Server().RemoveRule(nHold);
    const int64_t nBeforeLast = BodyBytesServed(server, "/pkg.bin");
    // The final run must finish with the right digest, building on the plans left by the killed
    // runs.
    EXPECT_EQ(RunFetch({strUrl, strLocal, "--md5", DigestOf(served)}), 0);
    EXPECT_EQ(ReadAll(strLocal), ReadAll(served));
    const int64_t nLast = BodyBytesServed(server, "/pkg.bin") - nBeforeLast;
    // Less than half the file in the last run shows the saved progress was used.
    EXPECT_LT(nLast, nSize / 2) << "the last run fetched " << nLast << " bytes";
    // A run that started over would push the total towards twice the file or more.
    EXPECT_LT(BodyBytesServed(server, "/pkg.bin"), nSize * 16 / 10) << "a run started over";
}

// Fifteen kills at random moments of one download, then a run to the end: the right bytes, and
// the server sent at most 1.3 times the file. The kills come while the server is slow; the last
// run may go at full speed, since only the bytes count.
TEST(FetchToolTest, FifteenKillsAtRandomMomentsCostLittle) {
    CDistServerFixture server;
    const int64_t nSize = 64 * kMiB + 77;
    auto served = server.WriteFile("/pkg.bin", nSize, 9);
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_match.m_strMethod = "GET";
    // 256 KiB per second per connection keeps each short-lived run far from finishing.
    rule.m_nRate = kMiB / 4;  // per connection
    const int nSlow = server.AddRule(rule);
    CTempDir dir;
    const std::string strLocal = (dir / "pkg.bin").string();
    const std::string strUrl = server.Url("/pkg.bin");

    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    // Each run lives between 200 and 1500 ms before its kill.
    std::uniform_int_distribution<int> lifetimeMs(200, 1500);
    for (int i = 0; i < 15; ++i) {
        pid_t pid = Spawn({KESTRIX_FETCH_PATH, strUrl, strLocal});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs(rng)));
        kill(pid, SIGKILL);
        EXPECT_EQ(ExitCodeOf(pid), 1000 + SIGKILL) << "run " << i << " ended before it could be killed";
    }
    // The final run is not slowed; only the total bytes served matter.
    server.Server().RemoveRule(nSlow);
    EXPECT_EQ(RunFetch({strUrl, strLocal, "--md5", DigestOf(served)}), 0);
    const int64_t nServed = BodyBytesServed(server, "/pkg.bin");
    EXPECT_LE(nServed, nSize * 13 / 10) << "the server sent " << nServed << " bytes for a file of " << nSize;
}

}  // namespace
