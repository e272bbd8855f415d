// Plain serving: byte ranges, HEAD, paths, keep-alive, parallel clients, shutdown.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "CurlClient.h"
#include "distserver/fixture/DistServerFixture.h"

namespace {

// The extra 123 bytes keep the size off a megabyte boundary, so the open-end case starting at
// 2621440 returns exactly 123 bytes and the file's last slice is a short one.
constexpr int64_t kSize = 2621440 + 123;  // two and a half segments and a bit
const char kPath[] = "/files/pkg.bin";

// One row drives one GET of kPath; the table's order is also the order of the server log read
// after the loop.
struct SRangeCase {
    const char* m_szName;
    std::string m_strRange;  // the Range header line, "" for none
    long m_nStatus;
    std::string m_strContentRange;  // expected header, "" for absent
    int64_t m_nFirst;               // expected body: that slice of the file
    // -1 marks a reply whose body length and bytes are not checked, as for the 416 row.
    int64_t m_nLength;
};

// gtest builds a fresh fixture for each test, so every test starts with an empty request log;
// counts such as three records in the HEAD test rely on that.
class ServingTest : public ::testing::Test {
  protected:
    // Runs before each test; bodies are later compared with CDistServerFixture::Content at the
    // same offset and length.
    void SetUp() override { m_server.WriteFile(kPath, kSize); }
    CDistServerFixture m_server;
};

TEST_F(ServingTest, RangesAreServedByteForByte) {
    // The total length that every Content-Range header carries after its slash.
    const std::string n = std::to_string(kSize);
    const SRangeCase cases[] = {
        {"first byte", "bytes=0-0", 206, "bytes 0-0/" + n, 0, 1},
        {"middle segment", "bytes=1048576-2097151", 206, "bytes 1048576-2097151/" + n, 1048576, 1048576},
        {"last byte", "bytes=" + std::to_string(kSize - 1) + "-" + std::to_string(kSize - 1), 206,
         "bytes " + std::to_string(kSize - 1) + "-" + std::to_string(kSize - 1) + "/" + n, kSize - 1, 1},
        // a last segment that names the length as its end is cut at the last byte
        {"end past the file", "bytes=2097152-" + n, 206,
         "bytes 2097152-" + std::to_string(kSize - 1) + "/" + n, 2097152, kSize - 2097152},
        {"open end", "bytes=2621440-", 206, "bytes 2621440-" + std::to_string(kSize - 1) + "/" + n, 2621440,
         123},
        {"suffix", "bytes=-500", 206,
         "bytes " + std::to_string(kSize - 500) + "-" + std::to_string(kSize - 1) + "/" + n, kSize - 500,
         500},
        {"start at the end", "bytes=" + n + "-", 416, "bytes */" + n, 0, -1},
        {"reversed range is ignored", "bytes=200-100", 200, "", 0, kSize},
        {"several ranges are ignored", "bytes=0-1,5-6", 200, "", 0, kSize},
        {"other unit is ignored", "items=0-1", 200, "", 0, kSize},
        {"no range", "", 200, "", 0, kSize},
    };
    // A single client sends all the rows in order, so the server log holds one record per row in
    // the same order.
    CCurlClient client;
    for (const SRangeCase& c : cases) {
        SCOPED_TRACE(c.m_szName);
        SFetchOptions options;
        // An empty string means no Range header is sent at all, not a header with an empty value.
        if (!c.m_strRange.empty()) {
            options.m_vecHeaders.push_back("Range: " + c.m_strRange);
        }
        SFetchResult r = client.Fetch(m_server.Url(kPath), options);
        // A transport failure makes every later check on this row meaningless, so the test stops
        // there.
        ASSERT_EQ(r.m_eCode, CURLE_OK);
        EXPECT_EQ(r.m_nStatus, c.m_nStatus);
        EXPECT_EQ(r.Header("Content-Range"), c.m_strContentRange);
        // Checked for every row, including the 416 one whose body is otherwise ignored: the
        // declared length must match the bytes that arrived.
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.m_strBody.size()));
        if (c.m_nLength >= 0) {
            EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
            ASSERT_EQ(static_cast<int64_t>(r.m_strBody.size()), c.m_nLength);
            // EXPECT_TRUE on == keeps a mismatch from printing megabytes of body, as EXPECT_EQ
            // would.
            EXPECT_TRUE(r.m_strBody == CDistServerFixture::Content(c.m_nFirst, c.m_nLength));
        }
    }
    // Filtered by path, so the count equals the number of rows only if each row made exactly one
    // request.
    std::vector<distserver::SRequestRecord> log = m_server.RequestsFor(kPath);
    ASSERT_EQ(log.size(), std::size(cases));
    // Record 1 is the "middle segment" row. The log keeps the raw Range text, the status, the body
    // bytes actually sent and how the reply ended.
    EXPECT_EQ(log[1].m_strRange, "bytes=1048576-2097151");
    EXPECT_EQ(log[1].m_nStatus, 206);
    EXPECT_EQ(log[1].m_nBodyBytes, 1048576);
    EXPECT_EQ(log[1].m_strOutcome, "complete");
}

