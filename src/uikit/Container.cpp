/*
 * Keeps an ordered list of owned child controls and lays them out, paints them and hit-tests them
 * inside this control's rectangle, minus its inset. Adding a child takes ownership and attaches it
 * to the container's window manager; removing one destroys it unless the caller asks to keep it.
 * The plain container gives every child the whole inner area, the vertical and horizontal layouts
 * stack children along one axis and share out the space left over, and the tab layout shows only
 * its selected child. The scroll position set by the wheel or SetScrollPos feeds back into SetPos,
 * which places the children again.
 */
#include "uikit/Container.h"

#include <algorithm>

#include "uikit/Window.h"

namespace uikit {

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    // Children go first, while this container is still whole.
    m_items.clear();
}

std::string CContainerUI::GetClass() const {
    return "ContainerUI";
}

void* CContainerUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Container"))
        return this;
    return CControlUI::GetInterface(name);
}

// Any index outside 0..count-1, including -1, gives nullptr, so callers can pass an unset
// selection straight in.
CControlUI* CContainerUI::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

// Linear search by pointer; a null or foreign control gives -1, which RemoveAt then rejects.
int CContainerUI::GetItemIndex(CControlUI* pControl) const {
    for (int i = 0; i < GetCount(); ++i)
        if (m_items[static_cast<std::size_t>(i)].get() == pControl)
            return i;
    return -1;
}

// The target index is a position in the final list, so it must be below the count. For example,
// moving A to index 2 in [A,B,C] erases it to give [B,C], then inserts it to give [B,C,A].
bool CContainerUI::SetItemIndex(CControlUI* pControl, int index) {
    int from = GetItemIndex(pControl);
    if (from < 0 || index < 0 || index >= GetCount())
        return false;
    auto item = std::move(m_items[static_cast<std::size_t>(from)]);
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + index, std::move(item));
    NeedUpdate();
    return true;
}

bool CContainerUI::Add(CControlUI* pControl) {
    return AddAt(pControl, GetCount());
}

// The index may equal the count, which appends. Ownership passes to the container only on success;
// after a false return the caller still owns pControl. The child is initialised only when this
// container already has a manager.
bool CContainerUI::AddAt(CControlUI* pControl, int index) {
    if (!pControl || index < 0 || index > GetCount())
        return false;
    m_items.insert(m_items.begin() + index, std::unique_ptr<CControlUI>(pControl));
    pControl->SetManager(m_pManager, this, m_pManager != nullptr);
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    return RemoveAt(GetItemIndex(pControl), bDoNotDestroy);
}

// Without bDoNotDestroy the child is destroyed when the local unique_ptr leaves scope, after it is
// already out of the list. With it, the child is detached from the window first and handed back to
// the caller.
bool CContainerUI::RemoveAt(int index, bool bDoNotDestroy) {
    if (index < 0 || index >= GetCount())
        return false;
    auto item = std::move(m_items[static_cast<std::size_t>(index)]);
    m_items.erase(m_items.begin() + index);
    if (bDoNotDestroy) {
        item->SetManager(nullptr, nullptr, false);
        (void)item.release();  // the caller owns it now
    }
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    m_items.clear();
    NeedUpdate();
}

void CContainerUI::SetInset(const SRect& rc) {
    m_rcInset = rc;
    NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
    m_iChildPadding = padding;
    NeedUpdate();
}

// Both axes are clamped to 0..range, so with a vertical range of 100 a request of 150 becomes 100
// and -20 becomes 0. An unchanged position returns early; otherwise the children are placed again
// at the current rectangle so the new offset takes effect.
void CContainerUI::SetScrollPos(SSize pos) {
    pos.cx = std::clamp(pos.cx, 0, m_szScrollRange.cx);
    pos.cy = std::clamp(pos.cy, 0, m_szScrollRange.cy);
    if (pos == m_szScrollPos)
        return;
    m_szScrollPos = pos;
    SetPos(m_rcItem);
    Invalidate();
}

void CContainerUI::EnableScrollBar(bool bVertical, bool bHorizontal) {
    m_bVScroll = bVertical;
    m_bHScroll = bHorizontal;
    NeedUpdate();
}

