#pragma once
// What assistive technologies see of a kit window: each shown control (or a part of one: a link of
// a text, an item of a combo box) as an object with a role, a name, states and at most one action.
// The screen backend exports it through the desktop's accessibility layer; tests read it here.

#include <string>
#include <vector>

#include "uikit/UiTypes.h"

namespace uikit {

class CControlUI;
class CWindowUI;

enum class EAccRole {
    Unknown,
    Frame,
    Dialog,
    Alert,
    Window,
    PushButton,
    ToggleButton,
    CheckBox,
    RadioButton,
    ComboBox,
    ListItem,
    Entry,
    Label,
    Link,
    ProgressBar,
    Image,
};

// What changed about a control (null control: the window's own set of children).
enum class EAccEvent { Focus, Name, State, Value, Children, Gone };

// The role's name as screen readers say it ("push button", "check box", ...).
const char* AccRoleName(EAccRole role);

// A control, or part n of it (a text's link n, a combo box's item n); part -1 is the control.
struct SAccNode {
    CControlUI* control = nullptr;
    int part = -1;
    bool operator==(const SAccNode&) const = default;
};

struct SAccState {
    bool enabled = false, focusable = false, focused = false, checkable = false, checked = false,
         selectable = false, selected = false, showing = false, editable = false;
    bool operator==(const SAccState&) const = default;
};

// The window itself: "accrole" on the layout's Window element (dialog, alert, window; default a
// frame); its name is the text of the controls named in "accnamefrom", else the title.
EAccRole AccWindowRole(CWindowUI& window);
std::string AccWindowName(CWindowUI& window);

EAccRole AccRole(const SAccNode& node);
// The "accname" attribute, else the text as shown (markup removed), else the "acclabel" control's
// text (a box's caption), else the tool tip; a combo box without a label says its selected item.
std::string AccName(const SAccNode& node);
std::string AccDescription(const SAccNode& node);
SAccState AccState(CWindowUI& window, const SAccNode& node);
// The children of a node in layout order; a null control asks for the window's: every shown control
// with a role that lies at least partly inside the client area.
std::vector<SAccNode> AccChildren(CWindowUI& window, const SAccNode& node);
// "click" (buttons, links), "toggle" (check boxes, options), "press" (combo items); empty: none.
std::string AccActionName(const SAccNode& node);
// Does the node's action as the mouse would; false when it cannot now (disabled, hidden).
bool AccDoAction(CWindowUI& window, const SAccNode& node);
// The progress bar's value and range.
bool AccValue(const SAccNode& node, double& value, double& min, double& max);
// Where the node is drawn, in client coordinates.
SRect AccBounds(const SAccNode& node);

}  // namespace uikit
