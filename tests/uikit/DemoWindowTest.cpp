// The whole kit at once: a window of the installer's size with every control class, driven
// through the headless backend and written to a PNG a reader can look at.

#include <cstdio>
#include <filesystem>

#include "UiTestSupport.h"
#include "uikit/Combo.h"
#include "uikit/ControlFactory.h"
#include "uikit/Edit.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/RichEdit.h"

namespace uikit_test {
namespace {

// A custom class made through the factory: paints a check mark over the kit's painting.
class CMarkUI : public CControlUI {
  public:
    std::string GetClass() const override { return "MarkUI"; }
    // Lets the base class paint the background and round border first, then draws two 6-pixel
    // square-capped strokes in the border colour on top. Both end at (left + 38, bottom - 27.08).
    // For the 84x84 logo, the short stroke runs from (25, 42) to (38, 56.92) and the long one from
    // (60.5, 26.5) to the same point. Returning true lets painting carry on.
    bool DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStop) override {
        CControlUI::DoPaint(ctx, rcPaint, pStop);
        const SRect& r = GetPos();
        ctx.DrawLine(r.left + 25, r.top + 42, r.left + 38, r.bottom - 27.08, 6, GetBorderColor(),
                     ELineCap::Square);
        ctx.DrawLine(r.right - 23.5, r.top + 26.5, r.left + 38, r.bottom - 27.08, 6, GetBorderColor(),
                     ELineCap::Square);
        return true;
    }
};

// Each name starts with one space. The combo items use the full string, while tooltips and the
// rich-edit samples use l + 1, the name without it. That is why the combo check later expects "
// Français", index 5, with its space.
const char* kLanguages[] = {" English",  " 日本語",  " 简体中文",      " Español",          " Deutsch",
                            " Français", " Русский", " Português",     " العربية",          " Italiano",
                            " 繁體中文", " 한국어",  " Nederlands",    " Bahasa Indonesia", " Türkçe",
                            " हिंदी",     " ภาษาไทย", " Bahasa Melayu", " Svenska",          " Čeština"};

// Returns the window XML with two generated pieces spliced between raw-string parts: one
// ListLabelElement per language inside the Combo, and one grey run per language in the RichEdit's
// first paragraph.
std::string DemoLayout() {
    std::string items;
    for (const char* l : kLanguages)
        items +=
            std::string("<ListLabelElement text=\"") + l + "\" tooltip=\"" + (l + 1) + "\" userdata=\"x\"/>";
    std::string samples;
    for (const char* l : kLanguages)
        samples += std::string("{c #555555}") + (l + 1) + "{/c}   ";
    // caption marks the top 60 pixels as a drag band, and roundcorner leaves the corner pixels
    // transparent. The Default element gives every Option the same size and colours, and the Mark
    // element uses the class registered in SetUp. The install button starts disabled and the
    // progress at 40; the pixel checks at the end of the test rely on these values.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="650,560" caption="0,0,0,60" roundcorner="8,8" showshadow="true" shadowsize="3"
        linkfontcolor="#ff28bf74" linkhoverfontcolor="#ffe18407" bkcolor="#FFF7F9FC">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <Font id="1" name="DejaVu Sans" size="13" underline="true"/>
  <Font id="2" name="DejaVu Sans" size="20" bold="true"/>
  <Font id="3" name="DejaVu Sans" size="12"/>
  <Default name="Option" value="width=&quot;84&quot; height=&quot;26&quot; bkcolor=&quot;#FFE6ECF5&quot; selectedbkcolor=&quot;#FF0057FF&quot; selectedtextcolor=&quot;#FFFFFFFF&quot; colorround=&quot;13&quot; padding=&quot;0,0,8,0&quot;"/>
  <VerticalLayout name="root_layout">
    <HorizontalLayout name="caption" height="60" bkcolor="#FF0057FF" inset="20,0,12,0">
      <Label name="title" text="Kestrix Toolkit Setup" font="2" textcolor="#FFFFFFFF"/>
      <Button name="minbtn" width="28" height="28" padding="0,16,6,0" stateimage="skin/caption_btn.png" statecount="4" text="–" textcolor="#FFFFFFFF"/>
      <Button name="closebtn" width="28" height="28" padding="0,16,0,0" stateimage="skin/caption_btn.png" statecount="4" text="×" textcolor="#FFFFFFFF"/>
    </HorizontalLayout>
    <TabLayout name="main_tablayout" inset="20,14,20,14">
      <VerticalLayout name="setting_page" childpadding="8">
        <HorizontalLayout height="84" childpadding="16">
          <Mark name="logo_install_ok" width="84" height="84" bkcolor="#190057FF" colorround="42" bordersize="3" bordercolor="#FF0057FF" borderround="42"/>
          <VerticalLayout>
            <Label name="label_install_ok" height="40" text="Ready to install" font="2" textcolor="#FF1A1A1A"/>
            <Text name="status" height="40" text="{f 3}{c #555555}Pick a folder and a language, then press {b}Install{/b}.{/c}{/f}"/>
          </VerticalLayout>
        </HorizontalLayout>
        <Text name="license_link" height="22" text="{c #000001}I've read and agreed {/c}{f 1}{a}Privacy Policy{/a}{/f}{c #000001} and {/c}{f 1}{a}User License Agreement{/a}{/f}."/>
        <HorizontalLayout height="26">
          <Label text="Speed:" width="70"/>
          <Option name="opt_slow" group="speed" text="Slow"/>
          <Option name="opt_normal" group="speed" text="Normal" selected="true"/>
          <Option name="opt_fast" group="speed" text="Fast"/>
        </HorizontalLayout>
        <CheckBox name="license_checkbox" height="22" text="  I accept the licence terms" align="left" selectedtextcolor="#FF0057FF" selectedimage="file='skin/check_on.png' dest='0,3,16,19'" normalimage="file='skin/check_off.png' dest='0,3,16,19'" textpadding="22,0,0,0"/>
        <HorizontalLayout height="30">
          <Label name="select_language_text" width="120" text="Language:"/>
          <Combo name="language_combox" width="220" bkcolor="#FFFFFFFF" bordersize="1" bordercolor="#FFB8C4D6" dropboxsize="0,220">)" +
           items + R"(</Combo>
        </HorizontalLayout>
        <HorizontalLayout height="30" childpadding="8">
          <Label name="install_path_text" width="112" text="Installation Path:"/>
          <Edit name="install_file_path_edit" bkcolor="#FFFFFFFF" bordersize="1" bordercolor="#FFB8C4D6" focusbordercolor="#FF0057FF" text="/opt/Kestrix"/>
          <Button name="browser_btn" width="90" text="Browse" bkimage="file='skin/button9.png' corner='6,6,6,6'" textcolor="#FF0057FF"/>
        </HorizontalLayout>
        <Progress name="install_progress" height="12" value="40" bkcolor="#FFDDE3EC" forecolor="#FF0057FF" colorround="6"/>
        <Label name="install_label" height="22" showhtml="true" text="{c #000001}Installing, please wait...  {/c}{c #0057FF}40%{/c}{c #000001}  completed.{/c}"/>
        <RichEdit name="license_text" readonly="true" bkcolor="#FFFFFFFF" bordersize="1" bordercolor="#FFB8C4D6" inset="8,6,10,6" font="3"
                  text="{p}{b}Languages of this installer{/b}{/p}{p})" +
           samples +
           R"({/p}{p}1. Grant of licence. This is a demonstration licence text that is long enough to scroll.{/p}{p}2. Ownership of the software.{/p}{p}3. Usage restrictions.{/p}{p}4. Term and termination.{/p}"/>
        <HorizontalLayout height="40">
          <Container/>
          <Button name="install_btn" width="160" text="Install" font="2" textcolor="#FFFFFFFF" enabled="false" bkimage="file='skin/button9.png' corner='6,6,6,6'" disabledbkcolor="#FF9DB3D9" hotbkcolor="#FF1F6BFF" bkcolor="#FF0057FF" colorround="6"/>
        </HorizontalLayout>
      </VerticalLayout>
      <VerticalLayout name="running_page"><Label text="Running" align="center"/></VerticalLayout>
    </TabLayout>
  </VerticalLayout>
</Window>)";
}

