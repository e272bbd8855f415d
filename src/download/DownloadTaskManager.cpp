/*
 * Builds and keeps the segment plan of one download. getContentLength probes the URL with HEAD, or
 * with a one-byte ranged GET when HEAD is refused, and follows Location headers itself to learn
 * the length, range support and validator. generateDownloadTask repeats that probe, then cuts the
 * length into kSegmentSize segments, or into one whole stream when ranges are not served.
 * loadDownloadTask prefers a saved task file and falls back to a new plan. Workers draw segments
 * through getReadyTask, holdFailedTasks keeps failed ones out of the current pass, and the
 * counters sum over every task.
 */
#include "download/DownloadTaskManager.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "download/DownloadTypes.h"
#include "download/HeaderText.h"
#include "download/LibcurlTool.h"
#include "log/EventSink.h"
#include "log/Logging.h"

using download::FindHeader;
using download::ParseDecimal;

namespace {

bool HasScheme(const std::string& strUrl) {
    size_t nColon = strUrl.find("://");
    if (nColon == std::string::npos || nColon == 0)
        return false;
    for (size_t i = 0; i < nColon; ++i) {
        char c = strUrl[i];
        bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!bOk)
            return false;
    }
    return true;
}

// The CDN text of one probe's headers, empty when they carry none.
std::string CdnStatusOf(const std::string& strText) {
    std::string strCache, strRay;
    // A CF-RAY of "abc-XYZ" with cache status HIT gives "XYZ/HIT". A ray without a dash falls
    // through to X-Cache.
    if (FindHeader(strText, "CF-Cache-Status", strCache) && FindHeader(strText, "CF-RAY", strRay)) {
        size_t nDash = strRay.find('-');
        if (nDash != std::string::npos) {
            std::string strLocation = strRay.substr(nDash + 1);
            LOG(INFO) << " Cdn result: " << strCache << ", " << strLocation;
            return strLocation + "/" + strCache;
        }
    }
    std::string strXCache;
    if (FindHeader(strText, "X-Cache", strXCache)) {
        LOG(INFO) << " Cdn result: " << strXCache;
        return strXCache;
    }
    return {};
}

// The header block of the last response in a text that may hold a redirect chain.
std::string LastResponse(const std::string& strText) {
    size_t nStart = 0;
    // Only an "HTTP/" at the very start or right after a newline begins a response, and the last
    // such start wins. So "HTTP/1.1 302 ...\r\n\r\nHTTP/1.1 200 ..." yields the block of the 200.
    for (size_t nPos = strText.find("HTTP/"); nPos != std::string::npos;
         nPos = strText.find("HTTP/", nPos + 1))
        if (nPos == 0 || strText[nPos - 1] == '\n')
            nStart = nPos;
    return strText.substr(nStart);
}

// Bytes this user may still write in the folder of a path; -1 when unknown.
int64_t FreeBytesBeside(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of('/');
    // A path with no '/' measures the current folder.
    const std::string strFolder = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1);
    struct statvfs st {};
    if (statvfs(strFolder.c_str(), &st) != 0)
        return -1;
    // The 128-bit product cannot overflow, and the result is clamped to INT64_MAX.
    const unsigned __int128 nFree = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
    return nFree > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nFree);
}

// Statuses with which servers refuse HEAD but may well serve GET.
bool RefusesHead(long nStatus) {
    return nStatus == 403 || nStatus == 405 || nStatus == 501;
}

}  // namespace

std::string ResolveRedirect(const std::string& strBase, const std::string& strValue) {
    if (HasScheme(strValue))
        return strValue;
    std::string strResolved = strValue;
    CURLU* pUrl = curl_url();
    if (!pUrl)
        return strResolved;
    char* pText = nullptr;
    if (curl_url_set(pUrl, CURLUPART_URL, strBase.c_str(), 0) == CURLUE_OK &&
        curl_url_set(pUrl, CURLUPART_URL, strValue.c_str(), 0) == CURLUE_OK &&
        curl_url_get(pUrl, CURLUPART_URL, &pText, 0) == CURLUE_OK && pText) {
        strResolved = pText;
    }
    curl_free(pText);
    curl_url_cleanup(pUrl);
    return strResolved;
}

CDownloadTaskManager::CDownloadTaskManager(std::string strRemoteUrl, std::string strLocalPath,
                                           std::string strTaskFilePath)
    : m_strTaskFilePath(std::move(strTaskFilePath)),
      m_strRemoteUrl(std::move(strRemoteUrl)),
      m_strLocalPath(std::move(strLocalPath)) {}

