/*
 * Exposes the kit's controls to assistive technologies through ATK on GTK. NewWindow makes a
 * GtkWindow subclass whose accessible answers for the window and hands out KitNode objects, one
 * per control or control part, made on first request and cached in the window's STree. Each node
 * callback reads live data through the Acc* functions and the tree's resolve callback. Notify
 * collects change events into dirty flags and sets, and one idle pass turns them into ATK signals,
 * but only after a client has asked for the window's children. Gone, Forget and the widget's
 * destruction mark nodes defunct, and defunct nodes answer empty.
 */
#include "uikit/GtkAccessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "uikit/Control.h"
#include "uikit/Edit.h"
#include "uikit/Window.h"

// Silences deprecation warnings for everything up to the matching end macro at the bottom of the
// file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

using namespace uikit;

// Declared ahead because Ensure and the class setup use these before the type macros further down
// define them.
GType kit_node_get_type(void);
GType kit_value_node_get_type(void);
GType kit_text_node_get_type(void);
GType kit_window_accessible_get_type(void);
GType kit_window_get_type(void);

namespace {

struct STree;

// One control or part of one, as an ATK object.
struct KitNode {
    // Must stay first, so a KitNode pointer is also its AtkObject and GObject.
    AtkObject parent;
    // The shared tree of the window this node belongs to; the node does not own it.
    STree* tree;
    // The control and part this object stands for; part -1 is the whole control.
    SAccNode node;
    // Once set, every callback answers empty, zero or unknown instead of reaching the control.
    bool defunct;
    // The state last reported, which TellStates compares against to decide which changes to
    // signal.
    SAccState last;
    // Owned copies that are replaced on each request and freed in NodeFinalize.
    gchar* name;
    gchar* description;
};
struct KitNodeClass {
    AtkObjectClass parent_class;
};

struct KitWindowAccessible {
    GtkWindowAccessible parent;
};
struct KitWindowAccessibleClass {
    GtkWindowAccessibleClass parent_class;
};

// A GtkWindow subclass that exists so its accessible type can be KitWindowAccessible.
struct KitWindow {
    GtkWindow parent;
};
struct KitWindowClass {
    GtkWindowClass parent_class;
};

// Everything one window's accessibles share; lives as long as the GTK window.
struct STree {
    // Gives the live window, or null once Forget has cleared it.
    std::function<CWindowUI*()> resolve;
    AtkObject* root = nullptr;  // not owned: the widget's accessible
    bool asked = false;         // an assistive technology has looked: keep it told
    // Keyed by control and part. Each entry holds one reference, which is dropped by Gone or
    // FreeTree.
    std::map<std::pair<CControlUI*, int>, KitNode*> nodes;
    // The snapshot TellChildren diffs against to find additions and removals.
    std::vector<SAccNode> children;  // the window's children as last told
    // The node last announced as focused; it is empty when nothing is focused.
    SAccNode focused;
    bool childrenDirty = false, stateDirty = false, focusDirty = false;
    // Controls whose name or value changed since the last idle pass.
    std::set<CControlUI*> names, values;
    // The pending idle source, or 0 when none is scheduled.
    guint idle = 0;

