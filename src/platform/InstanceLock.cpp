#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/Folders.h"

namespace platform {

std::string CInstanceLock::DefaultPath(const std::string& strName) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = RuntimeFolder();
    if (xdg && dir == xdg)
        return dir + "/" + strName;
    // /tmp is shared by all users: keep each user's names apart.
    return dir + "/" + strName + "." + std::to_string(::getuid());
}

CInstanceLock::CInstanceLock(const std::string& strName) : m_strPath(DefaultPath(strName)) {
    Acquire();
}

CInstanceLock::CInstanceLock(SAtPath, const std::string& strPath) : m_strPath(strPath) {
    Acquire();
}

CInstanceLock CInstanceLock::AtPath(const std::string& strPath) {
    return CInstanceLock(SAtPath{}, strPath);
}

CInstanceLock::~CInstanceLock() {
    Release();
}

CInstanceLock::CInstanceLock(CInstanceLock&& other) noexcept
    : m_strPath(std::move(other.m_strPath)), m_fd(std::exchange(other.m_fd, -1)), m_eState(other.m_eState) {
    other.m_eState = EState::Failed;
}

CInstanceLock& CInstanceLock::operator=(CInstanceLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_strPath = std::move(other.m_strPath);
        m_fd = std::exchange(other.m_fd, -1);
        m_eState = other.m_eState;
        other.m_eState = EState::Failed;
    }
    return *this;
}

void CInstanceLock::Acquire() {
    m_fd = ::open(m_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_eState = EState::Failed;
        return;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_eState = EState::Owned;
        // The holder's pid, for a person looking at the file; the lock itself is what counts.
        std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(m_fd, 0) == 0) {
            ssize_t ignored = ::pwrite(m_fd, pid.data(), pid.size(), 0);
            (void)ignored;
        }
        return;
    }
    m_eState = errno == EWOULDBLOCK ? EState::AlreadyExists : EState::Failed;
    ::close(m_fd);
    m_fd = -1;
}

void CInstanceLock::Release() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_eState == EState::Owned)
        m_eState = EState::Released;
}

}  // namespace platform
