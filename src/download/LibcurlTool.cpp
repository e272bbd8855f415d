#include "download/LibcurlTool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "download/HeaderText.h"
#include "download/LogFold.h"
#include "log/Logging.h"
#include "system/ReplyText.h"

using download::HeaderValue;
using download::IEquals;
using download::ParseDecimal;
using download::TrimLineEnd;

namespace {

constexpr const char* kUserAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// First byte of a Content-Range value "bytes a-b/c"; -1 when it names none.
int64_t RangeStartOf(std::string_view value) {
    if (value.size() < 5 || !IEquals(value.substr(0, 5), "bytes"))
        return -1;
    size_t i = 5;
    while (i < value.size() && value[i] == ' ')
        ++i;
    if (i >= value.size() || value[i] < '0' || value[i] > '9')
        return -1;
    return ParseDecimal(value.substr(i));
}

// Keeps a header block, up to the probe's cap; the transfer goes on past it.
size_t AppendCapped(char* pData, size_t nSize, size_t nCount, void* p) {
    auto* pText = static_cast<std::string*>(p);
    const size_t nTotal = nSize * nCount;
    if (pText->size() < CLibcurlTool::kProbeHeaderCap)
        pText->append(pData, std::min(nTotal, CLibcurlTool::kProbeHeaderCap - pText->size()));
    return nTotal;
}

// The first-byte GET of the probe reads no body.
size_t RefuseBody(char*, size_t, size_t, void*) {
    return 0;
}

int StatusOfLine(std::string_view line) {
    size_t nSpace = line.find(' ');
    if (nSpace == std::string_view::npos)
        return 0;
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
    if (task.SegmentCdnStatus == task.ProbeCdnStatus)
        task.SegmentCdnStatus.clear();
}

// Whether a response names another file than the plan's validator; an answer without validators
// names none.
// A weak and a strong form of one tag name the same file here: some servers mark the tag weak on
// GET only.
std::string_view TagOpaque(std::string_view tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

bool NamesAnotherFile(const SRangeTransfer& transfer, const std::string& strValidator) {
    if (strValidator.empty() || (transfer.strETag.empty() && transfer.strLastModified.empty()))
        return false;
    return TagOpaque(transfer.strETag) != TagOpaque(strValidator) && transfer.strLastModified != strValidator;
}

// A validator If-Range may carry: a strong ETag or a date (a weak ETag never matches there).
bool UsableForIfRange(const std::string& strValidator) {
    return !strValidator.empty() && !strValidator.starts_with("W/") &&
           strValidator.find_first_of("\r\n") == std::string::npos;
}

int AbortWhenStopping(void* pSink, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<IRangeSink*>(pSink)->IsAborting() ? 1 : 0;
}

void SetProtocols(CURL* pCurl) {
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
}

// Writes body bytes at the transfer's position and moves the segment's position past what reached
// the file; false when not all of it did.
bool StoreBytes(IRangeSink* pSink, CDownloadTask& task, const char* pData, size_t nLength) {
    if (nLength == 0)
        return true;
    SRangeTransfer& transfer = pSink->Transfer();
    // The write carries its own offset, so the shared file needs no lock for the write itself.
    const size_t nWritten = pSink->WriteAt(pData, nLength, transfer.nWritePos);
    if (nWritten > 0)
        transfer.bGotBody = true;
    {
        std::lock_guard lock(pSink->Lock());
        transfer.nWritePos += static_cast<int64_t>(nWritten);
        task.DownloadedPos = task.PositionFor(transfer.nWritePos);
    }
    if (nWritten == nLength)
        return true;
    LOG(INFO) << " Thread: " << task.TaskId << " Write Error. Task id：" << task.TaskId
              << " Download to:" << task.DownloadedPos.load() << " Receive:" << nLength
              << " Write:" << nWritten << " Task EndPos:" << task.EndPos;
    return false;
}

}  // namespace

bool IsHttpUrl(const std::string& strUrl) {
    size_t nColon = strUrl.find("://");
    if (nColon == std::string::npos)
        return false;
    std::string_view scheme(strUrl.data(), nColon);
    return IEquals(scheme, "http") || IEquals(scheme, "https");
}

// The certificate options go last; the first one's result decides whether the request runs.
CURLcode CLibcurlTool::SetSafetyOptions(CURL* pCurl) const {
    SetProtocols(pCurl);
    CURLcode code = curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.strCaFile.empty())
        curl_easy_setopt(pCurl, CURLOPT_CAINFO, m_options.strCaFile.c_str());
    return code;
}

