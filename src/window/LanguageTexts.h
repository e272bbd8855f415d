#pragma once
// The main window's texts in the chosen language: the language box's choice at start, and the
// live re-texting of every control from the language file's install page.

#include <cstdint>
#include <memory>
#include <string>

#include "window/ProgressDetailText.h"

namespace uikit {
class CControlUI;
class CWindowUI;
class IResourceProvider;
}  // namespace uikit

namespace window {

// A language file built as a detached tree; null when the file is missing or broken.
std::unique_ptr<uikit::CControlUI> LoadLanguageTree(const uikit::IResourceProvider* pResources, int nIndex);

// Text of the label named key among the page's items; empty when the page or the key is missing.
std::string PageText(uikit::CControlUI* pPage, const std::string& strKey);

// What the product record tells the language logic.
struct SLanguageSite {
    bool bSecondaryServerSite = false;
    bool bExtraTextDownloader = false;
};

class CLanguageTexts {
  public:
    explicit CLanguageTexts(uikit::CWindowUI& window) : m_window(window) {}

    // The start-up choice for the system's interface language: selects it in the language box and
    // applies it. Answers the index in use. The caller then shrinks the window to its compact height.
    int InitLanguage(uint16_t nLangId, const SLanguageSite& site);
    // The same for a language index chosen by the caller.
    int InitLanguageAt(int nIndex, const SLanguageSite& site);
    // Selects the box item of the index, walking from the last item; without one, the first item
    // is selected and the index becomes its language. An empty (or missing) box changes nothing.
    void SelectLanguageItem(int& nIndex);
    // Re-texts the window in the language; always 0.
    int SetLanguage(int nIndex, const SLanguageSite& site);
    // The free space of the chosen folder in GB, and the space texts made from the templates.
    void SetFreeGigabytes(float fFree) { m_fFreeGb = fFree; }
    void UpdateSpaceTexts();

    int GetLanguage() const { return m_nIndex; }
    const std::string& GetProgressTemplate() const { return m_strProgressTemplate; }
    const std::string& GetNeedTemplate() const { return m_strNeedTemplate; }
    const std::string& GetFreeTemplate() const { return m_strFreeTemplate; }
    const SDetailTexts& GetDetailTexts() const { return m_detailTexts; }
    float GetFreeGigabytes() const { return m_fFreeGb; }

  private:
    uikit::CWindowUI& m_window;
    int m_nIndex = 0;
    std::string m_strProgressTemplate, m_strNeedTemplate, m_strFreeTemplate;
    SDetailTexts m_detailTexts;
    float m_fFreeGb = 0;
};

}  // namespace window