    CWindowUI* Window() const { return resolve ? resolve() : nullptr; }
};

// The object-data key under which each window widget holds its STree.
const char* kTreeKey = "kestrix-acc-tree";

// Maps the kit's roles onto ATK's; Unknown falls through to ATK_ROLE_UNKNOWN.
AtkRole AtkRoleOf(EAccRole role) {
    switch (role) {
        case EAccRole::Frame:
            return ATK_ROLE_FRAME;
        case EAccRole::Dialog:
            return ATK_ROLE_DIALOG;
        case EAccRole::Alert:
            return ATK_ROLE_ALERT;
        case EAccRole::Window:
            return ATK_ROLE_WINDOW;
        case EAccRole::PushButton:
            return ATK_ROLE_PUSH_BUTTON;
        case EAccRole::ToggleButton:
            return ATK_ROLE_TOGGLE_BUTTON;
        case EAccRole::CheckBox:
            return ATK_ROLE_CHECK_BOX;
        case EAccRole::RadioButton:
            return ATK_ROLE_RADIO_BUTTON;
        case EAccRole::ComboBox:
            return ATK_ROLE_COMBO_BOX;
        case EAccRole::ListItem:
            return ATK_ROLE_LIST_ITEM;
        case EAccRole::Entry:
            return ATK_ROLE_ENTRY;
        case EAccRole::Label:
            return ATK_ROLE_LABEL;
        case EAccRole::Link:
            return ATK_ROLE_LINK;
        case EAccRole::ProgressBar:
            return ATK_ROLE_PROGRESS_BAR;
        case EAccRole::Image:
            return ATK_ROLE_IMAGE;
        case EAccRole::Unknown:
            break;
    }
    return ATK_ROLE_UNKNOWN;
}

KitNode* Node(gpointer p) {
    // Valid for every node type, since each one starts with a KitNode.
    return reinterpret_cast<KitNode*>(p);
}

// The node's object, made on first use; the tree holds one reference.
KitNode* Ensure(STree* tree, const SAccNode& node, AtkObject* parent) {
    // A cached node is returned as is, so its ATK type and parent are fixed when the node is first
    // made.
    auto key = std::make_pair(node.control, node.part);
    if (auto it = tree->nodes.find(key); it != tree->nodes.end())
        return it->second;
    // A progress bar gets the value interface, and an entry gets the text and editable-text
    // interfaces.
    GType type = kit_node_get_type();
    const EAccRole role = AccRole(node);
    if (role == EAccRole::ProgressBar)
        type = kit_value_node_get_type();
    else if (role == EAccRole::Entry)
        type = kit_text_node_get_type();
    auto* n = Node(g_object_new(type, nullptr));
    n->tree = tree;
    n->node = node;
    atk_object_initialize(ATK_OBJECT(n), nullptr);
    atk_object_set_parent(ATK_OBJECT(n), parent);
    // Seeding last means the first TellStates only reports real changes.
    if (CWindowUI* w = tree->Window())
        n->last = AccState(*w, node);
    // The map keeps the reference that g_object_new returned.
    tree->nodes[key] = n;
    return n;
}

AtkObject* ParentFor(STree* tree, const SAccNode& node) {
    // A whole control hangs under the window accessible, and a part hangs under its control's
    // node, which is made if needed.
    if (node.part < 0)
        return tree->root;
    return ATK_OBJECT(Ensure(tree, {node.control, -1}, tree->root));
}

std::vector<SAccNode> ChildrenOf(STree* tree, const SAccNode& node) {
    CWindowUI* w = tree->Window();
    // No window means no children.
    return w ? AccChildren(*w, node) : std::vector<SAccNode>{};
}

void Defunct(KitNode* n) {
    n->defunct = true;
    atk_object_notify_state_change(ATK_OBJECT(n), ATK_STATE_DEFUNCT, TRUE);
}

// ---------------------------------------------------------------- the node's AtkObject

const gchar* NodeGetName(AtkObject* obj) {
    KitNode* n = Node(obj);
    if (n->defunct)
        return "";
    g_free(n->name);
    // Rebuilt on each request and kept on the node, so the returned pointer stays valid until the
    // next request.
    n->name = g_strdup(AccName(n->node).c_str());
    return n->name;
}

const gchar* NodeGetDescription(AtkObject* obj) {
    KitNode* n = Node(obj);
    if (n->defunct)
        return "";
    g_free(n->description);
    n->description = g_strdup(AccDescription(n->node).c_str());
    return n->description;
}

AtkRole NodeGetRole(AtkObject* obj) {
    KitNode* n = Node(obj);
    return n->defunct ? ATK_ROLE_UNKNOWN : AtkRoleOf(AccRole(n->node));
}

gint NodeGetNChildren(AtkObject* obj) {
    KitNode* n = Node(obj);
    return n->defunct ? 0 : static_cast<gint>(ChildrenOf(n->tree, n->node).size());
}

AtkObject* NodeRefChild(AtkObject* obj, gint i) {
    KitNode* n = Node(obj);
    if (n->defunct)
        return nullptr;
    // Children are read fresh on each call, never from a cache.
    std::vector<SAccNode> children = ChildrenOf(n->tree, n->node);
    if (i < 0 || i >= static_cast<gint>(children.size()))
        return nullptr;
    // The extra reference goes to the caller, as ref_child requires; the tree keeps its own.
    return ATK_OBJECT(g_object_ref(Ensure(n->tree, children[static_cast<size_t>(i)], obj)));
}

gint NodeGetIndexInParent(AtkObject* obj) {
    KitNode* n = Node(obj);
    if (n->defunct)
        return -1;
    // A part's siblings are its control's parts, and a whole control's siblings are the window's
    // children, asked with an empty node.
    SAccNode parent = n->node.part >= 0 ? SAccNode{n->node.control, -1} : SAccNode{};
    std::vector<SAccNode> siblings = ChildrenOf(n->tree, parent);
    auto it = std::find(siblings.begin(), siblings.end(), n->node);
    return it == siblings.end() ? -1 : static_cast<gint>(it - siblings.begin());
}

void AddStates(AtkStateSet* set, const SAccState& s) {
    // Enabled counts as both enabled and sensitive.
    if (s.enabled) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (s.showing) {
        atk_state_set_add_state(set, ATK_STATE_VISIBLE);
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    if (s.focusable)
        atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (s.focused)
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (s.checkable)
        atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (s.checked)
        atk_state_set_add_state(set, ATK_STATE_CHECKED);
    if (s.selectable)
        atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if (s.selected)
        atk_state_set_add_state(set, ATK_STATE_SELECTED);
    if (s.editable) {
        atk_state_set_add_state(set, ATK_STATE_EDITABLE);
        // Editable is reported as single-line as well, since the entry is a one-line edit.
        atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
    }
}

AtkStateSet* NodeRefStateSet(AtkObject* obj) {
    KitNode* n = Node(obj);
    AtkStateSet* set = atk_state_set_new();
    CWindowUI* w = n->defunct ? nullptr : n->tree->Window();
    // A defunct node, or one whose window is gone, reports only DEFUNCT.
    if (!w) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    // Refreshes last too, so later change signals compare against what was just reported.
    n->last = AccState(*w, n->node);
    AddStates(set, n->last);
    return set;
}

void NodeFinalize(GObject* obj) {
    KitNode* n = Node(obj);
    g_free(n->name);
    g_free(n->description);
    // Chains up to the parent class's finalize after freeing the two strings.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(obj)))->finalize(obj);
}

// ---------------------------------------------------------------- component and action

void GetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
    KitNode* n = Node(component);
    CWindowUI* w = n->defunct ? nullptr : n->tree->Window();
    // A dead node reports an empty box. Window coordinates are moved by the window's position when
    // screen coordinates are asked for.
    SRect rc = w ? AccBounds(n->node) : SRect{};
    if (w && coords == ATK_XY_SCREEN)
        rc = rc.Offset(w->GetWindowRect().left, w->GetWindowRect().top);
    *x = rc.left, *y = rc.top, *width = rc.Width(), *height = rc.Height();
}

gboolean GrabFocus(AtkComponent* component) {
    KitNode* n = Node(component);
    CWindowUI* w = n->defunct ? nullptr : n->tree->Window();
    // Only a control that takes focus can grab it. A part also moves the control's focus stop to
    // that part.
    if (!w || !n->node.control->WantsFocus())
        return FALSE;
    w->SetFocus(n->node.control);
    if (n->node.part >= 0)
        n->node.control->SetFocusStop(n->node.part);
    return TRUE;
}

void ComponentInit(AtkComponentIface* iface) {
    iface->get_extents = GetExtents;
    iface->grab_focus = GrabFocus;
}

gint ActionCount(AtkAction* action) {
    KitNode* n = Node(action);
    // A node has one action when AccActionName names one, and none otherwise.
    return !n->defunct && !AccActionName(n->node).empty() ? 1 : 0;
}

const gchar* ActionName(AtkAction* action, gint i) {
    KitNode* n = Node(action);
    if (n->defunct || i != 0)
        return nullptr;
    // Static strings: ATK keeps the pointer.
    const std::string name = AccActionName(n->node);
    // Each known name maps to a string literal because ATK keeps the pointer, and the local string
    // dies on return. Any other name gives null.
    return name == "click" ? "click" : name == "toggle" ? "toggle" : name == "press" ? "press" : nullptr;
}

gboolean DoActionLater(gpointer data) {
    KitNode* n = Node(data);
    // Checked again at idle, since the node may have gone defunct since the request.
    if (CWindowUI* w = n->defunct ? nullptr : n->tree->Window())
        AccDoAction(*w, n->node);
    // Drops the reference DoAction took for the idle callback.
    g_object_unref(n);
    return G_SOURCE_REMOVE;
}

gboolean DoAction(AtkAction* action, gint i) {
    KitNode* n = Node(action);
    if (n->defunct || i != 0 || AccActionName(n->node).empty())
        return FALSE;
    // The click may open a modal box: it runs after the caller has its answer.
    g_idle_add(DoActionLater, g_object_ref(n));
    return TRUE;
}

void ActionInit(AtkActionIface* iface) {
    iface->get_n_actions = ActionCount;
    iface->get_name = ActionName;
    iface->do_action = DoAction;
}

// ---------------------------------------------------------------- value (the progress bar)

bool ValueOf(AtkValue* obj, double& value, double& min, double& max) {
    KitNode* n = Node(obj);
    // Gives false for a defunct node or a control with no value, leaving the caller's defaults.
    return !n->defunct && AccValue(n->node, value, min, max);
}

void GetValueAndText(AtkValue* obj, gdouble* value, gchar** text) {
    double v = 0, lo = 0, hi = 0;
    ValueOf(obj, v, lo, hi);
    *value = v;
    if (text)
        *text = g_strdup_printf("%d%%", static_cast<int>(v));
}

AtkRange* GetRange(AtkValue* obj) {
    // Without a value the range defaults to 0 to 100.
    double v = 0, lo = 0, hi = 100;
    ValueOf(obj, v, lo, hi);
    return atk_range_new(lo, hi, nullptr);
}

void SetDouble(GValue* out, double d) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, d);
}

