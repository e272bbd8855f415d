#pragma once
// The one HTTP client of the program: a libcurl easy handle and four request shapes (ranged
// download into the shared local file, header probe, text GET, form POST), plus the streaming
// callbacks of the ranged download.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CDownloadThread;

// What the callbacks of one ranged transfer keep between calls. Owned by the download thread.
struct SRangeTransfer {
    int64_t nFirst = 0;        // first byte asked for
    int64_t nWritePos = 0;     // next offset to store
    int nStatus = 0;           // status of the response being received
    int64_t nRangeStart = -1;  // first byte named by its Content-Range, -1 when it had none
    bool bBodyChecked = false;  // the response was found to be the asked range
    bool bRejected = false;     // ... or not: nothing of it is stored
};

class CLibcurlTool {
public:
    // libcurl's receive buffer for ranged downloads: large enough for few, big writes, small
    // enough that four workers stay light.
    static constexpr long kDownloadBufferSize = 131072;
    // Size of the probe buffer httpGetHeader fills.
    static constexpr int kHeaderBufferSize = 2000;

    CLibcurlTool();
    ~CLibcurlTool();
    CLibcurlTool(const CLibcurlTool&) = delete;
    CLibcurlTool& operator=(const CLibcurlTool&) = delete;

    bool HasHandle() const { return m_pCurl != nullptr; }

    // Ranged GET of [nFirst, nLast] into the thread's local file at the task's positions.
    int httpDownloadContent(const std::string& strUrl, int64_t nFirst, int64_t nLast, CDownloadThread* pThread);
    // Probe form: everything the transfer delivers (headers of every response of the redirect
    // chain when nHeaderOnly is 1) into pBuffer, at most nEnd - nStart - 1 characters and a
    // terminator; nStatus gets the last response's status whatever the result.
    int httpGet(const std::string& strUrl, int64_t nStart, int64_t nEnd, int nHeaderOnly, char* pBuffer,
                long& nStatus);
    // The probe form with a kHeaderBufferSize buffer and headers only.
    int httpGetHeader(const std::string& strUrl, char* pBuffer, long& nStatus);
    // Text form: the whole body into strResponse (also when the transfer failed part way).
    int httpGet(const std::string& strUrl, std::string& strResponse, bool bLogErrors);
    // Form POST on a handle of its own; pCaInfo (may be null) replaces the default trust store.
    int HttpPost(const std::string& strUrl, const std::string& strBody, std::string& strResponse,
                 const char* pCaInfo);

    static size_t downloadFunc(char* pData, size_t nSize, size_t nCount, void* pThread);
    static size_t HeaderCallback(char* pLine, size_t nSize, size_t nCount, void* pThread);
    static void figureError(int nCode);
    // The text figureError logs for a code.
    static std::string ErrorText(int nCode);

private:
    CURL* m_pCurl = nullptr;
    curl_slist* m_pUserAgent = nullptr;
};
