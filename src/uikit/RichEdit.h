#pragma once
// Rich edit: a multi-line markup text (a licence, for instance) that wraps to the control's
// width and scrolls vertically by wheel or keys. It is a viewer: the text changes only through
// SetText. Links in it send "link" like a label's.

#include <memory>

#include "uikit/Control.h"

namespace uikit {

class CRichEditUI : public CControlUI {
  public:
    CRichEditUI();
    ~CRichEditUI() override;
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetText(const std::string& text) override;
    void SetPos(const SRect& rc) override;
    bool WantsFocus() const override { return true; }
    bool IsInteractiveAt(SPoint) const override { return true; }
    void DoEvent(SEventUI& event) override;
    void PaintText(CRenderContext& ctx) override;

    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool b) { m_bReadOnly = b; }
    bool IsRich() const { return m_bShowHtml; }
    int GetScrollPos() const { return m_nScrollY; }
    int GetScrollRange() const;
    void SetScrollPos(int y);
    int GetContentHeight() const;
    int LinkAt(SPoint pt) const;

  private:
    const CTextLayout& Layout() const;
    SRect ViewRect() const { return m_rcItem.Deflate(m_rcTextPadding); }
    SRect TextRect() const;

    bool m_bReadOnly = true;
    bool m_bShowScrollBar = true;
    int m_nScrollY = 0;
    int m_iPushedLink = -1;
    mutable std::unique_ptr<CTextLayout> m_pLayout;  // rebuilt when text, width or look change
    mutable int m_nLayoutWidth = -1;
};

}  // namespace uikit