// Every recognised key is also passed to the base class before it is applied here. An inset that
// fails to parse leaves the old inset in place.
void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    SRect rc;
    if (key == "inset") {
        CControlUI::SetAttribute(name, value);
        if (ParseRect(value, rc))
            SetInset(rc);
    } else if (key == "childpadding") {
        CControlUI::SetAttribute(name, value);
        SetChildPadding(ParseInt(value));
    } else if (key == "mousechild") {
        CControlUI::SetAttribute(name, value);
        m_bMouseChildEnabled = ParseBool(value);
    } else if (key == "vscrollbar") {
        CControlUI::SetAttribute(name, value);
        EnableScrollBar(ParseBool(value), m_bHScroll);
    } else if (key == "hscrollbar") {
        CControlUI::SetAttribute(name, value);
        EnableScrollBar(m_bVScroll, ParseBool(value));
    } else if (key == "childalign") {
        CControlUI::SetAttribute(name, value);
        auto v = ToLower(value);
        // Any value other than center or right falls back to left.
        m_childAlign = v == "center" ? TEXT_CENTER : v == "right" ? TEXT_RIGHT : TEXT_LEFT;
        NeedUpdate();
    } else if (key == "childvalign") {
        CControlUI::SetAttribute(name, value);
        auto v = ToLower(value);
        m_childVAlign = (v == "vcenter" || v == "center") ? TEXT_VCENTER
                        : v == "bottom"                   ? TEXT_BOTTOM
                                                          : TEXT_TOP;
        NeedUpdate();
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

// Children are attached before the container itself, and each gets this container as its parent.
void CContainerUI::SetManager(CWindowUI* pManager, CControlUI* pParent, bool bInit) {
    for (auto& item : m_items)
        item->SetManager(pManager, this, bInit);
    CControlUI::SetManager(pManager, pParent, bInit);
}

// Depth-first search that checks this control's own name before its children and returns the first
// match.
CControlUI* CContainerUI::FindSubControl(const std::string& name) {
    if (m_sName == name)
        return this;
    for (auto& item : m_items)
        if (CControlUI* found = item->FindSubControl(name))
            return found;
    return nullptr;
}

// The plain container treats every child as active; the tab layout narrows this to the selected
// page.
bool CContainerUI::IsChildActive(int) const {
    return true;
}

CControlUI* CContainerUI::FindControlAt(SPoint pt) {
    if (!m_bVisible || !m_rcItem.Contains(pt))
        return nullptr;
    if (m_bMouseChildEnabled) {
        // Children are searched from last to first because later children paint over earlier ones,
        // so the topmost hit wins. If no child is hit, the container answers for itself only when
        // it takes the mouse.
        for (int i = GetCount() - 1; i >= 0; --i) {
            if (!IsChildActive(i))
                continue;
            if (CControlUI* hit = m_items[static_cast<std::size_t>(i)]->FindControlAt(pt))
                return hit;
        }
    }
    return m_bMouseEnabled ? this : nullptr;
}

void CContainerUI::ForEachControl(const std::function<void(CControlUI*)>& visit) {
    visit(this);
    for (auto& item : m_items)
        item->ForEachControl(visit);
}

// Only the left and top of the float position are used, as offsets from the container's outer
// top-left corner, ignoring the inset. The fixed size applies unless the child's estimate gives a
// positive width or height.
void CContainerUI::PlaceFloat(CControlUI* pChild) {
    const SRect& pos = pChild->GetFloatPos();
    SSize size{pChild->GetFixedWidth(), pChild->GetFixedHeight()};
    SSize est = pChild->EstimateSize({m_rcItem.Width(), m_rcItem.Height()});
    if (est.cx > 0)
        size.cx = est.cx;
    if (est.cy > 0)
        size.cy = est.cy;
    int left = m_rcItem.left + pos.left, top = m_rcItem.top + pos.top;
    pChild->SetPos({left, top, left + size.cx, top + size.cy});
}

// Every visible, active, non-float child gets the whole inner area minus its own padding, so
// children overlap. The scroll position is not applied here.
void CContainerUI::SetPos(const SRect& rc) {
    CControlUI::SetPos(rc);
    SRect inner = rc.Deflate(m_rcInset);
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* child = m_items[static_cast<std::size_t>(i)].get();
        if (!child->IsVisible() || !IsChildActive(i))
            continue;
        if (child->IsFloat()) {
            PlaceFloat(child);
            continue;
        }
        child->SetPos(inner.Deflate(child->GetPadding()));
    }
}

