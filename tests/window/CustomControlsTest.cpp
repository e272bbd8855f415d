/*
 * Checks the custom controls by rendering small layouts and sampling pixels. It covers their class
 * and interface names, the check mark or cross on result logos, the settings chevron, narrow
 * banner dots and the running light on progress bars. The fixture registers the custom controls
 * before each layout opens, and Pixel renders the window again for every sample. IsBlue and IsRed
 * classify a pixel by thresholds on its colour bytes rather than by exact values. RunningLightTest
 * adds a solid 20 x 10 light image and opens a 200 px bar whose light is driven by the manual
 * clock.
 */
#include "WindowTestSupport.h"
#include "uikit/Container.h"
#include "window/CustomControls.h"

namespace window_test {
namespace {

using namespace window;

class CustomControlsTest : public CUiTest {
  protected:
    void SetUp() override { RegisterCustomControls(); }
    ARGB Pixel(CTestWindow& w, int x, int y) {
        CSurfacePtr surface = w.Render();
        return GetSurfacePixel(surface.get(), x, y);
    }
};

// True when the lowest byte (blue in ARGB) is above 200 and the red byte, bits 16 to 23, is below
// 80.
bool IsBlue(ARGB c) {
    return (c & 0xFF) > 200 && ((c >> 16) & 0xFF) < 80;
}

// True when the red byte is above 150 and the green byte, bits 8 to 15, is below 120.
bool IsRed(ARGB c) {
    return ((c >> 16) & 0xFF) > 150 && ((c >> 8) & 0xFF) < 120;
}

TEST_F(CustomControlsTest, ClassesAnswerTheirNames) {
    auto& w = Open(R"(<Window size="300,100"><HorizontalLayout>
        <ControlEx name="a"/><OptionEx name="b"/><ProgressEx name="c"/></HorizontalLayout></Window>)");
    struct SCase {
        const char *name, *cls, *iface;
    } cases[] = {{"a", "ControlExUI", "ControlEx"},
                 {"b", "OptionExUI", "OptionEx"},
                 {"c", "ProgressExUI", "ProgressEx"}};
    for (const auto& c : cases) {
        CControlUI* control = w.FindControl(c.name);
        ASSERT_NE(control, nullptr) << c.cls;
        EXPECT_EQ(control->GetClass(), c.cls);
        // Each control answers its own interface name with itself.
        EXPECT_EQ(control->GetInterface(c.iface), control);
    }
    EXPECT_NE(w.FindControl("b")->GetInterface("Option"), nullptr) << "still an option";
    EXPECT_NE(w.FindControl("c")->GetInterface("Progress"), nullptr) << "still a progress bar";
}

TEST_F(CustomControlsTest, ResultLogosGetACheckMarkOrACrossByName) {
    const std::string logo = R"(width="84" height="84" bkcolor="#190057FF" colorround="40" bordersize="3"
        bordercolor="#FF0057FF" borderround="40")";
    // Three 84 px logos sit side by side, so the second starts at x 84 and the third at x 168.
    // Only the names logo_install_ok and logo_install_fail get a mark.
    auto& w = Open(R"(<Window size="252,84" bkcolor="#FFFFFFFF"><HorizontalLayout>
        <ControlEx name="logo_install_ok" )" +
                   logo + R"(/><ControlEx name="logo_install_fail" )" + logo +
                   R"(/><ControlEx name="plain" )" + logo + R"(/></HorizontalLayout></Window>)");
    struct SProbe {
        int x, y;
        bool blue;
    } probes[] = {
        {38, 55, true},         // the check mark's vertex
        {28, 45, true},         // on its short arm
        {42, 42, false},        // the check leaves the centre free
        {84 + 42, 42, true},    // the cross's centre
        {84 + 30, 30, true},    // on a diagonal
        {84 + 42, 30, false},   // between the arms
        {168 + 42, 42, false},  // another name paints like a plain control
        {168 + 38, 55, false},
    };
    CSurfacePtr surface = w.Render();
    for (const auto& p : probes)
        EXPECT_EQ(IsBlue(GetSurfacePixel(surface.get(), p.x, p.y)), p.blue) << p.x << "," << p.y;
}

