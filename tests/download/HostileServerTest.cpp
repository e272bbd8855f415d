// Servers that are not ours: each ends with the right code, the right bytes or a clean failure,
// and with bounded effort (no request storm, no flood of log lines).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "EngineHarness.h"
#include "LogCapture.h"
#include "download/HeaderText.h"
#include "support/TempDir.h"

namespace {

using distserver::MatchPath;
using distserver::SRule;

constexpr int64_t kMiB = 1048576;

// A listening socket on 127.0.0.1 that nobody serves: tells whether anything connected to it.
class CSilentListener {
  public:
    CSilentListener() {
        m_nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a
        // constructor; a failed bind or listen is recorded and the test goes on.
        EXPECT_EQ(bind(m_nFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(m_nFd, 8), 0);
        socklen_t nLength = sizeof addr;
        getsockname(m_nFd, reinterpret_cast<sockaddr*>(&addr), &nLength);
        m_nPort = ntohs(addr.sin_port);
    }
    ~CSilentListener() { close(m_nFd); }
    uint16_t Port() const { return m_nPort; }
    // A poll with a zero timeout never waits. It reports true when the socket has any event
    // pending, which for a listener that nobody accepts from means a connection is sitting in its
    // queue.
    bool SawConnection() const {
        pollfd p{m_nFd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

  private:
    int m_nFd = -1;
    uint16_t m_nPort = 0;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
    // The same port-0 trick as the listener: the kernel picks a free port, and closing the socket
    // without listen leaves nothing bound there, so a connect to it is refused.
    int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t nLength = sizeof addr;
    getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &nLength);
    close(nFd);
    return ntohs(addr.sin_port);
}

// The figure is an estimate of log volume, not a measured one. For example, 100 captured lines of
// 52 characters count as 100 × (52 + 48) = 10000 bytes.
size_t LogBytes(const CLogCapture& log) {
    size_t n = 0;
    // What a line costs in the file: its text plus the date, thread and separators around it.
    for (const auto& line : log.Lines())
        n += line.size() + 48;
    return n;
}

// Counts lines, not occurrences: a line holding strPart twice still adds 1, because the bool from
// the comparison converts to 0 or 1.
size_t LinesContaining(const CLogCapture& log, const std::string& strPart) {
    size_t n = 0;
    for (const auto& line : log.Lines())
        n += line.find(strPart) != std::string::npos;
    return n;
}

// Holds everything one hostile case may set up. The fnSetUp of the case fills it, and
// EndsRightWithBoundedEffort then reads the URL, options and served path from it.
struct SHostileRig {
    CDistServerFixture server;
    // Its port is the redirect target in the RedirectTo cases; every case checks afterwards that
    // nothing connected to it.
    CSilentListener listener;
    CTempDir dir;               // where the download goes
    STransferOptions options;   // what the download is set to
    std::string strUrl;         // what the download is given
    std::string strServedPath;  // the file whose bytes must arrive, "" for a failure
};

// Bytes this user may write beside the path.
int64_t FreeBytesAt(const std::filesystem::path& path) {
    struct statvfs st {};
    EXPECT_EQ(statvfs(path.c_str(), &st), 0);
    // f_bavail counts blocks that unprivileged users may use, and f_frsize is the block unit. For
    // example, 2621440 blocks of 4096 bytes give 10 GiB.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// A HEAD that claims a length the server will never send.
void ClaimLength(SHostileRig& rig, int64_t nLength) {
    // The real file is 1 MiB; only the HEAD answer is changed, so its claimed length never matches
    // what a GET could deliver.
    rig.server.WriteFile("/pkg.bin", kMiB);
    SRule rule;
    rule.m_match = MatchPath("/pkg.bin", "HEAD");
    rule.m_nClaimLength = nLength;
    rig.server.AddRule(rule);
    rig.strUrl = rig.server.Url("/pkg.bin");
}

struct SHostileCase {
    const char* pName;
    std::function<void(SHostileRig&)> fnSetUp;
    // Compared with the return value of SuperDownloadFile.
    int nExpect;
    size_t nMaxRequests;  // requests the server may see in all
};

// gtest picks up this overload to print the parameter in failure messages, so only the case name
// appears instead of a byte dump of the std::function.
void PrintTo(const SHostileCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

// The default is 3 MiB + 7 = 3145735 bytes, not a whole number of MiB. Setting strServedPath makes
// the test compare the downloaded bytes with this file.
void ServeFile(SHostileRig& rig, int64_t nSize = 3 * kMiB + 7) {
    rig.server.WriteFile("/pkg.bin", nSize);
    rig.strServedPath = "/pkg.bin";
    rig.strUrl = rig.server.Url("/pkg.bin");
}

// Only HEAD is refused with nStatus; GET still serves the file, so the download is expected to
// succeed within 12 requests.
SHostileCase HeadRefused(const char* pName, int nStatus) {
    return {pName,
            [nStatus](SHostileRig& rig) {
                ServeFile(rig);
                SRule rule;
                rule.m_match = MatchPath("/pkg.bin", "HEAD");
                rule.m_nStatus = nStatus;
                rig.server.AddRule(rule);
            },
            DownloadSuccess, 12};
}

SHostileCase RedirectTo(const char* pName, const std::string& strScheme, bool bBackUrl) {
    return {pName,
            [strScheme, bBackUrl](SHostileRig& rig) {
                // The "file" case points at a local path. Every other scheme points at the silent
                // listener, so a client that followed the redirect would show up in SawConnection.
                const std::string strTarget =
                    strScheme == "file"
                        ? "file:///etc/passwd"
                        : strScheme + "://127.0.0.1:" + std::to_string(rig.listener.Port()) + "/x";
                SRule rule = CDistServerFixture::PathRule("/start");
                // With bBackUrl, the foreign URL is only a query parameter of a hop on the same
                // server, not the redirect target itself.
                rule.m_strRedirect = bBackUrl ? "{base}/hop?back_url=" + strTarget : strTarget;
                rig.server.AddRule(rule);
                rig.strUrl = rig.server.Url("/start");
            },
            DownloadNoContentLength, 3};
}

class HostileServerTest : public ::testing::TestWithParam<SHostileCase> {};

TEST_P(HostileServerTest, EndsRightWithBoundedEffort) {
    CLogCapture log;
    SHostileRig rig;
    // The setup runs before the engine exists, so rules and options it sets are in place for every
    // request the engine makes.
    GetParam().fnSetUp(rig);
    const std::string strLocal = (rig.dir / "pkg.bin").string();
    CDownLoadImpl impl;
    impl.SetTransferOptions(rig.options);
    std::string strCdn;
    EXPECT_EQ(impl.SuperDownloadFile(rig.strUrl, strLocal, strCdn, false), GetParam().nExpect);
    if (!rig.strServedPath.empty()) {
        // The leading '/' is dropped because std::filesystem's operator/ with an absolute
        // right-hand side would discard Root() entirely.
        const std::string strServed = (rig.server.Root() / rig.strServedPath.substr(1)).string();
        // A result of 1 means the local file's MD5 equals the hex MD5 of the served file. This
        // check runs only for cases that leave strServedPath set.
        EXPECT_EQ(CDownLoadImpl::checkMD5(strLocal, CDownLoadImpl::FileMd5Hex(strServed), "", ""), 1);
    }
    // The request count covers every request the server recorded, HEADs and probes included.
    EXPECT_LE(rig.server.Requests().size(), GetParam().nMaxRequests);
    EXPECT_FALSE(rig.listener.SawConnection()) << "something connected to the redirect target";
}

// The lambda at the end names each instantiation after pName, so the names must stay unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Servers, HostileServerTest,
    ::testing::Values(
        SHostileCase{"LowerCaseHeaders",
                     [](SHostileRig& rig) {
                         ServeFile(rig);
                         SRule rule = CDistServerFixture::PathRule("/pkg.bin");
                         rule.m_bLowerCaseHeaders = true;
                         rig.server.AddRule(rule);
                     },
                     DownloadSuccess, 8},
        HeadRefused("HeadAnswered405", 405), HeadRefused("HeadAnswered501", 501),
        HeadRefused("HeadAnswered403", 403),
        SHostileCase{"EveryRangeAnsweredWithTheWholeFile",
                     [](SHostileRig& rig) {
                         // Twice the default size plus 5 (6291461 bytes). With m_bIgnoreRange,
                         // every ranged GET gets the whole file back.
                         ServeFile(rig, 6 * kMiB + 5);
                         SRule rule = CDistServerFixture::PathRule("/pkg.bin");
                         rule.m_bIgnoreRange = true;
                         rig.server.AddRule(rule);
                     },
                     // probes, at most one refused range per worker, then one stream
                     DownloadSuccess, 12},
        RedirectTo("RedirectToDict", "dict", false), RedirectTo("RedirectToFile", "file", false),
        RedirectTo("RedirectToFtp", "ftp", false), RedirectTo("RedirectToGopher", "gopher", false),
        RedirectTo("BackUrlToGopher", "gopher", true), RedirectTo("BackUrlToDict", "dict", true),
        SHostileCase{"UrlOfThreeKiB",
                     [](SHostileRig& rig) {
                         ServeFile(rig);
                         // Appends 11 + 3072 characters, which keeps the URL under 8 KiB.
                         rig.strUrl += "?signature=" + std::string(3 * 1024, 'q');
                     },
                     DownloadSuccess, 8},
        SHostileCase{"UrlPastEightKiB",
                     [](SHostileRig& rig) {
                         ServeFile(rig);
                         // "?signature=" plus 8192 characters alone exceed 8 KiB. The expected
                         // zero requests mean the engine must refuse before sending anything, and
                         // clearing strServedPath skips the byte comparison.
                         rig.strUrl += "?signature=" + std::string(8 * 1024, 'q');
                         rig.strServedPath.clear();
                     },
                     DownloadNoContentLength, 0},
        SHostileCase{"ClaimsNineExabytes", [](SHostileRig& rig) { ClaimLength(rig, 9000000000000000000); },
                     DownloadNoContentLength, 1},
        SHostileCase{"ClaimsJustPastTheLengthLimit",
                     [](SHostileRig& rig) {
                         // Lowers the limit to 8388608, so a claim of 8388609 is one byte over it.
                         rig.options.nMaxFileLength = 8 * kMiB;
                         ClaimLength(rig, 8 * kMiB + 1);
                     },
                     DownloadNoContentLength, 1},
        SHostileCase{"ClaimsMoreThanTheFolderHoldsWithTheCopy",
                     [](SHostileRig& rig) {
                         // 2^50 bytes, far above any claim here, so the length limit cannot be
                         // what stops this case. If the folder has 10 GiB free, the claim is 5 GiB
                         // + 256 MiB: one copy fits, but two need 10.5 GiB. This holds only while
                         // at least 512 MiB are free.
                         rig.options.nMaxFileLength = int64_t{1} << 50;
                         // The file would fit; the file and its copy would not.
                         ClaimLength(rig, FreeBytesAt(rig.dir.Path()) / 2 + 256 * kMiB);
                     },
                     DownloadNoSpace, 1},
        SHostileCase{"RedirectLoop",
                     [](SHostileRig& rig) {
                         SRule rule = CDistServerFixture::PathRule("/loop");
                         // Every hop redirects back to /loop with a new query, so the URL differs
                         // each time yet the chain never ends.
                         rule.m_strRedirect = "{base}/loop?n={n}";
                         rig.server.AddRule(rule);
                         rig.strUrl = rig.server.Url("/loop");
                     },
                     // one probe walk of ten hops, not tried again
                     DownloadTooManyRedirects, 10},
        SHostileCase{"RedirectPastEightKiB",
                     [](SHostileRig& rig) {
                         ServeFile(rig);
                         SRule rule = CDistServerFixture::PathRule("/start");
                         rule.m_strRedirect = "{base}/pkg.bin?signature=" + std::string(8 * 1024, 'q');
                         rig.server.AddRule(rule);
                         rig.strUrl = rig.server.Url("/start");
                         rig.strServedPath.clear();
                     },
                     DownloadNoContentLength, 1},
        SHostileCase{"WeakFormOfTheSameTagOnRanges",
                     [](SHostileRig& rig) {
                         ServeFile(rig);
                         CLibcurlTool tool;
                         std::string strHeaders, strETag;
                         long nStatus = 0;
                         // This HEAD is made before the rule exists, so it reads the server's own
                         // strong ETag; it also counts toward the 6 requests allowed.
                         tool.ProbeHeaders(rig.strUrl, false, strHeaders, nStatus);
                         ASSERT_TRUE(download::FindHeader(strHeaders, "ETag", strETag));
                         SRule rule = CDistServerFixture::PathRule("/pkg.bin");
                         rule.m_match.m_strMethod = "GET";
                         // Only GETs get the weak form "W/" of that same tag, so HEAD and GET
                         // disagree only in weakness.
                         rule.m_vecHeaders = {{"ETag", "W/" + strETag}};
                         rig.server.AddRule(rule);
                     },
                     // the same file, so no second plan: the HEAD above, the probe and four ranges
                     DownloadSuccess, 6},
        SHostileCase{"ConnectionRefusedFromTheStart",
                     [](SHostileRig& rig) {
                         // Nothing listens on this port, so the connection is refused before any
                         // request reaches the fixture's server.
                         rig.strUrl = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/pkg.bin";
                     },
                     DownloadNoContentLength, 0}),
    [](const auto& info) { return std::string(info.param.pName); });

// Builds the plan directly, without the engine, and inspects exactly which requests it made after
// the HEAD was refused.
TEST(HostileServerTest, AHeadRefusalIsRetriedOnceAsAGetOfTheFirstByte) {
    SHostileRig rig;
    HeadRefused("405", 405).fnSetUp(rig);
    CTempDir dir;
    CDownloadTaskManager plan(rig.strUrl, (dir / "pkg.bin").string(), (dir / "pkg.bin.xml").string());
    ASSERT_EQ(plan.generateDownloadTask(""), 1);
    // 3 MiB + 7 is the real file size from ServeFile, which the server's HEAD answer did not
    // report here.
    EXPECT_EQ(plan.ContentLength, 3 * kMiB + 7);
    EXPECT_FALSE(plan.NoRanges);
    auto requests = rig.server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].m_strMethod, "GET");
    // A one-byte range, bytes 0 through 0, is the fallback probe after the refused HEAD.
    EXPECT_EQ(requests[1].m_strRange, "bytes=0-0");
    EXPECT_LE(requests[1].m_nBodyBytes, 1) << "the probe reads no body";
}

TEST(HostileServerTest, AServerWithoutRangesIsFetchedAsOneStreamAndItsResumeStartsOver) {
    CLogCapture log;
    SHostileRig rig;
    ServeFile(rig, 4 * kMiB + 3);
    SRule head;
    head.m_match = MatchPath("/pkg.bin", "HEAD");
    head.m_nStatus = 405;
    rig.server.AddRule(head);
    SRule whole = CDistServerFixture::PathRule("/pkg.bin");
    whole.m_bIgnoreRange = true;
    whole.m_nDropAfter = 2 * kMiB;  // the first stream breaks half way
    // Per the rule comments, the probe is counted as one of the two uses, so the second real
    // stream falls through to the rule added next.
    whole.m_nTimes = 2;             // the probe and the first stream
    rig.server.AddRule(whole);
    // Serves the whole file without breaking, for every request left once the rule above is used
    // up.
    SRule rest = CDistServerFixture::PathRule("/pkg.bin");
    rest.m_bIgnoreRange = true;
    rig.server.AddRule(rest);

    CTempDir dir;
    const std::string strLocal = (dir / "pkg.bin").string();
    CDownLoadImpl impl;
    std::string strCdn;
    ASSERT_EQ(impl.SuperDownloadFile(rig.strUrl, strLocal, strCdn, false), DownloadSuccess);
    EXPECT_EQ(ReadAll(strLocal), ReadAll(rig.server.Root() / "pkg.bin"));
    EXPECT_TRUE(log.HasContaining(" The server answers no ranges"));
    EXPECT_TRUE(log.HasContaining("stream starts over from byte 0"));
    size_t nStreams = 0;
    // Counts GETs with no Range header; the bytes=0-0 probe has a range and is not counted.
    for (const auto& r : rig.server.Requests())
        nStreams += r.m_strMethod == "GET" && r.m_strRange.empty();
    EXPECT_EQ(nStreams, 2u) << "the broken stream and the one that ends";

    // Reads back the plan file the download left beside the local file; an empty URL and local
    // path suffice for parsing it.
    CDownloadTaskManager plan("", "", strLocal + ".xml");
    plan.parseTaskFile();
    EXPECT_TRUE(plan.NoRanges);
    ASSERT_EQ(plan.TaskListSize(), 1u);
}

TEST(HostileServerTest, AFileReplacedBetweenRunsIsFetchedAgainNotMixed) {
    CLogCapture log;
    CDistServerFixture server;
    const int64_t nSize = 6 * kMiB;
    // The third argument gives the content, so seed 1 and seed 2 below make files of the same
    // length with different bytes.
    server.WriteFile("/pkg.bin", nSize, 1);
    SRule broken = CDistServerFixture::PathRule("/pkg.bin");
    broken.m_match.m_strMethod = "GET";
    // After three GETs pass, GETs get 503. Under the fast manual clock this makes the first run
    // end with DownloadNoSpeed, leaving a partial file and its plan.
    broken.m_nSkip = 3;
    broken.m_nStatus = 503;
    const int nBroken = server.AddRule(broken);
    CTempDir dir;
    const std::string strLocal = (dir / "pkg.bin").string();
    CManualClock clock;
    CDownLoadImpl impl;
    impl.SetClock(&clock);
    std::string strCdn;
    ASSERT_EQ(RunWithFastClock(impl, clock, server.Url("/pkg.bin"), strLocal, strCdn), DownloadNoSpeed);

    // Same name, same length, other bytes: the server's validator changes with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The old file is removed before the rewrite, so the server sees a fresh file rather than one
    // changed in place.
    std::filesystem::remove(server.Root() / "pkg.bin");
    server.WriteFile("/pkg.bin", nSize, 2);
    // The id returned by AddRule removes only the 503 rule, so the resumed run gets normal
    // answers.
    server.Server().RemoveRule(nBroken);
    // A fresh engine, with no manual clock, resumes from the partial file and plan left by the
    // first run.
    CDownLoadImpl resume;
    ASSERT_EQ(resume.SuperDownloadFile(server.Url("/pkg.bin"), strLocal, strCdn, false), DownloadSuccess);
    EXPECT_EQ(ReadAll(strLocal), ReadAll(server.Root() / "pkg.bin"));
    EXPECT_TRUE(log.HasContaining(" The server's file changed ("));
}

// Peak resident memory since the last reset, in bytes (the kernel keeps it per process).
int64_t PeakRssBytes() {
    // The VmHWM line is in kB, as in "VmHWM:   123456 kB". stoll skips the spaces and stops at "
    // kB", so 123456 becomes 126418944 bytes. The function returns -1 when the line is missing.
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine))
        if (strLine.starts_with("VmHWM:"))
            return std::stoll(strLine.substr(6)) * 1024;
    return -1;
}

