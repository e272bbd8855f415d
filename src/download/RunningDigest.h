#pragma once
// The MD5 of a package taken while it downloads: one thread reads back, in order, the part of the
// file whose segments are final, so the check after the last byte only reads the rest. A
// finished download leaves its state for the check of that path, together with what identified
// the file then; the check uses it only while the file is still that one.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace download {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A digest of the first nOffset bytes of the file at a path, and the file it was taken from.
struct SDigestState {
    DigestContext ctx{nullptr, &EVP_MD_CTX_free};
    int64_t nOffset = 0;
    dev_t nDevice = 0;
    ino_t nInode = 0;
    int64_t nSize = 0;
    timespec mtime{};
    timespec ctime{};
};

class CRunningDigest {
  public:
    explicit CRunningDigest(std::string strPath);
    // Stops and joins the reading thread.
    ~CRunningDigest();
    CRunningDigest(const CRunningDigest&) = delete;
    CRunningDigest& operator=(const CRunningDigest&) = delete;

    // Starts the reading thread; false when the file cannot be opened or the thread not started.
    bool Start();
    // Bytes [0, nEnd) of the file are final: they may be read. Never moves back.
    void Advance(int64_t nEnd);
    // The bytes read may no longer hold (the plan was replaced): nothing is handed over.
    void Abandon();
    // Stops the thread where it is and leaves the state for the check of the path, when the file
    // (nLength bytes) is whole. Once; later calls do nothing.
    void HandOver(int64_t nLength);
    // Bytes digested so far.
    int64_t Digested() const;
    // Waits (at most the time) until nBytes are digested; false when not within it.
    bool WaitDigested(int64_t nBytes, std::chrono::milliseconds timeout) const;

  private:
    void Stop();
    void ReadLoop();

    const std::string m_strPath;
    int m_nFd = -1;
    DigestContext m_ctx{nullptr, &EVP_MD_CTX_free};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    int64_t m_nReady = 0;
    int64_t m_nDigested = 0;
    bool m_bStop = false;
    bool m_bFailed = false;
    bool m_bAbandoned = false;
    std::thread m_thread;
};

// The state a finished download left for this path, taken (once) when the open file nFd is still
// the file it was taken from; else nothing, and the caller reads the whole file.
bool TakeDigestState(const std::string& strPath, int nFd, SDigestState& state);
// How far the digest a download left for the path reached; -1 when it left none.
int64_t HandedOverBytes(const std::string& strPath);
// Drops what a download left for the path (a new download of it begins).
void DropDigestState(const std::string& strPath);

}  // namespace download
