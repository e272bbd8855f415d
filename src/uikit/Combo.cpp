/*
 * Implements a drop-down combo box whose children are its items, plus the label element used as an
 * item. The combo keeps the selected index, the hot index in the open list, the list's scroll
 * offset and a thumb-drag flag. DoPaint draws the closed box, while PaintDropList and DoDropEvent
 * handle the open list, and ShowDropDown registers the combo with the window through SetDropDown
 * while it is open. List placement, item rects, hit tests, scroll range and thumb are all
 * recomputed from item heights and the client size on each call, so no layout is cached.
 */
#include "uikit/Combo.h"

#include <algorithm>

#include "uikit/Window.h"

namespace uikit {

std::string CListLabelElementUI::GetClass() const {
    return "ListLabelElementUI";
}

void* CListLabelElementUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "ListLabelElement") || EqualsNoCase(name, "ListItem"))
        return this;
    return CLabelUI::GetInterface(name);
}

CComboUI* CListLabelElementUI::GetOwner() const {
    // An element counts as owned only when its direct parent is a combo.
    return dynamic_cast<CComboUI*>(m_pParent);
}

bool CListLabelElementUI::IsSelected() const {
    CComboUI* owner = GetOwner();
    // Selected means the owner's current index points at this exact element.
    return owner && owner->GetCurSel() >= 0 && owner->GetItemAt(owner->GetCurSel()) == this;
}

CComboUI::CComboUI() {
    m_uTextStyle = TEXT_LEFT | TEXT_VCENTER | TEXT_SINGLELINE;
    // The right padding of 24 keeps the text clear of the arrow drawn about 12 pixels from the
    // right edge.
    m_rcTextPadding = {6, 0, 24, 0};
}

std::string CComboUI::GetClass() const {
    return "ComboUI";
}

void* CComboUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Combo"))
        return this;
    return CContainerUI::GetInterface(name);
}

void CComboUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    if (key == "dropboxsize")
        ParseSize(value, m_szDropBox);
    else if (key == "normalimage")
        m_sNormalImage = value;
    else if (key == "hotimage")
        m_sHotImage = value;
    else if (key == "pushedimage")
        m_sPushedImage = value;
    else if (key == "disabledimage")
        m_sDisabledImage = value;
    else if (key == "arrowimage")
        m_sArrowImage = value;
    else if (key == "itemfont")
        m_iItemFont = ParseInt(value, -1);
    else if (key == "itemtextpadding")
        ParseRect(value, m_rcItemTextPadding);
    else if (key == "itemtextcolor")
        ParseColor(value, m_dwItemTextColor);
    else if (key == "itembkcolor")
        ParseColor(value, m_dwItemBkColor);
    else if (key == "itemhotbkcolor")
        ParseColor(value, m_dwItemHotBkColor);
    else if (key == "itemhottextcolor")
        ParseColor(value, m_dwItemHotTextColor);
    else if (key == "itemselectedbkcolor")
        ParseColor(value, m_dwItemSelectedBkColor);
    else if (key == "itemselectedtextcolor")
        ParseColor(value, m_dwItemSelectedTextColor);
    else if (key == "dropbordercolor")
        ParseColor(value, m_dwDropBorderColor);
    else if (key == "scrollthumbcolor")
        ParseColor(value, m_dwScrollThumbColor);
    else if (key == "scrollbarwidth")
        m_nScrollBarWidth = std::clamp(ParseInt(value, 4), 2, 16);
    else if (key == "cursel" || key == "selectedid") {
        // The base control keeps the raw attribute, and the container's handling is skipped for
        // it.
        CControlUI::SetAttribute(name, value);
        m_iCurSel = ParseInt(value, -1);  // items may follow in the layout file
        return;
    }
    CContainerUI::SetAttribute(name, value);
}

std::string CComboUI::GetText() const {
    // With no item at the selected index the text is empty.
    CControlUI* item = GetItemAt(m_iCurSel);
    return item ? item->GetText() : std::string();
}

