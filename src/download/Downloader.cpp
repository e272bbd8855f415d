#include "download/Downloader.h"

#include <cerrno>
#include <cmath>

#include "download/LogFold.h"
#include "log/Logging.h"

namespace {

// A running pass waits until a worker finishes a segment, or this long: the snapshot needs no
// finer steps than the watch loop reads it in.
constexpr std::chrono::milliseconds kRunningPass(20);
// An idle driver waits for a state change, looking at least this often.
constexpr std::chrono::milliseconds kIdlePass(50);

}  // namespace

CDownloader::CDownloader(std::string strRemoteUrl, std::string strLocalPath, std::string strTaskFilePath,
                         int nThreadCount, ITickClock* pClock)
    : m_strRemoteUrl(strRemoteUrl),
      m_strLocalPath(strLocalPath),
      m_strTaskFilePath(strTaskFilePath),
      m_nThreadCount(nThreadCount),
      m_clock(pClock ? *pClock : SystemTickClock()),
      m_taskManager(strRemoteUrl, strLocalPath, strTaskFilePath),
      m_threadManager(strLocalPath) {
    m_info.tick = m_clock.TickMs();
    m_driver = std::thread(&CDownloader::downloaderThread, this);
}

CDownloader::~CDownloader() {
    if (m_driver.joinable()) {
        stopDownload();
        m_driver.join();
    }
}

void CDownloader::SetState(int32_t nState) {
    m_nState = nState;
    m_threadManager.IdleSignal().Set();
}

void CDownloader::SetTransferOptions(const STransferOptions& options) {
    // The cap holds for the whole download, over all its connections together.
    m_threadManager.SetTransferOptions(options);
    m_threadManager.RateGate().SetRate(options.nMaxBytesPerSecond);
    m_taskManager.SetTransferOptions(options);
}

int CDownloader::downloadInit(const std::string& strLabel) {
    int nStarted = m_threadManager.createThreads(m_nThreadCount);
    if (nStarted == -1)
        return 7;
    if (nStarted == 0) {
        LOG(INFO) << " [Error]: "
                  << " createThreads is empty";
        return 8;
    }
    int nCode = m_taskManager.loadDownloadTask(strLabel);
    if (nCode != 1) {
        LOG(INFO) << " [Error]: "
                  << "error to loadDownloadTask";
        return nCode;
    }
    // The local file takes the remote length now, so an interrupted run leaves a file that the
    // next run recognises as resumable.
    if (const int nError = m_threadManager.SizeLocalFile(m_taskManager.ContentLength); nError != 0)
        return nError == ENOSPC || nError == EDQUOT ? 16 : 7;
    m_nSegmentCount = static_cast<int32_t>(m_taskManager.TaskListSize());
    m_nContentLength = m_taskManager.ContentLength;
    m_bHasDownloaded = false;
    m_pDigest.reset();
    m_nDigestSegment = 0;
    m_nDigestEnd = 0;
    if (m_bRunningDigest) {
        m_pDigest = std::make_unique<download::CRunningDigest>(m_strLocalPath);
        if (m_pDigest->Start())
            AdvanceDigest();
        else
            m_pDigest.reset();
    }
    return 1;
}

int CDownloader::startDownload() {
    SetState(DownloaderRunning);
    return 1;
}

int CDownloader::stopDownload() {
    m_threadManager.AbortTransfers();
    SetState(DownloaderStopping);
    return 1;
}

int CDownloader::resetDownload() {
    JoinDriver();
    // A save still on its way uses the local file, which the workers' release closes.
    m_saver.Drain();
    m_taskManager.clearTasks();
    m_nSegmentCount = 0;
    m_threadManager.releaseThreads();
    m_pDigest.reset();
    m_nState = DownloaderIdle;
    std::lock_guard lock(m_infoMutex);
    m_info.tick = m_clock.TickMs();
    return 1;
}

bool CDownloader::WaitDriver(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_driverMutex);
    return m_driverCv.wait_for(lock, timeout, [this] { return m_bDriverEnded; });
}

void CDownloader::JoinDriver() {
    if (m_driver.joinable())
        m_driver.join();
}

DownloadInfo CDownloader::getDownloadInfo() const {
    std::lock_guard lock(m_infoMutex);
    return m_info;
}

int64_t CDownloader::getAverageSpeed() const {
    DownloadInfo info = getDownloadInfo();
    if (info.elapsed == 0)
        return 0;
    return (info.downloaded / info.elapsed) * 1000;
}

std::string CDownloader::getCdnSummary() const {
    std::string strProbe, strList;
    for (CTask* p : m_taskManager.DispatchedTasks()) {
        auto* pTask = static_cast<CDownloadTask*>(p);
        strProbe = pTask->ProbeCdnStatus;
        if (!pTask->SegmentCdnStatus.empty())
            strList += pTask->SegmentCdnStatus + ";";
    }
    if (strList.empty())
        return {};
    return "T(" + strProbe + ");C(" + strList + ")";
}

