#pragma once
// The skin's own controls: the result logos' check mark and cross (ControlEx), the settings
// chevron and the narrow banner dots (OptionEx), and the progress bar with a light running along
// its filled part (ProgressEx). RegisterCustomControls makes the layout tags create them.

#include <memory>
#include <string>

#include "uikit/Option.h"
#include "uikit/Progress.h"

namespace uikit {
class CImage;
}

namespace window {

// Registers "CControlExUI", "COptionExUI" and "CProgressExUI" with the kit's control factory.
void RegisterCustomControls();

class CControlExUI : public uikit::CControlUI {
  public:
    std::string GetClass() const override { return "ControlExUI"; }
    void* GetInterface(const std::string& name) override;
    bool DoPaint(uikit::CRenderContext& ctx, const uikit::SRect& rcPaint,
                 uikit::CControlUI* pStopControl) override;
};

class COptionExUI : public uikit::COptionUI {
  public:
    std::string GetClass() const override { return "OptionExUI"; }
    void* GetInterface(const std::string& name) override;
    bool DoPaint(uikit::CRenderContext& ctx, const uikit::SRect& rcPaint,
                 uikit::CControlUI* pStopControl) override;
    void PaintBkColor(uikit::CRenderContext& ctx) override;
};

class CProgressExUI : public uikit::CProgressUI {
  public:
    ~CProgressExUI() override;
    std::string GetClass() const override { return "ProgressExUI"; }
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintForeImage(uikit::CRenderContext& ctx) override;
    void DoEvent(uikit::SEventUI& event) override;

    static constexpr uikit::UINT kLightTimer = 1697;
    static constexpr uikit::UINT kLightPeriodMs = 100;

    const std::string& GetMoveImage() const { return m_strMoveImage; }
    bool HasLoadedMoveImage() const { return m_pMoveImage != nullptr; }
    // The light's rectangle relative to the control, in unscaled pixels.
    const uikit::SRect& GetLightRect() const { return m_rcLight; }
    bool IsLightTimerRunning() const;
    // A paused light is not drawn and does not run; unpaused, the next paint starts it again.
    void SetLightPaused(bool bPaused);
    bool IsLightPaused() const { return m_bLightPaused; }

  private:
    void StopLight();

    std::string m_strMoveImage;
    std::shared_ptr<uikit::CImage> m_pMoveImage;
    uikit::SRect m_rcLight;
    bool m_bLightPaused = false;
};

}  // namespace window