CLibcurlTool::CLibcurlTool() {
    GlobalInitOnce();
    m_pCurl = curl_easy_init();
}

CLibcurlTool::~CLibcurlTool() {
    if (m_pUserAgent)
        curl_slist_free_all(m_pUserAgent);
    if (m_pCurl)
        curl_easy_cleanup(m_pCurl);
}

int CLibcurlTool::httpDownloadContent(const std::string& strUrl, int64_t nFirst, int64_t nLast,
                                      IRangeSink* pSink) {
    if (!m_pCurl) {
        LOG(INFO) << " curl easy init fail !!!";
        return CURLE_FAILED_INIT;
    }
    curl_easy_reset(m_pCurl);
    if (!m_pUserAgent)
        m_pUserAgent = curl_slist_append(nullptr, kUserAgent);

    CDownloadTask* pTask = pSink->DownloadTask();
    const bool bWholeStream = pTask && pTask->WholeStream;
    std::string strRange = std::to_string(nFirst) + "-" + std::to_string(nLast);
    LOG(INFO) << " Request Range: (" << (pTask ? pTask->TaskId.load() : 0) << ", " << (nLast - nFirst) << ") "
              << (bWholeStream ? std::string("whole file") : strRange);

    SRangeTransfer& transfer = pSink->Transfer();
    std::string strGatherBuffer = std::move(transfer.strGathered);  // keeps its room between transfers
    strGatherBuffer.clear();
    transfer = SRangeTransfer{};
    transfer.nFirst = nFirst;
    transfer.nWritePos = nFirst;
    transfer.bWholeStream = bWholeStream;
    // A capped rate is held back at each write: larger writes would only make it burstier.
    transfer.bGather = m_options.nMaxBytesPerSecond <= 0;
    transfer.strGathered = std::move(strGatherBuffer);

    // A range is only taken from the file the plan was made for: a server whose file changed
    // answers 200 with the new one, which the body check refuses.
    curl_slist* pIfRange = nullptr;
    if (!bWholeStream && pTask && UsableForIfRange(pTask->Validator)) {
        pIfRange = curl_slist_append(nullptr, kUserAgent);
        if (pIfRange)
            pIfRange = curl_slist_append(pIfRange, ("If-Range: " + pTask->Validator).c_str());
    }
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, pIfRange ? pIfRange : m_pUserAgent);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
    if (!bWholeStream)
        curl_easy_setopt(m_pCurl, CURLOPT_RANGE, strRange.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, pSink);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, pSink);
    if (bWholeStream || m_options.nMaxBytesPerSecond > 0) {
        // One stream carries the whole file and cannot resume, and a capped rate makes a segment
        // take as long as it takes: no limit on the length, only on a crawl. A server that drips
        // a byte now and then would otherwise hold the transfer (and the stall watch, which sees
        // it move) for ever; under a cap, the floor stays well below each connection's share.
        const long nFloor = m_options.nMaxBytesPerSecond > 0
                                ? static_cast<long>(std::clamp<int64_t>(m_options.nMaxBytesPerSecond / 16, 1,
                                                                        kCrawlBytesPerSecond))
                                : kCrawlBytesPerSecond;
        curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_LIMIT, nFloor);
        curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_TIME, 30L);
    } else {
        curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 20L);
    }
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 3L);
    // One connection per worker is the design.
    curl_easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_pCurl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    // A download that is given up must not wait for the transfers in flight to time out.
    curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopping);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, pSink);
    CURLcode code = SetSafetyOptions(m_pCurl);
    if (code != CURLE_OK) {
        curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
        if (pIfRange)
            curl_slist_free_all(pIfRange);
        figureError(code);
        return code;
    }
    code = curl_easy_perform(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
    if (pIfRange)
        curl_slist_free_all(pIfRange);
    // What arrived before the end (even an abort) is kept: it was received and is counted once
    // stored.
    if (!StoreGathered(pSink) && code == CURLE_OK)
        code = CURLE_WRITE_ERROR;
    if (code != CURLE_OK)
        figureError(code);
    return code;
}

