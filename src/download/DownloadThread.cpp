/*
 * Workers of one download write into one shared local file and report through shared objects.
 * CDownloadPace holds the pause that every worker obeys after failures without body bytes, plus
 * flags about how the server answered. CRateGate spaces out stored bytes across all workers.
 * CDownloadThread::run fetches its task's segment, receiving bytes through WriteAt, then reports
 * the outcome to the pace and sets the task's status and own back-off. CDownloadThreadManager
 * opens the file in createThreads and builds workers that share its descriptor, abort flag, pace
 * and rate gate; SizeLocalFile and SyncLocalFile need that open descriptor, and releaseThreads
 * closes it.
 */
#include "download/DownloadThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "download/DownloadEnvironment.h"
#include "log/Logging.h"

namespace {

// Both the jitter seed and the pause deadline use this value, and OpenAt turns it back into a
// steady_clock point, so the round trip stays on one clock.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The sequence is 0 → 250 → 500 → 1000 → 2000 → 4000, then stays at 4000 because doubling past the
// cap returns the cap.
int64_t CDownloadPace::NextBackoffMs(int64_t nPreviousMs) {
    if (nPreviousMs <= 0)
        return kFirstBackoffMs;
    return nPreviousMs * 2 > kLastBackoffMs ? kLastBackoffMs : nPreviousMs * 2;
}

// Each thread has its own generator, so no lock is needed; for 250 ms the result lies between 125
// and 250, and 0 stays 0.
int64_t CDownloadPace::Jittered(int64_t nMs) {
    // Between half and the whole pause, so that workers that failed together do not come back
    // together.
    thread_local std::minstd_rand random(static_cast<unsigned>(NowNs()));
    std::uniform_int_distribution<int64_t> half(0, nMs / 2);
    return nMs - half(random);
}

// The compare-exchange advances the shared back-off only if no other worker changed it since the
// load, so workers failing together step it once. The loop below only ever moves the open time
// later. Example: back-off 500 becomes 1000, jittered to perhaps 700 ms from now.
void CDownloadPace::OnFailureWithoutBody() {
    int64_t nPrevious = m_nBackoffMs.load();
    int64_t nNext = NextBackoffMs(nPrevious);
    m_nBackoffMs.compare_exchange_strong(nPrevious, nNext);
    int64_t nOpenAt = NowNs() + Jittered(nNext) * 1000000;
    int64_t nCurrent = m_nOpenAtNs.load();
    while (nCurrent < nOpenAt && !m_nOpenAtNs.compare_exchange_weak(nCurrent, nOpenAt)) {
    }
}

// An open time of 0 is the clock's epoch, which is always past, so dispatch is open again at once.
void CDownloadPace::OnBody() {
    m_nBackoffMs = 0;
    m_nOpenAtNs = 0;
}

std::chrono::steady_clock::time_point CDownloadPace::OpenAt() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_nOpenAtNs.load()));
}

// The disk-full flag is not cleared here, so it stays set for the rest of the download.
void CDownloadPace::Reset() {
    OnBody();
    m_bWholeFileAnswer = false;
    m_bRangeAnswer = false;
    m_bFileChanged = false;
}

void CRateGate::SetRate(int64_t nBytesPerSecond) {
    m_nRate = nBytesPerSecond > 0 ? nBytesPerSecond : 0;
}

// Each call reserves its slot under the lock by pushing m_next on by nBytes/rate seconds, so
// concurrent workers queue behind each other. Example: 262144 bytes at 1,000,000 B/s adds about
// 262 ms. The sleep goes in 100 ms slices so an abort ends the wait early.
void CRateGate::Take(int64_t nBytes, const std::atomic<bool>* pAbort) {
    const int64_t nRate = m_nRate;
    if (nRate <= 0 || nBytes <= 0)
        return;
    using Clock = std::chrono::steady_clock;
    Clock::time_point due;
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // Time not used while idle is not saved up for a burst.
        if (m_next < now)
            m_next = now;
        m_next += std::chrono::nanoseconds(
            static_cast<int64_t>(static_cast<double>(nBytes) * 1e9 / static_cast<double>(nRate)));
        due = m_next;
    }
    constexpr auto kSlice = std::chrono::milliseconds(100);
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        if (pAbort && pAbort->load(std::memory_order_relaxed))
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kSlice));
    }
}

