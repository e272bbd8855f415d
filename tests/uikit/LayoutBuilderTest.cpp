/*
 * Checks how layout XML becomes windows and control trees: window attributes, fonts, control
 * attributes, included files, class defaults, custom and unknown control classes, detached trees
 * from language files, and builds that fail. Open, from the shared fixture, builds a window from a
 * string and finds included files among the in-memory resources. CLayoutBuilder, used on its own,
 * builds a tree that belongs to no window. Custom classes come either from the process-wide
 * CControlFactory or from a window's CreateControl override.
 */
#include "UiTestSupport.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/ControlFactory.h"
#include "uikit/Edit.h"
#include "uikit/LayoutBuilder.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"

namespace uikit_test {
namespace {

using LayoutBuilderTest = CUiTest;

TEST_F(LayoutBuilderTest, ReadsWindowFontAndControlAttributes) {
    auto& w = Open(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="650,560" caption="0,0,0,60" mininfo="650,360" roundcorner="6,6" showshadow="true" shadowsize="3"
        bktrans="true" linkfontcolor="#ff28bf74" linkhoverfontcolor="#ffe18407" disabledfontcolor="#FF888888">
  <Font id="1" name="Tahoma" size="14" bold="true" italic="true"/>
  <Font id="2" name="Times New Roman" size="10" default="true"/>
  <VerticalLayout name="root_layout" inset="1,2,3,4" childpadding="5">
    <Label name="lbl" text="Hello" tooltip="tip" userdata="en" width="120" height="30" padding="1,2,3,4"
           bkcolor="#FF112233" colorround="4,6" bordersize="2" bordercolor="#FF445566" borderround="8"
           noclip="true" font="1" textcolor="#FF010203" align="center" wordbreak="true" textpadding="2,3,4,5"
           customthing="kept as written"/>
    <Button name="hidden_btn" visible="false" enabled="false"/>
    <Progress name="bar" min="10" max="20" value="15" hor="false" foreimage="skin\fore.png"/>
    <Edit name="path" text="/opt/Kestrix" maxchar="40" readonly="true"/>
  </VerticalLayout>
</Window>)");
    EXPECT_EQ(w.GetInitSize(), (SSize{650, 560}));
    EXPECT_EQ(w.GetClientSize(), (SSize{650, 560}));
    EXPECT_EQ(w.GetCaptionRect(), (SRect{0, 0, 0, 60}));
    EXPECT_EQ(w.GetMinInfo(), (SSize{650, 360}));
    EXPECT_EQ(w.GetRoundCorner(), (SSize{6, 6}));
    EXPECT_TRUE(w.IsShadowShown());
    EXPECT_EQ(w.GetShadowSize(), 3);
    EXPECT_TRUE(w.IsTransparent());
    EXPECT_EQ(w.GetDefaultLinkFontColor(), 0xff28bf74u);
    EXPECT_EQ(w.GetDefaultLinkHoverFontColor(), 0xffe18407u);
    EXPECT_EQ(w.GetDefaultDisabledColor(), 0xFF888888u);
    ASSERT_NE(w.GetFont(1), nullptr);
    EXPECT_EQ(w.GetFont(1)->face, "Tahoma");
    EXPECT_EQ(w.GetFont(1)->size, 14);
    EXPECT_TRUE(w.GetFont(1)->bold);
    EXPECT_TRUE(w.GetFont(1)->italic);
    // Id -1 asks for the font marked default="true", here the one with id 2.
    ASSERT_NE(w.GetFont(-1), nullptr);
    EXPECT_EQ(w.GetFont(-1)->face, "Times New Roman");

    auto* root = w.FindControlAs<CVerticalLayoutUI>("root_layout");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetInset(), (SRect{1, 2, 3, 4}));
    EXPECT_EQ(root->GetChildPadding(), 5);

