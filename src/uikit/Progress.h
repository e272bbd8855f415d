#pragma once
// Progress bar: value between minimum and maximum, filled horizontally (left to right) or
// vertically (bottom to top) with forecolor and/or foreimage over the background.

#include "uikit/Label.h"

namespace uikit {

class CProgressUI : public CLabelUI {
  public:
    CProgressUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintForeImage(CRenderContext& ctx) override;

    int GetMinValue() const { return m_nMin; }
    void SetMinValue(int v) { m_nMin = v, Invalidate(); }
    int GetMaxValue() const { return m_nMax; }
    void SetMaxValue(int v) { m_nMax = v, Invalidate(); }
    int GetValue() const { return m_nValue; }
    void SetValue(int v);  // not clamped; drawing clamps
    bool IsHorizontal() const { return m_bHorizontal; }
    void SetHorizontal(bool b) { m_bHorizontal = b, Invalidate(); }
    const std::string& GetForeImage() const { return m_sForeImage; }
    void SetForeImage(const std::string& s) { m_sForeImage = s, Invalidate(); }
    // The filled part in window coordinates.
    SRect GetFilledRect() const;

  protected:
    int m_nMin = 0, m_nMax = 100, m_nValue = 0;
    bool m_bHorizontal = true;
    std::string m_sForeImage;
    ARGB m_dwForeColor = 0;
};

}  // namespace uikit
