#include "app/Entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/EntryCommandLine.h"
#include "app/QuietExitStatus.h"
#include "app/RunEnd.h"
#include "app/SignalWatch.h"
#include "app/SkinResource.h"
#include "app/TerminalView.h"
#include "config/CConfigure.h"
#include "config/RunLog.h"
#include "install/TrustAnchor.h"
#include "log/Logging.h"
#include "platform/ClassProbe.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/ZipArchive.h"
#include "session/LanguageChoice.h"
#include "system/DeploymentSettings.h"
#include "system/Firewall.h"
#include "system/ProcessSlots.h"
#include "system/SettingsSwitches.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/weblog/Consent.h"
#include "uikit/BackendFactory.h"
#include "uikit/HeadlessBackend.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"
#include "uikit/ZipResources.h"
#include "window/MainWindowRun.h"

namespace app {

namespace {

// The terminal the unattended lines go to: the standard output we were given. Standard output
// itself is the console of a debug run only, so without "debug" the start-up text and the log's
// copy go nowhere, as for a windowed program without a console.
std::FILE* OpenTerminal(bool bDebug) {
    // Not inherited: the installers this process runs must not hold the caller's terminal open.
    const int fdTerminal = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* pTerminal = fdTerminal >= 0 ? ::fdopen(fdTerminal, "w") : nullptr;
    if (!bDebug) {
        std::fflush(stdout);
        std::cout.flush();
        const int fdNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fdNull >= 0) {
            ::dup2(fdNull, STDOUT_FILENO);
            ::close(fdNull);
        }
    }
    return pTerminal ? pTerminal : stderr;
}

std::string CurrentFolder() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.generic_string();
}

int QuietSecondStart(std::FILE* pTerminal) {
    std::fputs("KestrixToolkitSetup: another copy of this installer is running\n", pTerminal);
    std::fflush(pTerminal);
    return kExitAlreadyRunning;
}

void ReleaseInstance() {
    if (std::shared_ptr<platform::CInstanceLock> pLock = FuntionImpl::GetInstanceMutex())
        pLock->Release();
    FuntionImpl::SetInstanceMutex(nullptr);
}

bool WaitForEventQueue() {
    return CSingleUserLog::GetInstance().WaitThreadForExit();
}

// The downloader id as the product record reads it from the labels (0 when unreadable).
int32_t DownloaderIdOfLabels(const CLabelMap& labels) {
    const std::optional<std::string> id = labels.GetLabelText("Downloader_id");
    try {
        return id ? static_cast<int32_t>(std::stol(*id)) : 0;
    } catch (const std::exception&) {
        return 0;  // the record reports the unreadable id; the run still starts
    }
}

// The stop signals of a run: during the run they cancel it; once its end has begun, a signal ends
// the process at once with the run's status (a wait at the end is never stretched by a signal).
class CRunSignals {
  public:
    explicit CRunSignals(std::function<void()> fnCancel) {
        m_watch.Start([this, fnCancel = std::move(fnCancel)](int nSignal) {
            if (m_bEnding.load())
                EndProcessNow(
                    nSignal == SIGTERM ? "SIGTERM during the shut-down" : "SIGINT during the shut-down",
                    m_nEndStatus.load());
            LOG(INFO) << " Signal " << nSignal << ": cancelling";
            fnCancel();
        });
    }
    void Ending(int nStatus) {
        m_nEndStatus = nStatus;
        m_bEnding = true;
    }
    void Stop() { m_watch.Stop(); }

  private:
    std::atomic<bool> m_bEnding{false};
    std::atomic<int> m_nEndStatus{kExitFailed};
    CSignalWatch m_watch;
};

// A second start of a window-mode product whose first copy has no window yet: the line goes to
// this process's own log, which is made for it.
void LogSecondStart(const CLabelMap& labels, int32_t nDownloaderId) {
    CConfigure record;
    record.loadStartupLabels(labels);
    CRunLog runLog(labels, record);
    runLog.InitLog();
    LOG(INFO) << " Already exist instance, id is: " << nDownloaderId;
}

