/*
 * COptionUI is a button that also holds a selected state, which the "selected" attribute, Activate
 * or Selected can change. Selecting an option that has a group name deselects every other selected
 * option with the same group name in the same tree. It also shows the page of a bound tab layout
 * and may send selectchanged. Painting switches to the selected background colour, images, strip
 * slices and text colour while the option is selected. CCheckBoxUI differs only in its class and
 * interface names.
 */
#include "uikit/Option.h"

#include "uikit/Container.h"
#include "uikit/Window.h"

namespace uikit {

std::string COptionUI::GetClass() const {
    return "OptionUI";
}

void* COptionUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Option"))
        return this;
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    // Keys are compared in lowercase, and every attribute, including those handled here, is also
    // passed to CButtonUI afterwards.
    if (key == "group")
        m_sGroupName = value;
    else if (key == "selected")
        Selected(ParseBool(value), false);
    else if (key == "selectedimage")
        m_sSelectedImage = value;
    else if (key == "selectedhotimage")
        m_sSelectedHotImage = value;
    else if (key == "selectedforeimage")
        m_sSelectedForeImage = value;
    else if (key == "selectedbkcolor")
        ParseColor(value, m_dwSelectedBkColor);
    else if (key == "selectedtextcolor")
        ParseColor(value, m_dwSelectedTextColor);
    else if (key == "bindtablayoutname")
        m_sBindTabLayout = value;
    else if (key == "bindtabindex")
        m_nBindTabIndex = ParseInt(value, -1);
    CButtonUI::SetAttribute(name, value);
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
    // Selecting an option that is already in the wanted state does nothing and sends nothing.
    if (m_bSelected == bSelected)
        return;
    m_bSelected = bSelected;
    if (bSelected && !m_sGroupName.empty()) {
        // The group lives in this control's tree: the window's, or the detached tree's root.
        CControlUI* root = this;
        while (root->GetParent())
            root = root->GetParent();
        if (m_pManager && m_pManager->GetRoot())
            root = m_pManager->GetRoot();
        // Matches are collected first and deselected afterwards, so the walk finishes before any
        // option changes; each deselected option sends its own notification when bTriggerEvent is
        // set.
        std::vector<COptionUI*> others;
        root->ForEachControl([&](CControlUI* c) {
            auto* option = dynamic_cast<COptionUI*>(c);
            if (option && option != this && option->m_bSelected && option->m_sGroupName == m_sGroupName)
                others.push_back(option);
        });
        for (COptionUI* other : others)
            other->Selected(false, bTriggerEvent);
    }
    // An option bound to a tab layout shows its page when selected.
    if (bSelected && m_pManager && !m_sBindTabLayout.empty() && m_nBindTabIndex >= 0)
        if (auto* tabs = dynamic_cast<CTabLayoutUI*>(m_pManager->FindControl(m_sBindTabLayout)))
            tabs->SelectItem(m_nBindTabIndex);
    Invalidate();
    NotifyAccessible(EAccEvent::State);
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, kNotifySelectChanged, bSelected ? 1 : 0);
}

bool COptionUI::Activate() {
    // If the button's own Activate fails, the selection stays unchanged.
    if (!CButtonUI::Activate())
        return false;  // "click" first
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

void COptionUI::PaintBkColor(CRenderContext& ctx) {
    // A selected background colour of 0 counts as unset and falls back to the button's background.
    if (m_bSelected && m_dwSelectedBkColor) {
        ctx.FillRoundRect(m_rcItem, m_szColorRound, m_dwSelectedBkColor);
        return;
    }
    CButtonUI::PaintBkColor(ctx);
}

void COptionUI::PaintStatusImage(CRenderContext& ctx) {
    if (m_bSelected) {
        const std::string& image =
            (IsHot() && !m_sSelectedHotImage.empty()) ? m_sSelectedHotImage : m_sSelectedImage;
        if (!image.empty()) {
            DrawImage(ctx, image);
            if (!m_sSelectedForeImage.empty())
                DrawImage(ctx, m_sSelectedForeImage);
            return;
        }
        if (!m_sStateImage.empty()) {
            // A strip of four more slices after the unselected four holds the selected states.
            int count = m_nStateCount > 0 ? m_nStateCount : 4;
            if (count == 8 && DrawSlice(ctx, m_sStateImage, 8, 4 + StateIndex()))
                return;
        }
    }
    // An unselected option, or a selected one whose selected slice failed, draws from the first
    // four slices of an 8-slice strip.
    if (!m_sStateImage.empty() && m_nStateCount == 8) {
        DrawSlice(ctx, m_sStateImage, 8, StateIndex());
        return;
    }
    CButtonUI::PaintStatusImage(ctx);
}

void COptionUI::PaintText(CRenderContext& ctx) {
    if (m_bSelected && m_dwSelectedTextColor && IsEnabledInTree()) {
        ARGB saved = m_dwTextColor, savedHot = m_dwHotTextColor, savedPushed = m_dwPushedTextColor;
        // All three state colours are overwritten for the duration of the base call so that
        // normal, hot and pushed all draw in the selected colour, and they are restored
        // afterwards; a disabled option keeps its usual colours.
        m_dwTextColor = m_dwHotTextColor = m_dwPushedTextColor = m_dwSelectedTextColor;
        CButtonUI::PaintText(ctx);
        m_dwTextColor = saved, m_dwHotTextColor = savedHot, m_dwPushedTextColor = savedPushed;
        return;
    }
    CButtonUI::PaintText(ctx);
}

std::string CCheckBoxUI::GetClass() const {
    return "CheckBoxUI";
}

void* CCheckBoxUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "CheckBox"))
        return this;
    return COptionUI::GetInterface(name);
}

}  // namespace uikit