TEST_F(ServingTest, HeadAnswersHeadersWithoutBody) {
    CCurlClient client;
    SFetchOptions head;
    head.m_strMethod = "HEAD";
    SFetchResult whole = client.Fetch(m_server.Url(kPath), head);
    ASSERT_EQ(whole.m_eCode, CURLE_OK);
    EXPECT_EQ(whole.m_nStatus, 200);
    // A HEAD still declares the full file length even though no body follows.
    EXPECT_EQ(whole.Header("Content-Length"), std::to_string(kSize));
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");

    // Only the headers are replaced, so the method stays HEAD for this second request.
    head.m_vecHeaders = {"Range: bytes=10-19"};
    SFetchResult part = client.Fetch(m_server.Url(kPath), head);
    EXPECT_EQ(part.m_nStatus, 206);
    EXPECT_EQ(part.Header("Content-Range"), "bytes 10-19/" + std::to_string(kSize));

    // The connection carries on after bodiless replies, so nothing was sent after the headers.
    SFetchResult next = client.Fetch(m_server.Url(kPath), SFetchOptions().Header("Range: bytes=0-3"));
    EXPECT_EQ(next.m_strBody, CDistServerFixture::Content(0, 4));
    // Zero new connections shows the client reused the socket. That would not hold if stray body
    // bytes had desynchronised the stream.
    EXPECT_EQ(next.m_nNewConnections, 0);
    // Requests() is unfiltered; the three records are the two HEADs and the GET, in that order.
    auto log = m_server.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].m_strMethod, "HEAD");
    // The log counts zero body bytes, although the reply declared kSize in Content-Length.
    EXPECT_EQ(log[0].m_nBodyBytes, 0);
    EXPECT_EQ(log[2].m_nConnectionId, log[0].m_nConnectionId);
}