void GetCurrentValue(AtkValue* obj, GValue* out) {
    double v = 0, lo = 0, hi = 0;
    ValueOf(obj, v, lo, hi);
    SetDouble(out, v);
}

void GetMinimumValue(AtkValue* obj, GValue* out) {
    double v = 0, lo = 0, hi = 0;
    ValueOf(obj, v, lo, hi);
    SetDouble(out, lo);
}

void GetMaximumValue(AtkValue* obj, GValue* out) {
    double v = 0, lo = 0, hi = 0;
    ValueOf(obj, v, lo, hi);
    SetDouble(out, hi);
}

void ValueInit(AtkValueIface* iface) {
    iface->get_value_and_text = GetValueAndText;
    iface->get_range = GetRange;
    iface->get_current_value = GetCurrentValue;
    iface->get_minimum_value = GetMinimumValue;
    iface->get_maximum_value = GetMaximumValue;
}

// ---------------------------------------------------------------- text (the path box)

std::string TextOf(AtkText* obj) {
    KitNode* n = Node(obj);
    // A defunct node reads as empty.
    return n->defunct ? std::string() : n->node.control->GetText();
}

gchar* GetText(AtkText* obj, gint start, gint end) {
    const std::string text = TextOf(obj);
    // ATK offsets count characters while the string is UTF-8, so they are converted to pointers.
    // In "aé b", start 1 and end 3 select bytes 1 to 4, which is "é ".
    const glong count = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    // A negative or too large end means the end of the text, and start is clamped into 0 to end.
    if (end < 0 || end > count)
        end = static_cast<gint>(count);
    start = std::clamp<gint>(start, 0, end);
    const char* from = g_utf8_offset_to_pointer(text.c_str(), start);
    const char* to = g_utf8_offset_to_pointer(text.c_str(), end);
    return g_strndup(from, static_cast<gsize>(to - from));
}

