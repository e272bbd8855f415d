/*
 * Drives input through the headless backend and the window's Process methods, and checks what
 * controls do with it. It covers hit testing, clicks, option groups, combo lists with their scroll
 * bar and keys, tab pages, edit typing, label links, caption dragging, Tab focus order and
 * rich-edit scrolling. Results are read from control state and from the notes the window records
 * per notification, filtered by type with NotesOf. Steps within a test depend on the ones before
 * them, because focus, selection and the combo's open state carry over.
 */
#include "UiTestSupport.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Edit.h"
#include "uikit/Option.h"
#include "uikit/RichEdit.h"

namespace uikit_test {
namespace {

using InputTest = CUiTest;

// Later siblings lie on top, so at (60, 10) over covers under. A hidden control and one with
// mouse="false" are passed over, and the hit falls to the container. A point outside the 200-pixel
// window finds nothing.
TEST_F(InputTest, HitTestingFindsTheTopmostShownControl) {
    auto& w = Open(R"(<Window size="200,100"><Container name="root">
        <Button name="under" float="true" pos="0,0,100,100"/>
        <Button name="over" float="true" pos="50,0,150,100"/>
        <Button name="ghost" float="true" pos="150,0,200,50" visible="false"/>
        <Label name="glass" float="true" pos="150,50,200,100" mouse="false"/>
    </Container></Window>)");
    struct SProbe {
        SPoint pt;
        const char* name;
    } probes[] = {{{10, 10}, "under"}, {{60, 10}, "over"}, {{160, 10}, "root"}, {{160, 60}, "root"}};
    for (const auto& p : probes) {
        CControlUI* hit = w.FindControlAt(p.pt);
        ASSERT_NE(hit, nullptr) << p.name;
        EXPECT_EQ(hit->GetName(), p.name) << "at " << p.pt.x << "," << p.pt.y;
    }
    EXPECT_EQ(w.FindControlAt({250, 10}), nullptr);
}

// A click note needs press and release on the same enabled control. Moving from (50, 50) to (150,
// 50) before release ends off the button. A disabled control, or one under a disabled parent,
// gives no note.
TEST_F(InputTest, ClickNeedsPressAndReleaseOnAnEnabledButton) {
    auto& w = Open(R"(<Window size="200,100"><HorizontalLayout>
        <Button name="ok" width="100"/><Button name="off" enabled="false"/></HorizontalLayout></Window>)");
    backend.ClickControl(w, "ok");
    EXPECT_EQ(w.NotesOf("click").size(), 1u);
    // Released outside: no click.
    w.ProcessMouseDown({50, 50});
    w.ProcessMouseMove({150, 50});
    w.ProcessMouseUp({150, 50});
    EXPECT_EQ(w.NotesOf("click").size(), 1u);
    backend.ClickControl(w, "off");
    EXPECT_EQ(w.NotesOf("click").size(), 1u);
    // A disabled parent disables its children too.
    w.FindControl("ok")->GetParent()->SetEnabled(false);
    backend.ClickControl(w, "ok");
    EXPECT_EQ(w.NotesOf("click").size(), 1u);
}

// Clicking o2 deselects o1 and then selects o2, giving two selectchanged notes (wParam 0, then 1)
// after the single click note. Clicking the selected o2 again keeps it selected and sends nothing.
// Selected(true, false) on o3 still clears o2 but sends no note. The check box toggles alone and
// leaves the group as it was.
TEST_F(InputTest, OptionGroupKeepsOneSelected) {
    auto& w = Open(R"(<Window size="300,100"><HorizontalLayout>
        <Option name="o1" group="dots" selected="true"/><Option name="o2" group="dots"/>
        <Option name="o3" group="dots"/><CheckBox name="cb"/></HorizontalLayout></Window>)");
    auto sel = [&](const char* n) { return w.FindControlAs<COptionUI>(n)->IsSelected(); };
    EXPECT_TRUE(sel("o1"));
    backend.ClickControl(w, "o2");
    EXPECT_FALSE(sel("o1"));
    EXPECT_TRUE(sel("o2"));
    EXPECT_FALSE(sel("o3"));
    auto changes = w.NotesOf("selectchanged");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].sender, "o1");
    EXPECT_EQ(changes[0].wParam, 0u);
    EXPECT_EQ(changes[1].sender, "o2");
    EXPECT_EQ(changes[1].wParam, 1u);
    ASSERT_EQ(w.NotesOf("click").size(), 1u);
    std::vector<std::string> order;
    for (auto& n : w.notes)
        if (n.type == "click" || n.type == "selectchanged")
            order.push_back(n.type);
    EXPECT_EQ(order.front(), "click") << "the click comes before the change";

