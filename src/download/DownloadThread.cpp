#include "download/DownloadThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/Logging.h"

CDownloadThread::CDownloadThread(std::mutex& lock, int nLocalFile, const std::atomic<bool>* pAbort)
    : CThread(lock), m_nLocalFile(nLocalFile), m_pAbort(pAbort) {
    if (!m_tool.HasHandle()) LOG(INFO) << "  m_pCurl init error !!!";
}

int CDownloadThread::run() {
    CDownloadTask* pTask = DownloadTask();
    if (!pTask) return 1;
    if (pTask->DownloadedPos == pTask->EndPos) {
        pTask->TaskStatus = TaskDone;
        return 1;
    }
    int nResult = m_tool.httpDownloadContent(pTask->RemotePath, pTask->DownloadedPos, pTask->EndPos, this);
    if (nResult != 0 || pTask->DownloadedPos != pTask->EndPos) {
        ++pTask->RequestTimes;
        pTask->TaskStatus = TaskFailed;
    } else {
        pTask->TaskStatus = TaskDone;
    }
    return 1;
}

CDownloadThreadManager::CDownloadThreadManager(std::string strLocalPath) : m_strLocalPath(std::move(strLocalPath)) {}

CDownloadThreadManager::~CDownloadThreadManager() { CDownloadThreadManager::releaseThreads(); }

int CDownloadThreadManager::createThreads(int n) {
    // An existing file is continued in place, never truncated.
    int nProbe = open(m_strLocalPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool bExists = nProbe >= 0;
    if (bExists) close(nProbe);
    m_nLocalFile = bExists ? open(m_strLocalPath.c_str(), O_RDWR | O_CLOEXEC)
                           : open(m_strLocalPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_nLocalFile < 0) {
        LOG(INFO) << "local file is NULL";
        return -1;
    }
    LOG(INFO) << " Create threads and init: " << n;
    for (int i = 0; i < n; ++i) AdoptThread(std::make_unique<CDownloadThread>(m_lock, m_nLocalFile, &m_bAbort));
    return static_cast<int>(m_threads.size());
}

bool CDownloadThreadManager::SizeLocalFile(int64_t nLength) {
    struct stat st {};
    if (m_nLocalFile < 0 || fstat(m_nLocalFile, &st) != 0) {
        LOG(INFO) << " [Error]: local file cannot be examined: " << m_strLocalPath;
        return false;
    }
    if (st.st_size == nLength) return true;
    if (st.st_size > nLength) {
        if (ftruncate(m_nLocalFile, static_cast<off_t>(nLength)) == 0) return true;
        LOG(INFO) << " [Error]: cannot cut local file " << m_strLocalPath << " to " << nLength
                  << " bytes: " << std::strerror(errno);
        return false;
    }
    int nError = posix_fallocate(m_nLocalFile, 0, static_cast<off_t>(nLength));
    if (nError == 0) return true;
    if (nError != ENOSPC && nError != EFBIG && nError != EDQUOT) {
        // The file system reserves no space: a sparse file of the right length does as well.
        if (ftruncate(m_nLocalFile, static_cast<off_t>(nLength)) == 0) return true;
        nError = errno;
    }
    LOG(INFO) << " [Error]: no room for " << nLength << " bytes at " << m_strLocalPath << ": "
              << std::strerror(nError);
    return false;
}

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
