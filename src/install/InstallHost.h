#pragma once
// What the install worker needs of the window that started it. The worker never touches controls:
// it posts the messages below, starts and stops the server-query creep timer, writes the flags the
// window's timers read, and asks the host the few questions only the window can answer. The main
// window implements it; the unattended "--quiet" mode implements it without a window; tests
// implement it to watch the worker.
//
// Threads: every method is called on the worker's thread. PostMessage and the flags are the only
// channel back; a host that shows something forwards it to its own thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "config/InstallerState.h"
#include "config/LabelSource.h"
#include "config/WindowMessages.h"
#include "download/DownloadTypes.h"
#include "install/PreInstallChecks.h"

namespace install {

// The product's facts the pre-install checks and the program launch need, read from the record
// under its query lock (a start-up query may be loading it).
inline SProductFacts ProductFactsOf(const CInstallerState& state) {
    SProductFacts facts;
    const CConfigure& record = state.Record();
    record.withQueryLock([&] {
        facts.nState = record.m_nState;
        facts.nSource = record.m_nSource;
        facts.nFilesize = record.m_nFilesize;
        facts.nSoftwareId = record.m_nSoftwareId;
        facts.strSoftwareName = record.m_strSoftwareName;
        facts.strProcessName = record.m_strProcessName;
        facts.nStartSubProgram = record.m_nStartSubProgram;
    });
    facts.bToolkit = state.IsToolkit();
    return facts;
}

// The worker's messages to the window (config/WindowMessages.h), under the names it uses.
using ::WM_INSTALL_DELETE_PACKAGE;
using ::WM_INSTALL_DOWNLOAD_FAIL;
using ::WM_INSTALL_FINISHED;
using ::WM_INSTALL_NO_SPACE;
using ::WM_INSTALL_PACKAGE_READY;
using ::WM_INSTALL_SETUP_STARTED;
using ::WM_INSTALL_SETUP_TIMEOUT;
using ::WM_INSTALL_VERIFY_BEGIN;
using ::WM_INSTALL_VERIFY_FAIL;

// The window's progress creep while the worker asks the server synchronously.
inline constexpr int kTimerServerQuery = 2001;
inline constexpr int kTimerServerQueryPeriodMs = 2000;

// The values the worker writes and the window's timers read. Plain words: a stale read only delays
// a creep step by one tick.
struct SInstallFlags {
    std::atomic<int32_t> nSubProgramStage{0};  // 0 while the main package downloads, +1 per sub-program
    std::atomic<int32_t> nInstallStarted{0};   // stops the 80-to-90 % creep
    std::atomic<int32_t> nInstallFinished{0};  // stops the 90-to-99 % creep
};

// The host of one install worker. As an IPreInstallHost it answers the installation folder and the
// path box (the disk-space check may move the path onto the roomiest drive); as an
// IDownloadProgressSink it receives the download progress on the worker's thread.
class IInstallHost : public IPreInstallHost, public IDownloadProgressSink {
  public:
    // The values shared with the window's other threads: the product record, the package-tracking
    // and toolkit flags, the sub-program lists, the advice link, the language index, the work
    // folder, the running installer's own path.
    virtual CInstallerState& State() = 0;
    virtual SInstallFlags& Flags() = 0;
    // The labels of the window's layout, the configure labels among them.
    virtual const ILabelSource& Labels() = 0;
    // Set by the retry button: events say "Retry" instead of "First".
    virtual bool IsRetried() = 0;
    // The main package's size as the first progress report recorded it (0 when none yet).
    virtual int64_t RecordedPackageSize() = 0;

    // One of the messages above.
    virtual void PostMessage(uint32_t nMsg, intptr_t wParam) = 0;
    virtual void StartTimer(int nId, int nPeriodMs) = 0;
    virtual void StopTimer(int nId) = 0;

    // A plain box with one OK button owned by the window; returns when it has been closed.
    virtual void ShowPlainMessage(const std::string& strCaption, const std::string& strText) = 0;
    // A click on "start_app" ("Use Now"), delivered on the worker's thread.
    virtual void ClickStartApp() = 0;
    // Asks the window to close (its close handling ends the message loop).
    virtual void RequestClose() = 0;
};

}  // namespace install