class DemoWindowTest : public CUiTest {
  protected:
    void SetUp() override {
        // Registered under "CMarkUI" for the layout's Mark element; TearDown removes the entry
        // again so later tests start without it.
        CControlFactory::GetInstance().RegisterControl("CMarkUI", [] { return new CMarkUI; });
        // 112 by 28 holds four 28-pixel frames side by side, one per statecount state. Frames 0
        // and 3 are fully transparent; frames 1 and 2 carry a translucent white 24-pixel square
        // inset by 2.
        resources->Add("skin/caption_btn.png", MakePng(112, 28, [](cairo_t* cr) {
                           const ARGB colors[] = {0x00000000, 0x33FFFFFF, 0x66FFFFFF, 0x00000000};
                           for (int i = 0; i < 4; ++i)
                               FillBox(cr, i * 28 + 2, 2, 24, 24, colors[i]);
                       }));
        // A 24-pixel image with a one-pixel frame and a cleared middle, drawn by the layout with
        // 6-pixel corners.
        resources->Add("skin/button9.png", MakePng(24, 24, [](cairo_t* cr) {
                           FillBox(cr, 0, 0, 24, 24, 0xFFB8C4D6);
                           cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);  // a frame with a see-through middle
                           cairo_rectangle(cr, 1, 1, 22, 22);
                           cairo_fill(cr);
                       }));
        resources->Add("skin/check_off.png", MakePng(16, 16, [](cairo_t* cr) {
                           FillBox(cr, 0, 3, 16, 16, 0xFF8899AA);
                           FillBox(cr, 1, 4, 14, 14, 0xFFFFFFFF);
                       }));
        resources->Add("skin/check_on.png", MakePng(16, 16, [](cairo_t* cr) {
                           FillBox(cr, 0, 3, 16, 16, 0xFF0057FF);
                           FillBox(cr, 4, 7, 8, 8, 0xFFFFFFFF);
                       }));
    }
    void TearDown() override { CControlFactory::GetInstance().UnregisterControl("CMarkUI"); }
};