int CLibcurlTool::ProbeHeaders(const std::string& strUrl, bool bRangedGet, std::string& strHeaders,
                               long& nStatus) {
    strHeaders.clear();
    nStatus = 0;
    if (!m_pCurl) {
        LOG(INFO) << " curl easy init fail !!!";
        return CURLE_FAILED_INIT;
    }
    curl_easy_reset(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
    if (bRangedGet) {
        curl_easy_setopt(m_pCurl, CURLOPT_RANGE, "0-0");
        curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &AppendCapped);
        curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, &strHeaders);
        curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &RefuseBody);
    } else {
        curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_pCurl, CURLOPT_HEADER, 1L);
        curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &AppendCapped);
        curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &strHeaders);
    }
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    CURLcode code = SetSafetyOptions(m_pCurl);
    if (code != CURLE_OK) {
        figureError(code);
        return code;
    }
    code = curl_easy_perform(m_pCurl);
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
    // The body was refused on purpose once the headers were in.
    if (bRangedGet && code == CURLE_WRITE_ERROR && nStatus != 0)
        code = CURLE_OK;
    if (code != CURLE_OK)
        figureError(code);
    return code;
}

int CLibcurlTool::httpGet(const std::string& strUrl, int64_t nStart, int64_t nEnd, int nHeaderOnly,
                          char* pBuffer, long& nStatus) {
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
    CURLcode code = SetSafetyOptions(m_pCurl);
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
    if (code != CURLE_OK)
        figureError(code);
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
    CURLcode code = SetSafetyOptions(m_pCurl);
    if (code != CURLE_OK) {
        figureError(code);
        return code;
    }
    code = curl_easy_perform(m_pCurl);
    if (code == CURLE_WRITE_ERROR)
        LOG(INFO) << " Reply longer than " << FuntionImpl::kMaxReplyTextBytes << " bytes; transfer stopped";
    if (code != CURLE_OK && bLogErrors)
        figureError(code);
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
    SetProtocols(pCurl);
    if (pCaInfo)
        curl_easy_setopt(pCurl, CURLOPT_CAINFO, pCaInfo);
    CURLcode code = curl_easy_perform(pCurl);
    curl_easy_cleanup(pCurl);
    return code;
}