gint GetCharacterCount(AtkText* obj) {
    const std::string text = TextOf(obj);
    return static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

gint GetCaretOffset(AtkText* obj) {
    KitNode* n = Node(obj);
    // Only an edit has a caret; every other control reports 0.
    auto* edit = n->defunct ? nullptr : dynamic_cast<CEditUI*>(n->node.control);
    if (!edit)
        return 0;
    const std::string text = edit->GetText();
    const std::size_t caret = std::min(edit->GetCaret(), text.size());
    // Counts the characters before the caret's byte offset: "é" with the caret at byte 2 gives 1.
    return static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(caret)));
}

gunichar GetCharacterAtOffset(AtkText* obj, gint offset) {
    const std::string text = TextOf(obj);
    // An offset outside the text gives 0.
    if (offset < 0 || offset >= g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())))
        return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(text.c_str(), offset));
}

void TextInit(AtkTextIface* iface) {
    iface->get_text = GetText;
    iface->get_character_count = GetCharacterCount;
    iface->get_caret_offset = GetCaretOffset;
    iface->get_character_at_offset = GetCharacterAtOffset;
}

// A text set through the accessibility layer counts as typed.
void SetEditText(AtkEditableText* obj, const std::string& text) {
    KitNode* n = Node(obj);
    CWindowUI* w = n->defunct ? nullptr : n->tree->Window();
    auto* edit = w ? dynamic_cast<CEditUI*>(n->node.control) : nullptr;
    // Nothing happens without a live window, or for an edit that is read-only or disabled.
    if (!edit || edit->IsReadOnly() || !edit->IsEnabledInTree())
        return;
    edit->SetText(text);
    // The notification is sent here because SetText does not send one, unlike ReplaceSel.
    w->SendNotify(edit, kNotifyTextChanged);
}