    CControlUI* lbl = w.FindControl("lbl");
    ASSERT_NE(lbl, nullptr);
    EXPECT_EQ(lbl->GetClass(), "LabelUI");
    EXPECT_EQ(lbl->GetText(), "Hello");
    EXPECT_EQ(lbl->GetToolTip(), "tip");
    EXPECT_EQ(lbl->GetUserData(), "en");
    EXPECT_EQ(lbl->GetFixedWidth(), 120);
    EXPECT_EQ(lbl->GetFixedHeight(), 30);
    EXPECT_EQ(lbl->GetPadding(), (SRect{1, 2, 3, 4}));
    EXPECT_EQ(lbl->GetBkColor(), 0xFF112233u);
    EXPECT_EQ(lbl->GetColorRound(), (SSize{4, 6}));
    // A single bordersize value fills all four sides; a single borderround value fills both radii.
    EXPECT_EQ(lbl->GetBorderSize(), (SRect{2, 2, 2, 2}));
    EXPECT_EQ(lbl->GetBorderColor(), 0xFF445566u);
    EXPECT_EQ(lbl->GetBorderRound(), (SSize{8, 8}));
    EXPECT_TRUE(lbl->IsNoClip());
    EXPECT_EQ(lbl->GetFont(), 1);
    EXPECT_EQ(lbl->GetTextColor(), 0xFF010203u);
    // center and wordbreak each set a style flag, and the single-line flag stays off.
    EXPECT_TRUE(lbl->GetTextStyle() & TEXT_CENTER);
    EXPECT_TRUE(lbl->GetTextStyle() & TEXT_WORDBREAK);
    EXPECT_FALSE(lbl->GetTextStyle() & TEXT_SINGLELINE);
    EXPECT_EQ(lbl->GetTextPadding(), (SRect{2, 3, 4, 5}));
    // An attribute the label does not know is stored as written and is found again under another
    // letter case.
    EXPECT_EQ(lbl->GetAttribute("CustomThing"), "kept as written");

    CControlUI* hidden = w.FindControl("hidden_btn");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsVisible());
    EXPECT_FALSE(hidden->IsEnabled());

    auto* bar = w.FindControlAs<CProgressUI>("bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetMinValue(), 10);
    EXPECT_EQ(bar->GetMaxValue(), 20);
    EXPECT_EQ(bar->GetValue(), 15);
    EXPECT_FALSE(bar->IsHorizontal());
    // The backslash in the path is kept, not turned into a slash.
    EXPECT_EQ(bar->GetForeImage(), "skin\\fore.png");

    auto* edit = w.FindControlAs<CEditUI>("path");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetText(), "/opt/Kestrix");
    EXPECT_EQ(edit->GetMaxChar(), 40);
    EXPECT_TRUE(edit->IsReadOnly());
}

