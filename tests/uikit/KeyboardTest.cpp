// The keyboard on the kit's model: Tab order over reachable controls in reading order, the page's
// main button, Return, Space, Esc and arrow keys, and the focus mark drawn outside the control.

#include "UiTestSupport.h"
#include "uikit/Combo.h"
#include "uikit/Option.h"

namespace uikit_test {
namespace {

using KeyboardTest = CUiTest;

// Keeps the controls' order, so a whole focus order can be compared with one literal list of
// names.
std::vector<std::string> Names(const std::vector<CControlUI*>& controls) {
    std::vector<std::string> out;
    for (CControlUI* c : controls)
        out.push_back(c->GetName());
    return out;
}

// Returns an empty name when nothing has the focus. A control with more than one focus stop gets
// "#" and the index of its current stop, so the second link of "terms" (two {a} links, so two
// stops) reads "terms#1".
std::string FocusName(CWindowUI& w) {
    if (!w.GetFocus())
        return "";
    std::string name = w.GetFocus()->GetName();
    if (w.GetFocus()->GetFocusStops() > 1)
        name += "#" + std::to_string(w.GetFocus()->GetFocusStop());
    return name;
}

// Presses Tab the given number of times and records the focus after each press. The focus is not
// reset, so a later Walk goes on from where the last one stopped; MOD_SHIFT walks backwards.
std::vector<std::string> Walk(CWindowUI& w, int presses, UINT modifiers = 0) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
        w.ProcessKeyDown(KEY_TAB, modifiers);
        seen.push_back(FocusName(w));
    }
    return seen;
}

TEST_F(KeyboardTest, TabVisitsReachableControlsInReadingOrder) {
    // A float button at the top right comes first; the hidden, the disabled, the unselected page
    // and the panel below the window's bottom edge are never reached.
    auto& w = Open(R"(<Window size="300,200"><VerticalLayout>
        <Control height="40"/>
        <HorizontalLayout height="40">
          <CheckBox name="box" width="16" height="16" padding="0,7,0,0"/>
          <Text name="terms" height="30" text="{a}privacy{/a} and {a}licence{/a}"/>
        </HorizontalLayout>
        <HorizontalLayout height="40"><Button name="left"/><Button name="off" enabled="false"/>
          <Button name="gone" visible="false"/><Edit name="right"/></HorizontalLayout>
        <TabLayout height="40"><Button name="page0"/><Button name="page1"/></TabLayout>
        <Control height="80"/>
        <Combo name="below" height="30"/>
        <Button name="close" float="true" pos="270,4,290,24"/>
      </VerticalLayout></Window>)");
    // The order lists each control once, however many stops it has. Rows go from the top, so the
    // float button at y 4 comes before the check box in the row at y 40. The combo starts at
    // 40+40+40+40+80 = 240, below the 200 pixel client height.
    EXPECT_EQ(Names(w.GetFocusOrder()),
              (std::vector<std::string>{"close", "box", "terms", "left", "right", "page0"}));
    // Six controls give seven stops, since terms has two; the eighth press wraps to the first
    // stop.
    EXPECT_EQ(Walk(w, 8), (std::vector<std::string>{"close", "box", "terms#0", "terms#1", "left", "right",
                                                    "page0", "close"}));
    // Starting on close, the first Shift+Tab wraps back to the last stop.
    EXPECT_EQ(Walk(w, 3, MOD_SHIFT), (std::vector<std::string>{"page0", "right", "left"}));
    // Going backwards into a control with several stops enters it at its last stop.
    EXPECT_EQ(Walk(w, 2, MOD_SHIFT), (std::vector<std::string>{"terms#1", "terms#0"}));

    // Growing the window brings the panel into reach.
    w.ResizeClient(300, 280);
    // At 280 the combo's band from 240 to 270 lies inside the window, so it joins the order at its
    // end.
    EXPECT_EQ(Names(w.GetFocusOrder()).back(), "below");
}

