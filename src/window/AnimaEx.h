#pragma once
// The banner carousel of the running page: one page on screen at rest, two while a page slides in
// sideways (15 steps on a 20 ms kit timer), position dots that follow the page shown and are
// disabled while a page slides. Pages are built one at a time from the banner items; the pages
// float in their container and are placed at each step.

#include <string>
#include <vector>

#include "uikit/Control.h"

namespace uikit {
class CContainerUI;
class CImageCache;
}  // namespace uikit

namespace window {

// What the carousel asks of the window that owns it.
class IAnimaOwner {
  public:
    virtual ~IAnimaOwner() = default;
    // 0: banner count, 1: page width, 2: page height.
    virtual int GetBannerMetric(int nKind) = 0;
    virtual std::string GetBannerFontName() = 0;
    // Local picture of the banner with that sort number (from 1); empty when there is none.
    virtual std::string GetBannerPicture(int nSortNo) = 0;
};

class CAnimaEx : public uikit::CControlUI {
  public:
    CAnimaEx(IAnimaOwner* pOwner, uikit::CContainerUI* pPages, uikit::CContainerUI* pDots);
    ~CAnimaEx() override;

    std::string GetClass() const override { return "AnimaEx"; }
    void Init();
    void GoTo(int nIndex);
    void Next() { GoTo(m_nCurrent + 1); }
    bool IsSliding() const { return m_bSliding; }
    void ReloadPictures();
    void DoEvent(uikit::SEventUI& event) override;

    bool IsInitialised() const { return m_bInit; }
    int GetCurrent() const { return m_nCurrent; }
    struct SItem {
        std::string picture, caption;
    };
    const std::vector<SItem>& GetItems() const { return m_items; }

    static constexpr uikit::UINT kSlideTimer = 6375;
    static constexpr uikit::UINT kSlideTickMs = 20;
    static constexpr int kSteps = 15;

  private:
    uikit::CControlUI* BuildPage(int nIndex);
    void PlacePages();
    void Step();
    std::string ExistingPicture(int nSortNo) const;
    uikit::CImageCache* Images() const;
    void LimitPicture(const std::string& picture);
    void ForgetPicture(const std::string& picture);

    IAnimaOwner* m_pOwner;
    uikit::CContainerUI* m_pPages;
    uikit::CContainerUI* m_pDots;
    std::vector<SItem> m_items;
    int m_nCount = 0, m_nWidth = 0, m_nHeight = 0;
    int m_nCurrent = 0, m_nTarget = 0;
    bool m_bInit = false, m_bSliding = false;
    int m_nDirection = 0;
    int m_nDistance = 0, m_nStep = 0;
    int m_nOffset = 0;  // horizontal offset of the first page in the container
};

}  // namespace window