    backend.ClickControl(w, "o2");  // a selected group option stays selected
    EXPECT_TRUE(sel("o2"));
    EXPECT_EQ(w.NotesOf("selectchanged").size(), 2u);

    w.FindControlAs<COptionUI>("o3")->Selected(true, false);  // quietly
    EXPECT_FALSE(sel("o2"));
    EXPECT_EQ(w.NotesOf("selectchanged").size(), 2u);

    auto* cb = w.FindControlAs<CCheckBoxUI>("cb");
    backend.ClickControl(w, "cb");
    EXPECT_TRUE(cb->GetCheck());
    backend.ClickControl(w, "cb");
    EXPECT_FALSE(cb->GetCheck());
    EXPECT_TRUE(sel("o3")) << "a check box is in no group";
}

// A list longer than its box: the slim bar follows the scroll, a press on its strip jumps there
// and selects nothing, a drag moves the list, and the list opens below while a few items fit.
TEST_F(InputTest, ALongComboListScrollsByItsBar) {
    std::string items;
    for (int i = 0; i < 20; ++i)
        items += "<ListLabelElement text=\"item " + std::to_string(i) + "\" height=\"20\"/>";
    // Twenty 20-pixel items make 400 pixels of list in a 120-pixel drop box, a scroll range of
    // 280. The combo sits at 200..230 in a 400-pixel window, leaving 170 pixels below, so the list
    // opens below it.
    auto& w = Open(R"(<Window size="200,400"><VerticalLayout><Control height="200"/>
      <Combo name="combo" height="30" dropboxsize="0,120" scrollthumbcolor="#FF102030">)" +
                   items + R"(</Combo><Control/></VerticalLayout></Window>)");
    auto* combo = w.FindControlAs<CComboUI>("combo");
    combo->SelectItem(0);
    ASSERT_TRUE(backend.ClickControl(w, "combo"));
    ASSERT_TRUE(combo->IsDropped());
    const SRect drop = combo->GetDropRect();
    EXPECT_EQ(drop.top, combo->GetPos().bottom) << "170 pixels below hold the list";
    EXPECT_EQ(combo->GetDropScrollRange(), 400 - 120);
    SRect thumb = combo->GetScrollThumbRect();
    ASSERT_FALSE(thumb.IsEmpty());
    // Item 0 is selected, so the list starts unscrolled and the thumb sits 3 pixels into its
    // strip, which is inset by 3 at both ends.
    EXPECT_EQ(thumb.top, drop.top + 3) << "at the top of its strip";
    // The bar is drawn in the colour the skin gives it.
    CSurfacePtr surface = w.Render();
    // Samples the thumb's centre in the rendered frame; it must be exactly scrollthumbcolor.
    EXPECT_EQ(GetSurfacePixel(surface.get(), thumb.Center().x, thumb.Center().y), 0xFF102030u);

    // A press on the strip below the thumb jumps to the end; nothing is selected by it.
    const SPoint low{thumb.Center().x, drop.bottom - 5};
    // Press and release below the thumb but inside the drop box: the list jumps to its end, stays
    // open and keeps item 0 selected.
    w.ProcessMouseDown(low);
    w.ProcessMouseUp(low);
    EXPECT_TRUE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(combo->GetDropScroll(), combo->GetDropScrollRange());
    EXPECT_EQ(combo->GetScrollThumbRect().bottom, drop.bottom - 3);

    // Dragging the thumb back up by half its free travel scrolls to the middle.
    thumb = combo->GetScrollThumbRect();
    // Free travel is the strip length (drop height minus the two 3-pixel insets) minus the thumb.
    // Moving half of it should scroll about half of 280, within 4 pixels for rounding.
    const int travel = (drop.Height() - 6) - thumb.Height();
    w.ProcessMouseDown(thumb.Center());
    w.ProcessMouseMove({thumb.Center().x, thumb.Center().y - travel / 2});
    w.ProcessMouseUp({thumb.Center().x, thumb.Center().y - travel / 2});
    EXPECT_NEAR(combo->GetDropScroll(), combo->GetDropScrollRange() / 2, 4);
    EXPECT_TRUE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 0);

    // Page Down moves by a page and keeps the item it reaches in view.
    backend.PressKey(w, KEY_HOME);
    EXPECT_EQ(combo->GetDropScroll(), 0);
    backend.PressKey(w, KEY_PAGEDOWN);
    EXPECT_EQ(combo->GetHotItem(), 5);
    backend.PressKey(w, KEY_PAGEDOWN);
    EXPECT_EQ(combo->GetHotItem(), 10);
    EXPECT_EQ(combo->GetItemRect(10).bottom, drop.bottom - 1) << "scrolled just far enough";
    backend.PressKey(w, KEY_RETURN);
    EXPECT_EQ(combo->GetCurSel(), 10);

    // With room for fewer than four items below, the list opens above.
    dynamic_cast<CContainerUI*>(combo->GetParent())->GetItemAt(0)->SetFixedHeight(310);
    w.UpdateLayout();
    ASSERT_TRUE(backend.ClickControl(w, "combo"));
    EXPECT_EQ(combo->GetDropRect().bottom, combo->GetPos().top);
}