// Wires handlers as an application window would, then drives each kind of input through the
// backend and checks state after each step. Finally it writes a PNG and samples pixels of the
// final frame.
TEST_F(DemoWindowTest, EveryControlClassDrivenHeadlessAndDrawn) {
    auto& w = Open(DemoLayout());
    ASSERT_EQ(w.GetClientSize(), (SSize{650, 560}));
    auto* progress = w.FindControlAs<CProgressUI>("install_progress");
    auto* install = w.FindControl("install_btn");
    auto* status = w.FindControl("status");
    ASSERT_TRUE(progress && install && status);

    // The window's own message map, as a window class would set it up.
    w.AddNotifyHandler(
        "selectchanged", [&](SNotifyUI& m) { install->SetEnabled(m.wParam != 0); }, "license_checkbox");
    w.AddNotifyHandler(
        "click",
        [&](SNotifyUI&) {
            status->SetText("{f 3}{c #0057FF}Installing into the chosen folder...{/c}{/f}");
            // Timer 1920 fires every 2000 ms of the backend's virtual time; onMessage below turns
            // each tick into one percent of progress.
            w.SetTimer(1920, 2000);
        },
        "install_btn");
    // Links are numbered in the order they appear in license_link's text: 0 is Privacy Policy, 1
    // is User License Agreement.
    w.AddNotifyHandler("link", [&](SNotifyUI& m) {
        status->SetText(m.wParam == 1 ? "{f 3}Opened the {b}User License Agreement{/b}.{/f}"
                                      : "{f 3}Privacy{/f}");
    });
    // Only WM_TIMER with id 1920 is acted on: the bar rises by one and install_label is rewritten
    // with the new figure.
    w.onMessage = [&](UINT msg, WPARAM id, LPARAM) {
        if (msg == WM_TIMER && id == 1920) {
            progress->SetValue(progress->GetValue() + 1);
            w.FindControl("install_label")
                ->SetText("{c #000001}Installing, please wait...  {/c}{c #0057FF}" +
                          std::to_string(progress->GetValue()) + "%{/c}{c #000001}  completed.{/c}");
        }
    };

    // A click: the install button refuses until the licence box is ticked.
    EXPECT_TRUE(backend.ClickControl(w, "install_btn"));
    // The button is disabled, so the press is refused. ClickControl still reported true; the
    // refusal shows only as the missing click note.
    EXPECT_TRUE(w.NotesOf("click").empty());
    // Ticking the box sends selectchanged with a nonzero wParam, which the handler above turns
    // into SetEnabled(true).
    ASSERT_TRUE(backend.ClickControl(w, "license_checkbox"));
    EXPECT_TRUE(install->IsEnabled());
    ASSERT_TRUE(backend.ClickControl(w, "install_btn"));
    EXPECT_EQ(w.NotesOf("click").back().sender, "install_btn");

    // A link click: link 1 of the licence line.
    auto* licence = w.FindControlAs<CLabelUI>("license_link");
    // Aims at the centre of the first rectangle of link 1.
    backend.ClickAt(w, licence->GetLinkRects(1).at(0).Center());
    ASSERT_FALSE(w.NotesOf("link").empty());
    EXPECT_EQ(w.NotesOf("link").back().wParam, 1u);
    EXPECT_NE(status->GetText().find("User License Agreement"), std::string::npos);

    // An option group change.
    ASSERT_TRUE(backend.ClickControl(w, "opt_fast"));
    EXPECT_TRUE(w.FindControlAs<COptionUI>("opt_fast")->IsSelected());
    EXPECT_FALSE(w.FindControlAs<COptionUI>("opt_normal")->IsSelected());

    // A combo selection.
    ASSERT_TRUE(backend.SelectComboItem(w, "language_combox", 5));
    // The combo shows the item text with its leading space, and itemselect carries the new index
    // in wParam.
    EXPECT_EQ(w.FindControl("language_combox")->GetText(), " Français");
    EXPECT_EQ(w.NotesOf("itemselect").back().wParam, 5u);

    // A typed path.
    ASSERT_TRUE(backend.TypeText(w, "install_file_path_edit", "/home/user/Kestrix Toolkit"));
    EXPECT_EQ(w.FindControl("install_file_path_edit")->GetText(), "/home/user/Kestrix Toolkit");

    // A timer in virtual time: the creep adds one percent every two seconds.
    backend.AdvanceTime(6000);
    // 6000 ms holds three 2000-ms ticks after the click set the timer, so 40 + 3 = 43.
    EXPECT_EQ(progress->GetValue(), 43);

    // Scroll the licence a little so the picture shows the rich edit mid-text.
    auto* rich = w.FindControlAs<CRichEditUI>("license_text");
    w.ProcessMouseWheel(rich->GetPos().Center(), -120);
    EXPECT_GT(rich->GetScrollPos(), 0);
    // Leaves the pointer on Browse, so the install button is not hot and shows its plain bkcolor
    // in the check below.
    w.ProcessMouseMove(w.FindControl("browser_btn")->GetPos().Center());

    std::filesystem::create_directories(KESTRIX_TEST_OUTPUT_DIR);
    const std::string path = std::string(KESTRIX_TEST_OUTPUT_DIR) + "/uikit-demo.png";
    ASSERT_TRUE(backend.RenderPng(w, path, 1.0));
    // Zero means every character drawn, including the language names in many scripts, had a glyph
    // in the loaded fonts.
    EXPECT_EQ(w.GetLastUnknownGlyphs(), 0);
    std::printf("UI kit demo window written to %s\n", path.c_str());

    auto s = w.Render();
    EXPECT_EQ(GetSurfacePixel(s.get(), 300, 5), 0xFF0057FFu) << "caption band";
    // Only the alpha byte is checked: with roundcorner 8, the pixel at (0, 0) lies outside the
    // rounded shape.
    EXPECT_EQ(GetSurfacePixel(s.get(), 0, 0) >> 24, 0u) << "rounded window corner";
    SRect bar = progress->GetPos();
    // The tab page's 20-pixel insets make the bar 610 wide, and 610 * 43 / 100 = 262. So 3 pixels
    // left of left + 262 must be the fore colour, and 3 pixels right (next line) the background.
    EXPECT_EQ(GetSurfacePixel(s.get(), bar.left + bar.Width() * 43 / 100 - 3, bar.top + 6), 0xFF0057FFu);
    EXPECT_EQ(GetSurfacePixel(s.get(), bar.left + bar.Width() * 43 / 100 + 3, bar.top + 6), 0xFFDDE3ECu);
    SRect fast = w.FindControl("opt_fast")->GetPos();
    // Fourteen pixels in clears the 13-pixel rounded corner, so the sample lands on the
    // selectedbkcolor from the Default element.
    EXPECT_EQ(GetSurfacePixel(s.get(), fast.left + 14, fast.top + 4), 0xFF0057FFu)
        << "selected option colour";
    SRect btn = install->GetPos();
    // The check box enabled it earlier, so this is bkcolor rather than disabledbkcolor.
    EXPECT_EQ(GetSurfacePixel(s.get(), btn.left + 10, btn.top + 5), 0xFF0057FFu) << "enabled button colour";
    SRect logo = w.FindControl("logo_install_ok")->GetPos();
    // bottom - 28 is within a pixel of the strokes' join at bottom - 27.08, inside the 6-pixel
    // pen.
    EXPECT_EQ(GetSurfacePixel(s.get(), logo.left + 38, logo.bottom - 28), 0xFF0057FFu) << "custom check mark";
}

}  // namespace
}  // namespace uikit_test
