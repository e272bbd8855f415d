#pragma once
// The installer without its window: the unattended host of the install worker. It does what the
// main window's initialisation does (product record, log, start-up threads, first lines, event
// queue facts, launch events, machine mark, language), then what the install click does (the
// pre-install checks, then the worker) without asking anything. Instead of pages and boxes it
// writes one line per stage, per whole percent of progress and per box to the terminal, and ends
// with an exit status that tells the outcome (QuietExitStatus.h).
//
// Threads: Run() is the host's own loop (the window's message loop) on the entry's thread; the
// worker and the start-up threads only post to it, except the terminal lines, the boxes and the
// "Use Now" click, which the worker may run itself (serialised by the output lock).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/EntryCommandLine.h"
#include "config/InstallerState.h"
#include "config/LabelSource.h"
#include "config/RunLog.h"
#include "install/InstallHost.h"
#include "install/InstallWorker.h"
#include "install/ProgressModel.h"
#include "platform/ClassProbe.h"

namespace app {

class CQuietHost final : public install::IInstallHost {
  public:
    // The skin archive must outlive the host. pOut receives the terminal lines, pIn answers the
    // prompts.
    CQuietHost(const std::vector<uint8_t>& skinArchive, SQuietOptions options, std::FILE* pOut,
               std::FILE* pIn);
    ~CQuietHost() override;
    CQuietHost(const CQuietHost&) = delete;
    CQuietHost& operator=(const CQuietHost&) = delete;

    // Listens under the class name, so that a second start of the product finds this one.
    void ListenForSecondStart(const std::string& strClassName);

    // The window's initialisation. False (with the reason on the terminal) when the skin holds no
    // configure entry or the language is not offered; the caller then ends with the status.
    bool InitWindow(int& nExitStatus);

    // The install click, then the loop until the worker has ended (or, with AutoRun, a close
    // request). Answers the exit status.
    int Run();

    // Shut-down: waits for every start-up and worker thread in slot order.
    void WaitForAllThreadExit();
    void StopListening() { m_listener.Stop(); }

    int32_t DownloaderId() const;

    // IInstallHost.
    CInstallerState& State() override { return m_state; }
    install::SInstallFlags& Flags() override { return m_flags; }
    const ILabelSource& Labels() override { return m_labels; }
    bool IsRetried() override { return m_bRetried.load(); }
    int64_t RecordedPackageSize() override { return m_progress.RecordedPackageSize(); }
    void PostMessage(uint32_t nMsg, intptr_t wParam) override;
    void StartTimer(int nId, int nPeriodMs) override;
    void StopTimer(int nId) override;
    void ShowPlainMessage(const std::string& strCaption, const std::string& strText) override;
    void ClickStartApp() override;
    void RequestClose() override;
    // IPreInstallHost.
    std::string GetInstallFolder() override;
    std::string GetInstallPathText() override;
    void SetInstallPathText(const std::string& strText) override;
    void ShowMessageBox(int nKind) override;
    void ShowRunningPage() override {}
    // IDownloadProgressSink.
    void OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) override;

  private:
    struct SMessage {
        uint32_t nMsg = 0;
        intptr_t wParam = 0;
        std::string strText;                        // a terminal line from another thread
        std::shared_ptr<std::promise<void>> pDone;  // kept when the sender waits for the line
    };
    struct STimer {
        std::chrono::milliseconds period{0};
        std::chrono::steady_clock::time_point due;
    };

    // Lines keep the order of the events they report: other threads hand them to the loop, which
    // writes them between the messages posted before and after.
    void Line(const std::string& strText);
    void WriteLine(const std::string& strText);
    // The window's close events, by where the run ended.
    void OnClose(bool bStartRefused);
    void Stage(const std::string& strText);
    void Post(uint32_t nMsg, intptr_t wParam = 0);
    bool NextMessage(SMessage& message, int& nTimerId);
    void HandleMessage(const SMessage& message);
    void HandleTimer(int nId);
    void SetProgress(int nPercent);
    void Fail(int nStatus);

    // False when the checks refused the start (nothing runs then).
    bool ClickInstall();
    bool ClickRetry();
    bool StartInstall();
    void UseNow();
    void StartTargetProgram();
    std::string PackagePath() const;
    void DeleteDownloadedPackage();

    const std::vector<uint8_t>& m_skinArchive;
    SQuietOptions m_options;
    std::FILE* m_pOut;
    std::FILE* m_pIn;
    std::mutex m_mutexOut;

    CLabelMap m_labels;
    install::SInstallFlags m_flags;
    install::CProgressModel m_progress;
    install::SInstallWorkerOptions m_workerOptions;
    std::unique_ptr<CRunLog> m_pRunLog;
    std::string m_strDefaultPath;
    std::string m_strProductFolder;

    mutable std::mutex m_mutexPath;
    std::string m_strPathText;

    std::atomic<bool> m_bRetried{false};
    std::atomic<bool> m_bStartRequested{false};
    std::atomic<bool> m_bStarting{false};  // the installed program is being started
    std::atomic<int> m_nLastBox{0};
    std::atomic<int> m_nDownloadStage{-1};
    int m_nPrinted = -1;  // the last percent written (loop thread)
    int m_nOutcome = -1;  // exit status once an end message arrived (loop thread)
    bool m_bStartTimeSent = false;
    bool m_bWorkerStarted = false;  // the last click started a worker (loop thread)

    const std::thread::id m_loopThread = std::this_thread::get_id();
    bool m_bLoopDone = false;          // under m_mutexQueue: lines are written at once again
    bool m_bStartupQueryDone = false;  // under m_mutexQueue

    std::mutex m_mutexQueue;
    std::condition_variable m_cvQueue;
    std::deque<SMessage> m_queue;
    std::map<int, STimer> m_timers;

    platform::CClassProbeListener m_listener;

    // Last: destroyed first, so its threads are joined while everything they use still exists.
    CInstallerState m_state;
};

}  // namespace app