TEST_F(InputTest, ComboSelectsFromItsListWithoutTakingFocus) {
    auto& w = Open(R"(<Window size="200,300"><VerticalLayout><Edit name="e" height="30"/>
      <Combo name="combo" height="30">
        <ListLabelElement text="English" userdata="en"/><ListLabelElement text="Deutsch" userdata="de"/>
        <ListLabelElement text="Svenska" userdata="se"/></Combo><Control/></VerticalLayout></Window>)");
    auto* combo = w.FindControlAs<CComboUI>("combo");
    auto* edit = w.FindControl("e");
    combo->SelectItem(0);
    EXPECT_EQ(combo->GetText(), "English");
    edit->SetFocus();
    combo->SelectItem(2);
    EXPECT_EQ(w.GetFocus(), edit) << "selection without focus";
    // itemselect carries the new index in wParam and the previous one in lParam. Going from 0 to 2
    // gives wParam 2, lParam 0; going from 2 to 1 later gives wParam 1, lParam 2.
    auto sel = w.NotesOf("itemselect");
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[1].wParam, 2u);
    EXPECT_EQ(sel[1].lParam, 0);

    ASSERT_TRUE(backend.SelectComboItem(w, "combo", 1));
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->GetItemAt(combo->GetCurSel())->GetUserData(), "de");
    sel = w.NotesOf("itemselect");
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_EQ(sel[2].wParam, 1u);
    EXPECT_EQ(sel[2].lParam, 2);

    // A press outside the open list closes it and selects nothing.
    backend.ClickControl(w, "combo");
    ASSERT_TRUE(combo->IsDropped());
    // Confirms that (100, 5), inside the edit above, lies outside the open list before pressing
    // there.
    EXPECT_FALSE(combo->GetDropRect().Contains({100, 5}));
    backend.ClickAt(w, {100, 5});
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetCurSel(), 1);

    // Removing items keeps the selection on the same item.
    combo->RemoveAt(0);
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(combo->GetText(), "Deutsch");
    combo->RemoveAt(0);
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_EQ(combo->GetText(), "");
}

// Index 3 is past the last of three pages, so SelectItem fails and the selection stays at 2.
// Hidden pages are not hit and cannot be clicked. Inserting a page at 0 moves the current index
// along, so p2 stays shown.
TEST_F(InputTest, TabSelectionShowsOnePage) {
    auto& w = Open(R"(<Window size="200,100"><TabLayout name="tabs">
        <Button name="p0"/><Button name="p1"/><Button name="p2"/></TabLayout></Window>)");
    auto* tabs = w.FindControlAs<CTabLayoutUI>("tabs");
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_TRUE(tabs->SelectItem(2));
    EXPECT_FALSE(tabs->SelectItem(3));
    EXPECT_EQ(tabs->GetCurSel(), 2);
    w.UpdateLayout();
    EXPECT_FALSE(w.FindControl("p0")->IsShown());
    EXPECT_TRUE(w.FindControl("p2")->IsShown());
    EXPECT_EQ(w.FindControlAt({100, 50})->GetName(), "p2");
    EXPECT_FALSE(backend.ClickControl(w, "p1"));
    tabs->AddAt(new CButtonUI, 0);
    EXPECT_EQ(tabs->GetItemAt(tabs->GetCurSel())->GetName(), "p2") << "inserting keeps the shown page";
}

