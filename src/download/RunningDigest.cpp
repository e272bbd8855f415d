/*
 * Keeps an MD5 of a growing file's final prefix on a background thread. Advance raises the ready
 * mark under m_mutex. ReadLoop wakes on the condition variable, preads at most one block from the
 * digested mark toward the ready mark, feeds it to the digest and publishes the new mark, which
 * WaitDigested waits on. HandOver joins the reader and moves the context, together with the file's
 * device, inode, size and timestamps, into a process-wide map keyed by path. TakeDigestState
 * removes that entry and gives it out only while fstat still shows the same values.
 */
#include "download/RunningDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "log/Logging.h"

namespace download {

namespace {

// One read pass covers at most this much (1 MiB), which bounds how long Stop waits for the reader.
constexpr int64_t kReadBlock = 1048576;
// An idle reader looks at its stop flag at least this often.
constexpr std::chrono::milliseconds kIdleWait(500);

std::mutex& StateMutex() {
    static std::mutex mutex;
    return mutex;
}

// Shared by every instance in the process and touched only under StateMutex.
std::map<std::string, SDigestState>& States() {
    static std::map<std::string, SDigestState> states;
    return states;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

CRunningDigest::CRunningDigest(std::string strPath) : m_strPath(std::move(strPath)) {}

CRunningDigest::~CRunningDigest() {
    Stop();
    if (m_nFd >= 0)
        close(m_nFd);
}

bool CRunningDigest::Start() {
    m_nFd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_nFd < 0)
        return false;
    m_ctx.reset(EVP_MD_CTX_new());
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1)
        return false;
    try {
        m_thread = std::thread(&CRunningDigest::ReadLoop, this);
    } catch (const std::system_error& e) {
        LOG(INFO) << " Digest thread not started (" << e.what() << "): the check reads the whole file";
        return false;
    }
    return true;
}

void CRunningDigest::Advance(int64_t nEnd) {
    {
        std::lock_guard lock(m_mutex);
        // The mark only grows: an end at or below it changes nothing and wakes no one.
        if (nEnd <= m_nReady)
            return;
        m_nReady = nEnd;
    }
    m_cv.notify_all();
}

void CRunningDigest::Abandon() {
    {
        std::lock_guard lock(m_mutex);
        m_bAbandoned = true;
    }
    Stop();
}

void CRunningDigest::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    // The reader ends after the block it is reading.
    if (m_thread.joinable())
        m_thread.join();
}

int64_t CRunningDigest::Digested() const {
    std::lock_guard lock(m_mutex);
    return m_nDigested;
}

bool CRunningDigest::WaitDigested(int64_t nBytes, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // A stop or a failure also ends the wait, yet the result is true only when nBytes were
    // reached.
    return m_cv.wait_for(lock, timeout, [&] { return m_nDigested >= nBytes || m_bStop || m_bFailed; }) &&
           m_nDigested >= nBytes;
}

void CRunningDigest::ReadLoop() {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
    for (;;) {
        int64_t nFrom = 0, nTo = 0;
        {
            std::unique_lock lock(m_mutex);
            while (!m_bStop && m_nReady <= m_nDigested)
                m_cv.wait_for(lock, kIdleWait);
            if (m_bStop)
                return;
            nFrom = m_nDigested;
            // Example: with ready at 3 MiB and digested at 1 MiB, this pass reads [1 MiB, 2 MiB)
            // and the next pass takes the rest.
            nTo = std::min(m_nReady, nFrom + kReadBlock);
        }
        int64_t nDone = 0;
        while (nFrom + nDone < nTo) {
            ssize_t n = pread(m_nFd, buffer.get() + nDone, static_cast<size_t>(nTo - nFrom - nDone),
                              static_cast<off_t>(nFrom + nDone));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file or a read error leaves the block short, which counts as a failure below.
            if (n <= 0)
                break;
            nDone += n;
        }
        bool bFailed = nFrom + nDone != nTo ||
                       EVP_DigestUpdate(m_ctx.get(), buffer.get(), static_cast<size_t>(nDone)) != 1;
        {
            std::lock_guard lock(m_mutex);
            if (bFailed)
                m_bFailed = true;
            else
                m_nDigested = nTo;
        }
        m_cv.notify_all();
        // After a failure the reader ends for good, and HandOver leaves nothing.
        if (bFailed)
            return;
    }
}

void CRunningDigest::HandOver(int64_t nLength) {
    Stop();
    // Stop has joined the reader, so its fields are read here without the lock.
    if (m_bAbandoned || m_bFailed || !m_ctx || m_nFd < 0)
        return;
    struct stat st {};
    if (fstat(m_nFd, &st) != 0 || st.st_size != nLength || m_nDigested > nLength)
        return;
    SDigestState state;
    // Moving the context leaves m_ctx null, so any later call returns at the check above.
    state.ctx = std::move(m_ctx);
    state.nOffset = m_nDigested;
    state.nDevice = st.st_dev;
    state.nInode = st.st_ino;
    state.nSize = st.st_size;
    state.mtime = st.st_mtim;
    state.ctime = st.st_ctim;
    std::lock_guard lock(StateMutex());
    States().insert_or_assign(m_strPath, std::move(state));
}

bool TakeDigestState(const std::string& strPath, int nFd, SDigestState& state) {
    SDigestState found;
    {
        std::lock_guard lock(StateMutex());
        auto it = States().find(strPath);
        if (it == States().end())
            return false;
        // The entry is removed before the file is compared, so a mismatch discards it as well.
        found = std::move(it->second);
        States().erase(it);
    }
    struct stat st {};
    if (fstat(nFd, &st) != 0 || st.st_dev != found.nDevice || st.st_ino != found.nInode ||
        st.st_size != found.nSize || !SameTime(st.st_mtim, found.mtime) || !SameTime(st.st_ctim, found.ctime))
        return false;
    state = std::move(found);
    return true;
}

int64_t HandedOverBytes(const std::string& strPath) {
    std::lock_guard lock(StateMutex());
    auto it = States().find(strPath);
    return it == States().end() ? -1 : it->second.nOffset;
}

void DropDigestState(const std::string& strPath) {
    std::lock_guard lock(StateMutex());
    States().erase(strPath);
}

}  // namespace download
