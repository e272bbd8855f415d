// The keyboard: which controls Tab reaches and in what order, the page's main button, the keys the
// window handles itself (Esc, Return on a text box, arrows in an option group) and the focus mark.

#include <algorithm>

#include "uikit/Button.h"
#include "uikit/Combo.h"
#include "uikit/Label.h"
#include "uikit/Option.h"
#include "uikit/Window.h"

namespace uikit {

namespace {

constexpr ARGB kFocusMarkColor = 0xFF0057FF;
constexpr int kFocusMarkWidth = 2;
// The mark's outer edge lies this far outside the control; one pixel stays free between them.
constexpr int kFocusMarkOffset = kFocusMarkWidth + 1;

SRect Inflate(const SRect& rc, int by) {
    return {rc.left - by, rc.top - by, rc.right + by, rc.bottom + by};
}

bool IsMarked(const CControlUI* control, const char* attribute) {
    return ParseBool(control->GetAttribute(attribute));
}

}  // namespace

bool CWindowUI::IsReachable(CControlUI* c) const {
    if (!c || !c->WantsFocus() || !c->IsShown() || !c->IsEnabledInTree() || !c->IsKeyboardEnabled())
        return false;
    // Off-screen parts (a panel below a shortened window, a page slid aside) are out of reach.
    SRect visible = c->GetPos().Intersect({0, 0, m_rcWindow.Width(), m_rcWindow.Height()});
    for (const CControlUI* p = c->GetParent(); p && !visible.IsEmpty(); p = p->GetParent())
        visible = visible.Intersect(p->GetPos());
    return !visible.IsEmpty();
}

std::vector<CControlUI*> CWindowUI::GetFocusOrder() {
    std::vector<CControlUI*> found;
    if (!m_pRoot)
        return found;
    UpdateLayout();
    m_pRoot->ForEachControl([&](CControlUI* c) {
        if (IsReachable(c))
            found.push_back(c);
    });
    std::stable_sort(found.begin(), found.end(),
                     [](CControlUI* a, CControlUI* b) { return a->GetPos().top < b->GetPos().top; });
    // Rows: a control belongs to the row of the one before it when they overlap by at least half
    // of the lower one's height (a check box beside its taller text is one row).
    std::vector<CControlUI*> order;
    std::size_t start = 0;
    while (start < found.size()) {
        const SRect first = found[start]->GetPos();
        std::size_t end = start + 1;
        while (end < found.size()) {
            const SRect rc = found[end]->GetPos();
            const int overlap = std::min(first.bottom, rc.bottom) - rc.top;
            if (overlap * 2 < std::min(first.Height(), rc.Height()) || overlap <= 0)
                break;
            ++end;
        }
        std::vector<CControlUI*> row(found.begin() + static_cast<std::ptrdiff_t>(start),
                                     found.begin() + static_cast<std::ptrdiff_t>(end));
        std::stable_sort(row.begin(), row.end(), [this](CControlUI* a, CControlUI* b) {
            return m_bRightToLeft ? a->GetPos().right > b->GetPos().right
                                  : a->GetPos().left < b->GetPos().left;
        });
        order.insert(order.end(), row.begin(), row.end());
        start = end;
    }
    return order;
}

CControlUI* CWindowUI::GetMainButton() {
    for (CControlUI* c : GetFocusOrder())
        if (IsMarked(c, "default"))
            return c;
    return nullptr;
}

void CWindowUI::FocusMainButton() {
    if (m_pFocus && IsReachable(m_pFocus))
        return;
    // Without a main button the first Tab picks the first control.
    CControlUI* main = GetMainButton();
    SetFocus(main);
    if (main && m_pFocus == main)
        main->SetFocusStop(0);
}

void CWindowUI::FocusNext(bool bBackward) {
    // Every control gives as many stops as it has (a text one per link).
    struct SStop {
        CControlUI* control;
        int stop;
    };
    std::vector<SStop> stops;
    for (CControlUI* c : GetFocusOrder()) {
        const int n = std::max(1, c->GetFocusStops());
        for (int i = 0; i < n; ++i)
            stops.push_back({c, i});
    }
    if (stops.empty())
        return;
    std::size_t index = bBackward ? stops.size() - 1 : 0;
    auto it = std::find_if(stops.begin(), stops.end(), [this](const SStop& s) {
        return s.control == m_pFocus &&
               (s.stop == m_pFocus->GetFocusStop() || m_pFocus->GetFocusStops() <= 1);
    });
    if (it == stops.end() && m_pFocus)
        it = std::find_if(stops.begin(), stops.end(),
                          [this](const SStop& s) { return s.control == m_pFocus; });
    if (it != stops.end()) {
        const std::size_t at = static_cast<std::size_t>(it - stops.begin());
        index = bBackward ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
    }
    SetFocus(stops[index].control);
    if (m_pFocus == stops[index].control) {
        m_pFocus->SetFocusStop(stops[index].stop);
        // Said again with the stop set: a move between the links of one text is a focus change.
        AccessibleEvent(m_pFocus, EAccEvent::Focus);
    }
    Invalidate({});
}

bool CWindowUI::HandleWindowKey(UINT key, UINT modifiers) {
    if (key == KEY_ESCAPE) {
        // As the window's cancel control (a close button) would on a click.
        for (CControlUI* c : GetFocusOrder())
            if (IsMarked(c, "cancel")) {
                c->Activate();
                return true;
            }
        return false;
    }
    CControlUI* focus = m_pFocus && IsReachable(m_pFocus) ? m_pFocus : nullptr;
    if (key == KEY_RETURN && !focus) {
        if (CControlUI* main = GetMainButton())
            main->Activate();
        return true;
    }
    auto* option = dynamic_cast<COptionUI*>(focus);
    const bool arrow = key == KEY_LEFT || key == KEY_RIGHT || key == KEY_UP || key == KEY_DOWN;
    if (arrow && option && !option->GetGroup().empty() && (modifiers & (MOD_CONTROL | MOD_ALT)) == 0) {
        std::vector<COptionUI*> group;
        for (CControlUI* c : GetFocusOrder())
            if (auto* o = dynamic_cast<COptionUI*>(c); o && o->GetGroup() == option->GetGroup())
                group.push_back(o);
        auto it = std::find(group.begin(), group.end(), option);
        if (it == group.end() || group.size() < 2)
            return true;
        // Left goes back in reading order, so it is the next option in a mirrored row.
        bool forward = key == KEY_RIGHT || key == KEY_DOWN;
        if (m_bRightToLeft && (key == KEY_LEFT || key == KEY_RIGHT))
            forward = !forward;
        const std::size_t at = static_cast<std::size_t>(it - group.begin());
        COptionUI* next = group[forward ? (at + 1) % group.size() : (at + group.size() - 1) % group.size()];
        SetFocus(next);
        if (m_pFocus == next)
            next->Activate();
        return true;
    }
    return false;
}

std::vector<SRect> CWindowUI::GetFocusMarkRects() {
    std::vector<SRect> rects;
    if (!m_bKeyboardUsed || !m_pFocus || !IsReachable(m_pFocus))
        return rects;
    if (auto* label = dynamic_cast<CLabelUI*>(m_pFocus); label && label->HasLinks()) {
        for (const SRect& rc : label->GetLinkRects(std::max(0, label->GetFocusStop())))
            rects.push_back(Inflate(rc, kFocusMarkOffset));
        return rects;
    }
    rects.push_back(Inflate(m_pFocus->GetPos(), kFocusMarkOffset));
    return rects;
}

void CWindowUI::PaintFocusMark(CRenderContext& ctx) {
    std::vector<SRect> rects = GetFocusMarkRects();
    if (rects.empty())
        return;
    SSize round = m_pFocus->GetBorderRound();
    if (round.cx <= 0 && round.cy <= 0)
        round = m_pFocus->GetColorRound();
    // Concentric with the control's corners, so the mark never reaches into the control.
    const int radius = std::max(round.cx, round.cy) + kFocusMarkOffset;
    for (const SRect& rc : rects)
        ctx.DrawRoundBorder(rc, kFocusMarkWidth, {radius, radius}, kFocusMarkColor);
}

}  // namespace uikit