TEST_F(InputTest, EditTakesTypingCaretAndSelection) {
    auto& w = Open(R"(<Window size="300,60"><VerticalLayout><Edit name="path" text="/opt" maxchar="20"/>
        <Edit name="ro" text="fixed" readonly="true"/></VerticalLayout></Window>)");
    auto* edit = w.FindControlAs<CEditUI>("path");
    // The 18-character path replaces /opt and leaves the caret at 18. Backspace leaves 17
    // characters. Home and two Shift+Right select "/h", which typing X replaces, leaving 16. At
    // the end, 11 more characters under maxchar 20 keep only the first 4, "-012".
    ASSERT_TRUE(backend.TypeText(w, "path", "/home/user/Kestrix"));
    EXPECT_EQ(edit->GetText(), "/home/user/Kestrix");
    EXPECT_EQ(w.GetFocus(), edit);
    EXPECT_EQ(edit->GetCaret(), edit->GetText().size());
    backend.PressKey(w, KEY_BACK);
    backend.PressKey(w, KEY_HOME);
    backend.PressKey(w, KEY_RIGHT, MOD_SHIFT);
    backend.PressKey(w, KEY_RIGHT, MOD_SHIFT);
    EXPECT_EQ(edit->GetSelText(), "/h");
    w.ProcessTextInput("X");
    EXPECT_EQ(edit->GetText(), "Xome/user/Kestri");
    backend.PressKey(w, KEY_END);
    w.ProcessTextInput("-0123456789");  // maxchar 20 cuts what was typed
    EXPECT_EQ(edit->GetText(), "Xome/user/Kestri-012");
    EXPECT_FALSE(w.NotesOf("textchanged").empty());
    backend.PressKey(w, KEY_RETURN);
    EXPECT_EQ(w.NotesOf("return").size(), 1u);

    // A model that sets the text it already shows leaves caret and selection alone; a new text
    // puts the caret at its end.
    edit->SetSel(2, 5);
    edit->SetText("Xome/user/Kestri-012");
    EXPECT_EQ(edit->GetSelStart(), 2u);
    EXPECT_EQ(edit->GetSelEnd(), 5u);
    edit->SetText("/srv");
    EXPECT_EQ(edit->GetSelStart(), 4u);
    EXPECT_EQ(edit->GetCaret(), 4u);

    // Grapheme clusters move and delete as one: "हिंदी" has three caret steps.
    edit->SetText("\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80");
    backend.PressKey(w, KEY_BACK);
    EXPECT_EQ(edit->GetText(), "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82");

    // TypeText still reports true on the read-only edit, but its text stays "fixed".
    ASSERT_TRUE(backend.TypeText(w, "ro", "changed"));
    EXPECT_EQ(w.FindControl("ro")->GetText(), "fixed");
}

// Links are numbered from 0 in text order, and LinkAt gives -1 on plain text. Hovering sets the
// hot link, and a click sends one link note with the number in wParam. A click on plain text sends
// none, and leaving the window clears the hot link to -1.
TEST_F(InputTest, LinksAreHitTestedHoveredAndClickedByNumber) {
    auto& w = Open(R"(<Window size="400,80" linkfontcolor="#ff28bf74" linkhoverfontcolor="#ffe18407">
      <VerticalLayout><Text name="license_link" height="40" font="-1"
        text="{c #000001}I've read and agreed{/c} {a}{u}Privacy Policy{/u}{/a} and {a}{u}User License Agreement{/u}{/a}."/>
      <Control/></VerticalLayout></Window>)");
    auto* text = w.FindControlAs<CLabelUI>("license_link");
    ASSERT_EQ(text->GetLinkCount(), 2);
    auto rects = text->GetLinkRects(1);
    ASSERT_FALSE(rects.empty());
    SPoint onLink1 = rects.front().Center();
    EXPECT_EQ(text->LinkAt(onLink1), 1);
    EXPECT_EQ(text->LinkAt(text->GetLinkRects(0).front().Center()), 0);
    EXPECT_EQ(text->LinkAt({text->GetPos().left + 3, onLink1.y}), -1) << "plain text is no link";

    w.ProcessMouseMove(onLink1);
    EXPECT_EQ(text->GetHotLink(), 1);
    backend.ClickAt(w, onLink1);
    auto links = w.NotesOf("link");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].sender, "license_link");
    EXPECT_EQ(links[0].wParam, 1u);
    backend.ClickAt(w, {text->GetPos().left + 3, onLink1.y});
    EXPECT_EQ(w.NotesOf("link").size(), 1u);
    w.ProcessMouseLeave();
    EXPECT_EQ(text->GetHotLink(), -1);
}