TEST_F(KeyboardTest, FocusStartsOnTheMainButtonAndReturnPressesItFromATextBox) {
    auto& w = Open(R"(<Window size="300,100"><VerticalLayout>
        <Edit name="path" height="30"/><CheckBox name="agree" height="20" selected="true"/>
        <Button name="install" default="true" height="30"/></VerticalLayout></Window>)");
    EXPECT_EQ(FocusName(w), "install") << "a shown window starts on its main button";

    // The Return goes to the focused text box and then presses the main button; each of the two
    // notes is counted once.
    w.SetFocus(w.FindControl("path"));
    w.ProcessKeyDown(KEY_RETURN);
    EXPECT_EQ(w.NotesOf("return").size(), 1u) << "the text box hears its Return";
    auto clicks = w.NotesOf("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].sender, "install");

    // A disabled main button is no main button: Return does nothing.
    w.FindControl("install")->SetEnabled(false);
    w.ProcessKeyDown(KEY_RETURN);
    EXPECT_EQ(w.NotesOf("click").size(), 1u);
    EXPECT_EQ(w.GetMainButton(), nullptr);

    // Space toggles the check box under the focus; Return presses a focused button.
    w.SetFocus(w.FindControl("agree"));
    // The box starts checked from selected="true", so Space clears it and sends one selectchanged.
    w.ProcessKeyDown(KEY_SPACE);
    EXPECT_FALSE(w.FindControlAs<CCheckBoxUI>("agree")->GetCheck());
    EXPECT_EQ(w.NotesOf("selectchanged").size(), 1u);
}

TEST_F(KeyboardTest, EscapePressesTheCancelControlOnly) {
    auto& w = Open(R"(<Window size="300,100"><VerticalLayout>
        <Button name="ok" default="true" height="30"/>
        <Button name="close" cancel="true" height="30"/></VerticalLayout></Window>)");
    // The window also has a main button, but only the control marked cancel is clicked.
    w.ProcessKeyDown(KEY_ESCAPE);
    auto clicks = w.NotesOf("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].sender, "close");

    // A second window from the fixture, with a main button but no cancel control.
    auto& plain = Open(R"(<Window size="300,100"><Button name="ok" default="true"/></Window>)");
    plain.ProcessKeyDown(KEY_ESCAPE);
    EXPECT_TRUE(plain.NotesOf("click").empty()) << "no cancel control: Esc is not a click on anything";
}

TEST_F(KeyboardTest, ArrowsMoveWithinTheOptionGroup) {
    auto& w = Open(R"(<Window size="300,100"><HorizontalLayout>
        <Option name="a" group="g" selected="true"/><Option name="b" group="g"/>
        <Option name="c" group="g" visible="false"/><Option name="d" group="g"/>
        <Option name="other" group="h"/></HorizontalLayout></Window>)");
    w.SetFocus(w.FindControl("a"));
    struct SStep {
        UINT key;
        const char* selected;
    } steps[] = {{KEY_RIGHT, "b"}, {KEY_DOWN, "d"}, {KEY_RIGHT, "a"}, {KEY_LEFT, "d"}, {KEY_UP, "b"}};
    for (const SStep& step : steps) {
        w.ProcessKeyDown(step.key);
        EXPECT_EQ(FocusName(w), step.selected) << step.key;
        // The arrow moves the selection along with the focus, so only the named option is selected
        // after each step.
        for (const char* name : {"a", "b", "d"})
            EXPECT_EQ(w.FindControlAs<COptionUI>(name)->IsSelected(), std::string(name) == step.selected)
                << name << " after key " << step.key;
    }
    EXPECT_FALSE(w.FindControlAs<COptionUI>("other")->IsSelected()) << "another group is left alone";
}

TEST_F(KeyboardTest, ReturnAndSpaceFollowTheFocusedLink) {
    auto& w = Open(R"(<Window size="400,60"><Text name="terms" height="40"
        text="Read the {a}privacy policy{/a} and the {a}licence{/a}."/></Window>)");
    // The only control is the text with two links. The first Tab lands on stop 0 and the second on
    // stop 1, where Return follows link 1. The next Tab wraps to stop 0, where Space follows link
    // 0. The link note's wParam carries the link's index.
    Walk(w, 2);
    w.ProcessKeyDown(KEY_RETURN);
    w.ProcessKeyDown(KEY_TAB);
    w.ProcessKeyDown(KEY_SPACE);
    auto links = w.NotesOf("link");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].wParam, 1u);
    EXPECT_EQ(links[1].wParam, 0u);
}

