/*
 * Runs one download of one URL into one file. It first drops a stale partial file, then builds a
 * CDownloader over the task file beside the target. The calling thread watches the downloader
 * until its driver stops or a watch condition ends the attempt. Every exit stops the driver, waits
 * for it, collects the CDN summary and resets the downloader, in that order, before returning an
 * EnumErrorCode. SuperDownloadFile wraps the work so that exceptions become codes.
 */
#include "download/DownLoadImpl.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "download/Downloader.h"
#include "download/HangExit.h"
#include "log/EventSink.h"
#include "log/Logging.h"
#include "system/CdnUrl.h"
#include "system/FileProbes.h"

namespace {

// The watch loop's pause between passes, cut short when the driver ends.
constexpr std::chrono::milliseconds kWatchPause(50);
// Three minutes for the driver to end after stopDownload, or after it reports stopping.
constexpr std::chrono::milliseconds kDriverWait(180000);

bool IsRegularFile(const std::string& strPath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(strPath, ec);
}

void WaitForDriver(CDownloader& downloader) {
    // The reset must not run while the driver still uses the plan: past the limit the process
    // ends instead of waiting for ever.
    if (!downloader.WaitDriver(kDriverWait))
        download::EndProcessForHungThread("download driver", static_cast<long long>(kDriverWait.count()));
    downloader.JoinDriver();
}

}  // namespace

CDownLoadImpl::CDownLoadImpl(IDownloadProgressSink* pSink)
    : m_pSink(pSink), m_pClock(&SystemTickClock()), m_pNetwork(&SystemNetworkProbe()) {}

int CDownLoadImpl::WorkerCount(int nProcessors) {
    // Two processors give 16 / 5 = 3, which is raised to 4; eight give 64 / 5 = 12.
    int n = nProcessors * 8 / 5;
    return n < 4 ? 4 : n;
}

std::string CDownLoadImpl::SpeedText(int64_t nBytesPerSecond) {
    // 1,572,864 B/s is 1.5 MiB/s and prints "1.5MB/s". The cut to two decimals happens before
    // printf rounds to one.
    double dSpeed = std::trunc(static_cast<double>(nBytesPerSecond) / 1048576.0 * 100.0) / 100.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1fMB/s", dSpeed);
    return buffer;
}

EnumErrorCode CDownLoadImpl::SuperDownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                                               std::string& strCdnSummary, bool bReport) {
    try {
        return DownloadFile(strUrl, strLocalPath, strCdnSummary, bReport);
    } catch (const std::system_error& e) {
        LOG(INFO) << " [Error]: download threads cannot be started: " << e.what();
        return DownloadNoThread;
    } catch (const std::exception& e) {
        LOG(INFO) << " [Error]: download failed: " << e.what();
        return DownloadShort;
    }
}

