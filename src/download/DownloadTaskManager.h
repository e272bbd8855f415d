#pragma once
// The segment plan of one download: probes the remote length (walking redirects by hand and noting
// which CDN edge answered), cuts the file into 1 MiB segments, and keeps the plan in the task file
// beside the local file so a later run can take an interrupted download up again.

#include <chrono>
#include <cstdint>
#include <string>

#include "download/LibcurlTool.h"
#include "download/Task.h"
#include "download/TaskManager.h"

class CDownloadTaskManager : public CTaskManager {
  public:
    static constexpr int64_t kSegmentSize = 1048576;
    static constexpr int kProbeTries = 5;
    // Probes of one length query, redirect hops included.
    static constexpr int kMaxProbes = 10;

    CDownloadTaskManager(std::string strRemoteUrl, std::string strLocalPath, std::string strTaskFilePath);

    // Ready the plan: from the task file when it is sound and matches the server, else fresh.
    // 1 ready; 6 no length after 5 tries, or a length past the limit; 13 the last try met too
    // many redirects; 16 the disk cannot hold the file and its verification copy.
    int loadDownloadTask(const std::string& strLabel);
    int generateDownloadTask(const std::string& strLabel);
    // The remote length, 0 when none could be read. nCurlCode gets the last libcurl code (22 for
    // a final response that is not 2xx); strCdnStatus the CDN text of the probes (kept when none).
    int64_t getContentLength(int& nCurlCode, std::string& strCdnStatus);

    void SetTransferOptions(const STransferOptions& options) { m_options = options; }
    // Whether a claimed length may be planned, before anything is: 1 yes; 6 past the limit; 16
    // the local file's folder has no room for it and the verification copy beside it.
    int CheckClaimedLength(int64_t nLength) const;

    // The next waiting task whose back-off is over and that did not come back in this pass.
    CDownloadTask* getReadyTask(std::chrono::steady_clock::time_point now, int64_t nPass);
    // Marks the failed dispatched tasks as come back in this pass (before recycleTasks).
    void holdFailedTasks(int64_t nPass);
    // Replaces the plan by one task for the whole file, fetched as one stream.
    void MakeWholeStream();

    int saveDownloadTask();
    // Writes a task text made by TaskFileText (exclusive temporary, sync, rename, folder sync).
    bool WriteTaskFile(const std::string& strText);
    int parseTaskFile();
    // 1 consistent, 2 the remote length changed, 3 segments inconsistent.
    int checkDownloadTask();
    // The segments follow each other from byte 0 to ContentLength, each able to finish.
    bool SegmentsConsistent() const;
    void clearDownloadTask();

    // Sum over all tasks of DownloadedPos - StartPos + 1 (a snapshot while workers advance).
    int64_t getDownloadedSize() const;
    int32_t getRequestTimes() const;
    int64_t addDownloadTime(int32_t nMs);

    // The task text for a plan (what saveDownloadTask writes).
    std::string TaskFileText() const;

    const std::string& RemoteUrl() const { return m_strRemoteUrl; }
    const std::string& TaskFilePath() const { return m_strTaskFilePath; }
    const std::string& ProbeCdnStatus() const { return m_strProbeCdnStatus; }
    CDownloadTask* DownloadTaskAt(size_t i) const { return static_cast<CDownloadTask*>(m_allTasks[i].get()); }
    size_t TaskListSize() const { return m_allTasks.size(); }

    int64_t ContentLength = 0;
    int64_t DownloadTime = 0;
    // The server answers ranges with the whole file: the plan is one stream.
    bool NoRanges = false;
    // What identifies the server's file (its ETag, else its Last-Modified); empty when unknown.
    std::string Validator;
    // The last probe's final status (0 when none came).
    long LastProbeStatus() const { return m_nLastStatus; }
    const std::string& ProbeValidator() const { return m_strProbeValidator; }

  private:
    std::string m_strTaskFilePath;
    std::string m_strRemoteUrl;
    std::string m_strLocalPath;
    std::string m_strProbeCdnStatus;
    std::string m_strProbeValidator;
    long m_nLastStatus = 0;
    bool m_bProbeNoRanges = false;
    bool m_bUrlUnusable = false;
    STransferOptions m_options;
};

// Where a Location value leads from the URL that answered it ("back_url=" already applied):
// absolute values as they are, relative ones resolved against the URL.
std::string ResolveRedirect(const std::string& strBase, const std::string& strValue);