TEST_F(LayoutBuilderTest, IncludesFilesByAnyPathSpellingAndAppliesDefaults) {
    // The Default value is itself an attribute list, quoted with &quot; here and with single
    // quotes in the window below. A default read from an included file applies like one written in
    // the window.
    resources->Add("font.xml", R"(<Global>
  <Font id="3" name="DejaVu Serif" size="18"/>
  <Default name="Button" value="height=&quot;33&quot; textcolor=&quot;#FF00FF00&quot;"/>
</Global>)");
    resources->Add("pages/First.xml",
                   R"(<VerticalLayout name="first_page"><Button name="b1"/></VerticalLayout>)");
    resources->Add("pages/second.xml", R"(<VerticalLayout name="second_page">
  <Button name="b2" height="40"/><Option name="o1"/></VerticalLayout>)");
    // The included names differ from the stored ones by case, by slash direction and by a leading
    // "./", yet each include still finds its file.
    auto& w = Open(R"(<Window size="300,200">
  <Include source="FONT.xml"/>
  <Default name="option" value="width='17'"/>
  <TabLayout name="tabs" selectedid="1">
    <Include source="Pages\first.XML"/>
    <Include source="./pages/second.xml"/>
  </TabLayout>
</Window>)");
    ASSERT_NE(w.GetFont(3), nullptr);
    EXPECT_EQ(w.GetFont(3)->size, 18);
    auto* tabs = w.FindControlAs<CTabLayoutUI>("tabs");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->GetCount(), 2);
    // Included layouts become the tab pages in the order of their Include elements.
    EXPECT_EQ(tabs->GetItemAt(0)->GetName(), "first_page");
    EXPECT_EQ(tabs->GetItemAt(1)->GetName(), "second_page");
    EXPECT_EQ(tabs->GetCurSel(), 1) << "selectedid names the page shown first";
    // The default applies to every Button; the element's own attribute wins over it.
    EXPECT_EQ(w.FindControl("b1")->GetFixedHeight(), 33);
    EXPECT_EQ(w.FindControl("b1")->GetTextColor(), 0xFF00FF00u);
    EXPECT_EQ(w.FindControl("b2")->GetFixedHeight(), 40);
    EXPECT_EQ(w.FindControl("b2")->GetTextColor(), 0xFF00FF00u);
    // Class names of defaults match without regard to case.
    EXPECT_EQ(w.FindControl("o1")->GetFixedWidth(), 17);
}

// Differs from a label only by its class name, which shows which factory made the control.
class CFancyUI : public CLabelUI {
  public:
    std::string GetClass() const override { return "FancyUI"; }
};

class CFactoryWindow : public CTestWindow {
  public:
    using CTestWindow::CTestWindow;
    // The window's hook makes a Button for the tag Special and returns nullptr for every other
    // tag, which leaves those tags to the builder's other ways of making controls.
    CControlUI* CreateControl(const std::string& className) override {
        if (className == "Special")
            return new CButtonUI;
        return nullptr;
    }
};

TEST_F(LayoutBuilderTest, CreatesCustomClassesAndLeavesUnknownOnesOut) {
    // Registered as CFancyUI while the layout says Fancy; the test expects the tag to find this
    // entry.
    CControlFactory::GetInstance().RegisterControl("CFancyUI", [] { return new CFancyUI; });
    CFactoryWindow w(R"(<Window size="100,100"><HorizontalLayout name="row">
      <Fancy name="f"/><Special name="s"/><NoSuchThing name="x"/><Label name="l"/>
    </HorizontalLayout></Window>)");
    ASSERT_TRUE(w.Create(*context, 0, "factory"));
    // The factory is a single instance for the whole process, so the entry is removed once the
    // window is built and no other test sees it.
    CControlFactory::GetInstance().UnregisterControl("CFancyUI");
    auto* row = w.FindControlAs<CContainerUI>("row");
    ASSERT_NE(row, nullptr);
    // Three children, not four: NoSuchThing is left out with no placeholder.
    EXPECT_EQ(row->GetCount(), 3);
    ASSERT_NE(w.FindControl("f"), nullptr);
    EXPECT_EQ(w.FindControl("f")->GetClass(), "FancyUI");
    ASSERT_NE(w.FindControl("s"), nullptr);
    EXPECT_EQ(w.FindControl("s")->GetClass(), "ButtonUI");
    EXPECT_EQ(w.FindControl("x"), nullptr);

    // The preview command keeps unknown classes as plain controls so the page still draws.
    CLayoutBuilder builder(resources.get());
    builder.SetUnknownAsPlainControl(true);
    auto tree =
        builder.BuildFromString(R"(<HorizontalLayout><NoSuchThing name="x" width="10"/></HorizontalLayout>)");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->FindSubControl("x"), nullptr);
    EXPECT_EQ(tree->FindSubControl("x")->GetClass(), "ControlUI");
    // A plain control still takes the common attributes, such as width.
    EXPECT_EQ(tree->FindSubControl("x")->GetFixedWidth(), 10);
}

