#include "download/LibcurlTool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "download/DownloadThread.h"
#include "download/HeaderText.h"
#include "log/Logging.h"
#include "system/ReplyText.h"

using download::IEquals;
using download::IsHeaderNamed;
using download::ParseDecimal;
using download::TrimLineEnd;
using download::UpToLineEnd;

namespace {

constexpr const char* kUserAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// First byte of "Content-Range: bytes a-b/c"; -1 when the line names none.
int64_t RangeStartOf(std::string_view line) {
    size_t i = line.find(':');
    if (i == std::string_view::npos) return -1;
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.size() - i < 5 || !IEquals(line.substr(i, 5), "bytes")) return -1;
    i += 5;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return -1;
    return ParseDecimal(line.substr(i));
}

int StatusOfLine(std::string_view line) {
    size_t nSpace = line.find(' ');
    if (nSpace == std::string_view::npos) return 0;
    return static_cast<int>(ParseDecimal(line.substr(nSpace + 1)));
}

// Combines the segment's CDN text with a new part and clears it when it equals the probe's.
void UpdateSegmentCdnStatus(CDownloadTask& task, const std::string& strValue, bool bValueFirst) {
    if (task.SegmentCdnStatus.empty()) {
        task.SegmentCdnStatus = strValue;
        return;
    }
    task.SegmentCdnStatus =
        bValueFirst ? strValue + "/" + task.SegmentCdnStatus : task.SegmentCdnStatus + "/" + strValue;
    if (task.SegmentCdnStatus == task.ProbeCdnStatus) task.SegmentCdnStatus.clear();
}

int AbortWhenStopping(void* pThread, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CDownloadThread*>(pThread)->IsAborting() ? 1 : 0;
}

// Stores the bytes at the offset; answers how many reached the file.
size_t WriteAt(int nFd, const char* pData, size_t nLength, int64_t nOffset) {
    size_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = pwrite(nFd, pData + nDone, nLength - nDone, static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    return nDone;
}

// The certificate options go last; the first one's result decides whether the request runs.
CURLcode SetCertificateOptions(CURL* pCurl) {
    CURLcode code = curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    return code;
}

}  // namespace

CLibcurlTool::CLibcurlTool() {
    GlobalInitOnce();
    m_pCurl = curl_easy_init();
}

CLibcurlTool::~CLibcurlTool() {
    if (m_pUserAgent) curl_slist_free_all(m_pUserAgent);
    if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

int CLibcurlTool::httpDownloadContent(const std::string& strUrl, int64_t nFirst, int64_t nLast,
                                      CDownloadThread* pThread) {
    if (!m_pCurl) {
        LOG(INFO) << " curl easy init fail !!!";
        return CURLE_FAILED_INIT;
    }
    curl_easy_reset(m_pCurl);
    if (!m_pUserAgent) m_pUserAgent = curl_slist_append(nullptr, kUserAgent);

    std::string strRange = std::to_string(nFirst) + "-" + std::to_string(nLast);
    CDownloadTask* pTask = pThread->DownloadTask();
    LOG(INFO) << " Request Range: (" << (pTask ? pTask->TaskId.load() : 0) << ", " << (nLast - nFirst) << ") "
              << strRange;

    SRangeTransfer& transfer = pThread->Transfer();
    transfer = SRangeTransfer{};
    transfer.nFirst = nFirst;
    transfer.nWritePos = nFirst;

    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, m_pUserAgent);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_RANGE, strRange.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, pThread);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, pThread);
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 3L);
    // Header texts are matched as HTTP/1.1 spells them; one connection per worker is the design.
    curl_easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_pCurl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    // A download that is given up must not wait for the transfers in flight to time out.
    curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopping);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, pThread);
    CURLcode code = SetCertificateOptions(m_pCurl);
    if (code != CURLE_OK) {
        figureError(code);
        return code;
    }
    code = curl_easy_perform(m_pCurl);
    if (code != CURLE_OK) figureError(code);
    return code;
}