TEST_F(CustomControlsTest, SettingsChevronPointsDownWhenClosedAndUpWhenOpen) {
    auto& w = Open(R"(<Window size="200,20" bkcolor="#FFFFFFFF"><HorizontalLayout>
        <OptionEx name="install_setting" width="100" textcolor="#FFFF0000"/>
        <OptionEx name="other_option" width="100" textcolor="#FFFF0000"/></HorizontalLayout></Window>)");
    auto* option = w.FindControlAs<COptionUI>("install_setting");
    // Downward: the tip at (92, 11); upward: at (92, 6).
    EXPECT_TRUE(IsRed(Pixel(w, 91, 10)));
    EXPECT_FALSE(IsRed(Pixel(w, 91, 6)));
    option->Selected(true);
    EXPECT_TRUE(IsRed(Pixel(w, 91, 6)));
    EXPECT_FALSE(IsRed(Pixel(w, 91, 10)));
    EXPECT_FALSE(IsRed(Pixel(w, 191, 10))) << "only the settings button has a chevron";
    EXPECT_FALSE(IsRed(Pixel(w, 191, 6)));
}

TEST_F(CustomControlsTest, BannerDotsAreNarrowUnlessSelected) {
    const std::string dot = R"(width="16" height="16" group="image_play_option" bkcolor="#FF00FF00"
        selectedbkcolor="#FF0000FF")";
    // Three 16 px options sit in a row at x 0, 16 and 32. The first two are in image_play_option
    // and act as dots, while the third belongs to another group.
    auto& w = Open(R"(<Window size="48,16" bkcolor="#FFFFFFFF"><HorizontalLayout>
        <OptionEx name="d0" )" +
                   dot + R"( selected="true"/><OptionEx name="d1" )" + dot +
                   R"(/><OptionEx name="x" width="16" height="16" group="other" bkcolor="#FF00FF00"/>
        </HorizontalLayout></Window>)");
    CSurfacePtr s = w.Render();
    EXPECT_EQ(GetSurfacePixel(s.get(), 2, 8), 0xFF0000FFu) << "the selected dot is full width";
    // The unselected dot leaves 5 px white on each side, so offset 2 is white, offset 8 is painted
    // and offset 13 is white again.
    EXPECT_EQ(GetSurfacePixel(s.get(), 16 + 2, 8), 0xFFFFFFFFu) << "5 pixels left out on the left";
    EXPECT_EQ(GetSurfacePixel(s.get(), 16 + 8, 8), 0xFF00FF00u);
    EXPECT_EQ(GetSurfacePixel(s.get(), 16 + 13, 8), 0xFFFFFFFFu) << "and on the right";
    EXPECT_EQ(GetSurfacePixel(s.get(), 32 + 2, 8), 0xFF00FF00u) << "options of other groups are full width";
}

class RunningLightTest : public CustomControlsTest {
  protected:
    void SetUp() override {
        CustomControlsTest::SetUp();
        resources->Add("skin/light.png", SolidPng(20, 10, 0xFFFFFFFF));
    }
    // The bar runs from 0 to 100 across 200 px, so a value v fills 2v pixels. The move image
    // defaults to the light added in SetUp.
    CProgressExUI* OpenBar(const std::string& image = "skin/light.png") {
        auto& w = Open(R"(<Window size="200,10" bkcolor="#FF000000"><HorizontalLayout name="row">
            <ProgressEx name="bar" width="200" height="10" min="0" max="100" value="0" moveforeimage=")" +
                       image + R"("/></HorizontalLayout></Window>)");
        window = &w;
        return w.FindControlAs<CProgressExUI>("bar");
    }
    void Paint() { window->Render(); }
    CTestWindow* window = nullptr;
};

