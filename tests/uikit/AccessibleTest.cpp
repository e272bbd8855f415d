// The accessible tree of a kit window as the model describes it: roles, names, states, actions
// and values, and which controls are left out (hidden, off-screen, roleless).

#include "UiTestSupport.h"
#include "uikit/Accessible.h"
#include "uikit/Combo.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"

namespace uikit_test {
namespace {

using AccessibleTest = CUiTest;

// The role's display name plus the quoted accessible name, for example "push button 'Close'".
std::string Describe(const SAccNode& n) {
    return std::string(AccRoleName(AccRole(n))) + " '" + AccName(n) + "'";
}

// Walks AccChildren depth first from a default node, which stands for the window itself. Each
// child's line follows its parent's, indented two more spaces per level.
std::vector<std::string> Tree(CWindowUI& w, const SAccNode& parent = {}) {
    std::vector<std::string> out;
    for (const SAccNode& n : AccChildren(w, parent)) {
        out.push_back(Describe(n));
        for (const std::string& child : Tree(w, n))
            out.push_back("  " + child);
    }
    return out;
}

// The heights before "below" add up to 450 (eleven rows of 20, three of 10, then the 200-high
// control; the hidden "gone" takes none), so "below" lies past the 300-high window. "close" has an
// accname that wins over its tooltip, while "min" has only a tooltip. "pathlabel2" names no
// control.
const char* kLayout = R"(<Window size="400,300" accrole="alert" accnamefrom="msg,gone">
  <VerticalLayout>
    <Button name="close" accname="Close" tooltip="Close tip" height="20"/>
    <Button name="min" tooltip="Minimise" height="20"/>
    <Label name="msg" height="20" text="Are you sure?"/>
    <Label name="empty" height="20"/>
    <Label name="gone" height="20" text="hidden text" visible="false"/>
    <HorizontalLayout height="20">
      <CheckBox name="agree" width="16" acclabel="terms" selected="true"/>
      <Text name="terms" text="{c #000001}I agree to the {/c}{a}{u}Licence{/u}{/a} and {a}Privacy{/a}"/>
    </HorizontalLayout>
    <Option name="o1" group="g" text="First" height="20" selected="true"/>
    <Option name="o2" group="g" text="Second" height="20"/>
    <Option name="toggle" text="Settings" height="20"/>
    <Label name="pathlabel" text="Path:" height="20"/>
    <Edit name="path" acclabel="pathlabel" text="/opt/kestrix" height="20"/>
    <Combo name="lang" acclabel="pathlabel2" height="20" cursel="1">
      <ListLabelElement text=" English"/><ListLabelElement text=" العربية"/></Combo>
    <Progress name="bar" accname="Progress" min="0" max="100" value="42" height="10"/>
    <Control name="logo" accname="Logo" height="10"/>
    <Control name="spacer" height="10"/>
    <Control height="200"/>
    <Button name="below" text="Below the edge" height="20"/>
  </VerticalLayout></Window>)";

// The empty label, the nameless Controls and "below" are left out. The check box takes its name
// from "terms" with the markup stripped, and the links become children of that text. With no label
// to name it, the combo uses its selected item, and leading spaces are trimmed from item texts.
TEST_F(AccessibleTest, ShownControlsWithRolesAndNamesInLayoutOrder) {
    auto& w = Open(kLayout);
    EXPECT_EQ(AccWindowRole(w), EAccRole::Alert);
    // The window name joins the texts of "msg" and "gone", but "gone" is hidden.
    EXPECT_EQ(AccWindowName(w), "Are you sure?") << "a hidden control adds nothing to the name";
    EXPECT_EQ(
        Tree(w),
        (std::vector<std::string>{
            "push button 'Close'", "push button 'Minimise'", "label 'Are you sure?'",
            "check box 'I agree to the Licence and Privacy'", "label 'I agree to the Licence and Privacy'",
            "  link 'Licence'", "  link 'Privacy'", "radio button 'First'", "radio button 'Second'",
            "toggle button 'Settings'", "label 'Path:'", "entry 'Path:'", "combo box 'العربية'",
            "  list item 'English'", "  list item 'العربية'", "progress bar 'Progress'", "image 'Logo'"}));
    // A name follows the text it comes from.
    w.FindControl("msg")->SetText("Really?");
    EXPECT_EQ(AccWindowName(w), "Really?");
    // Part -1 stands for the whole control, not one of its items.
    EXPECT_EQ(AccName({w.FindControl("msg"), -1}), "Really?");
}

// The part index picks an item: a combo list entry, or a link inside a text by its order.
TEST_F(AccessibleTest, StatesFollowTheControls) {
    auto& w = Open(kLayout);
    auto state = [&](const char* name, int part = -1) { return AccState(w, {w.FindControl(name), part}); };
    EXPECT_TRUE(state("agree").checkable);
    EXPECT_TRUE(state("agree").checked);
    EXPECT_FALSE(state("o2").checked);
    EXPECT_TRUE(state("lang", 1).selected);
    EXPECT_FALSE(state("lang", 0).selected);
    EXPECT_TRUE(state("path").editable);
    EXPECT_TRUE(state("close").enabled && state("close").focusable && state("close").showing);
    EXPECT_FALSE(state("below").showing) << "below the client area";

    w.FindControl("close")->SetEnabled(false);
    EXPECT_FALSE(state("close").enabled);
    w.FindControlAs<CCheckBoxUI>("agree")->SetCheck(false);
    EXPECT_FALSE(state("agree").checked);

    // The first Tab moves focus to "min". The loop then tabs until "terms" has focus, and it never
    // ends if "terms" cannot take it.
    w.ProcessKeyDown(KEY_TAB);
    EXPECT_TRUE(state("min").focused);
    while (w.GetFocus() != w.FindControl("terms"))
        w.ProcessKeyDown(KEY_TAB);
    EXPECT_TRUE(state("terms", 0).focused);
    EXPECT_FALSE(state("terms", 1).focused);
    EXPECT_FALSE(state("terms").focused) << "the focus is on the link, not the whole text";
}

// Parts pick the second link ("Privacy") and the first combo item. The edit and the progress bar
// have no action, so AccDoAction returns false for them.
TEST_F(AccessibleTest, ActionsDoWhatTheMouseDoes) {
    auto& w = Open(kLayout);
    struct SCase {
        const char* control;
        int part;
        const char* action;
    } cases[] = {{"close", -1, "click"},   {"agree", -1, "toggle"}, {"o2", -1, "toggle"},
                 {"toggle", -1, "toggle"}, {"terms", 1, "click"},   {"lang", 0, "press"},
                 {"path", -1, ""},         {"bar", -1, ""}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.control);
        SAccNode node{w.FindControl(c.control), c.part};
        EXPECT_EQ(AccActionName(node), c.action);
        // An empty action name turns into an expected false.
        EXPECT_EQ(AccDoAction(w, node), *c.action != 0);
    }
    auto clicks = w.NotesOf("click");
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(clicks[0].sender, "close");
    // Toggling clears the preselected check box. Selecting "o2" deselects "o1" because both are in
    // group g. The link note's wParam 1 is the index of "Privacy", and pressing item 0 moves the
    // combo's selection from 1 to 0.
    EXPECT_FALSE(w.FindControlAs<CCheckBoxUI>("agree")->GetCheck());
    EXPECT_TRUE(w.FindControlAs<COptionUI>("o2")->IsSelected());
    EXPECT_FALSE(w.FindControlAs<COptionUI>("o1")->IsSelected());
    auto links = w.NotesOf("link");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].wParam, 1u);
    EXPECT_EQ(w.FindControlAs<CComboUI>("lang")->GetCurSel(), 0);

    w.FindControl("close")->SetEnabled(false);
    // The click count is unchanged, so a refused action sends no note.
    EXPECT_FALSE(AccDoAction(w, {w.FindControl("close"), -1})) << "a disabled button cannot be clicked";
    EXPECT_EQ(w.NotesOf("click").size(), clicks.size());
}

TEST_F(AccessibleTest, TheProgressBarHasItsValueAndRange) {
    auto& w = Open(kLayout);
    double value = 0, min = -1, max = -1;
    ASSERT_TRUE(AccValue({w.FindControl("bar"), -1}, value, min, max));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 100);
    w.FindControlAs<CProgressUI>("bar")->SetValue(250);
    ASSERT_TRUE(AccValue({w.FindControl("bar"), -1}, value, min, max));
    // 250 on a 0–100 bar is reported as 100.
    EXPECT_EQ(value, 100) << "a value past the end says the end";
    // A button has no value, so AccValue returns false.
    EXPECT_FALSE(AccValue({w.FindControl("close"), -1}, value, min, max));
}

}  // namespace
}  // namespace uikit_test
