#pragma once
// The install worker: one thread per click on install or retry, from the product record to an
// installed product. Its stages read top to bottom in Run(); the record, disk, URL, download,
// sub-programs and verification live in InstallWorker.cpp, running the installers, completion and
// what follows it in InstallerRun.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "download/DownloadEnvironment.h"
#include "download/DownloadTypes.h"
#include "download/LibcurlTool.h"
#include "install/InstallHost.h"
#include "install/InstallerCommandLine.h"
#include "platform/Process.h"
#include "system/Signature.h"
#include "telemetry/ExceptionReport.h"

namespace install {

// What a worker is given besides its host. The defaults are the real machine; tests shorten the
// waits and replace the probes.
struct SInstallWorkerOptions {
    // Installers must carry a signature that chains to this.
    FuntionImpl::STrustAnchor trustAnchor;
    // Null: the machine's disks.
    IDiskSpaceProbe* pDisks = nullptr;
    // Empty: the user's temporary folder.
    std::string strTempFolder;
    // The product installer and each sub-program installer get this many slices before they count
    // as timed out; then their process group gets SIGTERM, and SIGKILL after the grace.
    int nInstallerWaitSlices = 242;
    std::chrono::milliseconds installerSlice{1000};
    std::chrono::milliseconds installerGrace{5000};
    // Tests: runs after the installers were verified, right before the product installer starts.
    std::function<void()> fnBeforeInstallerStart;
    // Waits for the sub-program lists of the cross-end check.
    int nListWaitTries = 10;
    std::chrono::milliseconds listWaitPause{1000};
    // The pause before the unattended restart.
    std::chrono::milliseconds autoRunPause{2000};
    // Empty: really sleep.
    std::function<void(std::chrono::milliseconds)> fnSleep;
    // Milliseconds of a monotonic clock; empty: the steady clock.
    std::function<int64_t()> fnNowMs;
    // The download engine's clock and network check; null: the system's.
    ITickClock* pDownloadClock = nullptr;
    int64_t nMaxBytesPerSecond = 0;  // cap on each download's total rate; 0: none
    INetworkProbe* pNetwork = nullptr;
    // Null: exception reports go out through the installer's HTTP tool.
    IExceptionPoster* pExceptionPoster = nullptr;
    // Opens a URL or a file the desktop's way; empty: the desktop opener.
    std::function<int(const std::string&)> fnShellOpen;
    // Starts a new copy of the installer (the unattended restart); empty: the executable itself,
    // detached. Answers 0 or the error of the start.
    std::function<int(const std::string&)> fnRestartSelf;
    // Empty: whether this system is 64-bit.
    std::optional<bool> b64BitSystem;
    // Stops the run from outside (the installer is closing): the download engine stops and keeps
    // what it fetched for the next run, pauses end, a running installer's process group is ended
    // (SIGTERM, installerGrace, SIGKILL). A stopped run reports no failure: nothing failed.
    std::stop_token stopToken;
};

class CInstallWorker {
  public:
    CInstallWorker(IInstallHost& host, SInstallWorkerOptions options = {});
    ~CInstallWorker();
    CInstallWorker(const CInstallWorker&) = delete;
    CInstallWorker& operator=(const CInstallWorker&) = delete;

    // What ended a run.
    static constexpr int kFailed = -1;
    static constexpr int kInstalled = 0;
    static constexpr int kPackageReady = 1;  // a package that is not an installer
    static constexpr int kStopped = 2;       // the stop token, before the run's end
    // The whole run: one of the above. Never throws.
    int Run();

    // The package file of this run (known once the download folder is chosen).
    const std::string& PackagePath() const { return m_strPackage; }

  private:
    // From the record to the verified download.
    void NoteStart();
    void LoadProductRecord();
    bool CheckDiskSpace();
    bool CheckCommandLineFits();
    bool PrepareDownloadFolder();
    bool ChooseDownloadUrl();
    void CheckSixtyFourBitLink();
    void PreparePackageFile();
    EnumErrorCode DownloadMainPackage();
    void DownloadSubPrograms();
    bool DownloadSubProgram(size_t nIndex, size_t nCount);
    void ReportDownloadMeasures();
    int HandleDownloadOutcome(EnumErrorCode eResult);
    bool VerifyPackage();
    void VerifySubPrograms();
    // Running the installers and what follows.
    bool VerifyCopy(const std::string& strPackage, platform::SRunnableCopy& copy, const std::string& strMd5A,
                    const std::string& strMd5B, const std::string* pMarkerVersion, bool bCheckMd5,
                    bool& bMd5);
    static bool IsNoSpaceError(int nError);
    void EndForNoSpace(bool bRaise);
    bool ConfirmManualReplacement();
    SInstallerCommand BuildProductCommand();
    bool RunProductInstaller(const SInstallerCommand& command);
    void RunSubProgramInstallers();
    void CompleteInstallation();
    void AfterInstallation();

    void FailInstaller();
    int WaitForSubProgramInstaller(int nPid);
    enum class EInstallerEnd { Exited, TimedOut, Stopped, NotWaitable };
    EInstallerEnd WaitForInstaller(int nPid, int& nExitCode);

    bool Stopped() const { return m_options.stopToken.stop_requested(); }
    // The log line of a stopped run; kStopped.
    int EndStopped(const char* pszWhere);

    int ShellOpen(const std::string& strTarget);
    int RestartSelf(const std::string& strExecutable);
    // False when the stop token ended the pause (or had already been set).
    bool Sleep(std::chrono::milliseconds pause);
    int64_t NowMs() const;
    std::string AttemptLabel();
    STransferOptions TransferOptions() const;
    SExceptionFacts ExceptionFacts();
    void ReportException(EExceptionKind kind);
    int32_t RecordState();

    IInstallHost& m_host;
    SInstallWorkerOptions m_options;
    // The engine's network check, answering "down" once the stop token is set: the engine then
    // stops its transfers the way it does for a lost network, keeping its task file.
    std::unique_ptr<INetworkProbe> m_pNetwork;
    CInstallerState& m_state;
    CConfigure& m_record;
    SInstallFlags& m_flags;

    int64_t m_nStartMs = 0;
    int64_t m_nDownloadMarkMs = 0;
    int64_t m_nInstallStartMs = 0;
    int64_t m_nByteTotal = 0;
    int m_nWaitCounter = 0;
    std::string m_strTempFolder;
    std::string m_strDownloadFolder;
    std::string m_strUrl;
    std::vector<std::string> m_vecFailoverUrls;  // where further attempts go
    std::string m_strPackage;
    std::string m_strInstallFolder;
    std::string m_strLanguageCode;
    bool m_bUrlIsCdn = false;
    // What runs: the verified copies of the product installer and of each sub-program's.
    platform::SRunnableCopy m_productCopy;
    std::vector<platform::SRunnableCopy> m_vecSubCopies;
    // Why the last VerifyCopy made no copy (an errno), 0 when it made one.
    int m_nCopyError = 0;
};

// The thread body the window starts: runs a worker for the host; CInstallWorker::Run's answer,
// kFailed when it threw.
int InstallThreadFunc(IInstallHost& host, const SInstallWorkerOptions& options = {});

}  // namespace install
