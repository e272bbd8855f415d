#pragma once
// Containers: the plain container (children stacked over its whole area), vertical and horizontal
// layouts (children in a column or a row, fixed sizes honoured and the rest shared), and the tab
// layout (one child shown at a time).

#include <memory>
#include <vector>

#include "uikit/Control.h"

namespace uikit {

class CContainerUI : public CControlUI {
  public:
    CContainerUI();
    ~CContainerUI() override;

    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    // Children. The container owns what is added; Remove destroys unless bDoNotDestroy.
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* pControl) const;
    bool SetItemIndex(CControlUI* pControl, int index);
    virtual bool Add(CControlUI* pControl);
    virtual bool AddAt(CControlUI* pControl, int index);
    bool Add(std::unique_ptr<CControlUI> pControl) { return Add(pControl.release()); }
    virtual bool Remove(CControlUI* pControl, bool bDoNotDestroy = false);
    virtual bool RemoveAt(int index, bool bDoNotDestroy = false);
    virtual void RemoveAll();

    const SRect& GetInset() const { return m_rcInset; }
    void SetInset(const SRect& rc);
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int padding);
    bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
    void SetMouseChildEnabled(bool b) { m_bMouseChildEnabled = b; }

    // Scrolling: the offset of the content and how far it can go.
    SSize GetScrollPos() const { return m_szScrollPos; }
    SSize GetScrollRange() const { return m_szScrollRange; }
    void SetScrollPos(SSize pos);
    bool HasVScroll() const { return m_bVScroll; }
    bool HasHScroll() const { return m_bHScroll; }
    void EnableScrollBar(bool bVertical, bool bHorizontal);

    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetManager(CWindowUI* pManager, CControlUI* pParent, bool bInit = true) override;
    CControlUI* FindSubControl(const std::string& name) override;
    CControlUI* FindControlAt(SPoint pt) override;
    void ForEachControl(const std::function<void(CControlUI*)>& visit) override;
    void SetPos(const SRect& rc) override;
    bool DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStopControl) override;
    void DoEvent(SEventUI& event) override;

  protected:
    // Places a float child at its pos relative to this container's area.
    void PlaceFloat(CControlUI* pChild);
    // Which children take part in layout, hit-testing and painting.
    virtual bool IsChildActive(int index) const;
    void PaintScrollBars(CRenderContext& ctx);
    // Column (bVertical) or row layout of the children inside rc.
    void LayoutLinear(const SRect& rc, bool bVertical);

    std::vector<std::unique_ptr<CControlUI>> m_items;
    SRect m_rcInset;
    int m_iChildPadding = 0;
    bool m_bMouseChildEnabled = true;
    bool m_bVScroll = false, m_bHScroll = false;
    SSize m_szScrollPos, m_szScrollRange;
    int m_childAlign = TEXT_LEFT;  // cross-axis alignment of fixed-size children
    int m_childVAlign = TEXT_TOP;
};

class CVerticalLayoutUI : public CContainerUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetPos(const SRect& rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetPos(const SRect& rc) override;
};

class CTabLayoutUI : public CContainerUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    int GetCurSel() const { return m_iCurSel; }
    bool SelectItem(int index);
    bool SelectItem(CControlUI* pControl);
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int index) override;
    bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetPos(const SRect& rc) override;

  protected:
    bool IsChildActive(int index) const override;
    int m_iCurSel = -1;
};

}  // namespace uikit