TEST_F(KeyboardTest, AltDownAndF4OpenTheComboList) {
    auto& w =
        Open(R"(<Window size="300,300"><VerticalLayout><Combo name="lang" height="30" dropboxsize="0,100">
        <ListLabelElement text="one"/><ListLabelElement text="two"/></Combo><Control/></VerticalLayout></Window>)");
    auto* combo = w.FindControlAs<CComboUI>("lang");
    // Tab puts the focus on the combo before the keys are tried.
    w.ProcessKeyDown(KEY_TAB);
    for (UINT modifiers : {0u, static_cast<UINT>(MOD_ALT)}) {
        // The first round presses F4 with no modifier; the second presses Alt+Down.
        w.ProcessKeyDown(modifiers ? KEY_DOWN : KEY_F4, modifiers);
        EXPECT_TRUE(combo->IsDropped()) << modifiers;
        w.ProcessKeyDown(KEY_ESCAPE);
        EXPECT_FALSE(combo->IsDropped()) << "Esc closes the list first";
    }
}

TEST_F(KeyboardTest, TheFocusMarkRingsTheControlAfterKeysOnly) {
    auto& w = Open(R"(<Window size="200,100" bkcolor="#FFFFFFFF"><VerticalLayout inset="40,30,40,30">
        <Button name="go" bkcolor="#FF222222" colorround="6,6" borderround="6,6"/></VerticalLayout></Window>)");
    const SRect rc = w.FindControl("go")->GetPos();
    auto pixel = [](const CSurfacePtr& s, int x, int y) {
        // The stride is in bytes, so the row is found by bytes and the column by 32-bit pixels.
        const auto* row = cairo_image_surface_get_data(s.get()) + y * cairo_image_surface_get_stride(s.get());
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    };
    // Compares every pixel of the half-open area, with right and bottom excluded.
    auto same = [&](const CSurfacePtr& a, const CSurfacePtr& b, const SRect& area) {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (pixel(a, x, y) != pixel(b, x, y))
                    return false;
        return true;
    };
    CSurfacePtr before = w.Render();
    w.SetFocus(w.FindControl("go"));
    EXPECT_TRUE(same(before, w.Render(), {0, 0, 200, 100})) << "a focus without keys shows no mark";

    w.ProcessKeyDown(KEY_TAB);
    ASSERT_EQ(FocusName(w), "go");
    CSurfacePtr marked = w.Render();
    // The layout's inset puts the button at 40,30 to 160,70 in the 200 by 100 window, so midY is
    // 30 + 40/2 = 50.
    const int midY = rc.top + rc.Height() / 2;
    EXPECT_TRUE(Near(pixel(marked, rc.left - 2, midY), 0xFF0057FF))
        << std::hex << pixel(marked, rc.left - 2, midY);
    EXPECT_TRUE(Near(pixel(marked, rc.right + 1, midY), 0xFF0057FF));
    // On the left, column left-1 is background, left-2 and left-3 are the mark, and left-4 is
    // background again. On the right, with right excluded as in same's loops, rc.right is the free
    // column and rc.right+1 is the mark's inner column.
    EXPECT_EQ(pixel(marked, rc.left - 1, midY), 0xFFFFFFFFu) << "one free pixel between mark and control";
    EXPECT_EQ(pixel(marked, rc.left - 4, midY), 0xFFFFFFFFu) << "two pixels wide";
    // The control's own pixels stay as they are (its corners are round: the square corners of its
    // rectangle are not its pixels).
    EXPECT_TRUE(same(before, marked, {rc.left + 6, rc.top, rc.right - 6, rc.bottom}));
    EXPECT_TRUE(same(before, marked, {rc.left, rc.top + 6, rc.right, rc.bottom - 6}));

    // The press at 5,5 falls on the window background, outside the inset.
    w.ProcessMouseDown({5, 5});
    w.ProcessMouseUp({5, 5});
    EXPECT_TRUE(same(before, w.Render(), {0, 0, 200, 100})) << "a mouse press hides the mark again";
}

}  // namespace
}  // namespace uikit_test
