#pragma once
// Builds control trees from XML layout files (tinyxml2). For a window it also applies the
// Window element's attributes, Font and Default elements; without a window it builds a
// detached tree (the language files). Include elements pull in other files of the skin.

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace uikit {

class CControlUI;
class CContainerUI;
class CWindowUI;
class IResourceProvider;

class CLayoutBuilder {
  public:
    explicit CLayoutBuilder(const IResourceProvider* pResources = nullptr);

    // Prefix of every file name read (the window's skin folder); "" reads from the skin's root.
    void SetSkinFolder(const std::string& folder) { m_sSkinFolder = folder; }
    // Asked first for tags the kit does not know (the window's CreateControl).
    void SetCreateCallback(std::function<CControlUI*(const std::string&)> callback) {
        m_createCallback = std::move(callback);
    }
    // Unknown classes become plain controls instead of being left out (the preview command).
    void SetUnknownAsPlainControl(bool b) { m_bUnknownAsPlain = b; }

    // Null when the file is missing, is not XML, or holds no control.
    std::unique_ptr<CControlUI> Build(const std::string& file, CWindowUI* pWindow = nullptr);
    std::unique_ptr<CControlUI> BuildFromString(const std::string& xml, CWindowUI* pWindow = nullptr);
    const std::string& GetError() const { return m_sError; }

  private:
    std::unique_ptr<CControlUI> BuildDocument(const std::string& xml, const std::string& origin,
                                              CWindowUI* pWindow);
    void ProcessChildren(const tinyxml2::XMLElement* parent, CContainerUI* pContainer,
                         std::unique_ptr<CControlUI>* pRoot, int depth);
    void ProcessElement(const tinyxml2::XMLElement* element, CContainerUI* pContainer,
                        std::unique_ptr<CControlUI>* pRoot, int depth);
    void Include(const tinyxml2::XMLElement* element, CContainerUI* pContainer,
                 std::unique_ptr<CControlUI>* pRoot, int depth);
    CControlUI* CreateControl(const std::string& tag);
    void ApplyDefaults(CControlUI* pControl, const std::string& tag);

    const IResourceProvider* m_pResources;
    std::string m_sSkinFolder;
    std::function<CControlUI*(const std::string&)> m_createCallback;
    bool m_bUnknownAsPlain = false;
    CWindowUI* m_pWindow = nullptr;
    std::map<std::string, std::string> m_detachedDefaults;  // Default elements of a detached tree
    std::string m_sError;
};

}  // namespace uikit
