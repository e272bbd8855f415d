#pragma once
// The window the skin commands show a layout in, and the geometry report of its named controls.

#include <cstdio>
#include <string>

#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/Window.h"

namespace skin {

// Shows one layout; the installer's own controls draw as the kit classes they extend (their extra
// marks aside), any other unknown class as a plain control, so the rest of the page still shows.
class CPreviewWindow : public uikit::CWindowUI {
  public:
    CPreviewWindow(std::string file, std::string cls, std::string command)
        : m_file(std::move(file)), m_cls(std::move(cls)), m_command(std::move(command)) {}
    std::string GetWindowClassName() const override { return m_cls; }
    std::string GetSkinFile() override { return m_file; }
    uikit::CControlUI* CreateControl(const std::string& className) override {
        if (uikit::EqualsNoCase(className, "OptionEx"))
            return new uikit::COptionUI;
        if (uikit::EqualsNoCase(className, "ProgressEx"))
            return new uikit::CProgressUI;
        std::fprintf(stderr, "kestrix-skin %s: %s is not a kit class; drawn as a plain control\n",
                     m_command.c_str(), className.c_str());
        return new uikit::CControlUI;
    }

  private:
    std::string m_file, m_cls, m_command;
};

// Writes a JSON array with one object per named control: name, class (the layout's element name),
// visible, and its rectangle in client coordinates as laid out now. False when it cannot be written.
bool WriteControlsJson(uikit::CWindowUI& window, const std::string& path);

// Sets the texts of the language file language/language_<code>.xml on the controls of the same
// names; false when the skin has no such file.
bool ApplyLanguage(uikit::CWindowUI& window, const uikit::IResourceProvider& resources,
                   const std::string& code);

}  // namespace skin