// If-Range keeps a range to the file the client knows: another file's validator gets the whole
// file, as a server whose file was replaced answers.
TEST_F(ServingTest, IfRangeServesTheRangeOnlyWhileTheValidatorHolds) {
    CCurlClient client;
    // The validators come from the server itself, so the matching rows use exactly what it sends.
    const SFetchResult head = client.Fetch(m_server.Url(kPath), SFetchOptions().Method("HEAD"));
    const std::string strETag = head.Header("ETag");
    const std::string strModified = head.Header("Last-Modified");
    ASSERT_FALSE(strETag.empty());
    ASSERT_FALSE(strModified.empty());
    // Each row adds If-Range to the same 10-byte Range request. A matching validator yields 206
    // with bytes 10-19; a foreign one yields 200 with the whole file.
    const struct {
        const char* pName;
        std::string strIfRange;
        long nStatus;
        size_t nBody;
    } cases[] = {
        {"its ETag", strETag, 206, 10},
        {"its Last-Modified", strModified, 206, 10},
        {"another ETag", "\"not-this-file\"", 200, static_cast<size_t>(kSize)},
        {"another date", "Thu, 01 Jan 1970 00:00:00 GMT", 200, static_cast<size_t>(kSize)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        const SFetchResult r =
            client.Fetch(m_server.Url(kPath),
                         SFetchOptions().Header("Range: bytes=10-19").Header("If-Range: " + c.strIfRange));
        EXPECT_EQ(r.m_nStatus, c.nStatus);
        EXPECT_EQ(r.m_strBody.size(), c.nBody);
    }
}

// What the engine's tests need of a publisher: a claimed length, and a file replaced by the
// request that meets it.
TEST_F(ServingTest, ClaimedLengthsAndReplacementsComeFromRules) {
    // A second file whose bytes come from Content with 7 as its third argument, so any slice of it
    // differs from the same slice of pkg.bin.
    m_server.WriteFile("/files/new.bin", kSize, 7);
    distserver::SRule claim;
    // Matches HEADs of kPath only, so the claimed length changes what HEAD reports but not what
    // GETs receive.
    claim.m_match = distserver::MatchPath(kPath, "HEAD");
    claim.m_nClaimLength = 9000000000000000000;
    m_server.AddRule(claim);
    // The replace rule fires only on a GET whose range starts at 100, and m_nTimes limits it to
    // one firing. The earlier 0-9 request therefore still gets the original bytes.
    distserver::SRule replace = CDistServerFixture::PathRule(kPath);
    replace.m_match.m_strMethod = "GET";
    replace.m_match.m_nRangeStart = 100;
    replace.m_nTimes = 1;
    replace.m_strReplaceWith = "/files/new.bin";
    m_server.AddRule(replace);

    CCurlClient client;
    const SFetchResult head = client.Fetch(m_server.Url(kPath), SFetchOptions().Method("HEAD"));
    EXPECT_EQ(head.Header("Content-Length"), "9000000000000000000");
    // Order matters: "before" must come first, since the 100-109 request triggers the replacement.
    const SFetchResult before = client.Fetch(m_server.Url(kPath), SFetchOptions().Header("Range: bytes=0-9"));
    const SFetchResult after =
        client.Fetch(m_server.Url(kPath), SFetchOptions().Header("Range: bytes=100-109"));
    EXPECT_EQ(before.m_strBody, CDistServerFixture::Content(0, 10));
    EXPECT_EQ(after.m_strBody, CDistServerFixture::Content(100, 10, 7));
    // The new ETag shows the replaced file is presented as a different file to validators.
    EXPECT_NE(after.Header("ETag"), before.Header("ETag"));
    // After the replacement, the source file no longer exists at its own path.
    EXPECT_FALSE(std::filesystem::exists(m_server.Root() / "files" / "new.bin"));
}

TEST_F(ServingTest, PathsMapOntoTheFolderOnly) {
    m_server.WriteFile("/a b.txt", std::string("spaced"));
    std::filesystem::create_directories(m_server.Root() / "sub");
    // Used to build paths that climb out of the served folder and come back in by its name. Such
    // paths reach real files on disk, yet the server must still refuse them. The escaped-dot
    // variant must be refused as well.
    const std::string rootName = m_server.Root().filename().string();
    struct SCase {
        std::string m_strPath;
        long m_nStatus;
    } cases[] = {
        {"/a%20b.txt", 200},
        {"/files/./pkg.bin", 200},
        {"//files//pkg.bin", 200},
        {"/missing.bin", 404},
        {"/sub", 404},  // a folder is no file
        {"/../" + rootName + "/files/pkg.bin", 404},
        {"/files/%2e%2e/%2e%2e/" + rootName + "/a%20b.txt", 404},
        {"/a%2", 400},
    };
    CCurlClient client;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_strPath);
        SFetchOptions options;
        // Asks the client to send each path exactly as written, so the server itself sees the dot
        // segments, doubled slashes and escapes.
        options.m_bPathAsIs = true;
        // HEAD is enough here because only the status is checked.
        options.m_strMethod = "HEAD";
        SFetchResult r = client.Fetch(m_server.Url(c.m_strPath), options);
        ASSERT_EQ(r.m_eCode, CURLE_OK);
        EXPECT_EQ(r.m_nStatus, c.m_nStatus);
    }
    // A POST to an existing file is refused with 405 rather than served.
    SFetchResult post = client.Fetch(m_server.Url(kPath), SFetchOptions().Post("x=1"));
    EXPECT_EQ(post.m_nStatus, 405);
}

TEST_F(ServingTest, KeepAliveReusesTheConnectionUntilEitherSideCloses) {
    CCurlClient client;
    for (int i = 0; i < 3; ++i) {
        // Each request reads a full 1 MiB so the reply is complete before the next request reuses
        // the connection.
        SFetchResult r = client.Fetch(m_server.Url(kPath), SFetchOptions().Header("Range: bytes=0-1048575"));
        ASSERT_EQ(r.m_eCode, CURLE_OK);
        EXPECT_EQ(r.m_nNewConnections, i == 0 ? 1 : 0);
    }
    // The client asks to close: the server closes, the next request needs a new connection.
    SFetchResult closing = client.Fetch(m_server.Url(kPath), SFetchOptions().Header("Connection: close"));
    EXPECT_EQ(closing.Header("Connection"), "close");
    SFetchResult after = client.Fetch(m_server.Url(kPath), SFetchOptions().Header("Range: bytes=0-0"));
    EXPECT_EQ(after.m_nNewConnections, 1);

    auto log = m_server.Requests();
    ASSERT_EQ(log.size(), 5u);
    // The first four requests, including the closing one, must share a single connection id.
    std::set<uint64_t> first = {log[0].m_nConnectionId, log[1].m_nConnectionId, log[2].m_nConnectionId,
                                log[3].m_nConnectionId};
    EXPECT_EQ(first.size(), 1u);
    EXPECT_NE(log[4].m_nConnectionId, log[0].m_nConnectionId);
}