EnumErrorCode CDownLoadImpl::DownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                                          std::string& strCdnSummary, bool bReport) {
    if (strUrl.size() > kMaxUrlLength) {
        LOG(INFO) << " [Error]: download URL longer than " << kMaxUrlLength << " bytes (" << strUrl.size()
                  << "), not fetched: " << strUrl.substr(0, 200) << "...";
        return DownloadNoContentLength;
    }
    if (strLocalPath.size() > kMaxNarrowLength) {
        LOG(INFO) << " [Error]: local path longer than " << kMaxNarrowLength << " bytes: " << strLocalPath;
        return DownloadLocalFileError;
    }
    const std::string strTaskFile = strLocalPath + ".xml";
    const bool bCdn = FuntionImpl::IsCdnUrl(strUrl);

    // A partial file from an older plan is thrown away; a file of the remote length stays with
    // its task file (finished, or resumable).
    if (IsRegularFile(strLocalPath)) {
        CDownloadTaskManager probe(strUrl, "", "");
        probe.SetTransferOptions(m_options);
        int nCode = 0;
        std::string strCdn;
        int64_t nRemote = probe.getContentLength(nCode, strCdn);
        int64_t nLocal = FuntionImpl::GetFileSize(strLocalPath);
        // An unanswered probe does not prove the file is stale, so the file stays. A matching
        // length leaves both the file and its task file for the plan to judge.
        if (nRemote <= 0) {
            LOG(INFO) << " Remote length unknown now (error " << nCode
                      << "); local file kept: " << strLocalPath;
        } else if (nRemote != nLocal) {
            LOG(INFO) << " Local file size " << nLocal << " != remote " << nRemote
                      << ", deleted: " << strLocalPath;
            std::remove(strLocalPath.c_str());
            if (IsRegularFile(strTaskFile))
                std::remove(strTaskFile.c_str());
        }
    }

    download::DropDigestState(strLocalPath);
    unsigned nProcessors = std::thread::hardware_concurrency();
    CDownloader downloader(strUrl, strLocalPath, strTaskFile, WorkerCount(static_cast<int>(nProcessors)),
                           m_pClock);
    downloader.SetTransferOptions(m_options);
    downloader.EnableRunningDigest(m_bRunningDigest);
    // A result other than 1 is a set-up failure, and it leaves through the same stop, wait,
    // summary and reset order as every other exit.
    int nCode = downloader.downloadInit(bReport ? "Download" : "");
    if (nCode != 1) {
        downloader.stopDownload();
        WaitForDriver(downloader);
        strCdnSummary = downloader.getCdnSummary();
        downloader.resetDownload();
        return static_cast<EnumErrorCode>(nCode);
    }

    downloader.startDownload();
    uint32_t nProgressTick = m_pClock->TickMs();
    int64_t nLastBytes = 0;
    EnumErrorCode nExit = DownloadSuccess;
    for (;;) {
        if (!m_pNetwork->IsNetworkAlive(strUrl)) {
            LOG(INFO) << "network is  no  alive";
            nExit = DownloadNoNetwork;
            break;
        }
        DownloadInfo info = downloader.getDownloadInfo();
        // A plan that starts over counts down: that is a change, as progress is.
        if (info.downloaded != nLastBytes) {
            nLastBytes = info.downloaded;
            nProgressTick = info.tick;
        } else if (info.downloaded == nLastBytes &&
                   static_cast<int32_t>(info.tick - nProgressTick) >= static_cast<int32_t>(kStallLimitMs)) {
            // The signed 32-bit difference survives the tick wrapping: from 0xFFFFFF00 to
            // 0x00007430 it is 30000, so the stall limit is reached there too.
            LOG(INFO) << "too long no speed:" << info.downloaded;
            nExit = DownloadNoSpeed;
            break;
        }
        const int32_t nSegments = downloader.SegmentCount();
        // Only CDN URLs end on failures. With 4 segments, the 13th failure ends the attempt as
        // DownloadCdnFailed.
        if (bCdn && static_cast<int64_t>(info.failures) > 3 * static_cast<int64_t>(nSegments)) {
            LOG(INFO) << " ---cdn fail:" << info.failures << " > 3 * " << nSegments;
            nExit = DownloadCdnFailed;
            break;
        }
        // The driver stopped on its own, and the byte count it reached decides the result.
        if (downloader.State() == DownloaderStopping) {
            WaitForDriver(downloader);
            DownloadInfo last = downloader.getDownloadInfo();
            strCdnSummary = downloader.getCdnSummary();
            const int64_t nTotal = downloader.ContentLength();
            const bool bHasDownloaded = downloader.HasDownloaded();
            const int64_t nSpeed = downloader.getAverageSpeed();
            // Only a complete file hands over its running digest, and the hand-over happens before
            // resetDownload.
            if (last.downloaded >= nTotal)
                downloader.HandOverDigest();
            const bool bDiskFull = downloader.DiskFull();
            downloader.resetDownload();
            // A short result becomes DownloadNoSpace when a write met a full disk, and
            // DownloadShort otherwise.
            if (last.downloaded < nTotal)
                return bDiskFull ? DownloadNoSpace : DownloadShort;
            if (bHasDownloaded) {
                std::string strSpeed = SpeedText(nSpeed);
                LOG(INFO) << " Average speed: " << strSpeed;
                GetEventSink().AddGaEvent("DownloadSpeed", bCdn ? "CDN" : "Server", strSpeed, false);
                return DownloadSuccess;
            }
            // Nothing was fetched in this run, for example when the plan was already complete. No
            // speed event is sent, and the sink is told the file is whole.
            if (m_pSink)
                m_pSink->OnDownloadProgress(nTotal, nTotal);
            return DownloadSuccess;
        }
        if (m_pSink) {
            m_pSink->OnDownloadProgress(info.downloaded, downloader.ContentLength());
            m_pSink->OnDownloadRetryWait(info.retryInMs);
        }
        // Waiting on the driver serves as the pause. It returns early when the driver ends, so the
        // next pass sees the stopped state.
        downloader.WaitDriver(kWatchPause);
    }

    // Reached only through a break; a full disk overrides the watch's own reason.
    downloader.stopDownload();
    WaitForDriver(downloader);
    strCdnSummary = downloader.getCdnSummary();
    if (downloader.DiskFull())
        nExit = DownloadNoSpace;
    downloader.resetDownload();
    return nExit;
}