// The first pass measures each child along the main axis. Children with a positive estimate get
// that size clamped to their bounds; the others are shared whatever space is left over.
void CContainerUI::LayoutLinear(const SRect& rc, bool bVertical) {
    CControlUI::SetPos(rc);
    const SRect inner = rc.Deflate(m_rcInset);
    const int availMain = bVertical ? inner.Height() : inner.Width();
    const int availCross = bVertical ? inner.Width() : inner.Height();

    struct SSlot {
        CControlUI* control;
        SSize est;
        int main = 0;
        bool adjustable = false;
        int minMain = 0, maxMain = 0;
    };
    std::vector<SSlot> slots;
    int used = 0;
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* child = m_items[static_cast<std::size_t>(i)].get();
        if (!child->IsVisible() || !IsChildActive(i))
            continue;
        if (child->IsFloat()) {
            PlaceFloat(child);
            continue;
        }
        const SRect& pad = child->GetPadding();
        int padMain = bVertical ? pad.top + pad.bottom : pad.left + pad.right;
        int padCross = bVertical ? pad.left + pad.right : pad.top + pad.bottom;
        // The cross-axis room loses the child's padding, while the main axis offers the whole
        // available length.
        SSize avail =
            bVertical ? SSize{availCross - padCross, availMain} : SSize{availMain, availCross - padCross};
        SSlot slot{child, child->EstimateSize(avail)};
        slot.minMain = bVertical ? child->GetMinHeight() : child->GetMinWidth();
        // The maximum is raised to at least the minimum so that the clamp below always gets a
        // valid range.
        slot.maxMain = std::max(slot.minMain, bVertical ? child->GetMaxHeight() : child->GetMaxWidth());
        int estMain = bVertical ? slot.est.cy : slot.est.cx;
        if (estMain > 0) {
            slot.main = std::clamp(estMain, slot.minMain, slot.maxMain);
            used += slot.main;
        } else {
            slot.adjustable = true;
        }
        used += padMain;
        slots.push_back(slot);
    }
    // Gaps fall only between children, so n children add n-1 gaps.
    if (!slots.empty())
        used += m_iChildPadding * static_cast<int>(slots.size() - 1);

    // The rest is shared by the children without a size; one that would fall below its minimum or
    // above its maximum takes that bound and leaves the pool.
    int rest = availMain - used;
    std::vector<SSlot*> pool;
    for (auto& s : slots)
        if (s.adjustable)
            pool.push_back(&s);
    // For example, with 300 pixels left and three unsized children where one has a maximum of 50,
    // the share of 100 exceeds it, so that child takes 50 and 250 remains. The next round gives
    // the other two 125 each. With 100 left and three children, each gets 33 and the last gets 34.
    while (!pool.empty()) {
        // A negative remainder counts as zero, so shares never go negative, though children held
        // at their minimum can still overflow the box.
        int share = std::max(0, rest) / static_cast<int>(pool.size());
        bool bounded = false;
        for (auto it = pool.begin(); it != pool.end();) {
            SSlot* s = *it;
            if (share < s->minMain || share > s->maxMain) {
                s->main = share < s->minMain ? s->minMain : s->maxMain;
                rest -= s->main;
                it = pool.erase(it);
                bounded = true;
            } else {
                ++it;
            }
        }
        // Once any child has been bound, the share is worked out again for the smaller pool.
        if (bounded)
            continue;
        int remainder = std::max(0, rest) - share * static_cast<int>(pool.size());
        for (SSlot* s : pool)
            s->main = share;
        pool.back()->main += remainder;  // the last one takes the pixels the division left over
        break;
    }

    const int scroll = bVertical ? m_szScrollPos.cy : m_szScrollPos.cx;
    int pos = (bVertical ? inner.top : inner.left) - scroll;
    const int start = pos;
    for (auto& s : slots) {
        const SRect& pad = s.control->GetPadding();
        int padCross = bVertical ? pad.left + pad.right : pad.top + pad.bottom;
        int room = availCross - padCross;
        int estCross = bVertical ? s.est.cx : s.est.cy;
        int minCross = bVertical ? s.control->GetMinWidth() : s.control->GetMinHeight();
        int maxCross = std::max(minCross, bVertical ? s.control->GetMaxWidth() : s.control->GetMaxHeight());
        // A child without a cross-axis estimate fills the room; an estimate is capped at the room.
        // Clamping to the minimum can still make the child wider than the room.
        int cross = estCross > 0 ? std::min(estCross, room) : room;
        cross = std::clamp(cross, minCross, maxCross);
        int offset = 0;
        // Alignment only moves children that estimated their cross size, since filling children
        // have nothing to spare. Both flag pairs are tested so the same code serves either axis.
        if (estCross > 0) {
            int align = bVertical ? m_childAlign : m_childVAlign;
            if (align & (TEXT_CENTER | TEXT_VCENTER))
                offset = (room - cross) / 2;
            else if (align & (TEXT_RIGHT | TEXT_BOTTOM))
                offset = room - cross;
        }
        SRect r;
        if (bVertical) {
            int x = inner.left + pad.left + offset;
            r = {x, pos + pad.top, x + cross, pos + pad.top + s.main};
            pos += pad.top + s.main + pad.bottom + m_iChildPadding;
        } else {
            int y = inner.top + pad.top + offset;
            r = {pos + pad.left, y, pos + pad.left + s.main, y + cross};
            pos += pad.left + s.main + pad.right + m_iChildPadding;
        }
        s.control->SetPos(r);
    }
    // The gap added after the last child is taken off again. For example, two children of 20 with
    // a gap of 5 advance pos by 50, giving a content length of 45.
    int content = pos - start - (slots.empty() ? 0 : m_iChildPadding);
    bool scrollable = bVertical ? m_bVScroll : m_bHScroll;
    // Without a scroll bar on this axis, the range is zero and content that does not fit is simply
    // cut off.
    int range = scrollable ? std::max(0, content - availMain) : 0;
    if (bVertical)
        m_szScrollRange.cy = range;
    else
        m_szScrollRange.cx = range;
    // The second pass starts at the pulled-back offset, which now equals the range, so the
    // recursion runs only once.
    if (scroll > range) {
        // The content shrank below the offset: pull it back and place the children again.
        if (bVertical)
            m_szScrollPos.cy = range;
        else
            m_szScrollPos.cx = range;
        LayoutLinear(rc, bVertical);
    }
}

