#include "skin/PreviewWindow.h"

#include <fstream>
#include <memory>

#include "uikit/Container.h"
#include "uikit/LayoutBuilder.h"

namespace skin {

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// "ButtonUI" is written <Button> in a layout.
std::string ElementName(const std::string& cls) {
    if (cls.size() > 2 && cls.ends_with("UI"))
        return cls.substr(0, cls.size() - 2);
    return cls;
}

}  // namespace

bool WriteControlsJson(uikit::CWindowUI& window, const std::string& path) {
    window.UpdateLayout();
    std::string json = "[";
    bool first = true;
    if (uikit::CControlUI* root = window.GetRoot()) {
        root->ForEachControl([&](uikit::CControlUI* c) {
            if (c->GetName().empty())
                return;
            const uikit::SRect& r = c->GetPos();
            json += first ? "\n" : ",\n";
            first = false;
            json += "  {\"name\": " + JsonString(c->GetName()) +
                    ", \"class\": " + JsonString(ElementName(c->GetClass())) +
                    ", \"visible\": " + (c->IsShown() ? "true" : "false") +
                    ", \"x\": " + std::to_string(r.left) + ", \"y\": " + std::to_string(r.top) +
                    ", \"width\": " + std::to_string(r.Width()) +
                    ", \"height\": " + std::to_string(r.Height()) + "}";
        });
    }
    json += first ? "]\n" : "\n]\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json;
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
        if (entry->GetName().empty() || dynamic_cast<uikit::CContainerUI*>(entry))
            return;
        if (uikit::CControlUI* c = window.FindControl(entry->GetName()))
            c->SetText(entry->GetText());
    });
    return true;
}

}  // namespace skin
