// The engine's reading of a ranged reply: its header lines through the header callback, then its
// body through the body sink, for a segment in the middle (or at the end) of a file. Whatever the
// server sends, bytes land only inside the segment and its position stays inside it.
#include <mutex>

#include "FuzzCommon.h"
#include "download/HeaderText.h"
#include "download/LibcurlTool.h"
#include "download/RangeSink.h"

namespace {

constexpr int64_t kMiB = 1048576;

class CFuzzSink : public IRangeSink {
  public:
    CDownloadTask task;
    SRangeTransfer transfer;

    CDownloadTask* DownloadTask() const override { return const_cast<CDownloadTask*>(&task); }
    SRangeTransfer& Transfer() override { return transfer; }
    size_t WriteAt(const char*, size_t nLength, int64_t nOffset) override {
        FUZZ_CHECK(nOffset >= task.StartPos);
        FUZZ_CHECK(nOffset + static_cast<int64_t>(nLength) <= task.WriteLimit());
        return nLength;
    }
    std::mutex& Lock() const override { return m_mutex; }
    bool IsAborting() const override { return false; }

  private:
    mutable std::mutex m_mutex;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1)
        return 0;
    const uint8_t nShape = pData[0];
    const std::string strInput = AsText(pData + 1, nSize - 1);
    CFuzzSink sink;
    CDownloadTask& task = sink.task;
    const bool bLast = nShape & 1;
    task.ContentLength = (nShape & 2) ? 0 : 3 * kMiB + 7;
    task.StartPos = kMiB;
    task.EndPos = bLast && task.ContentLength ? task.ContentLength : 2 * kMiB - 1;
    if (bLast && task.ContentLength)
        task.StartPos = 3 * kMiB;
    task.DownloadedPos = task.StartPos;
    task.WholeStream = nShape & 4;
    if (nShape & 8)
        task.Validator = "\"5e1-77\"";
    task.ProbeCdnStatus = (nShape & 16) ? "FRA/HIT" : "";

    sink.transfer.nFirst = task.StartPos;
    sink.transfer.nWritePos = task.StartPos;
    sink.transfer.bWholeStream = task.WholeStream;
    sink.transfer.bGather = nShape & 32;

    const size_t nBlockEnd = strInput.find("\r\n\r\n");
    const std::string strHeaders =
        strInput.substr(0, nBlockEnd == std::string::npos ? strInput.size() : nBlockEnd + 4);
    const std::string strBody =
        nBlockEnd == std::string::npos ? std::string() : strInput.substr(nBlockEnd + 4);

    // What the length probe reads from the same text.
    std::string strValue;
    download::FindHeader(strHeaders, "Content-Range", strValue);
    download::FindHeader(strHeaders, "Location", strValue);

    bool bGoOn = true;
    for (size_t nStart = 0; nStart < strHeaders.size() && bGoOn;) {
        size_t nEnd = strHeaders.find('\n', nStart);
        nEnd = nEnd == std::string::npos ? strHeaders.size() : nEnd + 1;
        std::string strLine = strHeaders.substr(nStart, nEnd - nStart);
        const size_t nTaken = CLibcurlTool::HeaderCallback(strLine.data(), 1, strLine.size(), &sink);
        bGoOn = nTaken == strLine.size();
        nStart = nEnd;
    }
    // libcurl hands the body over in pieces of up to 16 KiB.
    for (size_t nStart = 0; bGoOn && nStart < strBody.size();) {
        const size_t nPiece = std::min<size_t>(strBody.size() - nStart, 1 + (nShape >> 6) * 5461);
        std::string strPiece = strBody.substr(nStart, nPiece);
        bGoOn = CLibcurlTool::downloadFunc(strPiece.data(), 1, strPiece.size(), &sink) == strPiece.size();
        nStart += nPiece;
    }
    CLibcurlTool::StoreGathered(&sink);
    const int64_t nPos = task.DownloadedPos;
    FUZZ_CHECK(nPos >= task.StartPos && nPos <= task.EndPos);
    return 0;
}