double CDownloader::PercentOf(int64_t nDownloaded, int64_t nLength) {
    if (nLength == 0)
        return 0.0;
    return std::trunc(static_cast<double>(nDownloaded) / static_cast<double>(nLength) * 10000.0) / 100.0;
}

void CDownloader::updateDownloadInfo(bool bFinal) {
    uint32_t nTick = m_clock.TickMs();
    int64_t nDownloaded = m_taskManager.getDownloadedSize();
    uint32_t nLastTick;
    {
        std::lock_guard lock(m_infoMutex);
        nLastTick = m_info.tick;
    }
    // Within one tick the snapshot stays, except for the last one: the owner judges the
    // download by it, so it must hold the final counts.
    if (nTick == nLastTick && !bFinal)
        return;
    DownloadInfo info;
    info.tick = nTick;
    info.downloaded = nDownloaded;
    info.elapsed = m_taskManager.addDownloadTime(static_cast<int32_t>(nTick - nLastTick));
    info.percent = PercentOf(nDownloaded, m_taskManager.ContentLength);
    info.failures = m_taskManager.getRequestTimes();
    const auto openAt = m_threadManager.Pace().OpenAt();
    const auto now = std::chrono::steady_clock::now();
    if (openAt > now)
        info.retryInMs = std::chrono::ceil<std::chrono::milliseconds>(openAt - now).count();
    std::lock_guard lock(m_infoMutex);
    m_info = info;
}

void CDownloader::downloaderThread() {
    try {
        DriveUntilStopped();
    } catch (const std::exception& e) {
        LOG(INFO) << " [Error]: download driver: " << e.what();
        m_nState = DownloaderStopping;
        m_threadManager.AbortTransfers();
    }
    // Whatever ended the loop, the workers are stopped and the plan saved before the driver ends.
    try {
        FinishDriving();
    } catch (const std::exception& e) {
        LOG(INFO) << " [Error]: download driver: " << e.what();
    }
    {
        std::lock_guard lock(m_driverMutex);
        m_bDriverEnded = true;
    }
    m_driverCv.notify_all();
}

bool CDownloader::WritePlan(const std::string& strText) {
    if (!m_threadManager.SyncLocalFile()) {
        // A failed sync may have dropped the pages it could not write, so a later sync that
        // succeeds proves nothing about them: the plan on disk stays as it was.
        LOG(INFO)
            << " [Error]: task file no longer saved in this run: the downloaded data may not be on disk";
        return false;
    }
    m_taskManager.WriteTaskFile(strText);
    return true;
}

void CDownloader::SavePlan() {
    // The text is taken before the sync: every byte it counts was written before the sync began.
    m_saver.SaveNow(m_taskManager.TaskFileText());
    ++m_nSaves;
}

void CDownloader::SavePlanLater() {
    m_saver.Post(m_taskManager.TaskFileText());
    ++m_nSaves;
}

void CDownloader::AdvanceDigest() {
    if (!m_pDigest)
        return;
    // Only whole segments that are done count; a plan out of order stops the digest where it is
    // and the check reads the rest.
    while (m_nDigestSegment < m_taskManager.TaskListSize()) {
        const CDownloadTask* pTask = m_taskManager.DownloadTaskAt(m_nDigestSegment);
        if (pTask->TaskStatus != TaskDone || pTask->StartPos != m_nDigestEnd ||
            pTask->DownloadedPos != pTask->EndPos)
            break;
        m_nDigestEnd = pTask->WriteLimit();
        ++m_nDigestSegment;
    }
    m_pDigest->Advance(m_nDigestEnd);
}

void CDownloader::HandOverDigest() {
    if (m_pDigest && m_taskManager.allTasksDone())
        m_pDigest->HandOver(m_taskManager.ContentLength);
    m_pDigest.reset();
}

void CDownloader::SwitchToWholeStream() {
    LOG(INFO) << " The server answers ranges with the whole file: one stream from byte 0";
    // What was read of the old plan's file may not stay: the check reads the whole file.
    if (m_pDigest)
        m_pDigest->Abandon();
    m_taskManager.MakeWholeStream();
    m_nSegmentCount = static_cast<int32_t>(m_taskManager.TaskListSize());
    m_threadManager.Pace().Reset();
    SavePlan();
}

bool CDownloader::StartOver() {
    const std::string strOld = m_taskManager.Validator;
    if (m_nStartsOver > 0) {
        LOG(INFO) << " [Error]: the server's file changed again (" << strOld << "): the download stops";
        return false;
    }
    ++m_nStartsOver;
    // Nothing of the old file may stay counted: the digest and the plan go, the file is re-sized.
    if (m_pDigest)
        m_pDigest->Abandon();
    m_taskManager.clearDownloadTask();
    const int nCode = m_taskManager.generateDownloadTask("");
    LOG(INFO) << " The server's file changed during the download (" << strOld << " -> "
              << m_taskManager.Validator << "): the download starts over";
    if (nCode != 1)
        return false;
    if (m_threadManager.SizeLocalFile(m_taskManager.ContentLength) != 0)
        return false;
    m_nSegmentCount = static_cast<int32_t>(m_taskManager.TaskListSize());
    m_nContentLength = m_taskManager.ContentLength;
    m_threadManager.Pace().Reset();
    SavePlan();
    return true;
}

