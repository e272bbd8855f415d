/*
 * Switches the main window's texts to a chosen language. The language box's selection comes first,
 * then SetLanguage sets the layout direction and the licence text, and re-texts the window from a
 * detached tree built from that language's file. The tree's install page also supplies the
 * progress and space templates and the detail texts, which stay in this object for later
 * formatting. UpdateSpaceTexts reuses the stored templates and free space, so it can run again
 * without reloading the file.
 */
#include "window/LanguageTexts.h"

#include "log/Logging.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/LayoutBuilder.h"
#include "uikit/Window.h"
#include "window/Languages.h"
#include "window/SafeFormat.h"

namespace window {

using namespace uikit;

namespace {

// True only when the code maps to an index whose own code is the same, so an unknown code is
// rejected.
bool IsLanguageCode(const std::string& strCode) {
    return strCode == LanguageInfo(LanguageIndexOfCode(strCode)).code;
}

}  // namespace

std::unique_ptr<CControlUI> LoadLanguageTree(const IResourceProvider* pResources, int nIndex) {
    CLayoutBuilder builder(pResources);
    std::unique_ptr<CControlUI> tree = builder.Build(LanguageFilePath(nIndex));
    if (!tree)
        LOG(INFO) << " [Language File]: cannot be read: " << LanguageFilePath(nIndex) << " "
                  << builder.GetError();
    return tree;
}

// Looks only at the page's direct items; the first item with that name wins.
std::string PageText(CControlUI* pPage, const std::string& strKey) {
    auto* page = dynamic_cast<CContainerUI*>(pPage);
    if (!page)
        return {};
    for (int i = 0; i < page->GetCount(); ++i) {
        CControlUI* item = page->GetItemAt(i);
        if (item && item->GetName() == strKey)
            return item->GetText();
    }
    return {};
}

int CLanguageTexts::InitLanguage(uint16_t nLangId, const SLanguageSite& site) {
    return InitLanguageAt(LanguageIndexOfLangId(nLangId), site);
}

int CLanguageTexts::InitLanguageAt(int nIndex, const SLanguageSite& site) {
    // A copy, because SelectLanguageItem may replace it with the first item's language; m_nIndex
    // then holds what SetLanguage applied.
    int index = nIndex;
    SelectLanguageItem(index);
    SetLanguage(index, site);
    return m_nIndex;
}

void CLanguageTexts::SelectLanguageItem(int& nIndex) {
    auto* combo = m_window.FindControlAs<CComboUI>("language_combox");
    if (!combo || combo->GetCount() == 0)
        return;
    for (int i = combo->GetCount() - 1; i >= 0; --i) {
        const std::string& code = combo->GetItemAt(i)->GetUserData();
        // Item 0 is the fallback: it is selected whenever no later item matched, and its code is
        // not checked. For an index missing from the box, the walk reaches item 0 and nIndex
        // becomes that item's language.
        if (i == 0) {
            combo->SelectItem(0, false, false);
            nIndex = LanguageIndexOfCode(code);
            return;
        }
        if (IsLanguageCode(code) && LanguageIndexOfCode(code) == nIndex) {
            combo->SelectItem(i, false, false);
            return;
        }
    }
}

int CLanguageTexts::SetLanguage(int nIndex, const SLanguageSite& site) {
    m_nIndex = nIndex;
    // The live window re-lays when the direction changes.
    m_window.SetRightToLeft(IsRightToLeftLanguage(LanguageInfo(nIndex).code));

    if (CControlUI* view = m_window.FindControl("license_text_layout"))
        view->SetFixedHeight(LicenseViewHeight(nIndex, site.bSecondaryServerSite));
    const char* licenseName = LanguageInfo(nIndex).licenseControl;
    if (nIndex >= 0 && nIndex < kLanguageCount) {
        CControlUI* source = m_window.FindControl(licenseName);
        CControlUI* target = m_window.FindControl("license_text");
        if (source && target)
            target->SetText(source->GetText());
    }

    std::unique_ptr<CControlUI> tree =
        LoadLanguageTree(m_window.GetContext() ? m_window.GetContext()->GetResources() : nullptr, nIndex);
    auto* page = tree ? dynamic_cast<CContainerUI*>(tree->FindSubControl("install_page")) : nullptr;
    if (page) {
        // Cleared so detail texts from the previous language do not survive.
        m_detailTexts = {};
        for (int i = page->GetCount() - 1; i >= 0; --i) {
            CControlUI* item = page->GetItemAt(i);
            const std::string& name = item->GetName();
            const std::string text = item->GetText();
            // The three template names still fall through, so their controls first get the raw
            // template; UpdateSpaceTexts below then overwrites the space labels.
            if (name == "install_label")
                m_strProgressTemplate = text;
            else if (name == "space_need")
                m_strNeedTemplate = text;
            else if (name == "space_free")
                m_strFreeTemplate = text;
            else if (m_detailTexts.Take(name, text))
                continue;
            CControlUI* control = name.empty() ? nullptr : m_window.FindControl(name);
            if (!control)
                continue;
            // The extra text is applied only for sites marked as extra-text downloaders.
            if (name == "extra_text" && !site.bExtraTextDownloader)
                continue;
            control->SetText(text);
        }
        UpdateSpaceTexts();
    }
    tree.reset();

    if (auto* bottom = m_window.FindControlAs<CContainerUI>("layout_bottom_set")) {
        int inset = LanguageInfo(nIndex).bottomInset;
        bottom->SetInset({0, inset, 0, inset});
    }
    return 0;
}

void CLanguageTexts::UpdateSpaceTexts() {
    CControlUI* freeLabel = m_window.FindControl("space_free");
    if (freeLabel)
        freeLabel->SetText(FormatTemplate(m_strFreeTemplate, m_fFreeGb));
    CControlUI* needLabel = m_window.FindControl("space_need");
    // Without a ProductSize control the required-space label keeps its previous text.
    if (CControlUI* size = m_window.FindControl("ProductSize"); size && needLabel)
        needLabel->SetText(FormatTemplateText(m_strNeedTemplate, size->GetText()));
}

}  // namespace window