bool CComboUI::AddAt(CControlUI* pControl, int index) {
    int before = GetCount();
    if (!CContainerUI::AddAt(pControl, index))
        return false;
    // Inserting at or before the selection shifts it so the same item stays selected: selection 2,
    // insert at 1 gives 3; insert at 3 leaves it. The check against the old count leaves alone an
    // index set by cursel before the items existed.
    if (m_iCurSel >= 0 && m_iCurSel < before && index <= m_iCurSel)
        ++m_iCurSel;
    return true;
}

bool CComboUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    // Defers to RemoveAt so selection bookkeeping lives in one place.
    return RemoveAt(GetItemIndex(pControl), bDoNotDestroy);
}

bool CComboUI::RemoveAt(int index, bool bDoNotDestroy) {
    if (!CContainerUI::RemoveAt(index, bDoNotDestroy))
        return false;
    // Removing before the selection shifts it down: selection 3, remove 1 gives 2.
    if (index == m_iCurSel)
        m_iCurSel = -1;  // the selected item went away: nothing is selected
    else if (index < m_iCurSel)
        --m_iCurSel;
    // Indices after the removed one moved, so the hot item is dropped rather than pointing at a
    // different item.
    m_iHotItem = -1;
    Invalidate();
    return true;
}

void CComboUI::RemoveAll() {
    // The list closes first so the window no longer holds the combo as its drop-down while it has
    // no items.
    ShowDropDown(false);
    CContainerUI::RemoveAll();
    m_iCurSel = -1;
    m_iHotItem = -1;
}

void CComboUI::SetPos(const SRect& rc) {
    // Only the combo's own rect is set; item rects come from GetItemRect.
    CControlUI::SetPos(rc);
}  // items are laid out in the list

CControlUI* CComboUI::FindControlAt(SPoint pt) {
    // Hit testing stops at the combo, so items never get pointer events through the tree; the open
    // list handles them in DoDropEvent.
    if (!m_bVisible || !m_bMouseEnabled || !m_rcItem.Contains(pt))
        return nullptr;
    return this;
}

bool CComboUI::SelectItem(int index, bool bTakeFocus, bool bTriggerEvent) {
    // -1 is accepted and clears the selection; other out-of-range indices fail. Focus is taken
    // before the no-change check, so reselecting the current item still focuses but sends no
    // notification.
    if (index < -1 || index >= GetCount())
        return false;
    if (bTakeFocus)
        SetFocus();
    if (index == m_iCurSel)
        return true;
    int old = m_iCurSel;
    m_iCurSel = index;
    Invalidate();
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, kNotifyItemSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
    return true;
}

bool CComboUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    // Activation toggles the list.
    ShowDropDown(!m_bDropped);
    return true;
}

void CComboUI::ShowDropDown(bool bShow) {
    if (bShow == m_bDropped)
        return;
    // An empty combo or one outside a window never opens.
    if (bShow && (GetCount() == 0 || !m_pManager))
        return;
    m_bDropped = bShow;
    m_iHotItem = -1;
    if (m_pManager) {
        if (bShow) {
            m_pManager->SetDropDown(this);
            // Any leftover thumb drag is cancelled on open.
            m_bThumbDrag = false;
            // The selected item starts in view, at the top of the list.
            int y = 0;
            for (int i = 0; i < m_iCurSel; ++i)
                y += ItemHeight(i);
            // Resetting first means an old offset never survives, even when the target clamps to
            // zero and ScrollTo does nothing.
            m_nDropScroll = 0;
            ScrollTo(y);
            m_pManager->SendNotify(this, kNotifyDropDown);
        } else if (m_pManager->GetDropDown() == this) {
            m_pManager->SetDropDown(nullptr);
        }
        // The whole window repaints because the list draws outside the combo's rect.
        m_pManager->Invalidate({});
    }
}

int CComboUI::ItemHeight(int index) const {
    CControlUI* item = GetItemAt(index);
    if (!item || !item->IsVisible())
        return 0;
    // Hidden items take no space; visible ones use their fixed height or 24 pixels.
    return item->GetFixedHeight() > 0 ? item->GetFixedHeight() : 24;
}