size_t CLibcurlTool::downloadFunc(char* pData, size_t nSize, size_t nCount, void* p) {
    auto* pSink = static_cast<IRangeSink*>(p);
    const size_t nTotal = nSize * nCount;
    CDownloadTask* pTask = pSink ? pSink->DownloadTask() : nullptr;
    if (!pTask)
        return 0;
    SRangeTransfer& transfer = pSink->Transfer();

    // Only the asked range may land at the asked offset: anything else (a 200 with the whole
    // body, a range that starts elsewhere) is refused before its first byte. A whole stream
    // takes only the whole file.
    if (!transfer.bBodyChecked && NamesAnotherFile(transfer, pTask->Validator)) {
        if (!transfer.bRejected) {
            transfer.bRejected = true;
            transfer.bFileChanged = true;
            download::LogFolded(" Reply from another file refused: task " +
                                std::to_string(pTask->TaskId.load()) + ", status " +
                                std::to_string(transfer.nStatus) + ", validator " + transfer.strETag +
                                transfer.strLastModified.substr(0, 64));
        }
        return 0;
    }
    if (!transfer.bBodyChecked) {
        const bool bWholeFile = transfer.nStatus == 200 &&
                                (transfer.nBodyLength < 0 || transfer.nBodyLength == pTask->ContentLength);
        const bool bTaken = transfer.bWholeStream
                                ? bWholeFile
                                : transfer.nStatus == 206 && transfer.nRangeStart == transfer.nFirst;
        if (!bTaken) {
            if (!transfer.bRejected) {
                transfer.bRejected = true;
                transfer.bWholeFileAnswer = !transfer.bWholeStream && bWholeFile && transfer.nBodyLength > 0;
                download::LogFolded(" Range reply refused: task " + std::to_string(pTask->TaskId.load()) +
                                    " asked from " + std::to_string(transfer.nFirst) + ", status " +
                                    std::to_string(transfer.nStatus) + ", Content-Range from " +
                                    std::to_string(transfer.nRangeStart));
            }
            return 0;
        }
        transfer.bBodyChecked = true;
    }

    // A transfer given up stores nothing more: what the socket still holds would otherwise be
    // written at once, past a rate cap.
    if (pSink->IsAborting())
        return 0;
    const int64_t nLimit = pTask->WriteLimit();
    const int64_t nPos = transfer.nWritePos + static_cast<int64_t>(transfer.strGathered.size());
    size_t nWant = nTotal;
    if (nPos >= nLimit)
        nWant = 0;
    else if (nPos + static_cast<int64_t>(nTotal) > nLimit)
        nWant = static_cast<size_t>(nLimit - nPos);
    if (nWant != nTotal) {
        LOG(INFO) << " Thread: " << pTask->TaskId << " Write Error. Task id：" << pTask->TaskId
                  << " Download to:" << pTask->PositionFor(nPos + static_cast<int64_t>(nWant))
                  << " Receive:" << nCount << " Write:" << nWant << " Task EndPos:" << pTask->EndPos;
    }
    // libcurl hands the body over in pieces of at most CURL_MAX_WRITE_SIZE; a shorter one means
    // what the socket held is all here. Each write takes the file's lock, so pieces are gathered
    // while more is at hand, and written when the socket is drained, the buffer full or the
    // segment complete.
    const bool bStoreNow =
        !transfer.bGather || nTotal < CURL_MAX_WRITE_SIZE || nPos + static_cast<int64_t>(nWant) >= nLimit;
    if (bStoreNow && transfer.strGathered.empty())
        return StoreBytes(pSink, *pTask, pData, nWant) ? nWant : 0;  // nothing to gather: no copy
    transfer.strGathered.append(pData, nWant);
    if ((bStoreNow || transfer.strGathered.size() >= kGatherBytes) && !StoreGathered(pSink))
        return 0;
    return nWant;
}

bool CLibcurlTool::StoreGathered(IRangeSink* pSink) {
    SRangeTransfer& transfer = pSink->Transfer();
    CDownloadTask* pTask = pSink->DownloadTask();
    if (transfer.strGathered.empty() || !pTask)
        return true;
    const bool bStored = StoreBytes(pSink, *pTask, transfer.strGathered.data(), transfer.strGathered.size());
    transfer.strGathered.clear();
    return bStored;
}

