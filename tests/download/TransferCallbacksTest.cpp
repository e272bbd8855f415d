// The streaming callbacks of a ranged transfer, fed by hand: where bytes land, when a segment
// counts as complete, and which responses may not write at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "download/DownloadThread.h"
#include "support/TempDir.h"

namespace {

// A download thread that is never started, holding one task over a scratch file of nFileSize
// zero bytes; the test plays libcurl.
class CSinkRig {
  public:
    // m_dir and m_nFd are declared before m_thread. That order means the scratch directory exists
    // before open runs, and the descriptor is valid before the thread is built around it.
    CSinkRig(int64_t nStart, int64_t nEnd, int64_t nContentLength, int64_t nFileSize)
        : m_nFd(open((m_dir / "local.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
          m_thread(DownloadThreadMutex(), m_nFd) {
        EXPECT_GE(m_nFd, 0);
        // The file is pre-sized to nFileSize zero bytes, so any byte written at the wrong offset
        // shows up as a mismatch against Remote.
        EXPECT_EQ(ftruncate(m_nFd, nFileSize), 0);
        m_task.StartPos = nStart;
        m_task.EndPos = nEnd;
        m_task.DownloadedPos = nStart;
        m_task.ContentLength = nContentLength;
        m_task.TaskId = 7;
        // doTask only assigns the task to the thread, which is never run. Every callback below
        // runs on the test's own thread.
        m_thread.doTask(&m_task);
    }
    ~CSinkRig() { close(m_nFd); }

    // What httpDownloadContent sets up before the transfer.
    void BeginRequest() {
        // Resetting the transfer state drops the previous attempt's header results and gathered
        // bytes, so each simulated request starts clean.
        m_thread.Transfer() = SRangeTransfer{};
        m_thread.Transfer().nFirst = m_task.DownloadedPos;
        m_thread.Transfer().nWritePos = m_task.DownloadedPos;
        // Gathering is on, so full-size pieces are buffered before being written (see
        // BodySinkGatherTest).
        m_thread.Transfer().bGather = true;
    }
    // What httpDownloadContent does when the transfer has ended.
    bool EndRequest() { return CLibcurlTool::StoreGathered(&m_thread); }
    // The callbacks take a mutable buffer with size 1 and a count. They return the bytes accepted,
    // and 0 aborts the transfer.
    size_t Header(const std::string& strLine) {
        std::string copy = strLine;
        return CLibcurlTool::HeaderCallback(copy.data(), 1, copy.size(), static_cast<IRangeSink*>(&m_thread));
    }
    // A 206 for [DownloadedPos, nLast] of the content length.
    void Reply206(int64_t nLast) {
        // The status line comes first so the Content-Range line is judged as part of a 206 reply,
        // as libcurl would deliver them.
        Header("HTTP/1.1 206 Partial Content\r\n");
        Header("Content-Range: bytes " + std::to_string(m_task.DownloadedPos) + "-" + std::to_string(nLast) +
               "/" + std::to_string(m_task.ContentLength) + "\r\n");
    }
    size_t Body(const std::string& strBytes) {
        std::string copy = strBytes;
        return CLibcurlTool::downloadFunc(copy.data(), 1, copy.size(), static_cast<IRangeSink*>(&m_thread));
    }
    // pread reads from offset 0 regardless of where the descriptor's position is, and lseek to the
    // end gives the file's current size.
    std::string FileBytes() const {
        std::string str(static_cast<size_t>(lseek(m_nFd, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(m_nFd, str.data(), str.size(), 0), static_cast<ssize_t>(str.size()));
        return str;
    }

    // m_task is public so tests can set positions and CDN status directly before a request.
    CDownloadTask m_task;

  private:
    CTempDir m_dir;
    int m_nFd;
    CDownloadThread m_thread;
};

// Byte i of the "remote file" is 'a' + i % 26, so a misplaced byte shows.
std::string Remote(int64_t nOffset, int64_t nLength) {
    // For example, Remote(100, 2) is "wx", because 100 % 26 is 22.
    std::string str;
    for (int64_t i = nOffset; i < nOffset + nLength; ++i)
        str += static_cast<char>('a' + i % 26);
    return str;
}

struct SSinkCase {
    const char* pName;
    int64_t nStart, nEnd, nContentLength;
    std::vector<int64_t> vecChunks;  // lengths of the chunks the server delivers, from StartPos on
    int64_t nExpectPos;              // DownloadedPos afterwards
    int64_t nExpectStoredEnd;        // one past the last byte that must be stored
    bool bExpectShortReturn;         // the last chunk is refused in part (transfer ends with 23)
};

void PrintTo(const SSinkCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class BodySinkTest : public ::testing::TestWithParam<SSinkCase> {};

// The file is sized to the content length, and Reply206 asks for the segment's last byte. A middle
// segment's EndPos is inclusive, so the request ends at 199. A last segment's EndPos is exclusive,
// so the request ends at content length − 1, which is 299.
TEST_P(BodySinkTest, StoresBytesAtTheirOffsetsAndMovesThePosition) {
    const SSinkCase& c = GetParam();
    CSinkRig rig(c.nStart, c.nEnd, c.nContentLength, c.nContentLength);
    rig.BeginRequest();
    rig.Reply206(c.nEnd < c.nContentLength ? c.nEnd : c.nContentLength - 1);
    int64_t nOffset = c.nStart;
    size_t nLastReturn = 0, nLastChunk = 0;
    for (int64_t nChunk : c.vecChunks) {
        nLastChunk = static_cast<size_t>(nChunk);
        nLastReturn = rig.Body(Remote(nOffset, nChunk));
        nOffset += nChunk;
    }
    // A middle segment's position ends one byte below the stored end. MiddleWhole stores 100 to
    // 199 and stops at 199. MiddleOneByteShort stores 99 bytes, ending at 199, and stops at 198. A
    // last segment's position lands on the stored end, which is 300 or 299.
    EXPECT_EQ(rig.m_task.DownloadedPos, c.nExpectPos);
    // On an oversend, the final chunk is only partly accepted: 100 of the 110 bytes in the middle
    // case, and 100 of the 101 in the last case. The short return is what makes libcurl end the
    // transfer with code 23.
    EXPECT_EQ(nLastReturn != nLastChunk, c.bExpectShortReturn);
    std::string file = rig.FileBytes();
    ASSERT_EQ(static_cast<int64_t>(file.size()), c.nContentLength) << "the file never grows past its length";
    EXPECT_EQ(file.substr(c.nStart, c.nExpectStoredEnd - c.nStart),
              Remote(c.nStart, c.nExpectStoredEnd - c.nStart));
    // The bytes past the stored end must still be the zeros from ftruncate.
    EXPECT_EQ(file.substr(c.nExpectStoredEnd), std::string(file.size() - c.nExpectStoredEnd, '\0'))
        << "nothing is stored past what was asked";
}

// A middle segment [100, 199] and the last segment [200, 300) of a 300-byte file.
INSTANTIATE_TEST_SUITE_P(
    Segments, BodySinkTest,
    ::testing::Values(SSinkCase{"MiddleWhole", 100, 199, 300, {40, 60}, 199, 200, false},
                      SSinkCase{"MiddleOneByteShort", 100, 199, 300, {40, 59}, 198, 199, false},
                      SSinkCase{"MiddleOversend", 100, 199, 300, {40, 70}, 199, 200, true},
                      SSinkCase{"LastWhole", 200, 300, 300, {100}, 300, 300, false},
                      SSinkCase{"LastOneByteShort", 200, 300, 300, {99}, 299, 299, false},
                      SSinkCase{"LastOversend", 200, 300, 300, {60, 41}, 300, 300, true}),
    [](const auto& info) { return std::string(info.param.pName); });

// The drop leaves the position at 198, one below the stored end of 199. The next request starts at
// 198 and refetches byte 198 along with 199. Both bytes are accepted, the position reaches EndPos
// 199, and 100 to 199 is whole.
TEST(BodySinkResumeTest, MiddleSegmentStoppedOneByteShortFetchesItsLastBytesAgain) {
    CSinkRig rig(100, 199, 300, 300);
    rig.BeginRequest();
    rig.Reply206(199);
    rig.Body(Remote(100, 99));  // the connection drops before byte 199
    ASSERT_EQ(rig.m_task.DownloadedPos, 198);

    rig.BeginRequest();  // the next attempt asks for [198, 199]
    rig.Reply206(199);
    EXPECT_EQ(rig.Body(Remote(198, 2)), 2u);
    EXPECT_EQ(rig.m_task.DownloadedPos, 199);
    EXPECT_EQ(rig.FileBytes().substr(100, 100), Remote(100, 100));
}

// Full pieces are gathered and count only once stored: when a short piece shows the socket drained,
// when the buffer is full, when the segment is complete, and at the end of the transfer.
TEST(BodySinkGatherTest, FullPiecesCountOnceStored) {
    // This is the largest chunk libcurl hands to a write callback. A piece of this size counts as
    // full, and a shorter one shows the socket was drained.
    constexpr int64_t kPiece = CURL_MAX_WRITE_SIZE;
    constexpr int64_t kStart = 1000;
    // Content length is 10 bytes past kEnd, so this segment is a middle one.
    constexpr int64_t kEnd = kStart + 40 * kPiece - 1;  // a middle segment: it stores its EndPos too
    CSinkRig rig(kStart, kEnd, kEnd + 10, kEnd + 10);
    rig.BeginRequest();
    rig.Reply206(kEnd);
    int64_t nOffset = kStart;
    auto feed = [&](int64_t nLength) {
        EXPECT_EQ(rig.Body(Remote(nOffset, nLength)), static_cast<size_t>(nLength));
        nOffset += nLength;
    };
    // Three full pieces stay in the buffer: the position does not move and the file stays zero.
    for (int i = 0; i < 3; ++i)
        feed(kPiece);
    EXPECT_EQ(rig.m_task.DownloadedPos, kStart) << "three full pieces are still gathered";
    EXPECT_EQ(rig.FileBytes().substr(kStart, 10), std::string(10, '\0'));
    feed(100);
    EXPECT_EQ(rig.m_task.DownloadedPos, kStart + 3 * kPiece + 100)
        << "a short piece stores what was gathered";

    // This is the number of full pieces that fill the gather buffer. The first nBufferPieces − 1
    // stay buffered, and the next one fills the buffer and triggers the write.
    const int64_t nBufferPieces = static_cast<int64_t>(CLibcurlTool::kGatherBytes) / kPiece;
    for (int64_t i = 0; i < nBufferPieces - 1; ++i)
        feed(kPiece);
    EXPECT_EQ(rig.m_task.DownloadedPos, kStart + 3 * kPiece + 100);
    feed(kPiece);
    EXPECT_EQ(rig.m_task.DownloadedPos, nOffset) << "a full buffer is stored";

    // Two more full pieces are only gathered. EndRequest writes them and returns true.
    feed(kPiece);
    feed(kPiece);
    EXPECT_TRUE(rig.EndRequest());
    EXPECT_EQ(rig.m_task.DownloadedPos, nOffset) << "the end of the transfer stores the rest";
    EXPECT_EQ(rig.FileBytes().substr(kStart, nOffset - kStart), Remote(kStart, nOffset - kStart));

    // The segment's last piece is stored at once, though it is a full one.
    rig.BeginRequest();
    // A new request starts from the current position. Pieces are fed until byte kEnd has been
    // delivered, and no EndRequest follows.
    rig.Reply206(kEnd);
    while (nOffset <= kEnd)
        feed(std::min(kPiece, kEnd + 1 - nOffset));
    // The segment completed without the transfer ending, so the position lands on the inclusive
    // EndPos.
    EXPECT_EQ(rig.m_task.DownloadedPos, kEnd);
    EXPECT_EQ(rig.FileBytes().substr(kStart, kEnd + 1 - kStart), Remote(kStart, kEnd + 1 - kStart));
}

struct SReplyCase {
    const char* pName;
    std::vector<std::string> vecHeaders;
    bool bAccepted;
};

void PrintTo(const SReplyCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class RangeReplyTest : public ::testing::TestWithParam<SReplyCase> {};

// Only a 206 whose Content-Range starts at the asked offset may write there.
TEST_P(RangeReplyTest, WritesOnlyTheAskedRange) {
    CLogCapture log;
    // DownloadedPos is set to 150 before BeginRequest, so the asked range starts at 150.
    CSinkRig rig(100, 199, 0, 300);  // length 0: the total checks are off, the range check is not
    rig.m_task.DownloadedPos = 150;
    rig.BeginRequest();
    // Headers arrive in order as libcurl would deliver them. That includes a redirect's own
    // headers and the blank line that ends each response.
    for (const auto& line : GetParam().vecHeaders)
        rig.Header(line);
    size_t nReturn = rig.Body(Remote(150, 20));
    std::string file = rig.FileBytes();
    if (GetParam().bAccepted) {
        EXPECT_EQ(nReturn, 20u);
        EXPECT_EQ(rig.m_task.DownloadedPos, 170);
        EXPECT_EQ(file.substr(150, 20), Remote(150, 20));
    } else {
        // A refused body returns 0, writes nothing and leaves the position unchanged. The log line
        // names task 7 and offset 150.
        EXPECT_EQ(nReturn, 0u);
        EXPECT_EQ(rig.m_task.DownloadedPos, 150);
        EXPECT_EQ(file, std::string(300, '\0'));
        EXPECT_TRUE(log.HasContaining(" Range reply refused: task 7 asked from 150"));
    }
}

// The cases are as follows. After a redirect, only the final response counts, and the header name
// matches regardless of case. A 200 is refused even though it covers the range. A 206 starting at
// 0 is refused because 150 was asked. A 206 without Content-Range and a 416 are both refused. A
// Content-Range on the redirect does not carry over to the 200 that follows.
INSTANTIATE_TEST_SUITE_P(
    Replies, RangeReplyTest,
    ::testing::Values(
        SReplyCase{"PartialAtOffset",
                   {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 150-199/300\r\n"},
                   true},
        SReplyCase{"AfterRedirect",
                   {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "HTTP/1.1 206 Partial Content\r\n",
                    "content-range: bytes 150-199/300\r\n"},
                   true},
        SReplyCase{"WholeBodyWith200", {"HTTP/1.1 200 OK\r\n", "Content-Length: 300\r\n"}, false},
        SReplyCase{"PartialElsewhere",
                   {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-199/300\r\n"},
                   false},
        SReplyCase{"PartialWithoutRange", {"HTTP/1.1 206 Partial Content\r\n"}, false},
        SReplyCase{
            "ErrorPage", {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */300\r\n"}, false},
        SReplyCase{
            "RangeOnRedirectOnly",
            {"HTTP/1.1 302 Found\r\n", "Content-Range: bytes 150-199/300\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"},
            false}),
    [](const auto& info) { return std::string(info.param.pName); });

struct SHeaderCase {
    const char* pName;
    int64_t nContentLength;
    std::string strProbeStatus;
    std::vector<std::string> vecLines;
    std::vector<bool> vecPasses;  // per line: passed on (size x count) or aborted (0)
    std::string strSegmentStatus;
    std::string strLog;  // a line that must be logged, "" for none
};

void PrintTo(const SHeaderCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class HeaderCallbackTest : public ::testing::TestWithParam<SHeaderCase> {};

TEST_P(HeaderCallbackTest, ChecksTheTotalAndNotesTheCdnEdge) {
    const SHeaderCase& c = GetParam();
    CLogCapture log;
    // The file size is 0 because only headers are fed here, with no body. The task covers [0, 99]
    // and has the case's content length.
    CSinkRig rig(0, 99, c.nContentLength, 0);
    rig.m_task.ProbeCdnStatus = c.strProbeStatus;
    rig.BeginRequest();
    for (size_t i = 0; i < c.vecLines.size(); ++i) {
        size_t nReturn = rig.Header(c.vecLines[i]);
        // A non-zero return means the line was passed on. A zero return aborts the transfer.
        EXPECT_EQ(nReturn != 0, static_cast<bool>(c.vecPasses[i])) << c.vecLines[i];
    }
    EXPECT_EQ(rig.m_task.SegmentCdnStatus, c.strSegmentStatus);
    if (!c.strLog.empty()) {
        EXPECT_TRUE(log.Has(c.strLog)) << c.strLog;
    }
}

// The CF-RAY suffix after the dash and the cache status combine into "FRA/HIT" in either order.
// When that equals the probe's status, SegmentCdnStatus stays empty. A Content-Range total of 301
// against 300 aborts the transfer, whatever the header's case. A missing slash also aborts. With
// content length 0, no total is checked, and a cache status alone sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderCallbackTest,
    ::testing::Values(
        SHeaderCase{"RayThenCache",
                    300,
                    "",
                    {"CF-RAY: 7d1f2c3a4b5c6d7e-FRA\r\n", "CF-Cache-Status: HIT\r\n"},
                    {true, true},
                    "FRA/HIT",
                    ""},
        SHeaderCase{"CacheThenRay",
                    300,
                    "",
                    {"CF-Cache-Status: HIT\r\n", "CF-RAY: 7d1f2c3a4b5c6d7e-FRA\r\n"},
                    {true, true},
                    "FRA/HIT",
                    ""},
        SHeaderCase{"SameAsProbe",
                    300,
                    "FRA/HIT",
                    {"CF-Cache-Status: HIT\r\n", "CF-RAY: 7d1f2c3a4b5c6d7e-FRA\r\n"},
                    {true, true},
                    "",
                    ""},
        SHeaderCase{"TotalMatches", 300, "", {"Content-Range: bytes 0-99/300\r\n"}, {true}, "", ""},
        SHeaderCase{"TotalDiffers",
                    300,
                    "",
                    {"Content-Range: bytes 0-99/301\r\n"},
                    {false},
                    "",
                    " HeaderCallback error1: 300 != Content-Range: bytes 0-99/301"},
        SHeaderCase{"TotalDiffersLowerCase", 300, "", {"content-range: bytes 0-99/301\r\n"}, {false}, "", ""},
        SHeaderCase{"NoSlash",
                    300,
                    "",
                    {"Content-Range: bytes 0-99\r\n"},
                    {false},
                    "",
                    " HeaderCallback error2: Content-Range: bytes 0-99"},
        SHeaderCase{
            "ChecksOffWithoutLength",
            0,
            "",
            {"Content-Range: bytes 0-99\r\n", "Content-Range: bytes 0-99/5\r\n", "CF-Cache-Status: HIT\r\n"},
            {true, true, true},
            "",
            ""}),
    [](const auto& info) { return std::string(info.param.pName); });

// Each libcurl code logs exactly one line. Codes without their own text, such as 35 and 47, fall
// back to "Curl Else Error: " followed by the code.
TEST(FigureErrorTest, LogsOneLinePerCode) {
    const std::vector<std::pair<int, std::string>> cases = {
        {1, " ProtoControl Unsupport!"},
        {4, " libcurl InitFailed，Please Try again!"},
        {7, " Curl Connect Server Error"},
        {8, " FTP服务器非法回复"},
        {14, " Curl unknow error!"},
        {18, " 服务器返回文件大小非法"},
        {23, " 接收数据错误"},
        {28, " Curl Time out"},
        {33, " 请求的数据范围错误"},
        {35, " Curl Else Error: 35"},
        {47, " Curl Else Error: 47"},
    };
    for (const auto& [nCode, strText] : cases) {
        // A fresh capture for each code means Lines() holds only that call's output.
        CLogCapture log;
        CLibcurlTool::figureError(nCode);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{strText}) << nCode;
    }
}

}  // namespace
