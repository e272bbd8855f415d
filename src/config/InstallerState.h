#pragma once
// The values the main window shares with its background threads: the product record, the
// installing and package-tracking flags, the sub-programs of a toolkit build, the advice link, the
// language index, the work folder, and the six thread slots. The window owns one; every thread it
// starts gets this object, never the window, and reaches the window only through the host
// callback that posts a message.
//
// Threads: the flags and the language index are atomics; the texts and the sub-program lists are
// guarded by one mutex and handed out as copies. The record keeps its own locks (CConfigure.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/CConfigure.h"
#include "config/WindowMessages.h"
#include "log/TelemetryWindowInfo.h"

// One sub-program of a toolkit build, as the cross-end check delivers it.
struct SSubProgram {
    int32_t nPid = 0;
    int32_t nParentPid = 0;
    int32_t nDownloaded = 0;  // set by the install worker once downloaded
    std::string strDownloadUrl;
    std::string strFileSize;  // decimal text
    std::string strFileMd5;
    std::string strLaunchName;
    std::string strInstallDir;
    bool operator==(const SSubProgram&) const = default;
};

// The thread slots: 0 stays empty.
enum EThreadSlot : int {
    kSlotServerQuery = 1,
    kSlotCrossEnd = 2,
    kSlotPrivacy = 3,
    kSlotBanner = 4,
    kSlotInstall = 5,
    kThreadSlotCount = 6,
};

class CInstallerState final : public ITelemetryWindowInfo {
  public:
    // Posts a message to the window's queue; any thread may call it.
    using FnPostMessage = std::function<void(uint32_t nMsg, intptr_t wParam, intptr_t lParam)>;

    CInstallerState();
    // Waits for every thread still running, at most the shut-down limit each; when one is still
    // running after that, logs which and ends the process (it would outlive what it uses).
    ~CInstallerState() override;
    CInstallerState(const CInstallerState&) = delete;
    CInstallerState& operator=(const CInstallerState&) = delete;

    CConfigure& Record() { return m_record; }
    const CConfigure& Record() const { return m_record; }

    // Installing flag: set at the install worker's first step, never cleared. BeginInstall sets it
    // under the record's query lock and answers the record's state at that moment, so a background
    // parse has either finished or will not start. The worker's own loads of the record (its
    // synchronous parse locks by itself; the full read of the labels goes through withQueryLock)
    // keep to the same lock, since the event queue reads Software_version from its sender thread.
    int32_t BeginInstall();
    bool IsInstalling() const { return m_bInstalling.load(); }

    // Package-tracking flag (the cross-end flag of the telemetry); true when the window opens.
    void SetPackageTracking(bool bOn) { m_bPackageTracking.store(bOn); }
    bool GetPackageTracking() const { return m_bPackageTracking.load(); }

    // The record's IsToolkit, copied when the window opens.
    void SetToolkit(bool bOn) { m_bToolkit.store(bOn); }
    bool IsToolkit() const { return m_bToolkit.load(); }

    void SetLanguage(int nLanguage) { m_nLanguage.store(nLanguage); }
    int GetLanguage() const { return m_nLanguage.load(); }

    void SetWorkFolder(const std::string& strFolder);
    std::string GetWorkFolder() const;

    void SetAdviceUrl(const std::string& strUrl);
    std::string GetAdviceUrl() const;

    // The running installer's own path (the cross-end id is in its file name); the executable's
    // path unless set.
    void SetExecutablePath(const std::string& strPath);
    std::string GetExecutablePath() const;

    // Sub-programs and the three parallel lists (download URL, local path, install folder).
    void AddSubProgram(const SSubProgram& subProgram, const std::string& strLocalPath);
    void ClearSubPrograms();
    std::vector<SSubProgram> SubPrograms() const;
    std::vector<std::string> SubProgramUrls() const;
    std::vector<std::string> SubProgramLocalPaths() const;
    std::vector<std::string> SubProgramInstallDirs() const;
    size_t SubProgramCount() const;
    // False when there is no such index.
    bool SetSubProgramDownloaded(size_t nIndex, int32_t nDownloaded);

    void SetPostMessage(FnPostMessage fn);
    // Dropped when no host is set.
    void PostMessage(uint32_t nMsg, intptr_t wParam = 0, intptr_t lParam = 0) const;

    // Starts fn on a new thread in a slot (1 to 5). A thread already in the slot is kept until it
    // ends and waited for at shut-down like the others. False for a bad slot.
    bool StartThread(int nSlot, std::function<void()> fn);
    // Waits for each slot's thread in slot order, at most nTimeoutMs each; a thread still running
    // then is left alone and the next slot is taken. True when every thread has ended.
    // A thread still running is logged (" Thread still running at exit: ") the first time.
    bool WaitForAllThreadExit(int64_t nTimeoutMs = 600000);
    // The same, except that a thread an earlier wait gave up on is not waited for again.
    bool WaitForThreadsNotWaitedFor(int64_t nTimeoutMs = 600000);
    bool SlotHasThread(int nSlot) const;
    // The destructor's limit per thread (600000 ms unless set).
    void SetExitWaitLimit(int64_t nTimeoutMs) { m_nExitWaitMs = nTimeoutMs; }
    static const char* SlotName(int nSlot);

    // ITelemetryWindowInfo.
    std::string GetSoftwareVersion() const override;
    int GetCurrentLanguage() const override { return GetLanguage(); }
    bool GetCrossEndFlag() const override { return GetPackageTracking(); }

  private:
    struct SSlotThread;
    bool WaitSlots(int64_t nTimeoutMs, bool bSkipWaitedOut);

    CConfigure m_record;
    std::atomic<bool> m_bInstalling{false};
    std::atomic<bool> m_bPackageTracking{true};
    std::atomic<bool> m_bToolkit{false};
    std::atomic<int> m_nLanguage{0};

    mutable std::mutex m_mutex;  // guards everything below
    std::string m_strWorkFolder;
    std::string m_strAdviceUrl;
    std::string m_strExecutablePath;
    std::vector<SSubProgram> m_vecSubPrograms;
    std::vector<std::string> m_vecSubUrls, m_vecSubLocalPaths, m_vecSubInstallDirs;
    FnPostMessage m_fnPostMessage;

    int64_t m_nExitWaitMs = 600000;
    mutable std::mutex m_mutexSlots;
    std::vector<std::shared_ptr<SSlotThread>> m_vecSlots[kThreadSlotCount];  // oldest first
};