size_t CLibcurlTool::HeaderCallback(char* pLine, size_t nSize, size_t nCount, void* p) {
    const size_t nTotal = nSize * nCount;
    auto* pSink = static_cast<IRangeSink*>(p);
    if (!pLine || !pSink)
        return nTotal;
    std::string_view line(pLine, nTotal);

    // Every response of a redirect chain starts with its status line: track the one in flight.
    // Header names are matched without regard to case, as HTTP has them.
    SRangeTransfer& transfer = pSink->Transfer();
    std::string strValue;
    const bool bContentRange = HeaderValue(line, "Content-Range", strValue);
    if (line.substr(0, 5) == "HTTP/") {
        transfer.nStatus = StatusOfLine(line);
        transfer.nRangeStart = -1;
        transfer.nBodyLength = -1;
        transfer.strETag.clear();
        transfer.strLastModified.clear();
    } else if (HeaderValue(line, "ETag", strValue)) {
        transfer.strETag = strValue.substr(0, 1024);
    } else if (HeaderValue(line, "Last-Modified", strValue)) {
        transfer.strLastModified = strValue.substr(0, 1024);
    } else if (bContentRange) {
        transfer.nRangeStart = RangeStartOf(strValue);
    } else if (HeaderValue(line, "Content-Length", strValue)) {
        transfer.nBodyLength = ParseDecimal(strValue);
    }

    CDownloadTask* pTask = pSink->DownloadTask();
    if (!pTask || pTask->ContentLength == 0)
        return nTotal;

    if (HeaderValue(line, "CF-RAY", strValue)) {
        size_t nDash = strValue.find('-');
        if (nDash != std::string::npos)
            UpdateSegmentCdnStatus(*pTask, strValue.substr(nDash + 1), true);
        return nTotal;
    }
    if (HeaderValue(line, "CF-Cache-Status", strValue)) {
        UpdateSegmentCdnStatus(*pTask, strValue, false);
        return nTotal;
    }
    if (bContentRange) {
        size_t nSlash = strValue.rfind('/');
        if (nSlash == std::string::npos) {
            download::LogFolded(" HeaderCallback error2: " + TrimLineEnd(line));
            return 0;
        }
        if (ParseDecimal(std::string_view(strValue).substr(nSlash + 1)) != pTask->ContentLength) {
            // Validators come before Content-Range from most servers: a changed file of another
            // length is told apart from a broken reply.
            transfer.bFileChanged = NamesAnotherFile(transfer, pTask->Validator);
            download::LogFolded(" HeaderCallback error1: " + std::to_string(pTask->ContentLength) +
                                " != " + TrimLineEnd(line));
            return 0;
        }
    }
    return nTotal;
}

std::string CLibcurlTool::ErrorText(int nCode) {
    switch (nCode) {
        case 1:
            return " ProtoControl Unsupport!";
        case 2:
            return " Init Failed!";
        case 3:
            return " Curl RemotePath Error";
        case 4:
            return " libcurl InitFailed，Please Try again!";
        case 5:
            return " Cannt resovlve proxy!";
        case 6:
            return " cannt resovlve server!";
        case 7:
            return " Curl Connect Server Error";
        case 8:
            return " FTP服务器非法回复";
        case 9:
            return " Acess Denied!";
        case 10:
            return " FTP连接失败";
        case 11:
            return " FTP服务器未知回复";
        case 12:
            return " FTP连接超时";
        case 13:
            return " Curl unknow error!";
        case 14:
            return " Curl unknow error!";
        case 15:
            return " 内部故障";
        case 16:
            return " HTTP2错误";
        case 17:
            return " FTP获取传输类型失败";
        case 18:
            return " 服务器返回文件大小非法";
        case 22:
            return " HTTP请求错误";
        case 23:
            return " 接收数据错误";
        case 25:
            return " 上传数据错误";
        case 26:
            return " 本地文件读取错误";
        case 27:
            return " 内存不足";
        case 28:
            return " Curl Time out";
        case 30:
            return " FTP端口失败";
        case 33:
            return " 请求的数据范围错误";
        default:
            return " Curl Else Error: " + std::to_string(nCode);
    }
}

void CLibcurlTool::figureError(int nCode) {
    download::LogFolded(ErrorText(nCode));
}
