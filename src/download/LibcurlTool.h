#pragma once
// The one HTTP client of the program: a libcurl easy handle and four request shapes (ranged
// download into the shared local file, header probe, text GET, form POST), plus the streaming
// callbacks of the ranged download.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "download/RangeSink.h"

// What a run may change about the transfers of the download engine.
struct STransferOptions {
    int64_t nMaxBytesPerSecond = 0;  // the download's total rate; 0: no limit
    std::string strCaFile;           // trust anchors instead of the system's store; empty: the store
    // The longest file a server may claim; a longer claim is refused before anything is planned.
    int64_t nMaxFileLength = int64_t{64} << 30;
};

// Longest URL the engine opens, also where a redirect leads: signed CDN and object-store URLs run
// far past the old path limit.
inline constexpr size_t kMaxUrlBytes = 8192;
// Only these may ever be spoken, also after a redirect.
inline constexpr const char* kAllowedProtocols = "http,https";
// True for an absolute http or https URL (scheme without regard to case).
bool IsHttpUrl(const std::string& strUrl);

class CLibcurlTool {
  public:
    // libcurl's receive buffer for ranged downloads: large enough for few, big writes, small
    // enough that four workers stay light.
    static constexpr long kDownloadBufferSize = 131072;
    // A transfer without a total time limit gives up below this rate over 30 s.
    static constexpr int64_t kCrawlBytesPerSecond = 1024;
    // Size of the probe buffer httpGetHeader fills.
    static constexpr int kHeaderBufferSize = 2000;
    // How much of a header block the length probe keeps.
    static constexpr size_t kProbeHeaderCap = 65536;

    CLibcurlTool();
    ~CLibcurlTool();
    CLibcurlTool(const CLibcurlTool&) = delete;
    CLibcurlTool& operator=(const CLibcurlTool&) = delete;

    bool HasHandle() const { return m_pCurl != nullptr; }
    void SetOptions(const STransferOptions& options) { m_options = options; }
    const STransferOptions& Options() const { return m_options; }

    // Ranged GET of [nFirst, nLast] into the sink's local file at the task's positions (the whole
    // file, without a range, for a whole-stream task).
    int httpDownloadContent(const std::string& strUrl, int64_t nFirst, int64_t nLast, IRangeSink* pSink);
    // The header block of one response (at most kProbeHeaderCap bytes), redirects not followed
    // (the caller walks them, so that all its hops count toward one limit): by HEAD, or with
    // bRangedGet by a GET of the first byte whose body is not read. nStatus gets its status.
    int ProbeHeaders(const std::string& strUrl, bool bRangedGet, std::string& strHeaders, long& nStatus);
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

    static size_t downloadFunc(char* pData, size_t nSize, size_t nCount, void* pSink);
    // Stores what downloadFunc gathered and moves the segment's position; false when not all of
    // it reached the file. The end of each transfer calls it.
    static bool StoreGathered(IRangeSink* pSink);
    // Bytes gathered before a write; a capped rate gathers nothing.
    static constexpr size_t kGatherBytes = 131072;
    static size_t HeaderCallback(char* pLine, size_t nSize, size_t nCount, void* pSink);
    static void figureError(int nCode);
    // The text figureError logs for a code.
    static std::string ErrorText(int nCode);

  private:
    // Protocols, certificates and the trust store; the first option's result decides.
    CURLcode SetSafetyOptions(CURL* pCurl) const;

    CURL* m_pCurl = nullptr;
    STransferOptions m_options;
    curl_slist* m_pUserAgent = nullptr;
};
