#pragma once
// Result codes of the download engine and the progress sink it reports to.

#include <cstdint>

// 32-bit result of a managed download.
enum EnumErrorCode : int32_t {
    DownloadSuccess = 1,
    DownloadNoContentLength = 6,    // no remote length after 5 probes
    DownloadLocalFileError = 7,     // the local file cannot be opened (or sized)
    DownloadNoThread = 8,           // no worker thread started
    DownloadNoNetwork = 9,          // the platform reports no live network
    DownloadNoSpeed = 10,           // no progress for 30 seconds
    DownloadCdnFailed = 11,         // a CDN URL failed more than 3 times per segment
    DownloadShort = 12,             // the download ended short
    DownloadTooManyRedirects = 13,  // the length probe met too many redirects
    DownloadNoUrl = 14,             // (install worker only) no usable download URL
    DownloadCancelled = 15,         // (install worker only) stopped from outside: not a failure
    DownloadNoSpace = 16,           // the disk cannot hold the file (with its verification copy)
};

// Receives the progress of a managed download on the downloading thread. The window forwards it
// to its own thread.
class IDownloadProgressSink {
  public:
    virtual ~IDownloadProgressSink() = default;
    virtual void OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) = 0;
    // With each report: the workers back off after failures and try again in this many ms (0: they
    // are not backing off).
    virtual void OnDownloadRetryWait(int64_t /*nRetryInMs*/) {}
};