// The installer window on the screen backend: the same skin, settings and session as the
// unattended run, with the user (or the unattended test mode) clicking.
int RunWindow(uikit::IUiBackend& backend, const std::vector<uint8_t>& archive, const SQuietOptions& choices) {
    std::optional<std::string> configure = ReadConfigureEntry(archive);
    CLabelMap labels;
    auto pArchive = std::make_shared<platform::CZipArchive>();
    if (!configure || !labels.Parse(*configure) || !pArchive->Open(archive)) {
        std::fputs("KestrixToolkitSetup: the skin holds no readable configure/configure.xml\n", stderr);
        return kExitFailed;
    }
    const int32_t nDownloaderId = DownloaderIdOfLabels(labels);
    // --lang means what it means to the unattended run, a language the product offers.
    window::SMainWindowServices services;
    if (!choices.strLang.empty()) {
        CConfigure labelsOnly;
        labelsOnly.loadStartupLabels(labels);
        const std::vector<std::string> vecOffered =
            session::OfferedLanguageCodes(labelsOnly.m_vecLanguageStr);
        if (std::find(vecOffered.begin(), vecOffered.end(), choices.strLang) == vecOffered.end()) {
            std::fprintf(stderr, "KestrixToolkitSetup: this product does not offer the language \"%s\"\n",
                         choices.strLang.c_str());
            return kExitUsage;
        }
        services.startLanguage = session::LanguageIndexOfCode(choices.strLang);
    }
    services.bUseNowAfterInstall = choices.bStart;

    auto pLock = std::make_shared<platform::CInstanceLock>("ZRN_Downloader_" + std::to_string(nDownloaderId));
    if (!pLock->Note().empty())
        LOG(INFO) << " Instance lock: " << pLock->Note();
    if (!FuntionImpl::IsAutoRun() && pLock->State() == platform::CInstanceLock::EState::AlreadyExists) {
        LogSecondStart(labels, nDownloaderId);
        return 0;
    }
    FuntionImpl::SetInstanceMutex(pLock);
    pLock.reset();

    uikit::CUiContext context(backend, std::make_shared<uikit::CZipResources>(pArchive));
    // A second start of the product brings this window forward.
    const std::string strClassName = EffectiveMainWndClassName(FuntionImpl::GetMainWndClassName());
    platform::CClassProbeListener listener;
    listener.Start(strClassName, [&context, strClassName] {
        context.PostTask([&context, strClassName] {
            for (uikit::CWindowUI* pWindow : context.GetWindows()) {
                if (pWindow->GetWindowClassName() == strClassName) {
                    pWindow->Restore();
                    pWindow->ShowWindow(true, true);
                }
            }
        });
    });

    session::SSessionOptions options;
    options.strInstallPath = choices.strDir;  // --dir fills the window's path box
    options.worker.nMaxBytesPerSecond = choices.nLimitRate;
    options.worker.trustAnchor = install::TrustAnchorFromSkin(archive, *GetDeploymentSettings());
    // A logout or a shutdown ends the window as a cancel: the download keeps what it fetched and
    // the log is written to the end.
    std::stop_source cancel;
    CRunSignals signals([&cancel] { cancel.request_stop(); });
    auto statusOf = [&cancel](const window::SMainWindowRun& run) {
        return run.bShown ? InstallResultExit(run.eResult, run.nDownloadCode, cancel.stop_requested())
                          : static_cast<int>(kExitFailed);
    };
    bool bEnded = false;
    auto fnEnd = [&](window::SMainWindowRun& run, const std::function<bool()>& fnWaitThreads) {
        bEnded = true;
        signals.Ending(statusOf(run));
        listener.Stop();
        EndRun({fnWaitThreads, &ReleaseInstance, &WaitForEventQueue}, statusOf(run));
    };
    const window::SMainWindowRun run = window::RunMainWindow(
        context, labels, nDownloaderId, labels.GetLabelText("Software_name").value_or(""),
        window::MainWindowSessionOptions(std::move(options)), std::move(services),
        window::kSessionThreadWaitMs, cancel.get_token(), fnEnd);
    if (!bEnded) {  // the session never started: nothing of it runs
        signals.Ending(statusOf(run));
        listener.Stop();
        EndRun({{}, &ReleaseInstance, &WaitForEventQueue}, statusOf(run));
    }
    signals.Stop();
    return statusOf(run);
}

}  // namespace