int CComboUI::ItemsHeight() const {
    int total = 0;
    for (int i = 0; i < GetCount(); ++i)
        total += ItemHeight(i);
    return total;
}

SRect CComboUI::GetDropRect() const {
    int total = ItemsHeight();
    // The list height is the items' total capped at the drop box height (300 by default), plus 2
    // for the border; the width defaults to the combo's.
    int height = std::min(total, m_szDropBox.cy > 0 ? m_szDropBox.cy : 300) + 2;
    int width = m_szDropBox.cx > 0 ? m_szDropBox.cx : m_rcItem.Width();
    // Without a window the client is assumed just big enough for the list below, so it opens
    // downward.
    SSize client = m_pManager ? m_pManager->GetClientSize() : SSize{m_rcItem.right, m_rcItem.bottom + height};
    int below = client.cy - m_rcItem.bottom, above = m_rcItem.top;
    SRect rc{m_rcItem.left, m_rcItem.bottom, m_rcItem.left + width, m_rcItem.bottom + height};
    // Below the box, over nothing the user reads to choose, while a few items fit there (the list
    // scrolls); above it only when the space below is too small for that.
    int fewItems = 0;
    for (int i = 0; i < std::min(GetCount(), 4); ++i)
        fewItems += ItemHeight(i);
    // Flips above only when the list does not fit below, the space below cannot show the first
    // four items, and there is more room above. Example: client 600 high, combo bottom 560, items
    // of 24: 40 below is under 98, so with 500 above the list opens upward, capped at 500.
    if (height > below && below < fewItems + 2 && above > below) {
        height = std::min(height, above);
        rc = {m_rcItem.left, m_rcItem.top - height, m_rcItem.left + width, m_rcItem.top};
    } else {
        // Below, the list is cut to the space left, never negative, and the items scroll.
        rc.bottom = m_rcItem.bottom + std::min(height, std::max(below, 0));
    }
    return rc;
}

int CComboUI::GetDropScrollRange() const {
    // How far the items overflow the inner height, 0 when they fit: 20 items of 24 make 480 in a
    // 302 high list, giving 480 minus 300, so 180.
    return std::max(0, ItemsHeight() - (GetDropRect().Height() - 2));
}

SRect CComboUI::GetScrollThumbRect() const {
    const int range = GetDropScrollRange();
    if (range <= 0)
        return {};
    // The track is inset 1 pixel on the left and 3 on the other sides.
    const SRect track = GetDropRect().Deflate({1, 3, 3, 3});
    const int trackHeight = track.Height();
    const int total = ItemsHeight();
    if (trackHeight <= 0 || total <= 0)
        return {};
    // The thumb is the visible share of the track, at least 16 pixels or the whole track if
    // shorter; with the numbers above and a 296 track, 296 times 300 over 480 gives 185.
    const int thumb =
        std::clamp(trackHeight * (total - range) / total, std::min(16, trackHeight), trackHeight);
    // The thumb's top moves over the free track in proportion to the offset, reaching the bottom
    // at full range.
    const int top = track.top + (trackHeight - thumb) * m_nDropScroll / range;
    return {track.right - m_nScrollBarWidth, top, track.right, top + thumb};
}

void CComboUI::ScrollTo(int y) {
    // Clamped into 0..range; an unchanged offset skips the repaint.
    const int scroll = std::clamp(y, 0, GetDropScrollRange());
    if (scroll == m_nDropScroll)
        return;
    m_nDropScroll = scroll;
    if (m_pManager)
        m_pManager->Invalidate({});
}

void CComboUI::ScrollItemIntoView(int index) {
    if (index < 0 || index >= GetCount())
        return;
    const SRect drop = GetDropRect().Deflate({1, 1, 1, 1});
    const SRect item = GetItemRect(index);
    // Scrolls by the least amount that brings the item fully inside the list's inner rect.
    if (item.top < drop.top)
        ScrollTo(m_nDropScroll - (drop.top - item.top));
    else if (item.bottom > drop.bottom)
        ScrollTo(m_nDropScroll + (item.bottom - drop.bottom));
}

