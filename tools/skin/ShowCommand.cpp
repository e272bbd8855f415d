// kestrix-skin show <skin-folder> <layout-file> [--lang <code>] [--size <w>x<h>]
// Opens one layout of a skin folder in a real window, so a skin maker sees it as users will and
// can walk its pages: options and check boxes answer clicks, an option bound to a tab layout
// (bindtablayoutname, bindtabindex) shows its page, Ctrl+Page Down / Ctrl+Page Up step through
// the pages of the tab layout under the pointer, buttons named ...closebtn close the window and
// ...minbtn minimise it. Exits 0 when the window is closed.
//
// For the benchmarks: --first-frame prints when the first frame was drawn and the peak memory,
// then exits; --animate <ms> steps every progress bar on a timer of that period.

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "skin/PreviewWindow.h"
#include "skin/SkinCommand.h"
#include "uikit/BackendFactory.h"
#include "uikit/Container.h"
#include "uikit/GtkBackend.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiContext.h"

namespace {

constexpr const char* kUsage =
    "<skin-folder> <layout-file> [--lang <code>] [--size <w>x<h>] [--first-frame] [--animate <ms>]";
// HandleMessage uses these timer ids to tell the animation tick from the first-frame poll.
constexpr uikit::UINT kAnimateTimer = 1;
constexpr uikit::UINT kFrameTimer = 2;

int Usage(const char* problem) {
    std::fprintf(stderr, "kestrix-skin show: %s\nusage: kestrix-skin show %s\n", problem, kUsage);
    return 2;
}

// Succeeds only when the whole text is a number. "12" gives 12, while "12ms" fails because used is
// 2 of 4. Out-of-range or non-numeric text throws and fails.
bool ParseNumber(const std::string& text, int& value) {
    try {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// A case-insensitive suffix test, so "DlgCloseBtn" matches "closebtn". A text shorter than the
// tail never matches.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && uikit::EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

// Adds what an interactive session needs on top of the preview window: close and minimise buttons,
// page stepping with Ctrl+Page Up/Down, a progress animation timer, and a first-frame report that
// closes the window.
class CShowWindow : public skin::CPreviewWindow {
  public:
    CShowWindow(std::string file, uikit::CGtkBackend* pScreen)
        : CPreviewWindow(std::move(file), "KestrixSkinShow", "show"), m_pScreen(pScreen) {}

    // InitWindow reads both fields, and RunShow sets them before Create.
    bool m_bFirstFrame = false;
    int m_nAnimateMs = 0;

    // The frame timer polls at the context's shortest period, so the first frame is noticed soon
    // after it is drawn.
    void InitWindow() override {
        if (m_bFirstFrame)
            SetTimer(kFrameTimer, uikit::CUiContext::kMinTimerPeriodMs);
        if (m_nAnimateMs > 0)
            SetTimer(kAnimateTimer, static_cast<uikit::UINT>(m_nAnimateMs));
    }

    // Button names are matched by suffix, with or without an underscore. The base Notify still
    // runs afterwards, so options and tab bindings keep working.
    void Notify(uikit::SNotifyUI& msg) override {
        if (msg.sType == uikit::kNotifyClick && msg.pSender) {
            const std::string& name = msg.pSender->GetName();
            if (EndsWithNoCase(name, "closebtn") || EndsWithNoCase(name, "close_btn"))
                Close(uikit::IDCANCEL);
            else if (EndsWithNoCase(name, "minbtn") || EndsWithNoCase(name, "min_btn"))
                Minimize();
        }
        CPreviewWindow::Notify(msg);
    }

    // Any other key returns false and is handled as usual. Ctrl+Page keys are swallowed even when
    // there is no tab layout to step.
    bool TranslateAccelerator(uikit::UINT key, uikit::UINT modifiers) override {
        if (!(modifiers & uikit::MOD_CONTROL) || (key != uikit::KEY_PAGEDOWN && key != uikit::KEY_PAGEUP))
            return false;
        uikit::CTabLayoutUI* tabs = TabsToWalk();
        if (!tabs || tabs->GetCount() == 0)
            return true;
        int step = key == uikit::KEY_PAGEDOWN ? 1 : -1;
        // Adding the count keeps the sum non-negative before the modulo. With 3 pages and page 0
        // selected, Page Up gives (0 - 1 + 3) % 3 = 2, the last page; Page Down from page 2 gives
        // 0.
        int next = (tabs->GetCurSel() + step + tabs->GetCount()) % tabs->GetCount();
        tabs->SelectItem(next);
        // Pages are printed 1-based, and stdout is flushed so a watching script sees each step at
        // once.
        std::printf("%s: page %d of %d\n", tabs->GetName().c_str(), next + 1, tabs->GetCount());
        std::fflush(stdout);
        return true;
    }

    uikit::LRESULT HandleMessage(uikit::UINT uMsg, uikit::WPARAM wParam, uikit::LPARAM lParam) override {
        if (uMsg == uikit::WM_TIMER && wParam == kAnimateTimer) {
            Animate();
            return 0;
        }
        if (uMsg == uikit::WM_TIMER && wParam == kFrameTimer) {
            // Keeps polling until the GTK backend reports a frame drawn for this window. With no
            // backend pointer it reports on the first tick.
            if (!m_pScreen || m_pScreen->GetFramesDrawn(GetHWND()) > 0)
                ReportFirstFrame();
            return 0;
        }
        return CPreviewWindow::HandleMessage(uMsg, wParam, lParam);
    }

    // Posting the quit message ends context.Run in RunShow, which then returns 0.
    void OnFinalMessage() override {
        if (uikit::CUiContext* ctx = GetContext())
            ctx->PostQuitMessage(0);
    }

  private:
    // The tab layout under the pointer, else the first one that shows.
    uikit::CTabLayoutUI* TabsToWalk() {
        // Walks up from the hot control so the innermost tab layout around the pointer wins.
        for (uikit::CControlUI* c = GetHot(); c; c = c->GetParent())
            if (auto* tabs = dynamic_cast<uikit::CTabLayoutUI*>(c))
                return tabs;
        uikit::CTabLayoutUI* first = nullptr;
        // The fallback takes the first shown control, in ForEachControl order, that is a tab
        // layout. Other shown controls leave first null and the walk goes on.
        if (GetRoot())
            GetRoot()->ForEachControl([&](uikit::CControlUI* c) {
                if (!first && c->IsShown())
                    first = dynamic_cast<uikit::CTabLayoutUI*>(c);
            });
        return first;
    }

    void Animate() {
        if (!GetRoot())
            return;
        // Each progress bar steps by one and wraps to its minimum. With range 0..100, a bar at 100
        // goes to 0 and one at 42 goes to 43.
        GetRoot()->ForEachControl([](uikit::CControlUI* c) {
            if (auto* bar = dynamic_cast<uikit::CProgressUI*>(c))
                bar->SetValue(bar->GetValue() >= bar->GetMaxValue() ? bar->GetMinValue()
                                                                    : bar->GetValue() + 1);
        });
    }

    void ReportFirstFrame() {
        // The timer is killed first so a later tick cannot report a second time while the window
        // closes.
        KillTimer(kFrameTimer);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Adds user and system CPU time. The microsecond sum may pass a second and the division
        // still counts it: 700000 + 400000 µs gives 1100 ms.
        long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
        // On Linux, ru_maxrss is given in kilobytes.
        std::printf("first frame at %lld.%09ld s (wall clock), peak RSS %ld KiB, CPU %ld ms\n",
                    static_cast<long long>(now.tv_sec), now.tv_nsec, usage.ru_maxrss, cpuMs);
        std::fflush(stdout);
        // Closing ends the run through OnFinalMessage, so the benchmark exits 0 after reporting.
        Close(uikit::IDOK);
    }

    uikit::CGtkBackend* m_pScreen;
};

int RunShow(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::string language;
    int width = 0, height = 0, animate = 0;
    bool firstFrame = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--lang") {
            if (i + 1 >= args.size())
                return Usage("--lang wants a language code");
            language = args[++i];
        } else if (arg == "--size") {
            // --size reads the next argument in place. With no next argument x is npos and the
            // check fails. Both halves must be whole numbers in 1..16384, and only then is i
            // advanced past the value.
            auto x = i + 1 < args.size() ? args[i + 1].find_first_of("xX") : std::string::npos;
            if (x == std::string::npos || !ParseNumber(args[i + 1].substr(0, x), width) ||
                !ParseNumber(args[i + 1].substr(x + 1), height) || width <= 0 || height <= 0 ||
                width > 16384 || height > 16384)
                return Usage("--size wants <w>x<h>");
            ++i;
        } else if (arg == "--animate") {
            // The period must be positive; zero or a negative number is refused.
            if (i + 1 >= args.size() || !ParseNumber(args[++i], animate) || animate <= 0)
                return Usage("--animate wants a period in milliseconds");
        } else if (arg == "--first-frame") {
            firstFrame = true;
        } else if (arg.starts_with("--")) {
            return Usage(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return Usage("two arguments are needed");
    const std::string& folder = positional[0];
    const std::string& layout = positional[1];
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "kestrix-skin show: %s is not a folder\n", folder.c_str());
        return 1;
    }
    bool onScreen = false;
    // onScreen tells whether the backend has a display. Without one nothing could be seen, so the
    // command exits with 1 and points to render.
    std::unique_ptr<uikit::IUiBackend> backend = uikit::CreateUiBackend(&onScreen);
    if (!onScreen) {
        std::fprintf(
            stderr,
            "kestrix-skin show: no display to show it on; `kestrix-skin render` draws it into a PNG\n");
        return 1;
    }
    auto resources = std::make_shared<uikit::CFolderResources>(folder);
    int code = 0;
    {
        // At the end of this block the window is destroyed before the context, and the context
        // before the backend, in reverse order of declaration. The early return unwinds the same
        // way.
        uikit::CUiContext context(*backend, resources);
        auto window = std::make_unique<CShowWindow>(layout, static_cast<uikit::CGtkBackend*>(backend.get()));
        window->m_bFirstFrame = firstFrame;
        window->m_nAnimateMs = animate;
        // The title is the layout's file name alone: "pages/main.xml" gives "main.xml".
        std::string title = std::filesystem::path(layout).filename().string();
        if (!window->Create(context, 0, title)) {
            std::fprintf(stderr, "kestrix-skin show: %s in %s cannot be built (see the log)\n",
                         layout.c_str(), folder.c_str());
            return 1;
        }
        // The layout may name its own title; the skin maker sees which file this is.
        window->SetWindowText(title);
        // Texts are applied after Create, once the controls exist. A missing language file only
        // warns, and the layout's own texts stay.
        if (!language.empty() && !skin::ApplyLanguage(*window, *resources, language))
            std::fprintf(
                stderr,
                "kestrix-skin show: no language file language/language_%s.xml; the layout's texts show\n",
                language.c_str());
        if (width > 0)
            window->ResizeClient(width, height);
        else if (window->GetClientSize().cx <= 0 || window->GetClientSize().cy <= 0)
            window->ResizeClient(800, 600);
        // Centring comes after the resize, so it uses the final size.
        window->CenterWindow();
        window->ShowWindow();
        // Run returns the code of the quit message, which is 0 when OnFinalMessage posts it.
        code = context.Run();
    }
    return code;
}

skin::CCommandRegistration s_showCommand({
    "show",
    kUsage,
    "opens a layout of a skin folder in a real window (options and tab pages work; closing it exits)",
    RunShow,
});

}  // namespace