void CDownloader::DriveUntilStopped() {
    using SteadyClock = std::chrono::steady_clock;
    int nSaveCounter = 0;
    int64_t nPass = 0;
    int64_t nStoredAtSave = 0;
    SteadyClock::time_point lastSave = SteadyClock::now();
    CAutoResetEvent& wake = m_threadManager.IdleSignal();
    for (;;) {
        ++nPass;
        int32_t nState = m_nState;
        if (nState == DownloaderIdle) {
            wake.WaitFor(kIdlePass);
        } else if (nState == DownloaderRunning && m_threadManager.Pace().DiskFull()) {
            // No retry can write where there is no room: the segments stop, the plan is kept.
            LOG(INFO) << " [Error]: the disk is full: the download stops";
            stopDownload();
        } else if (nState == DownloaderRunning && m_threadManager.Pace().FileChanged()) {
            // Nothing more goes out; once the transfers in flight are back, the plan starts over.
            m_threadManager.recycleThreads();
            m_taskManager.recycleTasks();
            updateDownloadInfo();
            if (m_threadManager.hasBusyThreads())
                wake.WaitFor(kRunningPass);
            else if (!StartOver())
                SetState(DownloaderStopping);
        } else if (nState == DownloaderRunning) {
            const SteadyClock::time_point now = SteadyClock::now();
            if (nSaveCounter < getDownloadInfo().percent / 10) {
                ++nSaveCounter;
                nStoredAtSave = m_taskManager.getDownloadedSize();
                SavePlanLater();
                lastSave = now;
            } else if (now - lastSave >= kSavePeriod) {
                // What arrived reaches the task file within about a second, so a killed run
                // loses about that much; one save a second at most.
                const int64_t nStored = m_taskManager.getDownloadedSize();
                if (nStored != nStoredAtSave) {
                    nStoredAtSave = nStored;
                    SavePlanLater();
                }
                lastSave = now;
            }
            if (!m_taskManager.hasUnfinishedTasks() && !m_threadManager.hasBusyThreads()) {
                int32_t nRunning = DownloaderRunning;
                m_nState.compare_exchange_strong(nRunning, DownloaderStopping);
                LOG(INFO) << " Download will stop";
            } else {
                m_bHasDownloaded = true;
                m_threadManager.recycleThreads();
                m_taskManager.holdFailedTasks(nPass);
                m_taskManager.recycleTasks();
                AdvanceDigest();
                updateDownloadInfo();
                CDownloadPace& pace = m_threadManager.Pace();
                if (pace.ServerIgnoresRanges() && !m_taskManager.NoRanges) {
                    // Nothing more goes out until the transfers in flight are back; then the plan
                    // becomes one stream, unless some range was stored meanwhile.
                    if (!m_threadManager.hasBusyThreads()) {
                        if (m_taskManager.getDownloadedSize() ==
                            static_cast<int64_t>(m_taskManager.TaskListSize()))
                            SwitchToWholeStream();
                        else
                            pace.Reset();
                    }
                } else if (SteadyClock::now() >= pace.OpenAt()) {
                    const SteadyClock::time_point dispatchTime = SteadyClock::now();
                    while (m_threadManager.hasFreeThreads()) {
                        CDownloadTask* pTask = m_taskManager.getReadyTask(dispatchTime, nPass);
                        if (!pTask)
                            break;
                        m_threadManager.giveTaskToAThreadTodo(pTask);
                    }
                }
                // The last segment may just have come back: then look again at once.
                if (m_threadManager.hasBusyThreads() || m_taskManager.hasUnfinishedTasks())
                    wake.WaitFor(kRunningPass);
            }
        } else {
            if (!m_threadManager.hasBusyThreads())
                break;
            m_threadManager.recycleThreads();
            m_taskManager.recycleTasks();
            updateDownloadInfo();
            // The transfers in flight end on their own (they give up on stop): wait, never spin.
            if (m_threadManager.hasBusyThreads())
                wake.WaitFor(kRunningPass);
        }
    }
}

void CDownloader::FinishDriving() {
    // Without a plan (the set-up failed) there is nothing to save, and a plan on disk from an
    // earlier run must survive for the next one.
    const bool bHasPlan = m_taskManager.TaskListSize() > 0;
    if (!m_taskManager.allTasksDone()) {
        LOG(INFO) << " Stopping Download,"
                  << "Mission Failed";
        if (bHasPlan)
            SavePlan();
    }
    m_threadManager.stopThreads();
    updateDownloadInfo(true);
    LOG(INFO) << " Stopping Download,"
              << "Update DownloadInfo";
    if (bHasPlan)
        SavePlan();
    download::FlushFoldedLines();
    LOG(INFO) << " Download Stopped！";
}
