#include "download/DownloadTaskManager.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "download/HeaderText.h"
#include "download/LibcurlTool.h"
#include "log/EventSink.h"
#include "log/Logging.h"

using download::FindLineStartingWith;
using download::ParseDecimal;
using download::UpToLineEnd;

namespace {

bool HasScheme(const std::string& strUrl) {
    size_t nColon = strUrl.find("://");
    if (nColon == std::string::npos || nColon == 0) return false;
    for (size_t i = 0; i < nColon; ++i) {
        char c = strUrl[i];
        bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                                  c == '-' || c == '.'));
        if (!bOk) return false;
    }
    return true;
}

// The CDN text of one probe's headers, empty when they carry none.
std::string CdnStatusOf(const std::string& strText) {
    size_t nCache = strText.find("CF-Cache-Status:");
    size_t nRay = strText.find("CF-RAY:");
    if (nCache != std::string::npos && nRay != std::string::npos) {
        size_t nRayEnd = strText.find("\r\n", nRay);
        size_t nDash = strText.find('-', nRay + 7);
        if (nDash != std::string::npos && (nRayEnd == std::string::npos || nDash < nRayEnd)) {
            std::string strCache = UpToLineEnd(strText, nCache + 17);
            std::string strLocation = UpToLineEnd(strText, nDash + 1);
            LOG(INFO) << " Cdn result: " << strCache << ", " << strLocation;
            return strLocation + "/" + strCache;
        }
    }
    size_t nXCache = strText.find("X-Cache: ");
    if (nXCache != std::string::npos) {
        std::string strValue = UpToLineEnd(strText, nXCache + 9);
        LOG(INFO) << " Cdn result: " << strValue;
        return strValue;
    }
    return {};
}

}  // namespace

std::string ResolveRedirect(const std::string& strBase, const std::string& strValue) {
    if (HasScheme(strValue)) return strValue;
    std::string strResolved = strValue;
    CURLU* pUrl = curl_url();
    if (!pUrl) return strResolved;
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
    std::string strText;
    long nStatus = 0;
    for (int nRequests = 1;; ++nRequests) {
        char buffer[CLibcurlTool::kHeaderBufferSize] = {};
        LOG(INFO) << "befor getContentLength GetHeader";
        nCurlCode = tool.httpGetHeader(m_strRemoteUrl, buffer, nStatus);
        LOG(INFO) << "after getContentLength GetHeader";
        strText = buffer;

        std::string strCdn = CdnStatusOf(strText);
        if (!strCdn.empty()) {
            strCdnStatus = strCdn;
            GetEventSink().AddGaEvent("Download", "3.CDNStatus", strCdnStatus, false);
        }

        // Only a real Location header line is a hop ("Content-Location:" is not).
        size_t nLocation = FindLineStartingWith(strText, "Location:");
        if (nLocation == std::string::npos) break;
        std::string strValue = UpToLineEnd(strText, nLocation + 9);
        size_t nFirst = strValue.find_first_not_of(" \t");
        strValue = nFirst == std::string::npos ? std::string() : strValue.substr(nFirst);
        size_t nBack = strValue.find("back_url=");
        if (nBack != std::string::npos) strValue = strValue.substr(nBack + 9);
        m_strRemoteUrl = ResolveRedirect(m_strRemoteUrl, strValue);

        if (nRequests >= kMaxProbes) {
            // A walk that does not end within kMaxProbes probes is a redirect loop, whatever
            // the codes of its single probes said.
            nCurlCode = CURLE_TOO_MANY_REDIRECTS;
            LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
            return 0;
        }
    }

    // The length of an error page is not the file's length.
    if (nStatus < 200 || nStatus > 299) {
        if (nCurlCode == CURLE_OK) nCurlCode = CURLE_HTTP_RETURNED_ERROR;
        LOG(INFO) << " Get Contentlength = " << 0 << ", status " << nStatus;
        return 0;
    }

    int64_t nLength = 0;
    size_t nRange = strText.find("Content-Range:");
    size_t nLengthPos = strText.find("Content-Length:");
    if (nRange != std::string::npos) {
        size_t nServer = strText.find("Server:");
        std::string strPart = (nServer == std::string::npos || nServer < nRange)
                                  ? strText.substr(nRange)
                                  : strText.substr(nRange, nServer - nRange);
        size_t nSlash = strPart.find('/');
        if (nSlash != std::string::npos) nLength = ParseDecimal(std::string_view(strPart).substr(nSlash + 1));
    } else if (nLengthPos != std::string::npos) {
        size_t nColon = strText.find(':', nLengthPos);
        nLength = ParseDecimal(std::string_view(strText).substr(nColon + 1));
    }
    LOG(INFO) << " Get Contentlength = " << nLength;
    return nLength;
}

int CDownloadTaskManager::generateDownloadTask(const std::string& strLabel) {
    std::vector<std::string> vecEntries;
    int64_t nLength = 0;
    int nLastCode = 0;
    for (int i = 0; i < kProbeTries; ++i) {
        int nCode = 0;
        nLength = getContentLength(nCode, m_strProbeCdnStatus);
        nLastCode = nCode;
        if (nLength > 0) {
            vecEntries.push_back("Success");
            break;
        }
        vecEntries.push_back("error:" + std::to_string(nCode));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (vecEntries.size() < static_cast<size_t>(kProbeTries)) vecEntries.push_back("Null");
    std::string strJoined = vecEntries[0];
    for (size_t i = 1; i < vecEntries.size(); ++i) strJoined += "/" + vecEntries[i];
    if (!strLabel.empty()) GetEventSink().AddGaEvent("Other", "Download", strJoined, false);
    LOG(INFO) << " GetSize: " << strLabel << ", " << strJoined;

    if (nLength <= 0) {
        LOG(INFO) << " [Error]: " << "Get ContentLength Fail, tried 5 times";
        return nLastCode == CURLE_TOO_MANY_REDIRECTS ? 13 : 6;
    }

    ContentLength = nLength;
    int64_t nCount = nLength / kSegmentSize;
    if (nCount < 1) nCount = 1;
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
        addTask(std::move(pTask));
    }
    return 1;
}

int CDownloadTaskManager::loadDownloadTask(const std::string& strLabel) {
    FILE* pFile = std::fopen(m_strTaskFilePath.c_str(), "rb");
    if (!pFile) return generateDownloadTask(strLabel);
    std::fclose(pFile);
    parseTaskFile();
    if (checkDownloadTask() == 1) {
        LOG(INFO) << " Load tasks from file success!";
        return 1;
    }
    LOG(INFO) << " taskinfo file error";
    clearDownloadTask();
    return generateDownloadTask(strLabel);
}

void CDownloadTaskManager::clearDownloadTask() {
    clearTasks();
    ContentLength = 0;
    DownloadTime = 0;
}

int64_t CDownloadTaskManager::getDownloadedSize() const {
    int64_t nSum = 0;
    for (const auto& p : m_allTasks) {
        const auto* pTask = static_cast<const CDownloadTask*>(p.get());
        nSum += pTask->DownloadedPos.load(std::memory_order_relaxed) - pTask->StartPos + 1;
    }
    return nSum;
}

int32_t CDownloadTaskManager::getRequestTimes() const {
    int32_t nSum = 0;
    for (const auto& p : m_allTasks) nSum += static_cast<const CDownloadTask*>(p.get())->RequestTimes;
    return nSum;
}

int64_t CDownloadTaskManager::addDownloadTime(int32_t nMs) {
    DownloadTime += nMs;
    return DownloadTime;
}