void SetTextContents(AtkEditableText* obj, const gchar* text) {
    SetEditText(obj, text ? text : "");
}

void InsertText(AtkEditableText* obj, const gchar* text, gint length, gint* position) {
    std::string current = TextOf(ATK_TEXT(obj));
    const glong count = g_utf8_strlen(current.c_str(), static_cast<gssize>(current.size()));
    // The position counts characters and is clamped to the text. A negative length means the text
    // runs to its terminating NUL.
    const gint at = std::clamp<gint>(position ? *position : 0, 0, static_cast<gint>(count));
    const std::size_t byte =
        static_cast<std::size_t>(g_utf8_offset_to_pointer(current.c_str(), at) - current.c_str());
    std::string insert =
        text ? std::string(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length)) : "";
    current.insert(byte, insert);
    SetEditText(obj, current);
    // Moves the position past what was inserted: "ab" with "é" inserted at 1 gives "aéb" and
    // position 2.
    if (position)
        *position = at + static_cast<gint>(g_utf8_strlen(insert.c_str(), static_cast<gssize>(insert.size())));
}

void DeleteText(AtkEditableText* obj, gint start, gint end) {
    std::string current = TextOf(ATK_TEXT(obj));
    const gint count = static_cast<gint>(g_utf8_strlen(current.c_str(), static_cast<gssize>(current.size())));
    // Uses the same clamping as GetText: a bad end means the end of the text, and start is kept
    // between 0 and end.
    if (end < 0 || end > count)
        end = count;
    start = std::clamp<gint>(start, 0, end);
    const char* from = g_utf8_offset_to_pointer(current.c_str(), start);
    const char* to = g_utf8_offset_to_pointer(current.c_str(), end);
    current.erase(static_cast<std::size_t>(from - current.c_str()), static_cast<std::size_t>(to - from));
    SetEditText(obj, current);
}

void EditableInit(AtkEditableTextIface* iface) {
    iface->set_text_contents = SetTextContents;
    iface->insert_text = InsertText;
    iface->delete_text = DeleteText;
}

}  // namespace

// ---------------------------------------------------------------- the types

struct KitValueNode {
    KitNode parent;
};
struct KitValueNodeClass {
    KitNodeClass parent_class;
};
struct KitTextNode {
    KitNode parent;
};
struct KitTextNodeClass {
    KitNodeClass parent_class;
};

// The base node adds component and action. The value and text nodes derive from it and add their
// own interfaces, and the window accessible and the window derive from GTK's own classes.
G_DEFINE_TYPE_WITH_CODE(KitNode, kit_node, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, ComponentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ActionInit))
G_DEFINE_TYPE_WITH_CODE(KitValueNode, kit_value_node, kit_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, ValueInit))
G_DEFINE_TYPE_WITH_CODE(KitTextNode, kit_text_node, kit_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, TextInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, EditableInit))
G_DEFINE_TYPE(KitWindowAccessible, kit_window_accessible, GTK_TYPE_WINDOW_ACCESSIBLE)
G_DEFINE_TYPE(KitWindow, kit_window, GTK_TYPE_WINDOW)