// The thumb length is view squared over total, with at least 16 pixels. For example, with a view
// of 200 and a range of 200 the total is 400 and the thumb is 100; at scroll position 100 its top
// is inner.top plus 100*100/200, which is 50.
void CContainerUI::PaintScrollBars(CRenderContext& ctx) {
    if (m_bVScroll && m_szScrollRange.cy > 0) {
        SRect inner = m_rcItem.Deflate(m_rcInset);
        int view = inner.Height(), total = view + m_szScrollRange.cy;
        int thumb = std::max(16, view * view / std::max(1, total));
        int top = inner.top + (view - thumb) * m_szScrollPos.cy / std::max(1, m_szScrollRange.cy);
        ctx.FillRoundRect({m_rcItem.right - 7, top, m_rcItem.right - 2, top + thumb}, {3, 3}, 0x80808080);
    }
    if (m_bHScroll && m_szScrollRange.cx > 0) {
        SRect inner = m_rcItem.Deflate(m_rcInset);
        int view = inner.Width(), total = view + m_szScrollRange.cx;
        int thumb = std::max(16, view * view / std::max(1, total));
        int left = inner.left + (view - thumb) * m_szScrollPos.cx / std::max(1, m_szScrollRange.cx);
        ctx.FillRoundRect({left, m_rcItem.bottom - 7, left + thumb, m_rcItem.bottom - 2}, {3, 3}, 0x80808080);
    }
}

// Reaching pStopControl ends the child loop, and it is passed down so nested containers stop at it
// too. No-clip children are painted after the clip is restored, so they can spill outside this
// control and land above its border and scroll bars.
bool CContainerUI::DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStopControl) {
    if (m_rcItem.Intersect(rcPaint).IsEmpty())
        return true;
    std::vector<CControlUI*> unclipped;
    ctx.Save();
    if (!m_bNoClip)
        ctx.ClipRect(m_rcItem);
    PaintBkColor(ctx);
    PaintBkImage(ctx);
    PaintStatusImage(ctx);
    PaintForeImage(ctx);
    PaintText(ctx);
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* child = m_items[static_cast<std::size_t>(i)].get();
        if (!child->IsVisible() || !IsChildActive(i))
            continue;
        if (child == pStopControl)
            break;
        if (child->IsNoClip()) {
            unclipped.push_back(child);
            continue;
        }
        if (child->GetPos().Intersect(rcPaint).IsEmpty())
            continue;
        child->DoPaint(ctx, rcPaint, pStopControl);
    }
    PaintBorder(ctx);
    PaintScrollBars(ctx);
    ctx.Restore();
    for (CControlUI* child : unclipped)
        child->DoPaint(ctx, rcPaint, pStopControl);
    return true;
}

// The wheel moves 40 pixels per 120 units of delta. The vertical axis takes it whenever it can
// scroll, and the horizontal axis only otherwise. Handled wheel events are not passed on; with no
// range at all, the event goes to the base class.
void CContainerUI::DoEvent(SEventUI& event) {
    if (event.Type == EEventType::ScrollWheel && (m_szScrollRange.cy > 0 || m_szScrollRange.cx > 0)) {
        int step = event.wheelDelta * 40 / 120;
        SSize pos = m_szScrollPos;
        if (m_szScrollRange.cy > 0)
            pos.cy -= step;
        else
            pos.cx -= step;
        SetScrollPos(pos);
        return;
    }
    CControlUI::DoEvent(event);
}