int64_t CDownloadTaskManager::getContentLength(int& nCurlCode, std::string& strCdnStatus) {
    CLibcurlTool tool;
    tool.SetOptions(m_options);
    std::string strText;
    long nStatus = 0;
    bool bRangedGet = false;
    // Cleared first, so the early returns below leave 0, and generateDownloadTask sees no 404 or
    // 410 from them.
    m_nLastStatus = 0;
    for (int nRequests = 1;; ++nRequests) {
        if (!IsHttpUrl(m_strRemoteUrl)) {
            // Nothing but http and https is ever opened, wherever a redirect points.
            LOG(INFO) << " [Error]: not an http or https URL, not fetched: " << m_strRemoteUrl;
            nCurlCode = CURLE_UNSUPPORTED_PROTOCOL;
            m_bUrlUnusable = true;
            return 0;
        }
        LOG(INFO) << "befor getContentLength GetHeader";
        nCurlCode = tool.ProbeHeaders(m_strRemoteUrl, bRangedGet, strText, nStatus);
        LOG(INFO) << "after getContentLength GetHeader";

        std::string strCdn = CdnStatusOf(strText);
        if (!strCdn.empty()) {
            strCdnStatus = strCdn;
            GetEventSink().AddGaEvent("Download", "3.CDNStatus", strCdnStatus, false);
        }

        // Only a real Location header is a hop ("Content-Location:" is not).
        std::string strValue;
        if (!FindHeader(strText, "Location", strValue)) {
            // A refused HEAD is asked again once as a ranged GET, only when the transfer itself
            // succeeded. That second request counts toward kMaxProbes.
            if (!bRangedGet && nCurlCode == CURLE_OK && RefusesHead(nStatus) && nRequests < kMaxProbes) {
                LOG(INFO) << " HEAD refused with status " << nStatus << "; asking for the first byte instead";
                bRangedGet = true;
                continue;
            }
            break;
        }
        size_t nBack = strValue.find("back_url=");
        // Everything after "back_url=" becomes the target, so the hop goes to the embedded URL.
        if (nBack != std::string::npos)
            strValue = strValue.substr(nBack + 9);
        std::string strTarget = ResolveRedirect(m_strRemoteUrl, strValue);
        if (strTarget.size() > kMaxUrlBytes) {
            // Where a URL may not go by itself, a redirect may not take it either: it would be
            // stored in every segment of the plan.
            LOG(INFO) << " [Error]: redirect target longer than " << kMaxUrlBytes << " bytes ("
                      << strTarget.size() << "), not fetched: " << strTarget.substr(0, 200) << "...";
            nCurlCode = CURLE_URL_MALFORMAT;
            m_bUrlUnusable = true;
            return 0;
        }
        // The remote URL follows each hop, so the segments and later probes use the final address.
        m_strRemoteUrl = std::move(strTarget);

        if (nRequests >= kMaxProbes) {
            // A walk that does not end within kMaxProbes probes is a redirect loop, whatever
            // the codes of its single probes said.
            nCurlCode = CURLE_TOO_MANY_REDIRECTS;
            LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
            return 0;
        }
    }

    m_nLastStatus = nStatus;
    // The length of an error page is not the file's length.
    if (nStatus < 200 || nStatus > 299) {
        // A transport error keeps its own code; only a clean transfer with a non-2xx status
        // becomes CURLE_HTTP_RETURNED_ERROR.
        if (nCurlCode == CURLE_OK)
            nCurlCode = CURLE_HTTP_RETURNED_ERROR;
        LOG(INFO) << " Get Contentlength = " << 0 << ", status " << nStatus;
        return 0;
    }

    const std::string strLast = LastResponse(strText);
    int64_t nLength = 0;
    std::string strValue;
    // A ranged GET's "Content-Range: bytes 0-0/12345" gives 12345, the whole length, where its
    // Content-Length would say 1.
    if (FindHeader(strLast, "Content-Range", strValue)) {
        size_t nSlash = strValue.find('/');
        if (nSlash != std::string::npos)
            nLength = ParseDecimal(std::string_view(strValue).substr(nSlash + 1));
    } else if (FindHeader(strLast, "Content-Length", strValue)) {
        nLength = ParseDecimal(strValue);
    }
    // A ranged GET answered with 200 instead of 206 carried the whole body, so the server ignored
    // the range.
    if (bRangedGet && nStatus == 200 && nLength > 0) {
        LOG(INFO) << " The server answers no ranges: one stream";
        m_bProbeNoRanges = true;
    }
    // ETag is preferred over Last-Modified; with neither, the validator is empty.
    if (!FindHeader(strLast, "ETag", m_strProbeValidator) &&
        !FindHeader(strLast, "Last-Modified", m_strProbeValidator))
        m_strProbeValidator.clear();
    LOG(INFO) << " Get Contentlength = " << nLength;
    return nLength;
}

