/*
 * Implements a single-instance lock as an exclusive, non-blocking flock on a file in a per-user or
 * per-machine folder. The constructor resolves the path, and OpenOwnFile opens it without
 * following links and requires a regular file owned by the effective user. Acquire then takes the
 * lock and writes the pid, and the state moves among Owned, AlreadyExists, Failed and Released.
 * The object owns the descriptor: a move hands it over and marks the source Failed, and Release
 * unlocks and closes it.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/Folders.h"
#include "platform/PrivateFolder.h"

namespace platform {

std::string CInstanceLock::DefaultFolder() {
    const char* pRuntime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR must be absolute and pass FolderProblem before RuntimeFolder is returned.
    if (pRuntime != nullptr && pRuntime[0] == '/' && FolderProblem(pRuntime).empty())
        return RuntimeFolder();
    // For root, a 0700 subfolder of /run/lock is created, or accepted if it already exists,
    // provided FolderProblem finds nothing wrong with it.
    if (::geteuid() == 0) {
        const std::string strRunLock = "/run/lock/quillmarch";
        struct stat st {};
        if (::stat("/run/lock", &st) == 0 && (::mkdir(strRunLock.c_str(), 0700) == 0 || errno == EEXIST) &&
            FolderProblem(strRunLock).empty())
            return strRunLock;
    }
    // This is the last resort. The result of CreatePrivateFolders is not checked, so a failure
    // surfaces later when the lock file cannot be opened.
    const std::string strCache = CacheFolder();
    CreatePrivateFolders(strCache);
    return strCache;
}

std::string CInstanceLock::DefaultPath(const std::string& strName) {
    return DefaultFolder() + "/" + strName;
}

CInstanceLock::CInstanceLock(const std::string& strName) : m_strPath(DefaultPath(strName)) {
    if (!OpenOwnFile()) {
        // An empty note means the open failed for a reason other than foreign ownership, so there
        // is nothing to retry.
        if (m_strNote.empty())
            return;
        // Someone else's file holds the name here: it says nothing about us; take our own beside it.
        const std::string strNote = m_strNote;
        // For example, if uid 1000 holds the name and we run as uid 1001, our path becomes
        // name.1001.
        m_strPath += "." + std::to_string(::geteuid());
        m_strNote.clear();
        if (!OpenOwnFile()) {
            m_strNote = strNote + "; " + m_strNote;
            return;
        }
        m_strNote = strNote + ", using " + m_strPath;
    }
    Acquire();
}

CInstanceLock::CInstanceLock(SAtPath, const std::string& strPath) : m_strPath(strPath) {
    if (OpenOwnFile())
        Acquire();
}

// Opens (or makes) the lock file, never through a link; true when it is a plain file of ours. A
// file of another user is closed again and described in the note.
bool CInstanceLock::OpenOwnFile() {
    // O_NOFOLLOW makes a symlink at the path fail the open instead of locking whatever it points
    // to.
    m_fd = ::open(m_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    if (m_fd < 0) {
        // Only EACCES on a file owned by another user is described; any other error leaves the
        // note empty.
        if (errno == EACCES && ::lstat(m_strPath.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            m_strNote = "lock file " + m_strPath + " belongs to uid " + std::to_string(st.st_uid);
        m_eState = EState::Failed;
        return false;
    }
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        m_strNote = "lock file " + m_strPath + " belongs to uid " + std::to_string(st.st_uid);
        ::close(m_fd);
        m_fd = -1;
        m_eState = EState::Failed;
        return false;
    }
    return true;
}

CInstanceLock CInstanceLock::AtPath(const std::string& strPath) {
    return CInstanceLock(SAtPath{}, strPath);
}

CInstanceLock::~CInstanceLock() {
    Release();
}

CInstanceLock::CInstanceLock(CInstanceLock&& other) noexcept
    : m_strPath(std::move(other.m_strPath)),
      m_strNote(std::move(other.m_strNote)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_eState(other.m_eState) {
    // The moved-from object keeps no descriptor and a state that Release leaves unchanged.
    other.m_eState = EState::Failed;
}

CInstanceLock& CInstanceLock::operator=(CInstanceLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_strPath = std::move(other.m_strPath);
        m_strNote = std::move(other.m_strNote);
        m_fd = std::exchange(other.m_fd, -1);
        m_eState = other.m_eState;
        other.m_eState = EState::Failed;
    }
    return *this;
}

void CInstanceLock::Acquire() {
    int rc;
    do {
        // With LOCK_NB, flock returns EWOULDBLOCK at once when another open file description holds
        // the lock; EINTR is retried.
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_eState = EState::Owned;
        // The holder's pid, for a person looking at the file; the lock itself is what counts.
        std::string pid = std::to_string(::getpid()) + "\n";
        // The file is truncated first so a shorter pid does not leave trailing digits of a longer
        // earlier one.
        if (::ftruncate(m_fd, 0) == 0) {
            ssize_t ignored = ::pwrite(m_fd, pid.data(), pid.size(), 0);
            (void)ignored;
        }
        return;
    }
    // On failure the descriptor is closed, so only an Owned lock keeps the file open.
    m_eState = errno == EWOULDBLOCK ? EState::AlreadyExists : EState::Failed;
    ::close(m_fd);
    m_fd = -1;
}

void CInstanceLock::Release() {
    // Closing would drop the flock anyway; the explicit unlock releases it before the descriptor
    // goes.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    // Only Owned becomes Released; AlreadyExists and Failed stay as they were for callers to read.
    if (m_eState == EState::Owned)
        m_eState = EState::Released;
}

}  // namespace platform