std::string CVerticalLayoutUI::GetClass() const {
    return "VerticalLayoutUI";
}
void* CVerticalLayoutUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "VerticalLayout"))
        return this;
    return CContainerUI::GetInterface(name);
}
// Stacks the children top to bottom.
void CVerticalLayoutUI::SetPos(const SRect& rc) {
    LayoutLinear(rc, true);
}

std::string CHorizontalLayoutUI::GetClass() const {
    return "HorizontalLayoutUI";
}
void* CHorizontalLayoutUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "HorizontalLayout"))
        return this;
    return CContainerUI::GetInterface(name);
}
// Stacks the children left to right.
void CHorizontalLayoutUI::SetPos(const SRect& rc) {
    LayoutLinear(rc, false);
}

std::string CTabLayoutUI::GetClass() const {
    return "TabLayoutUI";
}
void* CTabLayoutUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "TabLayout"))
        return this;
    return CContainerUI::GetInterface(name);
}

// Only the selected page counts as active for layout, painting and hit-testing; -1 makes every
// child inactive.
bool CTabLayoutUI::IsChildActive(int index) const {
    return index == m_iCurSel;
}

// An out-of-range index fails and the current page counts as success with no change. The manager
// is told the old page is hidden before the layout is refreshed.
bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount())
        return false;
    if (index == m_iCurSel)
        return true;
    CControlUI* old = GetItemAt(m_iCurSel);
    m_iCurSel = index;
    if (old && m_pManager)
        m_pManager->OnControlHidden(old);
    NeedUpdate();
    Invalidate();
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* pControl) {
    return SelectItem(GetItemIndex(pControl));
}

bool CTabLayoutUI::Add(CControlUI* pControl) {
    return AddAt(pControl, GetCount());
}

// The first page added becomes selected, and an insertion at or before the selected page moves the
// index so the same page stays shown. For example, with page 1 selected an insertion at 0 makes
// the selection 2. A pending selection at or beyond the old count is left alone.
bool CTabLayoutUI::AddAt(CControlUI* pControl, int index) {
    int before = GetCount();
    if (!CContainerUI::AddAt(pControl, index))
        return false;
    if (m_iCurSel < 0)
        m_iCurSel = 0;
    else if (m_iCurSel < before && index <= m_iCurSel)
        ++m_iCurSel;  // the shown page stays shown
    return true;
}

// Removing a page before the selected one shifts the index down, so with page 2 selected, removing
// 0 gives 1. Removing the selected page itself leaves the index in place, so the next page shows,
// unless it was the last page, in which case the one before it shows.
bool CTabLayoutUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    int index = GetItemIndex(pControl);
    if (!CContainerUI::RemoveAt(index, bDoNotDestroy))
        return false;
    if (index < m_iCurSel || m_iCurSel >= GetCount())
        --m_iCurSel;
    if (m_iCurSel < 0 && GetCount() > 0)
        m_iCurSel = 0;
    return true;
}

void CTabLayoutUI::RemoveAll() {
    CContainerUI::RemoveAll();
    m_iCurSel = -1;
}

// An index beyond the current children is kept as it is, so it takes effect once enough pages have
// been added. A value that fails to parse counts as 0.
void CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    if (EqualsNoCase(name, "selectedid")) {
        CControlUI::SetAttribute(name, value);
        int index = ParseInt(value, 0);
        if (index >= 0 && index < GetCount())
            SelectItem(index);
        else
            m_iCurSel = index;  // children may follow in the layout file
        return;
    }
    CContainerUI::SetAttribute(name, value);
}

// The selected page is anchored at the inner top-left corner and shrunk to its positive estimate,
// but never grown beyond the inner area.
void CTabLayoutUI::SetPos(const SRect& rc) {
    CControlUI::SetPos(rc);
    SRect inner = rc.Deflate(m_rcInset);
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* child = m_items[static_cast<std::size_t>(i)].get();
        if (!child->IsVisible() || !IsChildActive(i))
            continue;
        if (child->IsFloat()) {
            PlaceFloat(child);
            continue;
        }
        SRect r = inner.Deflate(child->GetPadding());
        SSize est = child->EstimateSize({r.Width(), r.Height()});
        if (est.cx > 0)
            r.right = r.left + std::min(est.cx, r.Width());
        if (est.cy > 0)
            r.bottom = r.top + std::min(est.cy, r.Height());
        child->SetPos(r);
    }
}

}  // namespace uikit