// The window starts at (100, 100). A press at (50, 20) lies in the 60-pixel caption band, and
// moving to (80, 45) drags by (30, 25), so the window and its native bounds go to (130, 125). The
// release point does not undo the move. A button inside the band still clicks, and a press at y =
// 200 is below the band and moves nothing.
TEST_F(InputTest, DraggingTheCaptionBandMovesTheWindow) {
    auto& w = Open(R"(<Window size="400,300" caption="0,0,0,60"><VerticalLayout>
        <HorizontalLayout height="60"><Label text="Title"/><Button name="closebtn" width="30"/></HorizontalLayout>
        <Button name="body"/></VerticalLayout></Window>)");
    w.MoveWindow(100, 100);
    w.ProcessMouseDown({50, 20});
    w.ProcessMouseMove({80, 45});
    w.ProcessMouseUp({50, 20});
    EXPECT_EQ(w.GetWindowRect().left, 130);
    EXPECT_EQ(w.GetWindowRect().top, 125);
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->bounds.left, 130);
    // A button in the band is pressed, not dragged.
    backend.ClickControl(w, "closebtn");
    EXPECT_EQ(w.NotesOf("click").size(), 1u);
    EXPECT_EQ(w.GetWindowRect().left, 130);
    // Below the band nothing drags.
    w.ProcessMouseDown({50, 200});
    w.ProcessMouseMove({90, 250});
    w.ProcessMouseUp({90, 250});
    EXPECT_EQ(w.GetWindowRect().left, 130);
}

// Starting with no focus, Tab visits only enabled focusable controls. The label and the disabled
// button are skipped, and after the combo the focus wraps back to a. Shift+Tab from a goes back to
// c.
TEST_F(InputTest, TabKeyWalksTheFocusableControls) {
    auto& w = Open(R"(<Window size="300,100"><HorizontalLayout><Edit name="a"/><Label name="l"/>
        <Button name="b"/><Button name="off" enabled="false"/><Combo name="c"/></HorizontalLayout></Window>)");
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) {
        w.ProcessKeyDown(KEY_TAB);
        order.push_back(w.GetFocus() ? w.GetFocus()->GetName() : "");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a"}));
    w.ProcessKeyDown(KEY_TAB, MOD_SHIFT);
    EXPECT_EQ(w.GetFocus()->GetName(), "c");
}

// The range equals content height minus 200, the full window height the layout gives the rich
// edit; one wheel notch scrolls 40 pixels. After a click gives it focus, End scrolls to the range,
// and typed text is ignored because the control is read-only.
TEST_F(InputTest, RichEditScrollsItsLongText) {
    std::string licence = "{p}{b}END USER LICENCE AGREEMENT{/b}{/p}";
    for (int i = 1; i <= 40; ++i)
        licence += "{p}" + std::to_string(i) + ". A section of the licence text.{/p}";
    auto& w = Open(R"(<Window size="300,200"><VerticalLayout><RichEdit name="license_text" readonly="true"/>
        </VerticalLayout></Window>)");
    auto* rich = w.FindControlAs<CRichEditUI>("license_text");
    rich->SetText(licence);
    w.UpdateLayout();
    EXPECT_GT(rich->GetContentHeight(), 200);
    EXPECT_EQ(rich->GetScrollRange(), rich->GetContentHeight() - 200);
    w.ProcessMouseWheel({150, 100}, -120);
    EXPECT_EQ(rich->GetScrollPos(), 40);
    backend.ClickControl(w, "license_text");
    backend.PressKey(w, KEY_END);
    EXPECT_EQ(rich->GetScrollPos(), rich->GetScrollRange());
    w.ProcessTextInput("typed");
    EXPECT_EQ(rich->GetText(), licence) << "read-only";
}

}  // namespace
}  // namespace uikit_test
