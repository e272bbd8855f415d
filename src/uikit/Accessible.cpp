/*
 * Maps kit controls onto the accessibility model: each function takes an SAccNode (a control plus
 * an optional part index) and works out role, name, description, state, children, action, value or
 * bounds from the control's interfaces, attributes and text. AccRole is the hub. AccState,
 * AccActionName and AccDoAction all switch on its result, so a change to role detection changes
 * what state, action and action name a node reports. Parts are created only by AccChildren, as
 * combo items and label links. The window's top level lists controls with a role, leaving out
 * combo items and anything hidden or clipped out of the client area.
 */
#include "uikit/Accessible.h"

#include <algorithm>

#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Edit.h"
#include "uikit/Label.h"
#include "uikit/Markup.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/Window.h"

namespace uikit {

namespace {

// Markup is stripped only when the control shows HTML, so a plain-text control keeps angle
// brackets literally; the result is trimmed, so whitespace-only text counts as empty in the role
// and name checks that call this.
std::string Plain(const CControlUI* c, const std::string& text) {
    std::string plain = c->IsShowHtml() ? ParseMarkup(text).PlainText() : text;
    return std::string(Trim(plain));
}

// Buttons are excluded even when they are labels with links, so a button is exposed as one push
// button rather than as a holder of link parts.
bool HasLinks(CControlUI* c) {
    auto* label = dynamic_cast<const CLabelUI*>(c);
    return label && !c->GetInterface("Button") && label->HasLinks();
}

// Inside a combo box: its items are the box's children, not the window's.
bool InsideCombo(const CControlUI* c) {
    // Walks every ancestor, not only the direct parent, so a control nested at any depth under a
    // combo box is left to the combo's own children list.
    for (const CControlUI* p = c->GetParent(); p; p = p->GetParent())
        if (dynamic_cast<const CComboUI*>(p))
            return true;
    return false;
}

// Clips the control's rect to the client area, then to each ancestor's rect in turn, stopping once
// it is empty. Example: a control at (0,100)-(50,120) inside a parent at (0,0)-(200,90) clips to
// empty and is not on screen.
bool OnScreen(CWindowUI& window, const CControlUI* c) {
    SSize client = window.GetClientSize();
    SRect visible = c->GetPos().Intersect({0, 0, client.cx, client.cy});
    for (const CControlUI* p = c->GetParent(); p && !visible.IsEmpty(); p = p->GetParent())
        visible = visible.Intersect(p->GetPos());
    return !visible.IsEmpty();
}

// Only these seven names are recognized, matched without case; any other "accrole" value gives
// Unknown, which keeps the control out of the window's children.
EAccRole RoleFromText(const std::string& text) {
    static const std::pair<const char*, EAccRole> kRoles[] = {
        {"none", EAccRole::Unknown},        {"button", EAccRole::PushButton},
        {"checkbox", EAccRole::CheckBox},   {"label", EAccRole::Label},
        {"image", EAccRole::Image},         {"link", EAccRole::Link},
        {"progress", EAccRole::ProgressBar}};
    for (const auto& [name, role] : kRoles)
        if (EqualsNoCase(text, name))
            return role;
    return EAccRole::Unknown;
}

}  // namespace

const char* AccRoleName(EAccRole role) {
    switch (role) {
        case EAccRole::Unknown:
            return "none";
        case EAccRole::Frame:
            return "frame";
        case EAccRole::Dialog:
            return "dialog";
        case EAccRole::Alert:
            return "alert";
        case EAccRole::Window:
            return "window";
        case EAccRole::PushButton:
            return "push button";
        case EAccRole::ToggleButton:
            return "toggle button";
        case EAccRole::CheckBox:
            return "check box";
        case EAccRole::RadioButton:
            return "radio button";
        case EAccRole::ComboBox:
            return "combo box";
        case EAccRole::ListItem:
            return "list item";
        case EAccRole::Entry:
            return "entry";
        case EAccRole::Label:
            return "label";
        case EAccRole::Link:
            return "link";
        case EAccRole::ProgressBar:
            return "progress bar";
        case EAccRole::Image:
            return "image";
    }
    // Reached only for a value outside the enumerators, since every named role returns inside the
    // switch.
    return "none";
}

// A missing or unrecognized "accrole" falls back to Frame; matching ignores case.
EAccRole AccWindowRole(CWindowUI& window) {
    const std::string role = window.GetAttribute("accrole");
    if (EqualsNoCase(role, "dialog"))
        return EAccRole::Dialog;
    if (EqualsNoCase(role, "alert"))
        return EAccRole::Alert;
    if (EqualsNoCase(role, "window"))
        return EAccRole::Window;
    return EAccRole::Frame;
}

std::string AccWindowName(CWindowUI& window) {
    std::string name;
    // The attribute is a comma-separated list of control names, each trimmed. Missing or hidden
    // controls are skipped, and the remaining non-empty texts are joined with single spaces in
    // list order, e.g. "Save" and "Report.txt" give "Save Report.txt".
    for (const std::string& part : Split(window.GetAttribute("accnamefrom"), ',')) {
        CControlUI* c = window.FindControl(std::string(Trim(part)));
        if (!c || !c->IsShown())
            continue;
        std::string text = Plain(c, c->GetText());
        if (!text.empty())
            name += (name.empty() ? "" : " ") + text;
    }
    // With no attribute, or when every listed control is missing, hidden or empty, the native
    // title is used.
    return name.empty() ? window.GetWindowText() : name;
}

// Checks run in a fixed order and the first match wins: an explicit "accrole" beats every
// interface, Combo and Edit come before Label, CheckBox before the option cast, and the option
// cast before Button.
EAccRole AccRole(const SAccNode& node) {
    CControlUI* c = node.control;
    if (!c)
        return EAccRole::Unknown;
    if (node.part >= 0)
        return dynamic_cast<CComboUI*>(c) ? EAccRole::ListItem : EAccRole::Link;
    if (const std::string role = c->GetAttribute("accrole"); !role.empty())
        return RoleFromText(role);
    if (c->GetInterface("Combo"))
        return EAccRole::ComboBox;
    if (c->GetInterface("Edit"))
        return EAccRole::Entry;
    if (c->GetInterface("Progress"))
        return EAccRole::ProgressBar;
    if (c->GetInterface("CheckBox"))
        return EAccRole::CheckBox;
    if (auto* option = dynamic_cast<COptionUI*>(c))
        return option->GetGroup().empty() ? EAccRole::ToggleButton : EAccRole::RadioButton;
    if (c->GetInterface("Button"))
        return EAccRole::PushButton;
    if (c->GetInterface("Label") || c->GetInterface("RichEdit"))
        return Plain(c, c->GetText()).empty() ? EAccRole::Unknown : EAccRole::Label;
    // Any other control is exposed only when it carries an "accname", and then as an image.
    return c->GetAttribute("accname").empty() ? EAccRole::Unknown : EAccRole::Image;
}

std::string AccName(const SAccNode& node) {
    CControlUI* c = node.control;
    if (!c)
        return {};
    // A combo part is named by its item's trimmed text. A link part is named by the joined text of
    // its markup runs, trimmed.
    if (node.part >= 0) {
        if (auto* combo = dynamic_cast<CComboUI*>(c)) {
            CControlUI* item = combo->GetItemAt(node.part);
            return item ? std::string(Trim(item->GetText())) : std::string();
        }
        std::string text;
        // A link can span several runs (a bold word inside it, say), so every run whose link index
        // equals the part contributes.
        for (const SMarkupRun& run : ParseMarkup(c->GetText()).runs)
            if (run.link == node.part)
                text += run.text;
        return std::string(Trim(text));
    }
    if (std::string name = c->GetAttribute("accname"); !name.empty())
        return name;
    // "acclabel" names another control in the same window; with no manager or no such control the
    // label text stays empty.
    CWindowUI* w = c->GetManager();
    CControlUI* label = w ? w->FindControl(c->GetAttribute("acclabel")) : nullptr;
    std::string labelText = label ? Plain(label, label->GetText()) : std::string();
    // A combo box or a text box says its label; its item or its text is its value.
    if (auto* combo = dynamic_cast<CComboUI*>(c)) {
        // A label beats the selected item; with neither, the name is empty and never falls through
        // to the tool tip.
        if (!labelText.empty())
            return labelText;
        CControlUI* item = combo->GetCurSel() >= 0 ? combo->GetItemAt(combo->GetCurSel()) : nullptr;
        return item ? std::string(Trim(item->GetText())) : std::string();
    }
    // Edits skip their own text, which is their value rather than their name; for other controls
    // shown text beats the label.
    if (!c->GetInterface("Edit"))
        if (std::string text = Plain(c, c->GetText()); !text.empty())
            return text;
    if (!labelText.empty())
        return labelText;
    // Last resort, and it may be empty.
    return c->GetToolTip();
}

// Only whole controls have a description; parts return empty.
std::string AccDescription(const SAccNode& node) {
    return node.control && node.part < 0 ? node.control->GetAttribute("accdescription") : std::string();
}

SAccState AccState(CWindowUI& window, const SAccNode& node) {
    SAccState s;
    CControlUI* c = node.control;
    if (!c)
        return s;
    // Reflects ancestors too, so a control inside a disabled container reports disabled.
    s.enabled = c->IsEnabledInTree();
    s.showing = c->IsShown() && OnScreen(window, c);
    const EAccRole role = AccRole(node);
    // List items report only enabled, showing and selection, returning before the focus and check
    // fields.
    if (role == EAccRole::ListItem) {
        auto* combo = dynamic_cast<CComboUI*>(c);
        s.selectable = true;
        s.selected = combo && combo->GetCurSel() == node.part;
        return s;
    }
    s.focusable = c->WantsFocus();
    // The control must hold window focus. The whole control counts as focused when it has at most
    // one focus stop or no links. A part counts only when the control's current focus stop equals
    // it. Example: a label with three links on stop 1 reports focus on part 1, not on itself.
    s.focused = window.GetFocus() == c &&
                (node.part < 0 ? c->GetFocusStops() <= 1 || !HasLinks(c) : c->GetFocusStop() == node.part);
    if (role == EAccRole::CheckBox || role == EAccRole::RadioButton || role == EAccRole::ToggleButton) {
        s.checkable = true;
        auto* option = dynamic_cast<COptionUI*>(c);
        // Only options supply the checked flag; a control with a checkable role that is not an
        // option reports checkable but never checked.
        s.checked = option && option->IsSelected();
    }
    if (role == EAccRole::Entry) {
        auto* edit = dynamic_cast<CEditUI*>(c);
        // Editable needs an edit that is enabled through its ancestors and not read-only.
        s.editable = edit && c->IsEnabledInTree() && !edit->IsReadOnly();
    }
    return s;
}

std::vector<SAccNode> AccChildren(CWindowUI& window, const SAccNode& node) {
    std::vector<SAccNode> out;
    if (!node.control) {
        if (!window.GetRoot())
            return out;
        // Layout runs first so the positions OnScreen reads are current.
        window.UpdateLayout();
        // A visited control is listed when it has a role, is not under a combo box, is shown and
        // keeps some area after clipping, the same tests AccState uses for showing.
        window.GetRoot()->ForEachControl([&](CControlUI* c) {
            if (AccRole({c, -1}) != EAccRole::Unknown && !InsideCombo(c) && c->IsShown() &&
                OnScreen(window, c))
                out.push_back({c, -1});
        });
        return out;
    }
    // Parts have no children.
    if (node.part >= 0)
        return out;
    // One part per combo item, hidden items included, and one per link of a label that HasLinks
    // accepts; other controls have none.
    if (auto* combo = dynamic_cast<CComboUI*>(node.control)) {
        for (int i = 0; i < combo->GetCount(); ++i)
            out.push_back({node.control, i});
    } else if (HasLinks(node.control)) {
        // HasLinks already proved the control is a label, so this cast succeeds.
        const int n = dynamic_cast<CLabelUI*>(node.control)->GetLinkCount();
        for (int i = 0; i < n; ++i)
            out.push_back({node.control, i});
    }
    return out;
}

std::string AccActionName(const SAccNode& node) {
    switch (AccRole(node)) {
        case EAccRole::PushButton:
        case EAccRole::Link:
            return "click";
        case EAccRole::CheckBox:
        case EAccRole::RadioButton:
        case EAccRole::ToggleButton:
            return "toggle";
        case EAccRole::ListItem:
            return "press";
        // Roles such as Entry, Label or ComboBox have no action and give an empty name.
        default:
            return {};
    }
}

bool AccDoAction(CWindowUI& window, const SAccNode& node) {
    CControlUI* c = node.control;
    // Hidden or disabled controls, including those disabled through an ancestor, are refused
    // before any role check.
    if (!c || !c->IsShown() || !c->IsEnabledInTree())
        return false;
    switch (AccRole(node)) {
        case EAccRole::PushButton:
        case EAccRole::CheckBox:
        case EAccRole::RadioButton:
        case EAccRole::ToggleButton:
            // Goes through the control's Activate, the same call a released press makes on a
            // button, so the same click notification follows.
            return c->Activate();
        case EAccRole::Link:
            // A link does not activate the control: the window gets kNotifyLink with the link
            // index in wParam, and the call always reports success.
            window.SendNotify(c, kNotifyLink, static_cast<WPARAM>(node.part));
            return true;
        case EAccRole::ListItem:
            // Returns SelectItem's result, which is false for an index past the items.
            if (auto* combo = dynamic_cast<CComboUI*>(c))
                return combo->SelectItem(node.part);
            return false;
        // Roles outside the cases above have no action here.
        default:
            return false;
    }
}

// Only whole progress controls have a value, clamped into [min, max]: a value of 150 with range 0
// to 100 reports 100. The outputs are left untouched when false is returned.
bool AccValue(const SAccNode& node, double& value, double& min, double& max) {
    auto* progress = node.part < 0 ? dynamic_cast<CProgressUI*>(node.control) : nullptr;
    if (!progress)
        return false;
    min = progress->GetMinValue();
    max = progress->GetMaxValue();
    value = std::clamp<double>(progress->GetValue(), min, max);
    return true;
}

SRect AccBounds(const SAccNode& node) {
    if (!node.control)
        return {};
    if (node.part >= 0) {
        if (auto* combo = dynamic_cast<CComboUI*>(node.control))
            return combo->IsDropped() ? combo->GetItemRect(node.part) : SRect{};
        if (auto* label = dynamic_cast<CLabelUI*>(node.control)) {
            std::vector<SRect> rects = label->GetLinkRects(node.part);
            if (rects.empty())
                return {};
            // A link wrapped over lines has one rect per piece, and their union is returned:
            // (100,10)-(180,24) and (0,24)-(40,38) give (0,10)-(180,38).
            SRect all = rects.front();
            for (const SRect& rc : rects)
                all = {std::min(all.left, rc.left), std::min(all.top, rc.top), std::max(all.right, rc.right),
                       std::max(all.bottom, rc.bottom)};
            return all;
        }
    }
    // Whole controls, and parts whose control is neither a combo nor a label, use the control's
    // own position.
    return node.control->GetPos();
}

}  // namespace uikit
