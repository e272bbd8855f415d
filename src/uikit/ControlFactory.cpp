/*
 * Turns layout tag names into new controls. A single registry of creator callbacks, keyed by
 * lower-cased class name and guarded by a mutex, serves CreateControl. CreateBuiltin instead
 * matches a fixed list of kit tags and does not touch the registry. Both return a newly allocated
 * control or null.
 */
#include "uikit/ControlFactory.h"

#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Edit.h"
#include "uikit/Label.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/RichEdit.h"

namespace uikit {

CControlFactory& CControlFactory::GetInstance() {
    // A function-local static is built on first use and shared by every caller.
    static CControlFactory s_factory;
    return s_factory;
}

void CControlFactory::RegisterControl(const std::string& className, Creator creator) {
    std::lock_guard lock(m_mutex);
    m_creators[ToLower(className)] = std::move(creator);
}

void CControlFactory::UnregisterControl(const std::string& className) {
    std::lock_guard lock(m_mutex);
    m_creators.erase(ToLower(className));
}

CControlUI* CControlFactory::CreateControl(const std::string& tag) const {
    std::lock_guard lock(m_mutex);
    // Tries the tag itself, then the tag wrapped as C…UI, both lower-cased, so "Slider" matches a
    // registration of "slider" or "CSliderUI". A registered but empty creator is skipped.
    for (const std::string& name : {ToLower(tag), ToLower("C" + tag + "UI")}) {
        auto it = m_creators.find(name);
        if (it != m_creators.end() && it->second)
            return it->second();
    }
    return nullptr;
}

CControlUI* CControlFactory::CreateBuiltin(const std::string& tag) {
    // Matching ignores case; an unknown tag gives null.
    const std::string t = ToLower(tag);
    if (t == "control")
        return new CControlUI;
    if (t == "container")
        return new CContainerUI;
    if (t == "verticallayout")
        return new CVerticalLayoutUI;
    if (t == "horizontallayout")
        return new CHorizontalLayoutUI;
    if (t == "tablayout")
        return new CTabLayoutUI;
    if (t == "label")
        return new CLabelUI;
    if (t == "text")
        return new CTextUI;
    if (t == "button")
        return new CButtonUI;
    if (t == "option")
        return new COptionUI;
    if (t == "checkbox")
        return new CCheckBoxUI;
    if (t == "combo")
        return new CComboUI;
    if (t == "listlabelelement")
        return new CListLabelElementUI;
    if (t == "edit")
        return new CEditUI;
    if (t == "progress")
        return new CProgressUI;
    if (t == "richedit")
        return new CRichEditUI;
    return nullptr;
}

}  // namespace uikit
