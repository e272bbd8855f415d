/*
 * Runs a sliding banner carousel inside a container of floating pages. Init copies each skin page
 * into an item: its background picture, or the local picture when one exists, plus the text of its
 * first child. It then empties the container and builds only the first page. GoTo builds the
 * target page beside the current one and starts the slide timer. Each Step moves both pages until
 * the container's width is covered, then removes the page that left and selects the matching dot.
 * LimitPicture caps each picture's decoded size in the context's image cache, and ForgetPicture
 * asks the cache to reload pictures no page on screen uses.
 */
#include "window/AnimaEx.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "uikit/Container.h"
#include "uikit/Label.h"
#include "uikit/Option.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

namespace window {

using namespace uikit;

CAnimaEx::CAnimaEx(IAnimaOwner* pOwner, CContainerUI* pPages, CContainerUI* pDots)
    : m_pOwner(pOwner), m_pPages(pPages), m_pDots(pDots) {
    // Never placed in a layout: it borrows the pages' window for its timer.
    if (m_pPages && m_pPages->GetManager())
        SetManager(m_pPages->GetManager(), nullptr, false);
}

CAnimaEx::~CAnimaEx() {
    if (m_pManager)
        m_pManager->KillTimer(this, kSlideTimer);
}

// The error_code overload turns filesystem errors into "no picture" instead of exceptions.
std::string CAnimaEx::ExistingPicture(int nSortNo) const {
    std::string path = m_pOwner->GetBannerPicture(nSortNo);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return {};
    return path;
}

void CAnimaEx::Init() {
    if (!m_pOwner || !m_pPages)
        return;
    m_items.clear();
    // Metrics 0, 1 and 2 are count, width and height; sort numbers start at 1, so page i looks for
    // local picture i + 1.
    m_nCount = m_pOwner->GetBannerMetric(0);
    m_nWidth = m_pOwner->GetBannerMetric(1);
    m_nHeight = m_pOwner->GetBannerMetric(2);
    for (int i = 0; i < m_nCount; ++i) {
        CControlUI* page = m_pPages->GetItemAt(i);
        if (!page)
            continue;
        SItem item;
        item.picture = page->GetBkImage();
        if (auto* box = dynamic_cast<CContainerUI*>(page); box && box->GetCount() > 0)
            item.caption = box->GetItemAt(0)->GetText();
        if (std::string local = ExistingPicture(i + 1); !local.empty())
            item.picture = local;
        m_items.push_back(item);
    }
    // The items hold copies of the strings, so the skin's pages can go; at rest only one built
    // page is kept.
    m_pPages->RemoveAll();
    // Slides wrap over the pages built, which may be fewer than the skin's pictures.
    m_nCount = static_cast<int>(m_items.size());
    if (m_items.empty())
        return;
    // Limits are set before the first page is built so its picture decodes at the capped size;
    // every other picture is then released.
    for (const SItem& item : m_items)
        LimitPicture(item.picture);
    m_nCurrent = 0;
    m_nOffset = 0;
    m_pPages->Add(BuildPage(0));
    PlacePages();
    for (size_t i = 1; i < m_items.size(); ++i)
        ForgetPicture(m_items[i].picture);
    m_bInit = true;
}

// Indices out of range give nullptr. The caption's font is looked up by the owner's font name at
// size 14 and stays at the default when not found.
CControlUI* CAnimaEx::BuildPage(int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_items.size()))
        return nullptr;
    const SItem& item = m_items[static_cast<size_t>(nIndex)];
    auto* page = new CVerticalLayoutUI;
    page->SetFixedWidth(m_nWidth);
    page->SetFixedHeight(m_nHeight);
    page->SetBkImage(item.picture);
    page->SetFloat(true);
    auto* label = new CLabelUI;
    label->SetName("animatext");
    label->SetText(item.caption);
    label->SetFixedWidth(650);
    label->SetFixedHeight(92);
    label->SetPadding({25, 0, 25, 0});
    label->SetAttribute("textcolor", "#FF333333");
    label->SetAttribute("align", "center");
    label->SetAttribute("valign", "vcenter");
    label->SetAttribute("wordbreak", "true");
    if (m_pManager) {
        int font = m_pManager->FindFont(m_pOwner->GetBannerFontName(), 14, false, false, false);
        if (font >= 0)
            label->SetFont(font);
    }
    page->Add(label);
    page->Add(new CControlUI);
    return page;
}

void CAnimaEx::PlacePages() {
    for (int i = 0; i < m_pPages->GetCount(); ++i) {
        // Page i sits at offset + i times width: with width 650 and offset -650, page 0 is just
        // off the left edge and page 1 fills the view.
        int left = m_nOffset + i * m_nWidth;
        m_pPages->GetItemAt(i)->SetFloatPos({left, 0, left + m_nWidth, m_nHeight});
    }
    m_pPages->Invalidate();
}