void CComboUI::MoveHot(int delta) {
    // Starts from the hot item, else the selection; with neither, from -1, so Down lands on item
    // 0. The clamp also lets Home and End pass plus or minus the count to reach the ends.
    const int from = m_iHotItem < 0 ? m_iCurSel : m_iHotItem;
    m_iHotItem = std::clamp(from + delta, 0, std::max(0, GetCount() - 1));
    ScrollItemIntoView(m_iHotItem);
    if (m_pManager)
        m_pManager->Invalidate({});
}

SRect CComboUI::GetItemRect(int index) const {
    SRect drop = GetDropRect();
    // Items stack from one pixel inside the top border, shifted up by the scroll offset; hidden
    // items get zero height.
    int y = drop.top + 1 - m_nDropScroll;
    for (int i = 0; i < index; ++i)
        y += ItemHeight(i);
    return {drop.left + 1, y, drop.right - 1, y + ItemHeight(index)};
}

int CComboUI::ItemAtPoint(SPoint pt) const {
    SRect drop = GetDropRect();
    if (!drop.Contains(pt))
        return -1;
    for (int i = 0; i < GetCount(); ++i) {
        SRect rc = GetItemRect(i);
        // Zero-height hidden items are skipped so they never take a hit.
        if (!rc.IsEmpty() && rc.Contains(pt))
            return i;
    }
    return -1;
}

bool CComboUI::DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI*) {
    // Nothing is drawn when the combo's rect misses the repaint area.
    if (m_rcItem.Intersect(rcPaint).IsEmpty())
        return true;
    ctx.Save();
    ctx.ClipRect(m_rcItem);
    PaintBkColor(ctx);
    PaintBkImage(ctx);
    const std::string* image = &m_sNormalImage;
    // Image priority: disabled, then pushed (held or list open), then hot, else normal.
    if (!IsEnabledInTree() && !m_sDisabledImage.empty())
        image = &m_sDisabledImage;
    else if ((m_bPushed || m_bDropped) && !m_sPushedImage.empty())
        image = &m_sPushedImage;
    else if (m_bHot && !m_sHotImage.empty())
        image = &m_sHotImage;
    if (!image->empty())
        DrawImage(ctx, *image);
    if (!m_sArrowImage.empty()) {
        DrawImage(ctx, m_sArrowImage);
    } else {
        // A small chevron at the right end.
        double cx = m_rcItem.right - 12, cy = m_rcItem.top + m_rcItem.Height() / 2.0;
        ARGB c = GetEffectiveTextColor();
        ctx.DrawLine(cx - 4, cy - 2, cx, cy + 2, 1.5, c, ELineCap::Round);
        ctx.DrawLine(cx, cy + 2, cx + 4, cy - 2, 1.5, c, ELineCap::Round);
    }
    std::string text = GetText();
    if (!text.empty()) {
        SRect rc = m_rcItem.Deflate(m_rcTextPadding);
        STextParams params = MakeTextParams(text, rc.Width());
        // Markup is off here, so tags in an item's text show literally in the box even when the
        // item renders them in the list.
        params.markup = false;
        CTextLayout layout(m_pManager, params);
        layout.Draw(ctx, rc, m_sName);
    }
    PaintBorder(ctx);
    ctx.Restore();
    return true;
}