// A missing transfer handle is only logged; the worker is still built and its options applied.
CDownloadThread::CDownloadThread(std::mutex& lock, int nLocalFile, const std::atomic<bool>* pAbort,
                                 CDownloadPace* pPace, const STransferOptions& options, CRateGate* pRate)
    : CThread(lock), m_nLocalFile(nLocalFile), m_pAbort(pAbort), m_pPace(pPace), m_pRate(pRate) {
    if (!m_tool.HasHandle())
        LOG(INFO) << "  m_pCurl init error !!!";
    m_tool.SetOptions(options);
}

// Short writes are continued and EINTR is retried; any other error, or a write of 0 bytes, stops
// the loop. The count returned may then be below nLength.
size_t CDownloadThread::WriteAt(const char* pData, size_t nLength, int64_t nOffset) {
    size_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = pwrite(m_nLocalFile, pData + nDone, nLength - nDone, static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == ENOSPC || errno == EDQUOT) && m_pPace)
            m_pPace->OnDiskFull();
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    // A long stream starts its write-back every few MiB, as finished segments do.
    if (nOffset < m_nWriteBackFrom || nOffset > m_nWriteBackFrom + kWriteBackStep)
        m_nWriteBackFrom = nOffset;
    const int64_t nEnd = nOffset + static_cast<int64_t>(nDone);
    if (nEnd - m_nWriteBackFrom >= kWriteBackStep && download::DurableSaves()) {
        sync_file_range(m_nLocalFile, m_nWriteBackFrom, nEnd - m_nWriteBackFrom, SYNC_FILE_RANGE_WRITE);
        m_nWriteBackFrom = nEnd;
    }
    // Only the bytes actually stored count against the rate.
    if (m_pRate)
        m_pRate->Take(static_cast<int64_t>(nDone), m_pAbort);
    return nDone;
}

int CDownloadThread::run() {
    CDownloadTask* pTask = DownloadTask();
    if (!pTask)
        return 1;
    if (pTask->DownloadedPos == pTask->EndPos) {
        pTask->TaskStatus = TaskDone;
        return 1;
    }
    if (pTask->WholeStream && pTask->DownloadedPos != pTask->StartPos) {
        // A stream cannot be taken up in the middle.
        LOG(INFO) << " Whole-file stream starts over from byte " << pTask->StartPos;
        pTask->DownloadedPos = pTask->StartPos;
    }
    int nResult = m_tool.httpDownloadContent(pTask->RemotePath, pTask->DownloadedPos, pTask->EndPos, this);
    // File change takes precedence over a whole-file answer. A failure caused by aborting does not
    // extend the shared pause.
    if (m_pPace) {
        if (m_transfer.bBodyChecked && !m_transfer.bWholeStream)
            m_pPace->OnRangeAnswer();
        if (m_transfer.bFileChanged)
            m_pPace->OnFileChanged();
        else if (m_transfer.bWholeFileAnswer)
            m_pPace->OnWholeFileAnswer();
        if (m_transfer.bGotBody)
            m_pPace->OnBody();
        else if (nResult != 0 && !IsAborting())
            m_pPace->OnFailureWithoutBody();
    }
    // A transfer that returns 0 but stops short also counts as a failure. If body bytes arrived,
    // the task is retried with no pause; otherwise its own back-off grows apart from the shared
    // pace. A default NotBefore means ready at once.
    if (nResult != 0 || pTask->DownloadedPos != pTask->EndPos) {
        ++pTask->RequestTimes;
        if (m_transfer.bGotBody) {
            pTask->BackoffMs = 0;
            pTask->NotBefore = {};
        } else {
            pTask->BackoffMs = CDownloadPace::NextBackoffMs(pTask->BackoffMs);
            pTask->NotBefore = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(CDownloadPace::Jittered(pTask->BackoffMs));
        }
        pTask->TaskStatus = TaskFailed;
    } else {
        pTask->BackoffMs = 0;
        // Write-back of the finished segment starts now, while others are still arriving, so the
        // sync before the next plan save finds little left to do.
        if (download::DurableSaves())
            sync_file_range(m_nLocalFile, pTask->StartPos, pTask->EndPos - pTask->StartPos + 1,
                            SYNC_FILE_RANGE_WRITE);
        pTask->TaskStatus = TaskDone;
    }
    return 1;
}

