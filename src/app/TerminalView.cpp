/*
 * Drives an install session from the terminal in place of a window. InitWindow checks the skin's
 * configure entry and the asked language, builds and starts the session, picks the language and
 * writes the product and log lines. Run then clicks install and runs the UI context's loop until
 * the view closes. The session reports through the view calls, each turned into one line, and
 * OnFlowEnded decides between closing and waiting for a retry.
 */
#include "app/TerminalView.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "app/QuietExitStatus.h"
#include "app/SkinResource.h"
#include "install/TrustAnchor.h"
#include "log/Logging.h"
#include "platform/FileManager.h"
#include "platform/Locale.h"
#include "session/LanguageChoice.h"
#include "system/DeploymentSettings.h"
#include "system/SettingsSwitches.h"
#include "uikit/UiContext.h"

namespace app {

namespace {

// What a box says, in the program's own English wording (the terminal has no language files).
const char* BoxText(int nKind) {
    // Unknown kinds give an empty text, so the line reads just "box: ".
    switch (nKind) {
        case session::kMsgBoxCancel:
            return "Cancel the installation?";
        case session::kMsgBoxAppRunning:
            return "The product is running. Close it and try again.";
        case session::kMsgBoxBadPath:
            return "The installation folder cannot be created.";
        case session::kMsgBoxInstallerTimeout:
            return "The product installer failed or did not finish in time.";
        case session::kMsgBoxVerifyFailed:
            return "The downloaded installer failed its verification.";
        case session::kMsgBoxServerUnreachable:
            return "The download server cannot be reached.";
        case session::kMsgBoxNetworkDown:
            return "The network is not available.";
        case session::kMsgBoxInterrupted:
            return "The download was interrupted.";
        case session::kMsgBoxNoSpace:
            return "There is not enough disk space.";
        case session::kMsgBoxStartFromShortcut:
            return "Start the program from its desktop shortcut.";
    }
    return "";
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char hex[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive in UTF-8 as C2 80 to C2 9F; a terminal obeys them like ESC sequences.
        const bool bC1 = c == 0xC2 && i + 1 < text.size() &&
                         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else if (bC1) {
            // ++i consumes the second byte, so the pair yields one escape.
            std::snprintf(hex, sizeof(hex), "\\u%04X", static_cast<unsigned char>(text[++i]));
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

CTerminalView::CTerminalView(uikit::CUiContext& context, const std::vector<uint8_t>& skinArchive,
                             SQuietOptions options, std::FILE* pOut, std::FILE* pIn)
    : m_context(context),
      m_skinArchive(skinArchive),
      m_options(std::move(options)),
      m_pOut(pOut),
      m_pIn(pIn) {}

CTerminalView::~CTerminalView() {
    m_listener.Stop();
}

void CTerminalView::ListenForSecondStart(const std::string& strClassName) {
    // A second start of the same product asks this one to come forward; without a window there is
    // nothing to raise, so the request is only noted.
    m_listener.Start(strClassName, [this] {
        // The line is written from a task on the UI context, not from the listener's callback.
        m_context.PostTask(
            [this] { Line("note: another start of this product was asked to wait for this one"); });
    });
}

int32_t CTerminalView::DownloaderId() const {
    const CConfigure& record = m_pSession->State().Record();
    return record.withQueryLock([&] { return record.m_nDownloaderId; });
}

// The configure entry must parse into labels before anything else; its absence gives kExitFailed,
// while an asked language the product does not offer gives kExitUsage and lists the offered codes.
bool CTerminalView::InitWindow(int& nExitStatus) {
    std::optional<std::string> configure = ReadConfigureEntry(m_skinArchive);
    if (!configure || !m_labels.Parse(*configure)) {
        Line("error: the skin holds no readable configure/configure.xml");
        nExitStatus = kExitFailed;
        return false;
    }
    // The language box keeps the product's languages; the choice itself follows the log.
    CConfigure labelsOnly;
    // A scratch record loads only the start-up labels, to learn the product's language list.
    labelsOnly.loadStartupLabels(m_labels);
    const std::vector<std::string> vecOffered = session::OfferedLanguageCodes(labelsOnly.m_vecLanguageStr);
    if (!m_options.strLang.empty() &&
        std::find(vecOffered.begin(), vecOffered.end(), m_options.strLang) == vecOffered.end()) {
        std::string strList;
        for (const std::string& strCode : vecOffered)
            strList += " " + strCode;
        Line("error: this product does not offer the language \"" + m_options.strLang +
             "\"; it offers:" + strList);
        nExitStatus = kExitUsage;
        return false;
    }

    // The install path, start wish and byte rate come from the quiet options; the trust anchor
    // comes from the skin and the process-wide deployment settings.
    session::SSessionOptions options;
    options.strInstallPath = m_options.strDir;
    options.bStartWhenAsked = m_options.bStart;
    options.worker.nMaxBytesPerSecond = m_options.nLimitRate;
    options.worker.trustAnchor = install::TrustAnchorFromSkin(m_skinArchive, *GetDeploymentSettings());
    m_pSession = std::make_unique<session::CInstallSession>(m_context, *this, m_labels, std::move(options));
    m_pSession->SetFlowEndedHandler([this](bool bRefused) { OnFlowEnded(bRefused); });
    m_pSession->Start();

    // An asked code that has no index falls back to index 0; without one, the user's UI language
    // chooses among the offered codes.
    int nLanguage = 0;
    if (!m_options.strLang.empty()) {
        nLanguage = session::LanguageIndexOfCode(m_options.strLang).value_or(0);
    } else {
        nLanguage = session::ChooseStartupLanguage(session::LanguageIndexOfLangId(platform::UserUILanguage()),
                                                   vecOffered);
    }
    m_pSession->SetLanguage(nLanguage);
    m_pSession->OnShown();

    const CConfigure& record = m_pSession->State().Record();
    std::string strName, strVersion;
    record.withQueryLock([&] {
        // The server's texts: what a terminal would obey in them is shown, not obeyed.
        strName = EscapeForTerminal(record.m_strSoftwareName);
        if (!record.m_strSoftwareVersion.empty())
            strVersion = " " + EscapeForTerminal(record.m_strSoftwareVersion);
    });
    Line(strName + strVersion + ": unattended installation into " + m_pSession->GetInstallFolder());
    Line("log: " + m_pSession->RunLog()->LogFilePath());
    return true;
}

// The install click is skipped when the view closed during the wait. After the loop ends,
// fnBeforeResult sees the status before the result line is written, and the same status is
// returned.
int CTerminalView::Run(const std::function<void(int)>& fnBeforeResult) {
    // Nobody clicks within moments of the start: the product's own description (its program name,
    // its size) is there before the checks, as it is when a person clicks.
    m_pSession->WaitForStartupQuery();
    if (!m_bClosed)
        m_pSession->ClickInstall();
    m_context.Run();
    const int nStatus = ExitStatus();
    if (fnBeforeResult)
        fnBeforeResult(nStatus);
    Line("result: " + DescribeQuietExit(nStatus) + " (exit status " + std::to_string(nStatus) + ")");
    return nStatus;
}

// Runs on the loop; once the view is closed a cancel is dropped, otherwise the cancel flag is set
// first so that ExitStatus reports it.
void CTerminalView::PostCancel() {
    m_context.PostTask([this] {
        if (m_bClosed)
            return;
        m_bCancelled = true;
        m_pSession->Cancel();
    });
}

int CTerminalView::ExitStatus() const {
    return InstallResultExit(m_pSession->Result(), m_pSession->DownloadCode(), m_bCancelled);
}

// Any status other than installed is written as a failure stage. A failed run that was not refused
// leaves the view open under AutoRun for the retry. Otherwise an installed run with --start clicks
// Use Now unless the program is already starting, and the view closes.
void CTerminalView::OnFlowEnded(bool bRefused) {
    const int nStatus = ExitStatus();
    if (nStatus != kExitInstalled)
        Line("stage: failed: " + DescribeQuietExit(nStatus));
    // The unattended test mode retries a failed run a second later, as its window does.
    if (!bRefused && nStatus != kExitInstalled && FuntionImpl::IsAutoRun())
        return;
    if (nStatus == kExitInstalled && m_options.bStart && !m_pSession->IsStarting())
        m_pSession->ClickUseNow();
    CloseView();
}

// ---- the view ----

void CTerminalView::ShowPage(session::EPage) {}

// Repeats of the same percent write nothing, so the terminal gets one line per change.
void CTerminalView::SetProgress(int nPercent) {
    if (nPercent == m_nPrinted)
        return;
    m_nPrinted = nPercent;
    Line("progress: " + std::to_string(nPercent) + "%");
}

void CTerminalView::SetStage(const session::SStage& stage) {
    using session::EStage;
    switch (stage.eStage) {
        case EStage::AskingServer:
            Line("stage: asking the update server");
            break;
        case EStage::AskingServerAgain:
            Line("stage: asking the update server again");
            break;
        case EStage::Checking:
            Line("stage: checking the product, the disk space and the installation folder");
            break;
        case EStage::Downloading:
            if (stage.nSubProgram == 0) {
                Line("stage: downloading the product installer");
            } else {
                Line("stage: downloading sub-program " + std::to_string(stage.nSubProgram) + " of " +
                     std::to_string(stage.nSubPrograms));
            }
            break;
        case EStage::Verifying:
            Line("stage: verifying the download");
            break;
        case EStage::RunningInstaller:
            Line("stage: running the product installer");
            break;
        case EStage::Installed:
            Line("stage: installed into " + EscapeForTerminal(stage.strText));
            break;
        case EStage::PackageReady:
            Line("stage: the package is ready: " + EscapeForTerminal(stage.strText));
            break;
        case EStage::Starting:
            Line("stage: starting " + EscapeForTerminal(stage.strText));
            break;
        case EStage::StartDeclined:
            Line("note: the product asks to be started; it starts only with --start");
            break;
        case EStage::Cancelling:
            Line("stage: cancelling: stopping the download, keeping what is done");
            break;
    }
}

// Every box is answered Yes without waiting; for the two kinds below, the package is deleted
// before the answer returns.
int CTerminalView::ShowMessageBox(int nKind) {
    Line("box: " + std::string(BoxText(nKind)));
    // Both buttons of these boxes ask for the package to be deleted.
    if (nKind == session::kMsgBoxInstallerTimeout || nKind == session::kMsgBoxVerifyFailed)
        m_pSession->DeleteDownloadedPackage();
    return session::kMsgBoxResultYes;
}

// The caption and text are written together, then the call blocks until Enter, the end of the
// input or the view's close.
void CTerminalView::ShowPlainMessage(const std::string& strCaption, const std::string& strText) {
    Line(strCaption + "\n" + strText + "\nPress Enter to continue.");
    WaitForEnter();
}

// No input stream counts as Enter at once. Returns true only when the reader finished and the view
// is still open.
bool CTerminalView::WaitForEnter() {
    if (!m_pIn)
        return true;
    // The line is read on a thread of its own, so the loop keeps writing what others report
    // while the tester takes their time; the end of the input counts as the button.
    std::atomic<bool> bDone{false}, bStop{false};
    const int fd = ::fileno(m_pIn);
    // The thread captures locals by reference; the join below keeps them alive until it has ended.
    std::thread reader([&] {
        while (!bStop.load()) {
            pollfd poll{fd, POLLIN, 0};
            // The 200 ms poll lets the thread see bStop after the view closes without a key being
            // pressed.
            const int nReady = ::poll(&poll, 1, 200);
            if (nReady < 0 && errno == EINTR)
                continue;
            if (nReady == 0)
                continue;
            char c = 0;
            // A poll error, the end of the input, a read error or a newline all end the wait;
            // other characters are skipped.
            if (nReady < 0 || ::read(fd, &c, 1) <= 0 || c == '\n')
                break;
        }
        bDone = true;
        // The empty task wakes RunUntil so that it checks bDone.
        m_context.PostTask([] {});
    });
    m_context.RunUntil([&] { return bDone.load() || m_bClosed; });
    // When the view closed first, bStop makes the reader leave within one poll period before the
    // join.
    bStop = true;
    reader.join();
    return bDone.load() && !m_bClosed;
}

void CTerminalView::RevealPackage(const std::string& strPath) {
    Line("package: " + EscapeForTerminal(strPath));
    // Asked for with --start; without a desktop the fallback opener finds nothing to show it on.
    platform::RevealInFileManager(strPath);
}

// The session hears of the close only once, and m_bClosed then stops cancels, the install click
// and the Enter wait.
void CTerminalView::CloseView() {
    if (m_bClosed)
        return;
    m_bClosed = true;
    m_pSession->OnViewClosed();
}

void CTerminalView::Line(const std::string& strText) {
    // Flushed after every line so that the output appears at once even when piped.
    std::fprintf(m_pOut, "%s\n", strText.c_str());
    std::fflush(m_pOut);
}

}  // namespace app
