#pragma once
// The named instance mutex ("ZRN_Downloader_%d") as an flock'ed lock file. Holding the lock means
// owning the name; a process that dies releases it with its file descriptors. The file lives in a
// folder only this user can write, and a lock file that belongs to someone else never counts as a
// running instance.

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

    // Lock file named strName in DefaultFolder(). A file of that name owned by another user is
    // passed over (see Note()) for "<name>.<uid>" beside it.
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

    // Why the lock is not where its name says (a file of another user was there); empty otherwise.
    const std::string& Note() const { return m_strNote; }

    // $XDG_RUNTIME_DIR when it is a private folder of ours, else /run/lock/quillmarch for root
    // (made 0700), else the user's private cache folder.
    static std::string DefaultFolder();
    static std::string DefaultPath(const std::string& strName);

  private:
    struct SAtPath {};
    CInstanceLock(SAtPath, const std::string& strPath);
    void Acquire();
    bool OpenOwnFile();

    std::string m_strPath;
    std::string m_strNote;
    int m_fd = -1;
    EState m_eState = EState::Failed;
};

}  // namespace platform