static void kit_node_class_init(KitNodeClass* klass) {
    // Every node type uses these callbacks; the subtypes only add interfaces.
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = NodeGetName;
    atk->get_description = NodeGetDescription;
    atk->get_role = NodeGetRole;
    atk->get_n_children = NodeGetNChildren;
    atk->ref_child = NodeRefChild;
    atk->get_index_in_parent = NodeGetIndexInParent;
    atk->ref_state_set = NodeRefStateSet;
    G_OBJECT_CLASS(klass)->finalize = NodeFinalize;
}
static void kit_node_init(KitNode*) {}
static void kit_value_node_class_init(KitValueNodeClass*) {}
static void kit_value_node_init(KitValueNode*) {}
static void kit_text_node_class_init(KitTextNodeClass*) {}
static void kit_text_node_init(KitTextNode*) {}

namespace {
// ---------------------------------------------------------------- the window's accessible

STree* TreeOfAccessible(AtkObject* obj) {
    // Goes from the accessible to its widget and then to the tree stored on it; the result is null
    // once the widget is gone.
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    return widget ? static_cast<STree*>(g_object_get_data(G_OBJECT(widget), kTreeKey)) : nullptr;
}

// Declared ahead so the window callbacks can chain up to the parent class, whose pointer the type
// macro defines.
AtkObjectClass* WindowParentClass();

gint WindowGetNChildren(AtkObject* obj) {
    STree* tree = TreeOfAccessible(obj);
    if (!tree || !tree->Window())
        return 0;
    // The first time a client asks for children, the root is recorded and Notify is switched on.
    // Storing the children gives TellChildren its baseline.
    tree->root = obj;
    tree->asked = true;
    tree->children = ChildrenOf(tree, {});
    return static_cast<gint>(tree->children.size());
}

AtkObject* WindowRefChild(AtkObject* obj, gint i) {
    STree* tree = TreeOfAccessible(obj);
    if (!tree || !tree->Window())
        return nullptr;
    tree->root = obj;
    tree->asked = true;
    tree->children = ChildrenOf(tree, {});
    if (i < 0 || i >= static_cast<gint>(tree->children.size()))
        return nullptr;
    return ATK_OBJECT(g_object_ref(Ensure(tree, tree->children[static_cast<size_t>(i)], obj)));
}

AtkRole WindowGetRole(AtkObject* obj) {
    STree* tree = TreeOfAccessible(obj);
    CWindowUI* w = tree ? tree->Window() : nullptr;
    // Without a live window the answer comes from GTK's own window accessible.
    return w ? AtkRoleOf(AccWindowRole(*w)) : WindowParentClass()->get_role(obj);
}

const gchar* WindowGetName(AtkObject* obj) {
    STree* tree = TreeOfAccessible(obj);
    CWindowUI* w = tree ? tree->Window() : nullptr;
    if (!w)
        return WindowParentClass()->get_name(obj);
    // Kept on the object until the next ask.
    gchar* name = g_strdup(AccWindowName(*w).c_str());
    // The string is kept on the object under a data key, so the next request frees the previous
    // one.
    g_object_set_data_full(G_OBJECT(obj), "kestrix-acc-name", name, g_free);
    return name;
}

}  // namespace

static void kit_window_accessible_class_init(KitWindowAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    // Replaces the window accessible's children, role and name with the kit's own.
    atk->get_n_children = WindowGetNChildren;
    atk->ref_child = WindowRefChild;
    atk->get_role = WindowGetRole;
    atk->get_name = WindowGetName;
}
static void kit_window_accessible_init(KitWindowAccessible*) {}
static void kit_window_class_init(KitWindowClass* klass) {
    // Makes GTK create a KitWindowAccessible as this window's accessible.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), kit_window_accessible_get_type());
}
static void kit_window_init(KitWindow*) {}