int CLibcurlTool::httpGet(const std::string& strUrl, int64_t nStart, int64_t nEnd, int nHeaderOnly, char* pBuffer,
                          long& nStatus) {
    if (!m_pCurl) {
        LOG(INFO) << " curl easy init fail !!!";
        return CURLE_FAILED_INIT;
    }
    curl_easy_reset(m_pCurl);
    std::string strText;
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
    if (nHeaderOnly == 1) {
        curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_pCurl, CURLOPT_HEADER, 1L);
    }
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &FuntionImpl::AppendReplyText);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &strText);
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    CURLcode code = SetCertificateOptions(m_pCurl);
    if (code != CURLE_OK) {
        figureError(code);
        return code;
    }
    code = curl_easy_perform(m_pCurl);
    nStatus = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
    if (pBuffer && nEnd - nStart > 0) {
        size_t nMax = static_cast<size_t>(nEnd - nStart - 1);
        size_t n = strText.size() < nMax ? strText.size() : nMax;
        std::memcpy(pBuffer, strText.data(), n);
        pBuffer[n] = '\0';
    }
    if (code != CURLE_OK) figureError(code);
    return code;
}

int CLibcurlTool::httpGetHeader(const std::string& strUrl, char* pBuffer, long& nStatus) {
    return httpGet(strUrl, 0, kHeaderBufferSize, 1, pBuffer, nStatus);
}

int CLibcurlTool::httpGet(const std::string& strUrl, std::string& strResponse, bool bLogErrors) {
    if (!m_pCurl) {
        LOG(INFO) << " curl easy init fail !!!";
        return CURLE_FAILED_INIT;
    }
    curl_easy_reset(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &FuntionImpl::AppendReplyText);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &strResponse);
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 3L);
    CURLcode code = SetCertificateOptions(m_pCurl);
    if (code != CURLE_OK) {
        figureError(code);
        return code;
    }
    code = curl_easy_perform(m_pCurl);
    if (code == CURLE_WRITE_ERROR)
        LOG(INFO) << " Reply longer than " << FuntionImpl::kMaxReplyTextBytes << " bytes; transfer stopped";
    if (code != CURLE_OK && bLogErrors) figureError(code);
    return code;
}

int CLibcurlTool::HttpPost(const std::string& strUrl, const std::string& strBody, std::string& strResponse,
                           const char* pCaInfo) {
    GlobalInitOnce();
    CURL* pCurl = curl_easy_init();
    if (!pCurl) {
        LOG(INFO) << " curl easy init fail !!!";
        return CURLE_FAILED_INIT;
    }
    curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pCurl, CURLOPT_POST, 1L);
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, strBody.c_str());
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(strBody.size()));
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &FuntionImpl::AppendReplyText);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &strResponse);
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT, 8L);
    if (pCaInfo) curl_easy_setopt(pCurl, CURLOPT_CAINFO, pCaInfo);
    CURLcode code = curl_easy_perform(pCurl);
    curl_easy_cleanup(pCurl);
    return code;
}

size_t CLibcurlTool::downloadFunc(char* pData, size_t nSize, size_t nCount, void* p) {
    auto* pThread = static_cast<CDownloadThread*>(p);
    const size_t nTotal = nSize * nCount;
    CDownloadTask* pTask = pThread ? pThread->DownloadTask() : nullptr;
    if (!pTask) return 0;
    SRangeTransfer& transfer = pThread->Transfer();

    // Only the asked range may land at the asked offset: anything else (a 200 with the whole
    // body, a range that starts elsewhere) is refused before its first byte.
    if (!transfer.bBodyChecked) {
        if (transfer.nStatus != 206 || transfer.nRangeStart != transfer.nFirst) {
            if (!transfer.bRejected) {
                transfer.bRejected = true;
                LOG(INFO) << " Range reply refused: task " << pTask->TaskId << " asked from " << transfer.nFirst
                          << ", status " << transfer.nStatus << ", Content-Range from " << transfer.nRangeStart;
            }
            return 0;
        }
        transfer.bBodyChecked = true;
    }

    const int64_t nLimit = pTask->WriteLimit();
    size_t nWant = nTotal;
    if (transfer.nWritePos >= nLimit)
        nWant = 0;
    else if (transfer.nWritePos + static_cast<int64_t>(nTotal) > nLimit)
        nWant = static_cast<size_t>(nLimit - transfer.nWritePos);
    // pwrite carries its own offset, so the shared file needs no lock for the write itself.
    size_t nWritten = nWant ? WriteAt(pThread->LocalFile(), pData, nWant, transfer.nWritePos) : 0;
    {
        std::lock_guard lock(pThread->Lock());
        transfer.nWritePos += static_cast<int64_t>(nWritten);
        pTask->DownloadedPos = pTask->PositionFor(transfer.nWritePos);
    }
    if (nWritten != nTotal) {
        LOG(INFO) << " Thread: " << pTask->TaskId << " Write Error. Task id：" << pTask->TaskId
                  << " Download to:" << pTask->DownloadedPos.load() << " Receive:" << nCount << " Write:" << nWritten
                  << " Task EndPos:" << pTask->EndPos;
    }
    return nWritten;
}

