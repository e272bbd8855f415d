#pragma once
// The face of the download engine: one URL into one local file with the segmented downloader,
// watched for network loss, stalls and failing CDNs; and the MD5 check of a downloaded file.

#include <cstdint>
#include <string>

#include "download/DownloadEnvironment.h"
#include "download/DownloadTypes.h"
#include "download/LibcurlTool.h"

class CDownLoadImpl {
  public:
    // The sink (may be null) gets the progress on the calling thread.
    explicit CDownLoadImpl(IDownloadProgressSink* pSink = nullptr);

    // Replace the tick and the network check (tests); null restores the system ones.
    void SetClock(ITickClock* pClock) { m_pClock = pClock ? pClock : &SystemTickClock(); }
    void SetNetworkProbe(INetworkProbe* pProbe) { m_pNetwork = pProbe ? pProbe : &SystemNetworkProbe(); }
    // A cap on the download's total rate (bytes per second, 0: none) and a trust store.
    void SetTransferOptions(const STransferOptions& options) { m_options = options; }
    // Digest the package while it downloads, so that checkMD5 after it only reads what is left.
    void SetRunningDigest(bool bEnable) { m_bRunningDigest = bEnable; }

    // An EnumErrorCode: 1 complete; 6, 7, 8, 13 from the set-up; 9 no network; 10 no progress for
    // 30 s; 11 a CDN URL failing more than 3 times per segment; 12 ended short; 16 the disk cannot
    // hold the file and its verification copy, or a write met a full disk. strCdnSummary
    // gets the CDN summary of the segments; bReport sends the probe outcome as an event.
    EnumErrorCode SuperDownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                                    std::string& strCdnSummary, bool bReport);

    // 1 when the file's MD5 (32 lowercase hex digits) equals A or B exactly, else 0. A non-empty
    // tag writes "<tag>###<digest>" to the file path + ".db". Takes up the digest that a finished
    // download with the running digest left for the path, while the file is unchanged since.
    static int checkMD5(const std::string& strPath, const std::string& strMd5A, const std::string& strMd5B,
                        const std::string& strTag);
    // The MD5 of a file's bytes as 32 lowercase hex digits; the digest of nothing when it cannot
    // be read.
    static std::string FileMd5Hex(const std::string& strPath);

    // Workers for a processor count: n * 8 / 5, at least 4.
    static int WorkerCount(int nProcessors);
    // The speed text of an average in bytes per second: MiB/s cut to two decimals, "%.1fMB/s".
    static std::string SpeedText(int64_t nBytesPerSecond);

    // Longest local path, in bytes without the terminator.
    static constexpr size_t kMaxNarrowLength = 258;
    static constexpr size_t kMaxUrlLength = kMaxUrlBytes;
    static constexpr uint32_t kStallLimitMs = 30000;

  private:
    EnumErrorCode DownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                               std::string& strCdnSummary, bool bReport);

    IDownloadProgressSink* m_pSink;
    ITickClock* m_pClock;
    INetworkProbe* m_pNetwork;
    STransferOptions m_options;
    bool m_bRunningDigest = false;
};