namespace {

AtkObjectClass* WindowParentClass() {
    // The parent-class pointer comes from G_DEFINE_TYPE for KitWindowAccessible.
    return ATK_OBJECT_CLASS(kit_window_accessible_parent_class);
}

// ---------------------------------------------------------------- telling what changed

void TellChildren(STree* tree) {
    std::vector<SAccNode> now = ChildrenOf(tree, {});
    const std::vector<SAccNode> before = tree->children;
    tree->children = now;
    // Removals are walked from the end, each with its index in the old list. Only nodes that were
    // made get a signal. From [A,B,C] to [A,C,D], B is removed at 1 and D is added at 2.
    for (std::size_t i = before.size(); i-- > 0;) {
        if (std::find(now.begin(), now.end(), before[i]) != now.end())
            continue;
        auto it = tree->nodes.find({before[i].control, before[i].part});
        if (it != tree->nodes.end())
            g_signal_emit_by_name(tree->root, "children-changed::remove", static_cast<guint>(i), it->second);
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (std::find(before.begin(), before.end(), now[i]) != before.end())
            continue;
        // New children get nodes right away so the add signal can carry them.
        KitNode* n = Ensure(tree, now[i], tree->root);
        g_signal_emit_by_name(tree->root, "children-changed::add", static_cast<guint>(i), n);
    }
}

void TellStates(STree* tree, CWindowUI& w) {
    struct SFlag {
        bool SAccState::*field;
        AtkStateType type;
    };
    // Enabled appears twice so that both ENABLED and SENSITIVE are signalled. Flags outside this
    // table are refreshed in last silently.
    static const SFlag kFlags[] = {{&SAccState::enabled, ATK_STATE_ENABLED},
                                   {&SAccState::enabled, ATK_STATE_SENSITIVE},
                                   {&SAccState::showing, ATK_STATE_SHOWING},
                                   {&SAccState::checked, ATK_STATE_CHECKED},
                                   {&SAccState::selected, ATK_STATE_SELECTED}};
    for (auto& [key, n] : tree->nodes) {
        SAccState now = AccState(w, n->node);
        // Keeps the focus flag TellFocus set, so replacing last does not lose it.
        now.focused = n->last.focused;  // focus is told on its own
        for (const SFlag& f : kFlags)
            if (now.*f.field != n->last.*f.field)
                atk_object_notify_state_change(ATK_OBJECT(n), f.type, now.*f.field);
        n->last = now;
    }
}

void TellFocus(STree* tree, CWindowUI& w) {
    CControlUI* focus = w.GetFocus();
    SAccNode now;
    if (focus) {
        // The focus points at a part when the control has several focus stops, or when it is a
        // label with children and a current stop.
        const bool links = focus->GetFocusStops() > 1 ||
                           (focus->GetFocusStop() >= 0 && AccChildren(w, {focus, -1}).size() > 0 &&
                            AccRole({focus, -1}) == EAccRole::Label);
        now = links && focus->GetFocusStop() >= 0 ? SAccNode{focus, focus->GetFocusStop()}
                                                  : SAccNode{focus, -1};
    }
    // An unchanged focus sends nothing.
    if (now == tree->focused)
        return;
    if (auto it = tree->nodes.find({tree->focused.control, tree->focused.part}); it != tree->nodes.end()) {
        it->second->last.focused = false;
        atk_object_notify_state_change(ATK_OBJECT(it->second), ATK_STATE_FOCUSED, FALSE);
    }
    tree->focused = now;
    // The new focus is recorded even when nothing is announced: no focus, or a control whose role
    // is unknown.
    if (!now.control || AccRole(now) == EAccRole::Unknown)
        return;
    KitNode* n = Ensure(tree, now, ParentFor(tree, now));
    n->last.focused = true;
    atk_object_notify_state_change(ATK_OBJECT(n), ATK_STATE_FOCUSED, TRUE);
    // Also reports the node to ATK's focus tracker, besides the state change.
    atk_focus_tracker_notify(ATK_OBJECT(n));
}

gboolean OnIdle(gpointer data) {
    auto* tree = static_cast<STree*>(data);
    // Cleared first, so a Notify made while this runs schedules a new pass.
    tree->idle = 0;
    CWindowUI* w = tree->Window();
    // With no window, no client or no root, the pending flags and sets are left as they are.
    if (!w || !tree->asked || !tree->root)
        return G_SOURCE_REMOVE;
    // Children go first so new nodes exist before states are compared. A children change also
    // triggers a state check.
    if (tree->childrenDirty)
        TellChildren(tree);
    // A name change is signalled on every node of the control, its parts included, and once on the
    // window.
    for (CControlUI* c : tree->names)
        for (auto& [key, n] : tree->nodes)
            if (key.first == c)
                g_object_notify(G_OBJECT(n), "accessible-name");
    if (tree->names.size() > 0)
        g_object_notify(G_OBJECT(tree->root), "accessible-name");
    // Values are signalled only on existing whole-control nodes that report a value.
    for (CControlUI* c : tree->values)
        if (auto it = tree->nodes.find({c, -1}); it != tree->nodes.end()) {
            double v = 0, lo = 0, hi = 0;
            if (AccValue(it->second->node, v, lo, hi)) {
                g_object_notify(G_OBJECT(it->second), "accessible-value");
                gchar* text = g_strdup_printf("%d%%", static_cast<int>(v));
                g_signal_emit_by_name(it->second, "value-changed", v, text);
                g_free(text);
            }
        }
    if (tree->stateDirty || tree->childrenDirty)
        TellStates(tree, *w);
    if (tree->focusDirty)
        TellFocus(tree, *w);
    tree->childrenDirty = tree->stateDirty = tree->focusDirty = false;
    tree->names.clear();
    tree->values.clear();
    return G_SOURCE_REMOVE;
}

void FreeTree(gpointer data) {
    auto* tree = static_cast<STree*>(data);
    // Runs when the widget drops its data. The idle pass is cancelled first so it never gets a
    // freed tree.
    if (tree->idle)
        g_source_remove(tree->idle);
    for (auto& [key, n] : tree->nodes) {
        // Nodes a client still holds outlive the tree, marked defunct.
        Defunct(n);
        g_object_unref(n);
    }
    delete tree;
}

}  // namespace