void CComboUI::PaintItem(CRenderContext& ctx, int index, const SRect& rc) {
    CControlUI* item = GetItemAt(index);
    bool selected = index == m_iCurSel, hot = index == m_iHotItem;
    ARGB bk = selected ? m_dwItemSelectedBkColor : hot ? m_dwItemHotBkColor : m_dwItemBkColor;
    // An item's own background applies only when it is neither selected nor hot.
    if (item->GetBkColor() && !selected && !hot)
        bk = item->GetBkColor();
    if (bk)
        ctx.FillRect(rc, bk);
    // The item's own text colour comes first, else the combo's item colour; selected or hot
    // colours override it, and with none at all the window default or opaque black is used.
    ARGB color = item->GetTextColor() ? item->GetTextColor() : m_dwItemTextColor;
    if (selected && m_dwItemSelectedTextColor)
        color = m_dwItemSelectedTextColor;
    else if (hot && m_dwItemHotTextColor)
        color = m_dwItemHotTextColor;
    if (!color)
        color = m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
    std::string text = item->GetText();
    if (text.empty())
        return;
    SRect textRect = rc.Deflate(m_rcItemTextPadding);
    STextParams params;
    params.text = text;
    params.markup = item->IsShowHtml();
    // The item's font comes first, else the combo's item font, else the combo's own font.
    params.font = item->GetFont() >= 0 ? item->GetFont() : (m_iItemFont >= 0 ? m_iItemFont : m_iFont);
    params.color = color;
    params.style = TEXT_LEFT | TEXT_VCENTER | TEXT_SINGLELINE;
    params.width = textRect.Width();
    CTextLayout layout(m_pManager, params);
    layout.Draw(ctx, textRect, item->GetName().empty() ? m_sName : item->GetName());
}

void CComboUI::PaintDropList(CRenderContext& ctx) {
    if (!m_bDropped)
        return;
    SRect drop = GetDropRect();
    ctx.Save();
    // White is used when no item background is set, so the window never shows through the list.
    ctx.FillRect(drop, m_dwItemBkColor ? m_dwItemBkColor : 0xFFFFFFFF);
    // Items are clipped inside the 1 pixel border, which is drawn last over them.
    ctx.ClipRect(drop.Deflate({1, 1, 1, 1}));
    for (int i = 0; i < GetCount(); ++i) {
        SRect rc = GetItemRect(i);
        // Hidden items and items scrolled out of the list are skipped.
        if (rc.IsEmpty() || rc.Intersect(drop).IsEmpty())
            continue;
        PaintItem(ctx, i, rc);
    }
    // The thumb is drawn only when the list scrolls and a thumb colour is set.
    if (SRect thumb = GetScrollThumbRect(); !thumb.IsEmpty() && m_dwScrollThumbColor)
        ctx.FillRoundRect(thumb, {m_nScrollBarWidth / 2, m_nScrollBarWidth / 2}, m_dwScrollThumbColor);
    ctx.Restore();
    ctx.DrawBorder(drop, {1, 1, 1, 1}, m_dwDropBorderColor);
}

void CComboUI::DoDropEvent(SEventUI& event) {
    switch (event.Type) {
        case EEventType::MouseMove:
        case EEventType::MouseEnter: {
            // During a thumb drag the pointer's y, less the grab offset, maps linearly from the
            // free track length onto the scroll range; hot tracking pauses.
            if (m_bThumbDrag) {
                const SRect thumb = GetScrollThumbRect();
                const SRect track = GetDropRect().Deflate({1, 3, 3, 3});
                const int free = std::max(1, track.Height() - thumb.Height());
                ScrollTo((event.ptMouse.y - m_nThumbGrab - track.top) * GetDropScrollRange() / free);
                break;
            }
            int hot = ItemAtPoint(event.ptMouse);
            if (hot != m_iHotItem) {
                m_iHotItem = hot;
                Invalidate();
                if (m_pManager)
                    m_pManager->Invalidate({});
            }
            break;
        }
        case EEventType::ButtonDown: {
            // The bar's strip: the thumb is taken where it was pressed; a press beside it jumps
            // there.
            SRect thumb = GetScrollThumbRect();
            // With no thumb, or a press more than 4 pixels left of the thumb's column, nothing
            // happens here and the release picks the item.
            if (thumb.IsEmpty() || event.ptMouse.x < thumb.left - 4)
                break;
            const int range = GetDropScrollRange();
            const SRect track = GetDropRect().Deflate({1, 3, 3, 3});
            if (event.ptMouse.y < thumb.top || event.ptMouse.y >= thumb.bottom) {
                const int free = std::max(1, track.Height() - thumb.Height());
                // A press off the thumb centres the thumb on the pointer, and the drag then starts
                // from its new position.
                ScrollTo((event.ptMouse.y - track.top - thumb.Height() / 2) * range / free);
                thumb = GetScrollThumbRect();
            }
            m_bThumbDrag = true;
            m_nThumbGrab = event.ptMouse.y - thumb.top;
            break;
        }
        case EEventType::ButtonUp: {
            // A release that ends a thumb drag never selects an item.
            if (m_bThumbDrag) {
                m_bThumbDrag = false;
                break;
            }
            int index = ItemAtPoint(event.ptMouse);
            // Disabled items cannot be chosen; the list closes before the selection is made.
            if (index >= 0 && GetItemAt(index)->IsEnabled()) {
                ShowDropDown(false);
                SelectItem(index);
            }
            break;
        }
        case EEventType::ScrollWheel:
            // One wheel notch of 120 scrolls 24 pixels, a default item height; positive deltas
            // scroll up.
            ScrollTo(m_nDropScroll - event.wheelDelta * 24 / 120);
            break;
        default:
            break;
    }
}

