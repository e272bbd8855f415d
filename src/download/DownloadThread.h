#pragma once
// The download flavour of the pool: each worker fetches one segment at a time with its own
// transfer tool into the local file the pool shares.

#include <atomic>
#include <cstdint>
#include <string>

#include "download/LibcurlTool.h"
#include "download/Task.h"
#include "download/Thread.h"

class CDownloadThread : public CThread {
public:
    // pAbort, when given, tells the worker to give up its transfer in flight.
    CDownloadThread(std::mutex& lock, int nLocalFile, const std::atomic<bool>* pAbort = nullptr);

    // Fetches the task's segment from its DownloadedPos on; the task ends TaskDone or TaskFailed.
    int run() override;

    // For the transfer callbacks.
    CDownloadTask* DownloadTask() const { return static_cast<CDownloadTask*>(Task()); }
    int LocalFile() const { return m_nLocalFile; }
    std::mutex& Lock() const { return CThread::Lock(); }
    SRangeTransfer& Transfer() { return m_transfer; }
    bool IsAborting() const { return m_pAbort && m_pAbort->load(std::memory_order_relaxed); }

private:
    int m_nLocalFile;
    CLibcurlTool m_tool;
    SRangeTransfer m_transfer;
    const std::atomic<bool>* m_pAbort;
};

class CDownloadThreadManager : public CThreadManager {
public:
    explicit CDownloadThreadManager(std::string strLocalPath);
    ~CDownloadThreadManager() override;

    // Opens the local file (kept when it exists, created when not) and starts up to n download
    // threads; the number started, -1 when the file cannot be opened.
    int createThreads(int n) override;
    // Closes the local file and frees the workers.
    void releaseThreads() override;

    // Gives the open local file exactly the remote length (space reserved where the file system
    // can); false, with a log line, when the disk cannot hold it.
    bool SizeLocalFile(int64_t nLength);
    // Makes every transfer in flight give up (and keeps later ones from starting).
    void AbortTransfers() { m_bAbort = true; }

private:
    void CloseLocalFile();

    std::string m_strLocalPath;
    int m_nLocalFile = -1;
    std::atomic<bool> m_bAbort{false};
};
