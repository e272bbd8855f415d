/*
 * Helpers for the preview subcommands. WriteControlsJson lays the window out and writes the
 * rectangle of each named control as a JSON array. ApplyLanguage builds a language file with the
 * layout builder and copies its texts onto the window's controls by name.
 */
#include "skin/PreviewWindow.h"

#include <fstream>
#include <memory>

#include <json/json.h>

#include "uikit/Container.h"
#include "uikit/LayoutBuilder.h"

namespace skin {

namespace {

// "ButtonUI" is written <Button> in a layout.
std::string ElementName(const std::string& cls) {
    // A trailing "UI" is dropped only when something remains, so "UI" on its own stays "UI".
    if (cls.size() > 2 && cls.ends_with("UI"))
        return cls.substr(0, cls.size() - 2);
    return cls;
}

}  // namespace

bool WriteControlsJson(uikit::CWindowUI& window, const std::string& path) {
    // Laying out first makes GetPos report current rectangles rather than stale ones.
    window.UpdateLayout();
    Json::Value controls(Json::arrayValue);
    if (uikit::CControlUI* root = window.GetRoot()) {
        root->ForEachControl([&](uikit::CControlUI* c) {
            if (c->GetName().empty())
                return;
            const uikit::SRect& r = c->GetPos();
            Json::Value entry(Json::objectValue);
            entry["name"] = c->GetName();
            entry["class"] = ElementName(c->GetClass());
            entry["visible"] = c->IsShown();
            entry["x"] = r.left;
            entry["y"] = r.top;
            entry["width"] = r.Width();
            entry["height"] = r.Height();
            controls.append(std::move(entry));
        });
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    // With no root the file is still written, holding an empty array. flush returns false when the
    // file could not be opened or written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Json::writeString(writer, controls) << "\n";
    return static_cast<bool>(out.flush());
}

bool ApplyLanguage(uikit::CWindowUI& window, const uikit::IResourceProvider& resources,
                   const std::string& code) {
    uikit::CLayoutBuilder builder(&resources);
    std::unique_ptr<uikit::CControlUI> tree = builder.Build("language/language_" + code + ".xml");
    if (!tree)
        return false;
    // Every labelled entry of every page: the window takes the ones it has a control for.
    tree->ForEachControl([&](uikit::CControlUI* entry) {
        // Containers are skipped so a page's own name cannot overwrite a control's text. Entries
        // with no matching control in the window are ignored.
        if (entry->GetName().empty() || dynamic_cast<uikit::CContainerUI*>(entry))
            return;
        if (uikit::CControlUI* c = window.FindControl(entry->GetName()))
            c->SetText(entry->GetText());
    });
    return true;
}

}  // namespace skin