TEST_F(RunningLightTest, RunsAlongTheFilledPartFasterAsItFillsAndStartsOver) {
    CProgressExUI* bar = OpenBar();
    EXPECT_EQ(bar->GetMoveImage(), "skin/light.png");
    Paint();
    EXPECT_FALSE(bar->HasLoadedMoveImage()) << "no light at the minimum";
    EXPECT_FALSE(bar->IsLightTimerRunning());

    // A value of 52 fills 104 px, and the light starts at the left edge as a 20 x 10 rectangle.
    bar->SetValue(52);
    Paint();
    ASSERT_TRUE(bar->IsLightTimerRunning());
    EXPECT_EQ(bar->GetLightRect(), (SRect{0, 0, 20, 10}));
    EXPECT_EQ(Pixel(*window, 5, 5), 0xFFFFFFFFu) << "the light is drawn";
    EXPECT_EQ(Pixel(*window, 50, 5), 0xFF000000u);

    // 52 % moves it 10 pixels per 100 ms tick; once less than half of it would show before the
    // end of the filled part (104 pixels), it starts over.
    std::vector<int> lefts;
    for (int i = 0; i < 10; ++i) {
        backend.AdvanceTime(100);
        Paint();
        lefts.push_back(bar->GetLightRect().left);
    }
    // At left 90, 14 of the light's 20 px show before 104. At 100 only 4 would show, so the tenth
    // tick puts the light back at 0.
    EXPECT_EQ(lefts, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 0}));
    Paint();
    EXPECT_EQ(bar->GetLightRect(), (SRect{0, 0, 20, 10}));

    bar->SetValue(99);
    Paint();
    int before = bar->GetLightRect().left;
    backend.AdvanceTime(100);
    // Integer division truncates 99 * 20 / 100 = 19.8 to a step of 19.
    EXPECT_EQ(bar->GetLightRect().left - before, 19) << "99 * 20 / 100";
}

TEST_F(RunningLightTest, TheMaximumStopsTheLightAndALaterValueStartsItAgain) {
    CProgressExUI* bar = OpenBar();
    bar->SetValue(40);
    Paint();
    ASSERT_TRUE(bar->IsLightTimerRunning());
    // The maximum stops the timer, unloads the image and clears the light rectangle. A lower value
    // brings them back on the next paint.
    bar->SetValue(100);
    Paint();
    EXPECT_FALSE(bar->IsLightTimerRunning());
    EXPECT_FALSE(bar->HasLoadedMoveImage());
    EXPECT_EQ(bar->GetLightRect(), SRect{});
    bar->SetValue(30);
    Paint();
    EXPECT_TRUE(bar->IsLightTimerRunning());
    EXPECT_TRUE(bar->HasLoadedMoveImage());

    // Destroying the bar ends its timer.
    window->FindControlAs<CContainerUI>("row")->Remove(bar);
    EXPECT_FALSE(context->NextTimerDue().has_value());
    // Time advanced after the removal would fire any timer the destroyed bar left behind.
    backend.AdvanceTime(1000);
}

TEST_F(RunningLightTest, TheLightRestsWhileTheBarIsHiddenOrBackAtItsMinimum) {
    CProgressExUI* bar = OpenBar();
    bar->SetValue(95);
    Paint();
    ASSERT_TRUE(bar->IsLightTimerRunning());
    // The hidden row is noticed on the next tick, which stops the timer and unloads the image.
    // Showing the row and painting it starts the light again.
    window->FindControl("row")->SetVisible(false);
    backend.AdvanceTime(100);
    EXPECT_FALSE(bar->IsLightTimerRunning()) << "a hidden page does not keep the light ticking";
    EXPECT_FALSE(bar->HasLoadedMoveImage());
    window->FindControl("row")->SetVisible(true);
    Paint();
    EXPECT_TRUE(bar->IsLightTimerRunning()) << "shown again, it runs again";
    // Back at the minimum, the next tick stops the light as well.
    bar->SetValue(0);
    backend.AdvanceTime(100);
    EXPECT_FALSE(bar->IsLightTimerRunning());
}

TEST_F(RunningLightTest, WithoutItsImageTheBarRunsNoLight) {
    // The resources lack this move image, so no timer starts even at 50 and the black background
    // stays unlit.
    CProgressExUI* bar = OpenBar("skin/missing.png");
    bar->SetValue(50);
    Paint();
    EXPECT_FALSE(bar->IsLightTimerRunning());
    EXPECT_EQ(Pixel(*window, 5, 5), 0xFF000000u);
}

}  // namespace
}  // namespace window_test