TEST(HostileServerTest, NineExabytesClaimedEndsAtOnceWithinFiftyMiB) {
    SHostileRig rig;
    ClaimLength(rig, 9000000000000000000);
    {
        // On Linux, writing 5 to clear_refs resets the peak RSS of the process, so VmHWM then
        // measures only what follows.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const int64_t nBefore = PeakRssBytes();
    ASSERT_GT(nBefore, 0);
    CLogCapture log;
    CDownLoadImpl impl;
    std::string strCdn;
    const std::string strLocal = (rig.dir / "pkg.bin").string();
    // Run on another thread so that wait_for can bound the test at 60 s instead of hanging.
    auto result = std::async(std::launch::async,
                             [&] { return impl.SuperDownloadFile(rig.strUrl, strLocal, strCdn, false); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no end";
    EXPECT_EQ(result.get(), DownloadNoContentLength);
    // The peak may grow by less than 50 MiB (52428800 bytes), so nothing may be sized by the
    // claimed length.
    EXPECT_LT(PeakRssBytes() - nBefore, 50 * kMiB);
    EXPECT_TRUE(log.HasContaining(" [Error]: the server claims 9000000000000000000 bytes"));
    EXPECT_FALSE(std::filesystem::exists(strLocal + ".xml")) << "no plan was made";
}

// A file replaced on the server while its segments arrive: the download starts over once, for
// the file the server has now, and never mixes the two.
struct SReplacedCase {
    const char* pName;
    std::function<void(CDistServerFixture&)> fnReplace;
    int nExpect;
};

void PrintTo(const SReplacedCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class ReplacedMidDownloadTest : public ::testing::TestWithParam<SReplacedCase> {};

// Each case makes some ranged GETs of /pkg.bin answer with other bytes or another ETag, and checks
// that the result is one consistent file.
TEST_P(ReplacedMidDownloadTest, EndsWithOneWholeFile) {
    CLogCapture log;
    CDistServerFixture server;
    const int64_t nSize = 12 * kMiB;
    // Two 12 MiB files with different contents. /pkg.new is what a replacement serves in place of
    // /pkg.bin.
    server.WriteFile("/pkg.bin", nSize, 1);
    server.WriteFile("/pkg.new", nSize, 2);
    GetParam().fnReplace(server);
    CTempDir dir;
    const std::string strLocal = (dir / "pkg.bin").string();
    CDownLoadImpl impl;
    std::string strCdn;
    auto result = std::async(std::launch::async, [&] {
        return impl.SuperDownloadFile(server.Url("/pkg.bin"), strLocal, strCdn, false);
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "no end";
    ASSERT_EQ(result.get(), GetParam().nExpect);
    EXPECT_TRUE(log.HasContaining(" The server's file changed during the download ("));
    for (const auto& r : server.Requests()) {
        // Every ranged GET except the one-byte probe must carry If-Range, so the server can answer
        // with the whole file when its file changed.
        if (r.m_strMethod == "GET" && !r.m_strRange.empty() && r.m_strRange != "bytes=0-0") {
            EXPECT_FALSE(r.Header("If-Range").empty()) << r.m_strRange << " without If-Range";
        }
    }
    if (GetParam().nExpect == DownloadSuccess) {
        EXPECT_EQ(ReadAll(strLocal), ReadAll(server.Root() / "pkg.bin"));
    }
    // Two plans at most: the first segments, and the whole file once more.
    EXPECT_LE(BodyBytesServed(server, "/pkg.bin"), 3 * nSize);
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, ReplacedMidDownloadTest,
    ::testing::Values(SReplacedCase{"SameLengthUploadAnsweredWholeByIfRange",
                                    [](CDistServerFixture& server) {
                                        SRule rule = CDistServerFixture::PathRule("/pkg.bin");
                                        rule.m_match.m_strMethod = "GET";
                                        // Matches only the GET whose range starts at 6 MiB, and
                                        // only once, answering it from /pkg.new.
                                        rule.m_match.m_nRangeStart = 6 * kMiB;
                                        rule.m_nTimes = 1;
                                        rule.m_strReplaceWith = "/pkg.new";
                                        server.AddRule(rule);
                                    },
                                    DownloadSuccess},
                      SReplacedCase{"RangeFromAnotherFileOfAServerWithoutIfRange",
                                    [](CDistServerFixture& server) {
                                        SRule rule = CDistServerFixture::PathRule("/pkg.bin");
                                        rule.m_match.m_strMethod = "GET";
                                        // Once, the range at 3 MiB comes back with a different
                                        // ETag but the same bytes, as a server without If-Range
                                        // support might send.
                                        rule.m_match.m_nRangeStart = 3 * kMiB;
                                        rule.m_nTimes = 1;
                                        rule.m_vecHeaders = {{"ETag", "\"another-file\""}};
                                        server.AddRule(rule);
                                    },
                                    DownloadSuccess},
                      SReplacedCase{"ChangingAgainAfterTheStartOverStops",
                                    [](CDistServerFixture& server) {
                                        SRule rule = CDistServerFixture::PathRule("/pkg.bin");
                                        rule.m_match.m_strMethod = "GET";
                                        rule.m_match.m_nRangeStart = 3 * kMiB;
                                        // Without m_nTimes, every GET at 3 MiB keeps the foreign
                                        // ETag, so the restart sees the change again and the
                                        // download is expected to end with DownloadShort.
                                        rule.m_vecHeaders = {{"ETag", "\"another-file\""}};
                                        server.AddRule(rule);
                                    },
                                    DownloadShort}),
    [](const auto& info) { return std::string(info.param.pName); });

// Servers that fail for good: the download ends by the stall limit, and on its way makes few
// requests and writes a small log. The engine's clock runs three times as fast as real time, so
// the 30 s limit comes after 10 s; the back-off runs on real time.
struct SOutageCase {
    const char* pName;
    std::function<void(CDistServerFixture&)> fnBreak;  // while the download runs
};

void PrintTo(const SOutageCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class OutageTest : public ::testing::TestWithParam<SOutageCase> {};

TEST_P(OutageTest, EndsByTheStallLimitWithoutAStorm) {
    CLogCapture log;
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 16 * kMiB);
    SRule slow = CDistServerFixture::PathRule("/pkg.bin");
    slow.m_match.m_strMethod = "GET";
    // Limits the GET rate to kMiB / 2 = 524288, so the 16 MiB download is still running when
    // fnBreak strikes.
    slow.m_nRate = kMiB / 2;
    server.AddRule(slow);
    CTempDir dir;
    CManualClock clock;
    CDownLoadImpl impl;
    impl.SetClock(&clock);
    std::string strCdn;
    const std::string strUrl = server.Url("/pkg.bin");
    const std::string strLocal = (dir / "pkg.bin").string();
    const auto start = std::chrono::steady_clock::now();
    auto result = std::async(std::launch::async,
                             [&] { return impl.SuperDownloadFile(strUrl, strLocal, strCdn, false); });
    // Runs on the test thread while the download runs on the async one; both cases first wait
    // until 1 MiB of body has been served.
    GetParam().fnBreak(server);
    auto last = std::chrono::steady_clock::now();
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        auto now = std::chrono::steady_clock::now();
        // Each pass advances the engine clock by three times the real milliseconds that passed.
        // For example, 10 ms of real time move it 30 ms.
        clock.Advance(static_cast<uint32_t>(
            3 * std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
        last = now;
        // The test is stopped after 120 s of real time.
        ASSERT_LT(now - start, std::chrono::seconds(120)) << "no end";
    }
    EXPECT_EQ(result.get(), DownloadNoSpeed);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Requests are counted from the engine's log lines, not from the server, since a stopped
    // server records nothing.
    const size_t nRequests =
        LinesContaining(log, " Request Range: ") + LinesContaining(log, "befor getContentLength");
    // At most 20 requests per second of real time. The log limit below works out to about 6667
    // bytes per second.
    EXPECT_LE(nRequests / dSeconds, 20.0) << nRequests << " requests in " << dSeconds << " s";
    // The target is 200 KB over the 30 s of an outage.
    EXPECT_LE(LogBytes(log) / dSeconds, 200000.0 / 30)
        << LogBytes(log) << " bytes of log in " << dSeconds << " s";
}

void WaitForBody(CDistServerFixture& server, int64_t nBytes) {
    // Sums the body bytes over all recorded requests and waits up to 30 s. The result of the wait
    // is not checked, so a timeout simply lets the break happen late.
    server.Server().WaitFor(
        [&](const std::vector<distserver::SRequestRecord>& recs) {
            int64_t n = 0;
            for (const auto& r : recs)
                n += r.m_nBodyBytes;
            return n >= nBytes;
        },
        std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Outages, OutageTest,
                         ::testing::Values(SOutageCase{"ServerKilledMidDownload",
                                                       [](CDistServerFixture& server) {
                                                           // Stopping the server mid-stream leaves only refused
                                                           // connections for the rest of the run.
                                                           WaitForBody(server, kMiB);
                                                           server.Stop();
                                                       }},
                                           SOutageCase{"ServiceUnavailableAfterTheFirstMiB",
                                                       [](CDistServerFixture& server) {
                                                           SRule rule =
                                                               CDistServerFixture::PathRule("/pkg.bin");
                                                           rule.m_nStatus = 503;
                                                           WaitForBody(server, kMiB);
                                                           // Clearing all rules also drops the slow-rate rule.
                                                           // The new rule answers 503 on /pkg.bin for any
                                                           // method.
                                                           server.Server().ClearRules();
                                                           server.AddRule(rule);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.pName); });

}  // namespace