CDownloadThreadManager::CDownloadThreadManager(std::string strLocalPath)
    : m_strLocalPath(std::move(strLocalPath)) {}

CDownloadThreadManager::~CDownloadThreadManager() {
    CDownloadThreadManager::releaseThreads();
}

// Every worker gets the same descriptor; pwrite with explicit offsets means they never share a
// file position.
int CDownloadThreadManager::createThreads(int n) {
    // An existing file is continued in place, never truncated.
    int nProbe = open(m_strLocalPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool bExists = nProbe >= 0;
    if (bExists)
        close(nProbe);
    m_nLocalFile = bExists ? open(m_strLocalPath.c_str(), O_RDWR | O_CLOEXEC)
                           : open(m_strLocalPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_nLocalFile < 0) {
        LOG(INFO) << "local file is NULL";
        return -1;
    }
    LOG(INFO) << " Create threads and init: " << n;
    for (int i = 0; i < n; ++i)
        AdoptThread(
            std::make_unique<CDownloadThread>(m_lock, m_nLocalFile, &m_bAbort, &m_pace, m_options, &m_rate));
    return static_cast<int>(m_threads.size());
}

// Returns error numbers, not -1. posix_fallocate reports its error as its return value rather than
// through errno. Example: a file of 10 bytes sized to 5 is cut; one of 5 sized to 10 is extended
// by reservation.
int CDownloadThreadManager::SizeLocalFile(int64_t nLength) {
    struct stat st {};
    if (m_nLocalFile < 0 || fstat(m_nLocalFile, &st) != 0) {
        LOG(INFO) << " [Error]: local file cannot be examined: " << m_strLocalPath;
        return m_nLocalFile < 0 ? EBADF : errno;
    }
    if (st.st_size == nLength)
        return 0;
    if (st.st_size > nLength) {
        if (ftruncate(m_nLocalFile, static_cast<off_t>(nLength)) == 0)
            return 0;
        const int nError = errno;
        LOG(INFO) << " [Error]: cannot cut local file " << m_strLocalPath << " to " << nLength
                  << " bytes: " << std::strerror(nError);
        return nError;
    }
    int nError = posix_fallocate(m_nLocalFile, 0, static_cast<off_t>(nLength));
    if (nError == 0)
        return 0;
    if (nError != ENOSPC && nError != EFBIG && nError != EDQUOT) {
        // The file system reserves no space: a sparse file of the right length does as well.
        if (ftruncate(m_nLocalFile, static_cast<off_t>(nLength)) == 0)
            return 0;
        nError = errno;
    }
    LOG(INFO) << " [Error]: no room for " << nLength << " bytes at " << m_strLocalPath << ": "
              << std::strerror(nError);
    return nError;
}

// When durable saves are off, this returns true without syncing.
bool CDownloadThreadManager::SyncLocalFile() {
    if (m_nLocalFile < 0)
        return false;
    if (!download::DurableSaves() || fdatasync(m_nLocalFile) == 0)
        return true;
    LOG(INFO) << " [Error]: local file not synced: " << m_strLocalPath << ": " << std::strerror(errno);
    return false;
}

// The workers are released before the descriptor is closed, so none can still write through it.
void CDownloadThreadManager::releaseThreads() {
    CThreadManager::releaseThreads();
    CloseLocalFile();
}

void CDownloadThreadManager::CloseLocalFile() {
    if (m_nLocalFile >= 0) {
        close(m_nLocalFile);
        m_nLocalFile = -1;
    }
}
