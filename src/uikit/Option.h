#pragma once
// Options (selectable buttons; options of one group in a window are exclusive) and check boxes.
// A change of selection sends "selectchanged" (after the "click" of a press).

#include "uikit/Button.h"

namespace uikit {

class COptionUI : public CButtonUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    bool Activate() override;
    void PaintBkColor(CRenderContext& ctx) override;
    void PaintStatusImage(CRenderContext& ctx) override;
    void PaintText(CRenderContext& ctx) override;

    const std::string& GetGroup() const { return m_sGroupName; }
    void SetGroup(const std::string& group) { m_sGroupName = group; }
    bool IsSelected() const { return m_bSelected; }
    // Selecting one option of a group deselects the others; bTriggerEvent false changes quietly.
    virtual void Selected(bool bSelected, bool bTriggerEvent = true);
    ARGB GetSelectedBkColor() const { return m_dwSelectedBkColor; }

  protected:
    bool m_bSelected = false;
    std::string m_sGroupName;
    std::string m_sSelectedImage, m_sSelectedHotImage, m_sSelectedForeImage;
    ARGB m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
    // bindtablayoutname / bindtabindex: the tab layout page this option shows when selected.
    std::string m_sBindTabLayout;
    int m_nBindTabIndex = -1;
};

class CCheckBoxUI : public COptionUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    bool GetCheck() const { return IsSelected(); }
    void SetCheck(bool bCheck, bool bTriggerEvent = true) { Selected(bCheck, bTriggerEvent); }
};

}  // namespace uikit
