#pragma once
// The installer without its window: the install session's terminal view. Instead of pages and
// boxes it writes one line per stage, per whole percent of progress and per box, answers the
// tester's prompt from standard input, and ends with an exit status that tells the outcome
// (QuietExitStatus.h). The session runs on the UI kit's headless backend with real time.
//
// Threads: everything runs on the entry's thread (the kit's UI thread); the prompt's reader and
// the single-instance listener only post to it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/EntryCommandLine.h"
#include "config/LabelSource.h"
#include "platform/ClassProbe.h"
#include "session/InstallSession.h"
#include "session/InstallView.h"

namespace uikit {
class CUiContext;
}

namespace app {

// A text from elsewhere (the server's product name and version, paths) as one terminal line:
// control characters (C0, DEL and UTF-8 C1) become \xNN / \uNNNN, so none can move the cursor,
// colour the terminal or start a line of its own.
std::string EscapeForTerminal(std::string_view text);

class CTerminalView final : public session::IInstallView {
  public:
    // The skin archive must outlive the view. pOut receives the lines, pIn answers the prompts.
    CTerminalView(uikit::CUiContext& context, const std::vector<uint8_t>& skinArchive, SQuietOptions options,
                  std::FILE* pOut, std::FILE* pIn);
    ~CTerminalView() override;
    CTerminalView(const CTerminalView&) = delete;
    CTerminalView& operator=(const CTerminalView&) = delete;

    // Listens under the class name, so that a second start of the product finds this one.
    void ListenForSecondStart(const std::string& strClassName);
    void StopListening() { m_listener.Stop(); }

    // The window's initialisation: the session's start, then the language. False (with the reason
    // on the terminal) when the skin holds no configure entry or the language is not offered; the
    // caller then ends with the status.
    bool InitWindow(int& nExitStatus);
    // The install click once the start-up query has answered, then the loop until the run has
    // ended (or a close). Answers the exit status; fnBeforeResult gets it before the result line.
    int Run(const std::function<void(int)>& fnBeforeResult = {});
    // Ctrl-C or SIGTERM: any thread.
    void PostCancel();

    int32_t DownloaderId() const;
    session::CInstallSession& Session() { return *m_pSession; }

    // IInstallView.
    void ShowPage(session::EPage ePage) override;
    void SetProgress(int nPercent) override;
    void SetStage(const session::SStage& stage) override;
    int ShowMessageBox(int nKind) override;
    void ShowPlainMessage(const std::string& strCaption, const std::string& strText) override;
    void ShowInstallPath(const std::string&) override {}
    std::optional<std::string> PickFolder() override { return std::nullopt; }
    void OnBannersReady() override {}
    bool RunWaitingWindow(const session::SProgramStart&) override { return false; }
    void RevealPackage(const std::string& strPath) override;
    void CloseView() override;

  private:
    void OnFlowEnded(bool bRefused);
    void Line(const std::string& strText);
    int ExitStatus() const;
    // Waits (in the kit's loop) for a line on the input; false when the run was closed first.
    bool WaitForEnter();

    uikit::CUiContext& m_context;
    const std::vector<uint8_t>& m_skinArchive;
    SQuietOptions m_options;
    std::FILE* m_pOut;
    std::FILE* m_pIn;
    CLabelMap m_labels;
    std::unique_ptr<session::CInstallSession> m_pSession;
    int m_nPrinted = -1;  // the last percent written
    bool m_bClosed = false;
    bool m_bCancelled = false;  // a signal asked to stop
    platform::CClassProbeListener m_listener;
};

}  // namespace app
