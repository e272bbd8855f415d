#pragma once
// Combo box: a button-like face showing the selected item, and a drop-down list of items
// (CListLabelElementUI: text, tooltip, user data). A change of selection sends "itemselect"
// with wParam = new index and lParam = old index. The list is drawn over the window by the
// window itself while it is open.

#include "uikit/Container.h"
#include "uikit/Label.h"

namespace uikit {

class CComboUI;

class CListLabelElementUI : public CLabelUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    bool IsSelected() const;
    CComboUI* GetOwner() const;
};

class CComboUI : public CContainerUI {
  public:
    CComboUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    std::string GetText() const override;  // the selected item's text
    bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
    bool RemoveAt(int index, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    bool AddAt(CControlUI* pControl, int index) override;
    void SetPos(const SRect& rc) override;
    CControlUI* FindControlAt(SPoint pt) override;
    bool DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStopControl) override;
    void DoEvent(SEventUI& event) override;
    bool WantsFocus() const override { return true; }
    bool IsInteractiveAt(SPoint) const override { return true; }
    bool Activate() override;

    int GetCurSel() const { return m_iCurSel; }
    // Selects an item without taking the focus unless asked; -1 clears the selection.
    bool SelectItem(int index, bool bTakeFocus = false, bool bTriggerEvent = true);

    // The drop-down list.
    bool IsDropped() const { return m_bDropped; }
    void ShowDropDown(bool bShow);
    SRect GetDropRect() const;           // window coordinates
    SRect GetItemRect(int index) const;  // window coordinates inside the open list
    int ItemAtPoint(SPoint pt) const;    // -1 outside the items
    int GetHotItem() const { return m_iHotItem; }
    void PaintDropList(CRenderContext& ctx);
    void DoDropEvent(SEventUI& event);  // input that lands on the open list
    // A list longer than its box scrolls (wheel, keys, a slim bar along its right edge).
    int GetDropScroll() const { return m_nDropScroll; }
    int GetDropScrollRange() const;
    SRect GetScrollThumbRect() const;  // empty when the whole list fits

  private:
    int ItemHeight(int index) const;
    int ItemsHeight() const;
    void PaintItem(CRenderContext& ctx, int index, const SRect& rc);
    void ScrollTo(int y);
    void ScrollItemIntoView(int index);
    void MoveHot(int delta);

    int m_iCurSel = -1;
    bool m_bDropped = false;
    int m_iHotItem = -1;
    int m_nDropScroll = 0;
    bool m_bThumbDrag = false;
    int m_nThumbGrab = 0;  // where the thumb was taken, from its top
    int m_nScrollBarWidth = 4;
    ARGB m_dwScrollThumbColor = 0xFFC2C8D2;
    bool m_bHot = false, m_bPushed = false;
    SSize m_szDropBox;
    std::string m_sNormalImage, m_sHotImage, m_sPushedImage, m_sDisabledImage, m_sArrowImage;
    int m_iItemFont = -1;
    SRect m_rcItemTextPadding{6, 0, 6, 0};
    ARGB m_dwItemTextColor = 0, m_dwItemBkColor = 0xFFFFFFFF, m_dwItemHotBkColor = 0xFFE8F0FE,
         m_dwItemSelectedBkColor = 0xFFCCE0FF, m_dwItemSelectedTextColor = 0, m_dwItemHotTextColor = 0,
         m_dwDropBorderColor = 0xFF999999;
};

}  // namespace uikit
