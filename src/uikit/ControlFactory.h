#pragma once
// Control classes by name: the kit's own tags, and custom classes registered at start-up
// ("CControlExUI" is created for the tag ControlEx).

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace uikit {

class CControlUI;

class CControlFactory {
  public:
    using Creator = std::function<CControlUI*()>;

    static CControlFactory& GetInstance();
    // className is the class name ("CControlExUI") or the tag ("ControlEx"); case does not matter.
    void RegisterControl(const std::string& className, Creator creator);
    void UnregisterControl(const std::string& className);
    // A registered class for the tag (tried as given and as "C" + tag + "UI"); null if none.
    CControlUI* CreateControl(const std::string& tag) const;
    // The kit's own classes: Control, Container, VerticalLayout, HorizontalLayout, TabLayout,
    // Label, Text, Button, Option, CheckBox, Combo, ListLabelElement, Edit, Progress, RichEdit.
    static CControlUI* CreateBuiltin(const std::string& tag);

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, Creator> m_creators;  // lower-case name
};

}  // namespace uikit
