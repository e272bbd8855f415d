#pragma once
// The named instance mutex ("ZRN_Downloader_%d") as an flock'ed lock file. Holding the lock means
// owning the name; a process that dies releases it with its file descriptors.

#include <string>

namespace platform {

class CInstanceLock {
  public:
    enum class EState {
        Owned,          // this object holds the lock
        AlreadyExists,  // another live process holds it
        Failed,         // the lock file could not be opened
        Released,       // was owned, given up
    };

    // Lock file named strName in the runtime folder ($XDG_RUNTIME_DIR, else /tmp with the uid
    // appended to the name, so users do not share the name).
    explicit CInstanceLock(const std::string& strName);
    // Lock file at an explicit path (tests).
    static CInstanceLock AtPath(const std::string& strPath);

    ~CInstanceLock();
    CInstanceLock(CInstanceLock&& other) noexcept;
    CInstanceLock& operator=(CInstanceLock&& other) noexcept;
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    EState State() const { return m_eState; }
    bool IsOwned() const { return m_eState == EState::Owned; }
    const std::string& Path() const { return m_strPath; }

    // Gives the name up early; harmless when not owned or already released.
    void Release();

    static std::string DefaultPath(const std::string& strName);

  private:
    struct SAtPath {};
    CInstanceLock(SAtPath, const std::string& strPath);
    void Acquire();

    std::string m_strPath;
    int m_fd = -1;
    EState m_eState = EState::Failed;
};

}  // namespace platform