namespace uikit::gtkaccess {

GtkWidget* NewWindow(std::function<CWindowUI*()> resolve) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(kit_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
    auto* tree = new STree;
    tree->resolve = std::move(resolve);
    // The widget owns the tree, and FreeTree runs when it is destroyed.
    g_object_set_data_full(G_OBJECT(widget), kTreeKey, tree, FreeTree);
    return widget;
}

void Notify(GtkWidget* widget, CControlUI* control, EAccEvent event) {
    auto* tree = widget ? static_cast<STree*>(g_object_get_data(G_OBJECT(widget), kTreeKey)) : nullptr;
    // Nothing is recorded until a client has asked for the window's children.
    if (!tree || !tree->asked)
        return;
    switch (event) {
        case EAccEvent::Gone: {
            // Drops every node of the control, its parts included, marking each defunct first.
            for (auto it = tree->nodes.begin(); it != tree->nodes.end();) {
                if (it->first.first != control) {
                    ++it;
                    continue;
                }
                Defunct(it->second);
                g_object_unref(it->second);
                it = tree->nodes.erase(it);
            }
            // Removing the control from the snapshot means the next TellChildren sends no removal
            // for it.
            std::erase_if(tree->children, [&](const SAccNode& n) { return n.control == control; });
            tree->names.erase(control);
            tree->values.erase(control);
            if (tree->focused.control == control)
                tree->focused = {};
            // Gone is handled at once and schedules no idle pass.
            return;
        }
        case EAccEvent::Focus:
            tree->focusDirty = true;
            break;
        case EAccEvent::Name:
            tree->names.insert(control);
            break;
        case EAccEvent::State:
            tree->stateDirty = true;
            break;
        case EAccEvent::Value:
            tree->values.insert(control);
            break;
        case EAccEvent::Children:
            tree->childrenDirty = true;
            break;
    }
    // Only one idle pass is scheduled at a time, so a burst of events is reported together.
    if (!tree->idle)
        tree->idle = g_idle_add(OnIdle, tree);
}

void Forget(GtkWidget* widget) {
    auto* tree = widget ? static_cast<STree*>(g_object_get_data(G_OBJECT(widget), kTreeKey)) : nullptr;
    if (!tree)
        return;
    // With resolve cleared, every callback sees no window. The nodes are marked defunct but stay
    // in the map until FreeTree releases them.
    tree->resolve = nullptr;
    for (auto& [key, n] : tree->nodes)
        Defunct(n);
}

}  // namespace uikit::gtkaccess

G_GNUC_END_IGNORE_DEPRECATIONS
