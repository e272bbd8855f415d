#pragma once
// Buttons with four states (normal, hot, pushed, disabled), drawn from one image per state or
// from one image cut into equal slices (stateimage with statecount, slices left to right in that
// order). A press released over the button sends "click".

#include "uikit/Label.h"

namespace uikit {

class CButtonUI : public CLabelUI {
  public:
    enum EState : unsigned { STATE_HOT = 1, STATE_PUSHED = 2, STATE_CAPTURED = 4 };

    CButtonUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    bool WantsFocus() const override { return true; }
    bool IsInteractiveAt(SPoint) const override { return true; }
    bool Activate() override;
    void DoEvent(SEventUI& event) override;
    void PaintBkColor(CRenderContext& ctx) override;
    void PaintStatusImage(CRenderContext& ctx) override;
    void PaintText(CRenderContext& ctx) override;

    unsigned GetButtonState() const { return m_uButtonState; }
    bool IsHot() const { return (m_uButtonState & STATE_HOT) != 0; }
    bool IsPushed() const { return (m_uButtonState & STATE_PUSHED) != 0; }
    void SetNormalImage(const std::string& s) { m_sNormalImage = s, Invalidate(); }
    void SetHotImage(const std::string& s) { m_sHotImage = s, Invalidate(); }
    void SetPushedImage(const std::string& s) { m_sPushedImage = s, Invalidate(); }
    void SetDisabledImage(const std::string& s) { m_sDisabledImage = s, Invalidate(); }

  protected:
    // Draws slice `index` of a strip cut into `count` equal slices; false when it cannot.
    bool DrawSlice(CRenderContext& ctx, const std::string& image, int count, int index);
    // 0 normal, 1 hot, 2 pushed, 3 disabled.
    int StateIndex() const;
    ARGB StateTextColor() const;

    unsigned m_uButtonState = 0;
    std::string m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage;
    std::string m_sStateImage;
    int m_nStateCount = 0;
    std::string m_sForeImage, m_sHotForeImage;
    ARGB m_dwHotBkColor = 0, m_dwPushedBkColor = 0, m_dwDisabledBkColor = 0;
    ARGB m_dwHotTextColor = 0, m_dwPushedTextColor = 0, m_dwFocusedTextColor = 0;
};

}  // namespace uikit