int CDownloadTaskManager::generateDownloadTask(const std::string& strLabel) {
    std::vector<std::string> vecEntries;
    int64_t nLength = 0;
    int nLastCode = 0;
    m_bProbeNoRanges = false;
    m_bUrlUnusable = false;
    // Each try is recorded for the event. A timeout followed by a success reads
    // "error:28/Success", and each unused try is filled with "Null".
    for (int i = 0; i < kProbeTries; ++i) {
        int nCode = 0;
        nLength = getContentLength(nCode, m_strProbeCdnStatus);
        nLastCode = nCode;
        if (nLength > 0) {
            vecEntries.push_back("Success");
            break;
        }
        vecEntries.push_back("error:" + std::to_string(nCode));
        // A file the server says is gone, a URL we must not open, or a redirect walk that ran out
        // of hops will not come back by asking.
        if (m_nLastStatus == 404 || m_nLastStatus == 410 || m_bUrlUnusable ||
            nCode == CURLE_TOO_MANY_REDIRECTS) {
            LOG(INFO) << " The URL is not usable (status " << m_nLastStatus
                      << "), no more tries: " << m_strRemoteUrl;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (vecEntries.size() < static_cast<size_t>(kProbeTries))
        vecEntries.push_back("Null");
    std::string strJoined = vecEntries[0];
    for (size_t i = 1; i < vecEntries.size(); ++i)
        strJoined += "/" + vecEntries[i];
    if (!strLabel.empty())
        GetEventSink().AddGaEvent("Other", "Download", strJoined, false);
    LOG(INFO) << " GetSize: " << strLabel << ", " << strJoined;

    if (nLength <= 0) {
        LOG(INFO) << " [Error]: "
                  << "Get ContentLength Fail, tried 5 times";
        // Returns 13 for a redirect loop and 6 for any other failure to learn the length.
        return nLastCode == CURLE_TOO_MANY_REDIRECTS ? 13 : 6;
    }

    if (const int nRoom = CheckClaimedLength(nLength); nRoom != 1)
        return nRoom;
    ContentLength = nLength;
    NoRanges = m_bProbeNoRanges;
    Validator = m_strProbeValidator;
    if (NoRanges) {
        MakeWholeStream();
        return 1;
    }
    // The last segment takes the remainder. With nLength = 2.5 * kSegmentSize there are two
    // segments, the second from kSegmentSize to nLength; a file shorter than one segment gets one.
    int64_t nCount = nLength / kSegmentSize;
    if (nCount < 1)
        nCount = 1;
    // The limit keeps the count far inside 32 bits.
    TasksCount = static_cast<int32_t>(nCount);
    for (int64_t k = 1; k <= nCount; ++k) {
        auto pTask = std::make_unique<CDownloadTask>();
        pTask->StartPos = (k - 1) * kSegmentSize;
        pTask->DownloadedPos = pTask->StartPos;
        pTask->EndPos = k == nCount ? nLength : k * kSegmentSize - 1;
        pTask->TaskStatus = TaskNew;
        pTask->TaskId = static_cast<int32_t>(k);
        pTask->RemotePath = m_strRemoteUrl;
        pTask->LocalPath = m_strLocalPath;
        pTask->RequestTimes = 0;
        pTask->ContentLength = nLength;
        pTask->ProbeCdnStatus = m_strProbeCdnStatus;
        pTask->Validator = Validator;
        addTask(std::move(pTask));
    }
    return 1;
}

int CDownloadTaskManager::CheckClaimedLength(int64_t nLength) const {
    // Also whatever the setting says, the segment count must stay a 32-bit number.
    const int64_t nLimit =
        std::min<int64_t>(m_options.nMaxFileLength, (int64_t{INT32_MAX} - 1) * kSegmentSize);
    if (nLength > nLimit) {
        LOG(INFO) << " [Error]: the server claims " << nLength << " bytes, more than the limit of " << nLimit
                  << ": not fetched: " << m_strRemoteUrl.substr(0, 200);
        return DownloadNoContentLength;
    }
    // Without a local path, or with unknown free space, the download is not blocked.
    if (m_strLocalPath.empty())
        return 1;
    const int64_t nFree = FreeBytesBeside(m_strLocalPath);
    if (nFree < 0)
        return 1;
    // The file takes its length, and the checks copy it beside itself; what the file already
    // holds on disk is counted as taken.
    int64_t nHeld = 0;
    struct stat st {};
    if (stat(m_strLocalPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        nHeld = std::min<int64_t>(static_cast<int64_t>(st.st_blocks) * 512, nLength);
    // Blocks the file already holds count as taken, so a 100 MB file with 40 MB on disk needs 160
    // MB free.
    const int64_t nNeed = 2 * nLength - nHeld;
    if (nNeed > nFree) {
        LOG(INFO) << " [Error]: no room for the download: " << nNeed
                  << " bytes needed (the file and its verification copy), " << nFree << " free beside "
                  << m_strLocalPath;
        return DownloadNoSpace;
    }
    return 1;
}

void CDownloadTaskManager::MakeWholeStream() {
    // Earlier segments are dropped, and one task spans the file from byte 0, because a stream
    // without ranges cannot resume mid-file.
    clearTasks();
    NoRanges = true;
    TasksCount = 1;
    auto pTask = std::make_unique<CDownloadTask>();
    pTask->StartPos = 0;
    pTask->DownloadedPos = 0;
    pTask->EndPos = ContentLength;
    pTask->TaskStatus = TaskNew;
    pTask->TaskId = 1;
    pTask->RemotePath = m_strRemoteUrl;
    pTask->LocalPath = m_strLocalPath;
    pTask->ContentLength = ContentLength;
    pTask->ProbeCdnStatus = m_strProbeCdnStatus;
    pTask->Validator = Validator;
    pTask->WholeStream = true;
    addTask(std::move(pTask));
}

CDownloadTask* CDownloadTaskManager::getReadyTask(std::chrono::steady_clock::time_point now, int64_t nPass) {
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        auto* pTask = static_cast<CDownloadTask*>(*it);
        // A task held in this pass, or still inside its back-off, is skipped. The first ready task
        // moves from waiting to dispatched and is marked running.
        if (pTask->HeldInPass == nPass || pTask->NotBefore > now)
            continue;
        m_waiting.erase(it);
        pTask->TaskStatus = TaskRunning;
        addDispatchedTask(pTask);
        return pTask;
    }
    return nullptr;
}

void CDownloadTaskManager::holdFailedTasks(int64_t nPass) {
    // Failed dispatched tasks are stamped with the pass that getReadyTask compares against, so
    // none is retried in the pass that failed it.
    for (CTask* p : m_dispatched)
        if (p->TaskStatus == TaskFailed)
            static_cast<CDownloadTask*>(p)->HeldInPass = nPass;
}

int CDownloadTaskManager::loadDownloadTask(const std::string& strLabel) {
    FILE* pFile = std::fopen(m_strTaskFilePath.c_str(), "rb");
    if (!pFile)
        return generateDownloadTask(strLabel);
    std::fclose(pFile);
    parseTaskFile();
    if (checkDownloadTask() == 1) {
        // The saved length is checked again, because the limit or the free space may have changed
        // since the plan was written.
        if (const int nRoom = CheckClaimedLength(ContentLength); nRoom != 1) {
            clearDownloadTask();
            return nRoom;
        }
        LOG(INFO) << " Load tasks from file success!";
        // The plan was checked against this URL (a retry may have moved to another one): its
        // segments come from here now.
        for (const auto& p : m_allTasks) {
            auto* pTask = static_cast<CDownloadTask*>(p.get());
            if (pTask->RemotePath != m_strRemoteUrl) {
                LOG(INFO) << " Segments now come from " << m_strRemoteUrl;
                for (const auto& q : m_allTasks)
                    static_cast<CDownloadTask*>(q.get())->RemotePath = m_strRemoteUrl;
                break;
            }
        }
        // A stream plan cannot resume, so an unfinished one starts over; a finished one is kept.
        if (NoRanges && !allTasksDone()) {
            LOG(INFO) << " The server answers no ranges: the download starts over from byte 0";
            MakeWholeStream();
        }
        return 1;
    }
    LOG(INFO) << " taskinfo file error";
    clearDownloadTask();
    // An invalid task file is dropped, and a new plan is probed.
    return generateDownloadTask(strLabel);
}

void CDownloadTaskManager::clearDownloadTask() {
    clearTasks();
    ContentLength = 0;
    DownloadTime = 0;
    NoRanges = false;
    Validator.clear();
}

int64_t CDownloadTaskManager::getDownloadedSize() const {
    int64_t nSum = 0;
    for (const auto& p : m_allTasks) {
        const auto* pTask = static_cast<const CDownloadTask*>(p.get());
        // Positions are read relaxed while workers may advance them, so the sum is a snapshot.
        nSum += pTask->DownloadedPos.load(std::memory_order_relaxed) - pTask->StartPos + 1;
    }
    return nSum;
}

int32_t CDownloadTaskManager::getRequestTimes() const {
    int32_t nSum = 0;
    for (const auto& p : m_allTasks)
        nSum += static_cast<const CDownloadTask*>(p.get())->RequestTimes;
    return nSum;
}

int64_t CDownloadTaskManager::addDownloadTime(int32_t nMs) {
    // The total grows by each call's milliseconds, and the new total is returned.
    DownloadTime += nMs;
    return DownloadTime;
}
