// kestrix-skinpreview: renders the skin's windows headless, each page in the languages asked
// for, so a skin maker can look at every state without running the installer:
//
//   kestrix-skinpreview <skin-folder> <out-folder> [--lang english,chinese] [--scale 1,2]
//
// The installer's own controls (result marks, settings chevron, banner dots, running light) are
// drawn by the installer's classes when the build has them, else by small look-alikes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/HeadlessBackend.h"
#include "uikit/LayoutBuilder.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"
#ifdef KESTRIX_PREVIEW_WINDOW_CONTROLS
#include "window/CustomControls.h"
#include "window/Languages.h"
#endif

namespace {

using Texts = std::map<std::string, std::string>;

class CMarkStandIn : public uikit::CControlUI {
  public:
    // Draws the base control first, then strokes over it by name: two 6-wide square-capped lines
    // placed by offsets from the edges of m_rcItem, in the border color. Names other than the two
    // marks get only the base paint.
    bool DoPaint(uikit::CRenderContext& ctx, const uikit::SRect& rcPaint, uikit::CControlUI* pStop) override {
        uikit::CControlUI::DoPaint(ctx, rcPaint, pStop);
        const uikit::SRect& r = m_rcItem;
        const double l = r.left, t = r.top, rt = r.right, b = r.bottom;
        // Both strokes end at the same point, so they meet in one corner of the mark.
        if (m_sName == "logo_install_ok") {
            ctx.DrawLine(l + 25, t + 42, l + 38, b - 27.08, 6, m_dwBorderColor, uikit::ELineCap::Square);
            ctx.DrawLine(rt - 23.5, t + 26.5, l + 38, b - 27.08, 6, m_dwBorderColor, uikit::ELineCap::Square);
        } else if (m_sName == "logo_install_fail") {
            // The two diagonals are inset by the same amount from every corner, so they cross at
            // the centre of the item's rectangle.
            ctx.DrawLine(l + 25.83, t + 25.83, rt - 25.83, b - 25.83, 6, m_dwBorderColor,
                         uikit::ELineCap::Square);
            ctx.DrawLine(rt - 25.83, t + 25.83, l + 25.83, b - 25.83, 6, m_dwBorderColor,
                         uikit::ELineCap::Square);
        }
        return true;
    }
};

class COptionStandIn : public uikit::COptionUI {
  public:
    // Only the item named install_setting gets the extra strokes; every other option paints just
    // as the base class does.
    bool DoPaint(uikit::CRenderContext& ctx, const uikit::SRect& rcPaint, uikit::CControlUI* pStop) override {
        uikit::COptionUI::DoPaint(ctx, rcPaint, pStop);
        if (m_sName != "install_setting")
            return true;
        const uikit::SRect& r = m_rcItem;
        const double t = r.top, rt = r.right;
        const uikit::ARGB c = GetEffectiveTextColor();
        const auto cap = uikit::ELineCap::Round;
        const auto join = uikit::ELineJoin::Round;
        // Two 1.5-wide strokes meet at rt - 8, 8 pixels in from the right edge. When selected, the
        // meeting point is on the upper line (t + 6), so the chevron points up. Otherwise it is on
        // the lower line (t + 11), so it points down.
        if (IsSelected()) {
            ctx.DrawLine(rt - 13, t + 11, rt - 8, t + 6, 1.5, c, cap, join);
            ctx.DrawLine(rt - 3, t + 11, rt - 8, t + 6, 1.5, c, cap, join);
        } else {
            ctx.DrawLine(rt - 13, t + 6, rt - 8, t + 11, 1.5, c, cap, join);
            ctx.DrawLine(rt - 3, t + 6, rt - 8, t + 11, 1.5, c, cap, join);
        }
        return true;
    }
    // Unselected options of the image_play_option group fill a rounded rectangle 5 pixels narrower
    // on each side. A zero background color fills nothing. Selected items and other groups use the
    // base painting.
    void PaintBkColor(uikit::CRenderContext& ctx) override {
        if (GetGroup() == "image_play_option" && !IsSelected()) {
            uikit::SRect rc = m_rcItem;
            rc.left += 5;
            rc.right -= 5;
            if (m_dwBkColor)
                ctx.FillRoundRect(rc, m_szColorRound, m_dwBkColor);
            return;
        }
        uikit::COptionUI::PaintBkColor(ctx);
    }
};

class CPreviewWindow : public uikit::CWindowUI {
  public:
    explicit CPreviewWindow(std::string file) : m_file(std::move(file)) {}
    std::string GetWindowClassName() const override { return "KestrixSkinPreview"; }
    // The layout file given at construction is what Create builds.
    std::string GetSkinFile() override { return m_file; }
    uikit::CControlUI* CreateControl(const std::string& className) override {
#ifdef KESTRIX_PREVIEW_WINDOW_CONTROLS
        // Under this build the remaining checks are not reached.
        return nullptr;  // the control factory holds the installer's classes
#endif
        // Outside that build, each installer class name maps to a look-alike here. Any other name
        // returns nullptr.
        if (className == "ControlEx")
            return new CMarkStandIn;
        if (className == "OptionEx")
            return new COptionStandIn;
        if (className == "ProgressEx")
            return new uikit::CProgressUI;
        return nullptr;
    }

