#pragma once
// The download flavour of the pool: each worker fetches one segment at a time with its own
// transfer tool into the local file the pool shares.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/LibcurlTool.h"
#include "download/RangeSink.h"
#include "download/Task.h"
#include "download/Thread.h"

// What the workers of one download tell their driver: when requests may go out again after
// failures before any body byte, and whether the server ignores ranges.
class CDownloadPace {
  public:
    // Pause after a failure before any body byte: 250 ms doubling to 4 s, with jitter.
    static constexpr int64_t kFirstBackoffMs = 250;
    static constexpr int64_t kLastBackoffMs = 4000;
    // The next pause after nPreviousMs (0 for the first), and its jittered length.
    static int64_t NextBackoffMs(int64_t nPreviousMs);
    static int64_t Jittered(int64_t nMs);

    // A request failed before any body byte: no request of this download goes out for a while.
    void OnFailureWithoutBody();
    // Body bytes arrived: the pause is over.
    void OnBody();
    // When the next request may start.
    std::chrono::steady_clock::time_point OpenAt() const;

    // A range was answered 200 with the whole file, and no range has been answered 206 yet.
    void OnWholeFileAnswer() { m_bWholeFileAnswer = true; }
    void OnRangeAnswer() { m_bRangeAnswer = true; }
    bool ServerIgnoresRanges() const { return m_bWholeFileAnswer && !m_bRangeAnswer; }
    void Reset();

    // An answer came from another file than the plan's (another ETag or Last-Modified).
    void OnFileChanged() { m_bFileChanged = true; }
    bool FileChanged() const { return m_bFileChanged; }
    // A write found the disk (or the user's quota) full: no retry can help.
    void OnDiskFull() { m_bDiskFull = true; }
    bool DiskFull() const { return m_bDiskFull; }

  private:
    std::atomic<int64_t> m_nBackoffMs{0};
    std::atomic<int64_t> m_nOpenAtNs{0};
    std::atomic<bool> m_bWholeFileAnswer{false};
    std::atomic<bool> m_bRangeAnswer{false};
    std::atomic<bool> m_bDiskFull{false};
    std::atomic<bool> m_bFileChanged{false};
};

// The cap on a download's total rate, shared by its workers: each stored block is counted, and
// the worker that stored it waits until the download is back within the rate. A transfer's own
// limit would not do: a segment that arrives in one read is over before it could hold back.
class CRateGate {
  public:
    // Bytes per second; 0: no cap.
    void SetRate(int64_t nBytesPerSecond);
    int64_t Rate() const { return m_nRate; }
    // Counts nBytes just stored and waits (in short sleeps, ending early on abort) until the
    // download's total is back within the rate.
    void Take(int64_t nBytes, const std::atomic<bool>* pAbort);

  private:
    std::atomic<int64_t> m_nRate{0};
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_next{};
};

class CDownloadThread : public CThread, public IRangeSink {
  public:
    // pAbort, when given, tells the worker to give up its transfer in flight; pPace, when given,
    // hears how its requests end.
    CDownloadThread(std::mutex& lock, int nLocalFile, const std::atomic<bool>* pAbort = nullptr,
                    CDownloadPace* pPace = nullptr, const STransferOptions& options = {},
                    CRateGate* pRate = nullptr);

    // Fetches the task's segment from its DownloadedPos on; the task ends TaskDone or TaskFailed.
    int run() override;

    // IRangeSink, for the transfer callbacks.
    CDownloadTask* DownloadTask() const override { return static_cast<CDownloadTask*>(Task()); }
    SRangeTransfer& Transfer() override { return m_transfer; }
    size_t WriteAt(const char* pData, size_t nLength, int64_t nOffset) override;
    std::mutex& Lock() const override { return CThread::Lock(); }
    bool IsAborting() const override { return m_pAbort && m_pAbort->load(std::memory_order_relaxed); }

    int LocalFile() const { return m_nLocalFile; }

  private:
    static constexpr int64_t kWriteBackStep = 8 * 1048576;

    int m_nLocalFile;
    int64_t m_nWriteBackFrom = 0;  // start of what was stored and not yet handed to write-back
    CLibcurlTool m_tool;
    SRangeTransfer m_transfer;
    const std::atomic<bool>* m_pAbort;
    CDownloadPace* m_pPace;
    CRateGate* m_pRate;
};

class CDownloadThreadManager : public CThreadManager {
  public:
    explicit CDownloadThreadManager(std::string strLocalPath);
    ~CDownloadThreadManager() override;

    void SetTransferOptions(const STransferOptions& options) { m_options = options; }

    // Opens the local file (kept when it exists, created when not) and starts up to n download
    // threads; the number started, -1 when the file cannot be opened.
    int createThreads(int n) override;
    // Closes the local file and frees the workers.
    void releaseThreads() override;

    // Gives the open local file exactly the remote length (space reserved where the file system
    // can); 0, else the errno (with a log line), ENOSPC or EDQUOT when the disk cannot hold it.
    int SizeLocalFile(int64_t nLength);
    // Puts what was written of the local file on the disk; false, with a log line, when it fails.
    bool SyncLocalFile();
    // Makes every transfer in flight give up (and keeps later ones from starting).
    void AbortTransfers() { m_bAbort = true; }
    CDownloadPace& Pace() { return m_pace; }
    CRateGate& RateGate() { return m_rate; }

  private:
    void CloseLocalFile();

    std::string m_strLocalPath;
    int m_nLocalFile = -1;
    std::atomic<bool> m_bAbort{false};
    CDownloadPace m_pace;
    CRateGate m_rate;
    STransferOptions m_options;
};
