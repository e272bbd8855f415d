/*
 * The render subcommand. It parses the options, builds the layout in a window driven by a headless
 * backend and a manual clock, sizes it and sets its text direction from --lang. It then shows the
 * window, pumps the backend once, writes a PNG at the requested scale and optionally writes the
 * controls JSON. The registration at the end adapts the subcommand table's argument vector to
 * RunRenderCommand's argc/argv form.
 */
#include "skin/RenderCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "skin/PreviewWindow.h"
#include "uikit/HeadlessBackend.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

namespace {

constexpr const char* kUsage =
    "<skin-folder> <layout-file> <out.png> [--size <w>x<h>] [--scale <s>] [--controls <out.json>] "
    "[--lang <code>]";

// Every argument error returns 2 through here, after printing the problem and the full usage line.
int Usage(const char* problem) {
    std::fprintf(stderr, "kestrix-skin render: %s\nusage: kestrix-skin render %s\n", problem, kUsage);
    return 2;
}

// Both halves must be whole numbers. "800x600" gives 800 and 600, and "800x" makes stoi throw.
// "8a0x600" stops after one character, so used (1) differs from x (3). Each side must end up
// within 1..16384.
bool ParseSizeArg(const std::string& text, int& w, int& h) {
    auto x = text.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    try {
        std::size_t used = 0;
        w = std::stoi(text.substr(0, x), &used);
        if (used != x)
            return false;
        std::string rest = text.substr(x + 1);
        h = std::stoi(rest, &used);
        if (used != rest.size())
            return false;
    } catch (...) {
        return false;
    }
    return w > 0 && h > 0 && w <= 16384 && h <= 16384;
}

}  // namespace

int RunRenderCommand(int argc, char** argv) {
    std::vector<std::string> positional;
    int width = 0, height = 0;
    double scale = 1.0;
    std::string controls, lang;
    // The loop starts at 1 because argv[0] holds the subcommand name.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--lang") {
            if (i + 1 >= argc)
                return Usage("--lang wants a language code");
            lang = argv[++i];
        } else if (arg == "--controls") {
            if (i + 1 >= argc)
                return Usage("--controls wants a file name");
            controls = argv[++i];
        } else if (arg == "--size") {
            if (i + 1 >= argc || !ParseSizeArg(argv[++i], width, height))
                return Usage("--size wants <w>x<h>");
        } else if (arg == "--scale") {
            if (i + 1 >= argc)
                return Usage("--scale wants a number");
            try {
                std::size_t used = 0;
                std::string value = argv[++i];
                scale = std::stod(value, &used);
                if (used != value.size())
                    return Usage("--scale wants a number");
            } catch (...) {
                return Usage("--scale wants a number");
            }
            // The test is written as a negation so NaN, which fails both comparisons, is rejected
            // too. Trailing text such as "2x" was already refused because stod used only one of
            // its two characters.
            if (!(scale > 0 && scale <= 8))
                return Usage("--scale must be above 0 and at most 8");
        } else if (arg.starts_with("--")) {
            return Usage(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3)
        return Usage("three arguments are needed");
    const std::string& folder = positional[0];
    const std::string& layout = positional[1];
    const std::string& out = positional[2];
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "kestrix-skin render: %s is not a folder\n", folder.c_str());
        return 1;
    }

    auto resources = std::make_shared<uikit::CFolderResources>(folder);
    uikit::CManualClock clock;
    uikit::CHeadlessBackend backend(clock);
    uikit::CUiContext context(backend, resources);
    skin::CPreviewWindow window(layout, "KestrixSkinPreview", "render");
    if (!window.Create(context, 0, "preview")) {
        std::fprintf(stderr, "kestrix-skin render: %s in %s cannot be built (see the log)\n", layout.c_str(),
                     folder.c_str());
        return 1;
    }
    // Without --size the layout keeps its own size, falling back to 800x600 only when it gives
    // none.
    if (width > 0)
        window.ResizeClient(width, height);
    else if (window.GetClientSize().cx <= 0 || window.GetClientSize().cy <= 0)
        window.ResizeClient(800, 600);
    // The layout's direction follows the language (its texts stay the layout's own).
    window.SetRightToLeft(uikit::IsRightToLeftLanguage(lang));
    window.ShowWindow();
    // Pump runs after ShowWindow and before RenderToPng, so the backend's queued work is handled
    // before the PNG is drawn.
    backend.Pump();
    if (!window.RenderToPng(out, scale)) {
        std::fprintf(stderr, "kestrix-skin render: cannot write %s\n", out.c_str());
        return 1;
    }
    // The PNG is already written at this point, so a failing JSON write leaves it on disk while
    // the exit code is 1.
    if (!controls.empty() && !skin::WriteControlsJson(window, controls)) {
        std::fprintf(stderr, "kestrix-skin render: cannot write %s\n", controls.c_str());
        return 1;
    }
    auto size = window.GetClientSize();
    std::printf("%s: %dx%d at scale %g\n", out.c_str(), size.cx, size.cy, scale);
    // Missing glyphs only produce a warning; the exit code stays 0.
    if (int unknown = window.GetLastUnknownGlyphs(); unknown > 0)
        std::fprintf(stderr, "kestrix-skin render: %d glyphs have no font and show as boxes\n", unknown);
    return 0;
}

#ifndef KESTRIX_RENDER_COMMAND_STANDALONE
#include "skin/SkinCommand.h"

namespace {
skin::CCommandRegistration s_renderCommand({
    "render",
    kUsage,
    "builds a layout of a skin folder without a display and writes it as a PNG",
    [](const std::vector<std::string>& args) {
        // owned keeps the strings alive while argv points into them, and "render" takes argv[0]'s
        // place. No null terminator is added because RunRenderCommand bounds its loop by argc.
        std::vector<std::string> owned{"render"};
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : owned)
            argv.push_back(a.data());
        return RunRenderCommand(static_cast<int>(argv.size()), argv.data());
    },
});
}  // namespace
#endif
