#pragma once
// Labels and texts: a text in the control's font, colour and alignment, or brace markup with
// numbered links when showhtml is on. A click on a link sends "link" with its number as wParam.

#include <string>
#include <vector>

#include "uikit/Control.h"

namespace uikit {

class CLabelUI : public CControlUI {
  public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    SSize EstimateSize(SSize available) override;
    void PaintText(CRenderContext& ctx) override;
    void DoEvent(SEventUI& event) override;
    bool IsInteractiveAt(SPoint pt) const override;
    // A text with links takes the focus, one Tab stop per link; Return or Space follows it.
    bool WantsFocus() const override { return HasLinks(); }
    int GetFocusStops() const override { return HasLinks() ? GetLinkCount() : 1; }
    int GetFocusStop() const override { return m_iFocusLink; }
    void SetFocusStop(int stop) override;
    bool HasLinks() const;

    // Links of the markup text in text order.
    int GetLinkCount() const;
    std::string GetLinkTarget(int index) const;
    // Where link index is drawn, in window coordinates (one rectangle per line it spans).
    std::vector<SRect> GetLinkRects(int index) const;
    int GetHotLink() const { return m_iHotLink; }
    int LinkAt(SPoint pt) const;
    // Size of the text as laid out in the current width.
    SSize GetTextSize() const;

  protected:
    SRect TextRect() const { return m_rcItem.Deflate(DirectionalTextPadding()); }
    bool m_bAutoCalcWidth = false;
    int m_iHotLink = -1;
    int m_iPushedLink = -1;
    int m_iFocusLink = -1;
};

class CTextUI : public CLabelUI {
  public:
    CTextUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
};

}  // namespace uikit