TEST_F(LayoutBuilderTest, BuildsDetachedTreesFromLanguageFiles) {
    resources->Add(
        "language/language_english.xml",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<VerticalLayout><VerticalLayout name=\"language_english\">"
        "<VerticalLayout name=\"install_page\">"
        "<Label name=\"install_btn\" text=\"Install\"/>"
        "<Label name=\"license_link\" text=\"{f 1}{a}{u}Privacy Policy{/u}{/a}{/f} &amp; more\"/>"
        "</VerticalLayout><VerticalLayout name=\"message_page\">"
        "<Label name=\"YesText\" text=\"Yes\"/></VerticalLayout></VerticalLayout></VerticalLayout>");
    CLayoutBuilder builder(resources.get());
    // The backslash path finds the resource added under a forward slash, and the file parses
    // despite the bytes before its XML declaration.
    auto tree = builder.Build("language\\language_english.xml");
    ASSERT_NE(tree, nullptr) << builder.GetError();
    // A tree built straight from the builder belongs to no window, so it has no manager.
    EXPECT_EQ(tree->GetManager(), nullptr);
    auto* page = dynamic_cast<CContainerUI*>(tree->FindSubControl("install_page"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->GetCount(), 2);
    EXPECT_EQ(page->GetItemAt(0)->GetName(), "install_btn");
    EXPECT_EQ(page->GetItemAt(0)->GetText(), "Install");
    // The &amp; entity is decoded, while the brace markup of the text is kept for the label to
    // read.
    EXPECT_EQ(page->GetItemAt(1)->GetText(), "{f 1}{a}{u}Privacy Policy{/u}{/a}{/f} & more");
    ASSERT_NE(tree->FindSubControl("YesText"), nullptr);
    EXPECT_EQ(tree->FindSubControl("YesText")->GetText(), "Yes");

    // A missing file and a truncated document both give nullptr; the truncated one also leaves an
    // error text.
    EXPECT_EQ(builder.Build("language/language_klingon.xml"), nullptr);
    EXPECT_EQ(builder.BuildFromString("<VerticalLayout><Label"), nullptr);
    EXPECT_FALSE(builder.GetError().empty());
}

TEST_F(LayoutBuilderTest, WindowWithBrokenOrMissingLayoutIsNotCreated) {
    // The VerticalLayout is never closed, so parsing fails and Create fails before any native
    // window exists, leaving the handle at 0.
    CTestWindow broken("<Window size='10,10'><VerticalLayout></Window>");
    EXPECT_FALSE(broken.Create(*context, 0, "broken"));
    EXPECT_EQ(broken.GetHWND(), 0u);

    class CMissing : public CWindowUI {
        // The only override names a skin file that is not among the resources.
        std::string GetSkinFile() override { return "NoSuchFile.xml"; }
    } missing;
    EXPECT_FALSE(missing.Create(*context, 0, "missing"));
    // Neither failed window is left registered with the context.
    EXPECT_TRUE(context->GetWindows().empty());
}

TEST_F(LayoutBuilderTest, ComboItemsCarryTextTooltipAndUserData) {
    auto& w = Open(R"(<Window size="200,200"><VerticalLayout>
      <Combo name="language_combox" height="30">
        <ListLabelElement text=" English" tooltip="English" userdata="en"/>
        <ListLabelElement text=" Deutsch" tooltip="Deutsch" userdata="de"/>
      </Combo></VerticalLayout></Window>)");
    auto* combo = w.FindControlAs<CComboUI>("language_combox");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetCount(), 2);
    // The leading space of the item text is kept as written.
    EXPECT_EQ(combo->GetItemAt(1)->GetText(), " Deutsch");
    EXPECT_EQ(combo->GetItemAt(1)->GetToolTip(), "Deutsch");
    EXPECT_EQ(combo->GetItemAt(1)->GetUserData(), "de");
    // No item is selected when the layout names none.
    EXPECT_EQ(combo->GetCurSel(), -1);
}

}  // namespace
}  // namespace uikit_test