size_t CLibcurlTool::HeaderCallback(char* pLine, size_t nSize, size_t nCount, void* p) {
    const size_t nTotal = nSize * nCount;
    auto* pThread = static_cast<CDownloadThread*>(p);
    if (!pLine || !pThread) return nTotal;
    std::string_view line(pLine, nTotal);

    // Every response of a redirect chain starts with its status line: track the one in flight.
    SRangeTransfer& transfer = pThread->Transfer();
    const bool bContentRange = line.find("Content-Range") != std::string_view::npos ||
                               IsHeaderNamed(line, "Content-Range");
    if (line.substr(0, 5) == "HTTP/") {
        transfer.nStatus = StatusOfLine(line);
        transfer.nRangeStart = -1;
    } else if (bContentRange) {
        transfer.nRangeStart = RangeStartOf(line);
    }

    CDownloadTask* pTask = pThread->DownloadTask();
    if (!pTask || pTask->ContentLength == 0) return nTotal;

    if (line.find("CF-RAY:") != std::string_view::npos) {
        size_t nDash = line.find('-', 7);
        if (nDash != std::string_view::npos) UpdateSegmentCdnStatus(*pTask, UpToLineEnd(line, nDash + 1), true);
        return nTotal;
    }
    if (line.find("CF-Cache-Status:") != std::string_view::npos) {
        UpdateSegmentCdnStatus(*pTask, UpToLineEnd(line, 17), false);
        return nTotal;
    }
    if (bContentRange) {
        size_t nSlash = line.rfind('/');
        if (nSlash == std::string_view::npos) {
            LOG(INFO) << " HeaderCallback error2: " << TrimLineEnd(line);
            return 0;
        }
        if (ParseDecimal(line.substr(nSlash + 1)) != pTask->ContentLength) {
            LOG(INFO) << " HeaderCallback error1: " << pTask->ContentLength << " != " << TrimLineEnd(line);
            return 0;
        }
    }
    return nTotal;
}

std::string CLibcurlTool::ErrorText(int nCode) {
    switch (nCode) {
        case 1: return " ProtoControl Unsupport!";
        case 2: return " Init Failed!";
        case 3: return " Curl RemotePath Error";
        case 4: return " libcurl InitFailed，Please Try again!";
        case 5: return " Cannt resovlve proxy!";
        case 6: return " cannt resovlve server!";
        case 7: return " Curl Connect Server Error";
        case 8: return " FTP服务器非法回复";
        case 9: return " Acess Denied!";
        case 10: return " FTP连接失败";
        case 11: return " FTP服务器未知回复";
        case 12: return " FTP连接超时";
        case 13: return " Curl unknow error!";
        case 14: return " Curl unknow error!";
        case 15: return " 内部故障";
        case 16: return " HTTP2错误";
        case 17: return " FTP获取传输类型失败";
        case 18: return " 服务器返回文件大小非法";
        case 22: return " HTTP请求错误";
        case 23: return " 接收数据错误";
        case 25: return " 上传数据错误";
        case 26: return " 本地文件读取错误";
        case 27: return " 内存不足";
        case 28: return " Curl Time out";
        case 30: return " FTP端口失败";
        case 33: return " 请求的数据范围错误";
        default: return " Curl Else Error: " + std::to_string(nCode);
    }
}

void CLibcurlTool::figureError(int nCode) { LOG(INFO) << ErrorText(nCode); }
