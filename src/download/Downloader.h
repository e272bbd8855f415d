#pragma once
// One segmented download from start to end: the plan, the worker pool and a driver thread that
// hands waiting segments to free workers, takes finished workers and failed segments back, keeps
// a progress snapshot and saves the task file at progress steps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "download/DownloadEnvironment.h"
#include "download/DownloadTaskManager.h"
#include "download/DownloadThread.h"
#include "download/PlanSaver.h"
#include "download/RunningDigest.h"

enum EnumDownloaderState : int32_t {
    DownloaderStopping = 0,
    DownloaderRunning = 1,
    DownloaderIdle = 2,
};

struct DownloadInfo {
    uint32_t tick = 0;       // clock tick of the snapshot
    int64_t downloaded = 0;  // getDownloadedSize of the plan
    double percent = 0;      // downloaded / ContentLength * 100, cut to two decimals
    int64_t elapsed = 0;     // the plan's DownloadTime after this snapshot, ms
    int32_t failures = 0;    // getRequestTimes of the plan
    int64_t retryInMs = 0;   // the workers back off after failures: ms until they try again, else 0
};

class CDownloader {
  public:
    // The driver thread starts at once and waits for startDownload. pClock null: the system tick.
    CDownloader(std::string strRemoteUrl, std::string strLocalPath, std::string strTaskFilePath,
                int nThreadCount, ITickClock* pClock = nullptr);
    ~CDownloader();
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    // 1 ready; 7 the local file cannot be opened or sized; 8 no worker started; 16 the disk cannot
    // hold the file; else the plan's code.
    int downloadInit(const std::string& strLabel);
    int startDownload();
    // Also makes the transfers in flight give up, so the driver ends promptly.
    int stopDownload();
    // After the driver thread has ended: drops the segments and the workers; 1.
    int resetDownload();

    DownloadInfo getDownloadInfo() const;
    // Bytes per second over the whole download; 0 when no time was counted.
    int64_t getAverageSpeed() const;
    std::string getCdnSummary() const;

    int32_t State() const { return m_nState; }
    bool HasDownloaded() const { return m_bHasDownloaded; }
    // A write met a full disk or quota; the driver then stops by itself.
    bool DiskFull() { return m_threadManager.Pace().DiskFull(); }
    // Read by the owner while the driver may make a fresh plan: kept apart, as the segment count.
    int64_t ContentLength() const { return m_nContentLength; }
    // Read by the owner while the driver may replace the plan (one stream): kept apart.
    int32_t SegmentCount() const { return m_nSegmentCount; }
    // Waits for the driver thread to end; false when it has not within the time.
    bool WaitDriver(std::chrono::milliseconds timeout);
    // Joins the driver thread (after WaitDriver gave up, the plan must still not be touched
    // while it runs).
    void JoinDriver();

    // downloaded / length * 100, cut (not rounded) to two decimals; 0 without a length.
    static double PercentOf(int64_t nDownloaded, int64_t nLength);
    // The number of plan saves the driver made; saves made while the previous one still waited
    // for the disk are coalesced into the newest.
    int SaveCount() const { return m_nSaves; }
    // Rate cap over all connections (0: none) and the trust store; before downloadInit.
    void SetTransferOptions(const STransferOptions& options);
    // Digest the file while it downloads (before downloadInit), for the check that follows.
    void EnableRunningDigest(bool bEnable) { m_bRunningDigest = bEnable; }
    // Bytes of the file digested so far (0 without a running digest).
    int64_t DigestedBytes() const { return m_pDigest ? m_pDigest->Digested() : 0; }
    // After the driver has ended with the whole file: leaves the digest for the check of the path.
    void HandOverDigest();

    // While segments finish, the plan is saved at least this often (and never more often).
    static constexpr std::chrono::milliseconds kSavePeriod{1000};

  private:
    void downloaderThread();
    // The package's data on disk first, then the plan that counts it; returns when both are done.
    void SavePlan();
    // The same on the saver's thread: the driver goes on handing out segments meanwhile.
    void SavePlanLater();
    // False when the package's data did not reach the disk: no plan may count it from then on.
    bool WritePlan(const std::string& strText);
    // The server answered ranges with the whole file: the rest comes as one stream.
    void SwitchToWholeStream();
    // An answer came from another file than the plan's: a fresh plan for the file the server has
    // now, once per download; false when it cannot be made or the file changed before.
    bool StartOver();
    void DriveUntilStopped();
    void FinishDriving();
    void updateDownloadInfo(bool bFinal = false);
    void SetState(int32_t nState);
    // Lets the digest read on over the segments that are final, from the start, without a gap.
    void AdvanceDigest();

    std::string m_strRemoteUrl;
    std::string m_strLocalPath;
    std::string m_strTaskFilePath;
    int m_nThreadCount;
    std::atomic<int32_t> m_nState{DownloaderIdle};
    std::atomic<bool> m_bHasDownloaded{false};
    ITickClock& m_clock;

    mutable std::mutex m_infoMutex;
    DownloadInfo m_info;

    CDownloadTaskManager m_taskManager;
    CDownloadThreadManager m_threadManager;

    download::CPlanSaver m_saver{[this](const std::string& strText) { return WritePlan(strText); }};
    std::atomic<int> m_nSaves{0};
    std::atomic<int32_t> m_nSegmentCount{0};
    std::atomic<int64_t> m_nContentLength{0};
    bool m_bRunningDigest = false;
    int m_nStartsOver = 0;
    std::unique_ptr<download::CRunningDigest> m_pDigest;
    size_t m_nDigestSegment = 0;  // the first segment not yet given to the digest
    int64_t m_nDigestEnd = 0;
    std::mutex m_driverMutex;
    std::condition_variable m_driverCv;
    bool m_bDriverEnded = false;
    std::thread m_driver;  // last: starts once everything above exists
};