void CAnimaEx::GoTo(int nIndex) {
    if (!m_bInit)
        Init();
    // Init runs lazily. A move is refused while sliding, with fewer than two pages, to the page
    // already shown, or when Init found nothing.
    if (m_bSliding || m_nCount < 2 || nIndex == m_nCurrent || !m_bInit)
        return;
    m_bSliding = true;
    if (m_pDots)
        m_pDots->SetEnabled(false);
    // The direction is chosen before the wrap. Next from the last of 4 pages asks for 4, so it
    // slides left like a forward move and lands on page 0.
    m_nDirection = nIndex > m_nCurrent ? -1 : 1;
    nIndex %= m_nCount;
    CControlUI* page = BuildPage(nIndex);
    if (m_nDirection < 0)
        m_pPages->Add(page);
    else
        m_pPages->AddAt(page, 0);
    // A page from the left starts just outside the left edge.
    m_nOffset = m_nDirection > 0 ? -m_nWidth : 0;
    PlacePages();
    // With a 650-wide container the step is 43: fifteen ticks cover 645 pixels and a sixteenth
    // moves the last 5.
    m_nDistance = m_pPages->GetPos().Width();
    m_nStep = m_nDistance / kSteps;
    m_nTarget = nIndex;
    SetTimer(kSlideTimer, kSlideTickMs);
}

void CAnimaEx::DoEvent(SEventUI& event) {
    if (event.Type == EEventType::Timer && event.wParam == kSlideTimer) {
        Step();
        return;
    }
    CControlUI::DoEvent(event);
}

void CAnimaEx::Step() {
    if (m_nStep < m_nDistance) {
        m_nDistance -= m_nStep;
    } else {
        m_nStep = m_nDistance;
        m_nDistance = 0;
    }
    // Direction -1 moves the pair left from 0 to minus the width; +1 brings them from minus the
    // width back to 0.
    m_nOffset += m_nStep * m_nDirection;
    PlacePages();
    if (m_nDistance != 0)
        return;

    KillTimer(kSlideTimer);
    // The page that left is the old one: index 0 after a forward move, index 1 after a backward
    // one. It is removed before ForgetPicture, so the check for pages on screen no longer finds
    // it.
    CControlUI* gone = m_pPages->GetItemAt(m_nDirection > 0 ? 1 : 0);
    const std::string goneImage = gone ? gone->GetBkImage() : std::string();
    m_pPages->RemoveAt(m_nDirection > 0 ? 1 : 0);
    ForgetPicture(goneImage);
    m_nOffset = 0;
    PlacePages();
    m_bSliding = false;
    if (m_pDots)
        m_pDots->SetEnabled(true);
    m_nDirection = 0;
    m_nCurrent = m_nTarget;
    if (m_pDots) {
        for (int j = 0; j < m_pDots->GetCount(); ++j)
            if (auto* dot = dynamic_cast<COptionUI*>(m_pDots->GetItemAt(j)))
                dot->Selected(j == m_nCurrent, false);
    }
}

// Only pages built later see the new pictures; the page on screen keeps its old one, which
// ForgetPicture then leaves decoded. Captions are cleared for every item, with or without a new
// picture.
void CAnimaEx::ReloadPictures() {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (std::string local = ExistingPicture(static_cast<int>(i) + 1); !local.empty()) {
            const std::string old = m_items[i].picture;
            m_items[i].picture = local;
            LimitPicture(local);
            ForgetPicture(old);
        }
        m_items[i].caption.clear();
    }
}

uikit::CImageCache* CAnimaEx::Images() const {
    CUiContext* ctx = m_pManager ? m_pManager->GetContext() : nullptr;
    return ctx ? &ctx->GetImageCache() : nullptr;
}

void CAnimaEx::LimitPicture(const std::string& picture) {
    CUiContext* ctx = m_pManager ? m_pManager->GetContext() : nullptr;
    if (!ctx || picture.empty())
        return;
    // Pictures are drawn at the page's size: pixels beyond the screen's scale are never seen.
    const double scale = std::max(1.0, ctx->GetBackend().GetScreenScale());
    // Scales below 1 count as 1: 650 by 300 at scale 1.5 is capped at 975 by 450.
    ctx->GetImageCache().SetSizeLimit(picture, {static_cast<int>(std::ceil(m_nWidth * scale)),
                                                static_cast<int>(std::ceil(m_nHeight * scale))});
}

void CAnimaEx::ForgetPicture(const std::string& picture) {
    CImageCache* images = Images();
    if (!images || picture.empty())
        return;
    // Only the pages on screen keep their pictures decoded.
    for (int i = 0; i < m_pPages->GetCount(); ++i)
        if (m_pPages->GetItemAt(i)->GetBkImage() == picture)
            return;
    images->Reload(picture);
}

}  // namespace window