  private:
    std::string m_file;
};

// The labels of one page of a language file; empty when the file or the page is missing.
Texts ReadPage(const uikit::IResourceProvider& resources, const std::string& language,
               const std::string& page) {
    // Stays empty if the language file does not build or has no container with the page's name.
    Texts texts;
    uikit::CLayoutBuilder builder(&resources);
    auto tree = builder.Build("language/language_" + language + ".xml");
    if (!tree)
        return texts;
    auto* container = dynamic_cast<uikit::CContainerUI*>(tree->FindSubControl(page));
    if (!container)
        return texts;
    // Only the page's direct children are read, keyed by name. A name used twice keeps the text of
    // the later item.
    for (int i = 0; i < container->GetCount(); ++i) {
        uikit::CControlUI* item = container->GetItemAt(i);
        texts[item->GetName()] = item->GetText();
    }
    return texts;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The next search starts after the inserted text, so a replacement is never matched again. For
    // example, "50%%" with "%%" → "%" gives "50%", not "5%". `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void SetText(uikit::CWindowUI& window, const std::string& name, const std::string& text) {
    // Names that the layout lacks are ignored, so the same calls can run on every window.
    if (uikit::CControlUI* c = window.FindControl(name))
        c->SetText(text);
}

void SetVisible(uikit::CWindowUI& window, const std::string& name, bool visible) {
    if (uikit::CControlUI* c = window.FindControl(name))
        c->SetVisible(visible);
}

void Select(uikit::CWindowUI& window, const std::string& name, int index) {
    // Does nothing unless the named control is a tab layout.
    if (auto* tab = window.FindControlAs<uikit::CTabLayoutUI>(name))
        tab->SelectItem(index);
}

// A width of 0 keeps the layout's own size. prepare receives the install page texts, then the
// message page texts.
struct SJob {
    std::string name, layout;
    int width, height;
    std::function<void(CPreviewWindow&, const Texts&, const Texts&)> prepare;
};

// The language box's item for a language file, by the item's position in the shipped list.
int LanguageItem(const std::string& language) {
    static const char* const kFiles[] = {"english",     "japanese", "chinese",    "spanish",    "german",
                                         "french",      "russian",  "portuguese", "arabic",     "italiano",
                                         "chinesetrad", "korean",   "nederland",  "indonesian", "turkish",
                                         "hindi",       "thai",     "malay",      "swedish",    "czech"};
    // A language not in the list falls back to item 0, the first entry.
    for (int i = 0; i < 20; ++i)
        if (language == kFiles[i])
            return i;
    return 0;
}

// The main window's texts as the installer applies a language; the templates are filled with
// sample values.
void ApplyInstallPage(CPreviewWindow& w, const Texts& install) {
    for (const auto& [name, text] : install) {
        std::string shown = text;
        // The label's "%0.f" becomes 35 and then "%%" becomes "%". For example, "%0.f%%" turns
        // into "35%%" and then "35%".
        if (name == "install_label")
            shown = ReplaceAll(ReplaceAll(text, "%0.f", "35"), "%%", "%");
        else if (name == "space_free")
            shown = ReplaceAll(text, "%.1f", "128.4");
        SetText(w, name, shown);
    }
    // The bar is set to the same 35 that the label shows.
    if (auto* bar = w.FindControlAs<uikit::CProgressUI>("install_progress"))
        bar->SetValue(35);
}

void ApplyBox(CPreviewWindow& w, const Texts& msg, const char* describe, const char* question,
              const char* yes, const char* no, bool icon) {
    // With an empty message page, every text and the visibility of btn_no and iconimage stay as
    // the layout sets them.
    if (msg.empty())
        return;  // no language file: the layout's own texts
    auto get = [&](const char* key) {
        auto it = msg.find(key);
        // A key missing from the page gives an empty text.
        return it == msg.end() ? std::string() : it->second;
    };
    SetText(w, "msg_describe", get(describe));
    SetText(w, "msg_question", get(question));
    SetText(w, "btn_yes", get(yes));
    // Without a key for the second button, it is cleared and hidden.
    SetText(w, "btn_no", no ? get(no) : std::string());
    SetVisible(w, "btn_no", no != nullptr);
    SetVisible(w, "iconimage", icon);
}

std::vector<SJob> Jobs() {
    return {
        {"main_first", "InstallMainWnd.xml", 650, 371,
         [](CPreviewWindow& w, const Texts& install, const Texts&) { ApplyInstallPage(w, install); }},
        {"main_settings", "InstallMainWnd.xml", 650, 571,
         [](CPreviewWindow& w, const Texts& install, const Texts&) {
             ApplyInstallPage(w, install);
             // The expanded settings state is shown in the taller 650×571 client area.
             if (auto* o = w.FindControlAs<uikit::COptionUI>("install_setting"))
                 o->Selected(true, false);
         }},
        {"main_running", "InstallMainWnd.xml", 650, 360,
         [](CPreviewWindow& w, const Texts& install, const Texts&) {
             ApplyInstallPage(w, install);
             // Tab 1 of main_tablayout is the running state; the outcome jobs instead switch
             // page_layout.
             Select(w, "main_tablayout", 1);
         }},
        {"main_success", "InstallMainWnd.xml", 650, 360,
         [](CPreviewWindow& w, const Texts& install, const Texts&) {
             ApplyInstallPage(w, install);
             Select(w, "page_layout", 1);
         }},
        {"main_failure", "InstallMainWnd.xml", 650, 360,
         [](CPreviewWindow& w, const Texts& install, const Texts&) {
             ApplyInstallPage(w, install);
             Select(w, "page_layout", 1);
             // Success and failure share page 1 of page_layout; only the visible result block
             // differs.
             SetVisible(w, "layout_install_ok", false);
             SetVisible(w, "layout_install_fail", true);
         }},
        {"box_cancel", "MessageBox.xml", 0, 0,
         [](CPreviewWindow& w, const Texts&, const Texts& msg) {
             ApplyBox(w, msg, "CancelDesText", "CancelQueText", "ContinueText", "CancelText", false);
         }},
        {"box_network", "MessageBox.xml", 0, 0,
         [](CPreviewWindow& w, const Texts&, const Texts& msg) {
             ApplyBox(w, msg, "InternetFailDesText", "InternetFailQueText", "ConfirmText", nullptr, true);
         }},
        {"box_timeout", "MessageBox.xml", 0, 0,
         [](CPreviewWindow& w, const Texts&, const Texts& msg) {
             ApplyBox(w, msg, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", nullptr,
                      true);
         }},
        {"box_notice", "MessageBox_down.xml", 0, 0, [](CPreviewWindow&, const Texts&, const Texts&) {}},
        {"waiting", "transWnd.xml", 0, 0,
         [](CPreviewWindow& w, const Texts&, const Texts&) {
             // The sample version is appended to whatever text the layout already shows.
             if (uikit::CControlUI* v = w.FindControl("version"))
                 v->SetText(v->GetText() + "1.0.0");
         }},
    };
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop uses <= so the piece after the last comma is read. Empty pieces are dropped:
    // "a,,b," gives {"a", "b"}, and "" gives an empty list.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    // Four languages and scales 1 and 2 are used unless the options replace them.
    std::vector<std::string> languages{"english", "chinese", "arabic", "hindi"};
    std::vector<double> scales{1, 2};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given as the last argument has no value, so it is counted as a positional
        // argument and triggers the usage message.
        if (arg == "--lang" && i + 1 < argc) {
            languages = SplitList(argv[++i]);
        } else if (arg == "--scale" && i + 1 < argc) {
            scales.clear();
            for (const std::string& s : SplitList(argv[++i]))
                scales.push_back(std::atof(s.c_str()));
        } else {
            positional.push_back(arg);
        }
    }
    // Exit code 2 means bad arguments. An empty --lang or --scale list is rejected here too.
    if (positional.size() != 2 || languages.empty() || scales.empty()) {
        std::fprintf(stderr,
                     "usage: kestrix-skinpreview <skin-folder> <out-folder> [--lang english,chinese] "
                     "[--scale 1,2]\n");
        return 2;
    }
    const std::string folder = positional[0];
    const std::filesystem::path out = positional[1];
    std::error_code ec;
    // A failure to make the folder is kept in ec rather than thrown. It then shows up only as
    // pictures that fail to render.
    std::filesystem::create_directories(out, ec);

#ifdef KESTRIX_PREVIEW_WINDOW_CONTROLS
    window::RegisterCustomControls();
#endif
    auto resources = std::make_shared<uikit::CFolderResources>(folder);
    uikit::CManualClock clock;
    uikit::CHeadlessBackend backend(clock);
    uikit::CUiContext context(backend, resources);
    int failures = 0, written = 0;
    // Each language's pages are read once and shared by every job.
    for (const std::string& language : languages) {
        const Texts install = ReadPage(*resources, language, "install_page");
        const Texts message = ReadPage(*resources, language, "message_page");
        const int item = LanguageItem(language);
        // As the installer decides it: from the language, not from the file's name.
        bool bRightToLeft = false;
#ifdef KESTRIX_PREVIEW_WINDOW_CONTROLS
        // Without the installer's classes, every language renders left to right.
        bRightToLeft = uikit::IsRightToLeftLanguage(window::LanguageInfo(item).code);
#endif
        // A missing install page is reported, but the language is still rendered with the layouts'
        // texts.
        if (install.empty())
            std::fprintf(stderr, "kestrix-skinpreview: no texts for %s; the layouts' own texts are shown\n",
                         language.c_str());
        // Each job gets a fresh window, so no state carries from one picture set to the next.
        for (const SJob& job : Jobs()) {
            CPreviewWindow window(job.layout);
            // A layout that fails to build counts as one failure, and its scales are skipped.
            if (!window.Create(context, 0, "preview")) {
                std::fprintf(stderr, "kestrix-skinpreview: %s cannot be built\n", job.layout.c_str());
                ++failures;
                continue;
            }
            // Direction is set before prepare and before the combo selection, so texts are applied
            // to a window that already has its final direction.
            window.SetRightToLeft(bRightToLeft);
            job.prepare(window, install, message);
            if (auto* box = window.FindControlAs<uikit::CComboUI>("language_combox"))
                box->SelectItem(item, false, false);
            // Every window gets this sample path; layouts without the edit are unaffected.
            SetText(window, "install_file_path_edit", "C:\\Program Files (x86)\\Kestrix");
            // Resizing happens before showing, so the pictures use the job's size and not the
            // layout's.
            if (job.width > 0)
                window.ResizeClient(job.width, job.height);
            window.ShowWindow();
            // The backend is pumped after showing and again after destroying, before the next
            // job's window is made.
            backend.Pump();
            for (double scale : scales) {
                char name[160];
                std::snprintf(name, sizeof name, "%s_%s@%gx.png", job.name.c_str(), language.c_str(), scale);
                if (!window.RenderToPng((out / name).string(), scale)) {
                    ++failures;
                    continue;
                }
                ++written;
                // Missing glyphs are reported for each picture but do not count as failures.
                if (int unknown = window.GetLastUnknownGlyphs(); unknown > 0)
                    std::fprintf(stderr, "kestrix-skinpreview: %s: %d glyphs have no font\n", name, unknown);
            }
            window.DestroyWindow();
            backend.Pump();
        }
    }
    std::printf("kestrix-skinpreview: %d pictures in %s\n", written, out.c_str());
    // Exit code 1 if any layout failed to build or any picture failed to render, else 0.
    return failures == 0 ? 0 : 1;
}