TEST_F(ServingTest, ParallelClientsEachGetTheirRanges) {
    constexpr int kClients = 8;
    constexpr int kRangesEach = 5;
    // Worker threads only count failures; the single expectation is checked on the main thread
    // after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            CCurlClient client;
            for (int i = 0; i < kRangesEach; ++i) {
                // Worked values: t=1, i=1 gives (7919 + 104729) % 2321563 = 112648, and last =
                // 112648 + 263144 = 375792. The largest possible last is below 2321563 + 262144 +
                // 7000 = 2590707, under kSize - 1, so every request is a valid 206.
                int64_t first = (t * 7919 + i * 104729) % (kSize - 300000);
                int64_t last = first + 262144 + t * 1000;
                SFetchResult r = client.Fetch(m_server.Url(kPath),
                                              SFetchOptions().Header("Range: bytes=" + std::to_string(first) +
                                                                     "-" + std::to_string(last)));
                if (r.m_eCode != CURLE_OK || r.m_nStatus != 206 ||
                    r.m_strBody != CDistServerFixture::Content(first, last - first + 1)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    auto log = m_server.Requests();
    // 8 clients times 5 ranges gives 40 records.
    ASSERT_EQ(log.size(), static_cast<size_t>(kClients * kRangesEach));
    std::set<uint64_t> connections;
    std::set<uint64_t> ids;
    for (const auto& record : log) {
        connections.insert(record.m_nConnectionId);
        ids.insert(record.m_nId);
        EXPECT_EQ(record.m_strOutcome, "complete");
    }
    // Each client's five requests share its one connection and no two clients share one, so there
    // are exactly eight distinct connection ids.
    EXPECT_EQ(connections.size(), static_cast<size_t>(kClients));
    // Every request received its own id.
    EXPECT_EQ(ids.size(), log.size());
}

// Offsets past 4 GiB (a sparse file, so nothing big is written).
TEST_F(ServingTest, RangesPastFourGibibytes) {
    // 4 GiB + 3 MiB + 7 bytes. kMark sits 12345 bytes past 2^32, so any offset kept in 32 bits
    // would wrap.
    constexpr int64_t kHuge = (4ll << 30) + (3 << 20) + 7;
    constexpr int64_t kMark = (4ll << 30) + 12345;
    const std::string mark = "past four GiB";
    std::filesystem::path path = m_server.WriteSparseFile("/huge.bin", kHuge);
    {
        // Opening with in|out writes into the sparse file without truncating it, which out alone
        // would do.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(kMark);
        out.write(mark.data(), static_cast<std::streamsize>(mark.size()));
        ASSERT_TRUE(out.good());
    }
    const std::string total = std::to_string(kHuge);
    CCurlClient client;
    SFetchResult head = client.Fetch(m_server.Url("/huge.bin"), SFetchOptions().Method("HEAD"));
    EXPECT_EQ(head.Header("Content-Length"), total);
    // Two bytes either side of the 13-byte mark, 17 bytes in all. The unwritten sparse area around
    // the mark reads as zeros.
    const std::string range = std::to_string(kMark - 2) + "-" + std::to_string(kMark + mark.size() + 1);
    SFetchResult r = client.Fetch(m_server.Url("/huge.bin"), SFetchOptions().Header("Range: bytes=" + range));
    ASSERT_EQ(r.m_eCode, CURLE_OK);
    EXPECT_EQ(r.m_nStatus, 206);
    EXPECT_EQ(r.Header("Content-Range"), "bytes " + range + "/" + total);
    EXPECT_EQ(r.m_strBody, std::string(2, '\0') + mark + std::string(2, '\0'));
    // A suffix range must also compute its start from the full 64-bit length.
    SFetchResult tail = client.Fetch(m_server.Url("/huge.bin"), SFetchOptions().Header("Range: bytes=-3"));
    EXPECT_EQ(tail.Header("Content-Range"),
              "bytes " + std::to_string(kHuge - 3) + "-" + std::to_string(kHuge - 1) + "/" + total);
}

// A client that asks for a large file and never reads keeps the server's thread blocked in a send:
// stopping must still end it.
TEST_F(ServingTest, StopEndsRepliesToClientsThatDoNotRead) {
    // The file is large enough that the server cannot finish sending while nobody reads.
    m_server.WriteSparseFile("/big.bin", 256ll << 20);
    // A raw socket, so nothing ever reads the reply the way a client library would.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_server.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // HTTP/1.1 requires a Host header; its value plays no part in choosing the file.
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // A 200 in the log means the reply has started. Stop is called only after the server is
    // already inside the send.
    ASSERT_TRUE(m_server.Server().WaitFor(
        [](const auto& log) { return !log.empty() && log[0].m_nStatus == 200; }, std::chrono::seconds(30)));
    // Must return even though a server thread is blocked sending to this socket.
    m_server.Stop();
    auto log = m_server.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].m_strOutcome, "stopped");
    // The log records how many bytes actually left before the stop, fewer than the whole file.
    EXPECT_LT(log[0].m_nBodyBytes, 256ll << 20);
    ::close(fd);
}

}  // namespace