int RunEntry(const std::vector<std::string>& vecArgs) {
    const SEntryCommandLine line = ParseEntryCommandLine(vecArgs, CurrentFolder());
    std::FILE* pTerminal = OpenTerminal(line.bDebug);
    if (!line.strError.empty()) {
        std::fprintf(stderr, "KestrixToolkitSetup: %s\n%s", line.strError.c_str(), EntryUsage().c_str());
        return kExitUsage;
    }
    if (line.bHelp) {
        std::fputs(EntryUsage().c_str(), pTerminal);
        std::fflush(pTerminal);
        return 0;
    }
    if (line.bNoTelemetry)
        telemetry::CConsent::Process().TurnOffForRun();
    // Before any thread exists (the window's toolkit starts some), so that every thread inherits
    // the mask: in both modes a watcher takes the signals and cancels the run.
    CSignalWatch::BlockStopSignals();

    std::cout << "test" << std::flush;  // the start-up text a debug console shows

    // The early downloader id names the window class a running copy listens under.
    std::optional<std::vector<uint8_t>> archive = ReadOwnSkinArchive();
    std::optional<std::string> className;
    if (archive)
        className = InitMainWndClassName(*archive);
    if (className && !FuntionImpl::IsAutoRun() &&  // a running copy comes forward instead
        platform::ProbeRunningInstance(*className) == platform::EProbeResult::Raised) {
        return line.bQuiet ? QuietSecondStart(pTerminal) : 0;
    }

    // Nothing installs unasked: without --quiet the window asks the user, and without a window
    // the program only says how to run it.
    std::unique_ptr<uikit::IUiBackend> pScreen;
    if (!line.bQuiet) {
        bool bOnScreen = false;
        pScreen = uikit::CreateUiBackend(&bOnScreen);
        if (!bOnScreen) {
            std::fputs(NoWindowUsage().c_str(), stderr);
            return kExitUsage;
        }
    }

    // The skin's deployment settings for everything that follows.
    std::string strSettingsError;
    const bool bSettings = archive && InstallDeploymentSettings(*archive, &strSettingsError);
    const std::vector<uint8_t> vecNoArchive;

    FuntionImpl::RegisterFirewallApp(platform::ExecutablePath());
    if (pScreen) {
        if (!archive) {
            std::fputs("KestrixToolkitSetup: this program carries no skin\n", stderr);
            return kExitFailed;
        }
        if (!bSettings)
            LOG(INFO) << " Skin deployment settings not loaded: " << strSettingsError;
        return RunWindow(*pScreen, *archive, line.quiet);
    }

    // One running copy per product, unless the unattended test mode allows more; a second one ends
    // before it writes a log or asks a server.
    std::shared_ptr<platform::CInstanceLock> pLock;
    if (archive) {
        CLabelMap labels;
        const std::optional<std::string> configure = ReadConfigureEntry(*archive);
        if (configure && labels.Parse(*configure)) {
            pLock = std::make_shared<platform::CInstanceLock>("ZRN_Downloader_" +
                                                              std::to_string(DownloaderIdOfLabels(labels)));
            if (!FuntionImpl::IsAutoRun() && pLock->State() == platform::CInstanceLock::EState::AlreadyExists)
                return QuietSecondStart(pTerminal);
        }
    }

    // The terminal view on the kit's headless backend, with real time.
    uikit::CHeadlessBackend backend;
    uikit::CUiContext context(backend, nullptr);
    auto pView = std::make_unique<CTerminalView>(context, archive ? *archive : vecNoArchive, line.quiet,
                                                 pTerminal, stdin);
    pView->ListenForSecondStart(EffectiveMainWndClassName(FuntionImpl::GetMainWndClassName()));
    FuntionImpl::SetInstanceMutex(pLock);
    int nStatus = kExitFailed;
    if (!pView->InitWindow(nStatus)) {
        pView->StopListening();
        ReleaseInstance();
        return nStatus;
    }
    if (!bSettings)
        LOG(INFO) << " Skin deployment settings not loaded: " << strSettingsError;
    if (pLock && !pLock->Note().empty())
        LOG(INFO) << " Instance lock: " << pLock->Note();  // another user's file is no running copy
    pLock.reset();

    CRunSignals signals([&view = *pView] { view.PostCancel(); });
    // From the result line on, a signal no longer cancels: it ends the process with that result.
    nStatus = pView->Run([&signals](int nResult) { signals.Ending(nResult); });
    pView->StopListening();
    EndRun({[&view = *pView] { return view.Session().WaitForAllThreadExit(); }, &ReleaseInstance,
            &WaitForEventQueue},
           nStatus);
    signals.Stop();
    pView.reset();
    return nStatus;
}

}  // namespace app