void CComboUI::DoEvent(SEventUI& event) {
    switch (event.Type) {
        case EEventType::MouseEnter:
            m_bHot = true, Invalidate();
            return;
        case EEventType::MouseLeave:
            m_bHot = false, Invalidate();
            return;
        case EEventType::ButtonDown:
            m_bPushed = true;
            // A press toggles the list through Activate and skips the container's handler.
            Activate();
            return;
        case EEventType::ButtonUp:
            m_bPushed = false, Invalidate();
            return;
        case EEventType::KillFocus:
            // Losing focus closes the list.
            ShowDropDown(false);
            return;
        case EEventType::KeyDown:
            // Alt+Down and F4 open the list, as in native combo boxes.
            if (!m_bDropped &&
                (event.chKey == KEY_F4 || (event.chKey == KEY_DOWN && (event.wKeyState & MOD_ALT)))) {
                ShowDropDown(true);
                return;
            }
            switch (event.chKey) {
                case KEY_UP:
                    // Open, Up/Down move the hot item; closed, they change the selection at once,
                    // notify, and stop at the ends.
                    if (m_bDropped)
                        MoveHot(-1);
                    else if (m_iCurSel > 0)
                        SelectItem(m_iCurSel - 1);
                    return;
                case KEY_DOWN:
                    if (m_bDropped)
                        MoveHot(+1);
                    else if (m_iCurSel + 1 < GetCount())
                        SelectItem(m_iCurSel + 1);
                    return;
                case KEY_PAGEUP:
                case KEY_PAGEDOWN:
                    if (m_bDropped) {
                        // A page is as many items of the first item's height as fit, minus one, at
                        // least 1: a 300 inner height with 24 pixel items gives 300/24 minus 1, so
                        // 11.
                        const int page =
                            std::max(1, (GetDropRect().Height() - 2) / std::max(1, ItemHeight(0)) - 1);
                        MoveHot(event.chKey == KEY_PAGEUP ? -page : page);
                        return;
                    }
                    break;
                case KEY_HOME:
                case KEY_END:
                    if (m_bDropped) {
                        MoveHot(event.chKey == KEY_HOME ? -GetCount() : GetCount());
                        return;
                    }
                    break;
                case KEY_RETURN:
                case KEY_SPACE:
                    // Open with a hot item, the list closes and that item is selected; otherwise
                    // the list toggles.
                    if (m_bDropped && m_iHotItem >= 0) {
                        int index = m_iHotItem;
                        ShowDropDown(false);
                        SelectItem(index);
                    } else {
                        ShowDropDown(!m_bDropped);
                    }
                    return;
                case KEY_ESCAPE:
                    ShowDropDown(false);
                    return;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    // Keys not handled above, and all other events, go to the container.
    CContainerUI::DoEvent(event);
}

}  // namespace uikit
