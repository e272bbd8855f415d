/*
 * Renders windows built from layout text into cairo surfaces and probes single pixels. The tests
 * cover fills, rounded corners, borders, nine-patch images, image source/dest/fade options, button
 * state slices, progress fill, link colours, the per-window disabled colour and glyph coverage.
 * Test images are drawn with MakePng and added to the fixture's in-memory resources before Open
 * builds the window that loads them. Where anti-aliasing or text rendering makes exact values
 * unreliable, probes use Near with a tolerance or count the pixels close to a colour.
 */
#include "UiTestSupport.h"
#include "uikit/Label.h"
#include "uikit/Progress.h"

namespace uikit_test {
namespace {

using RenderTest = CUiTest;

TEST_F(RenderTest, FilledRectanglesShowTheirColourAtEveryScale) {
    auto& w = Open(R"(<Window size="120,80" bktrans="true"><Container>
        <Control name="box" float="true" pos="10,10,60,40" bkcolor="#FF336699"/>
        <Control name="round" float="true" pos="70,10,110,50" bkcolor="#FFCC0000" colorround="20"/>
        <Control name="framed" float="true" pos="10,50,50,78" bordersize="3" bordercolor="#FF00AA00"/>
    </Container></Window>)");
    // Layout coordinates are multiplied by the scale before probing, so at 2.0 the point (35,25)
    // is read at pixel (70,50).
    for (double scale : {1.0, 2.0}) {
        auto surface = w.Render(scale);
        auto px = [&](int x, int y) {
            return GetSurfacePixel(surface.get(), static_cast<int>(x * scale), static_cast<int>(y * scale));
        };
        EXPECT_EQ(px(35, 25), 0xFF336699u) << "scale " << scale;
        // bktrans leaves the window background transparent, so unpainted pixels read 0.
        EXPECT_EQ(px(5, 5), 0u) << "transparent background, scale " << scale;
        EXPECT_EQ(px(90, 30), 0xFFCC0000u) << "round fill centre, scale " << scale;
        // (71,11) is one pixel in from the corner of a fill rounded by 20, outside the arc. Only
        // its alpha is checked, since colour channels of a transparent pixel carry no meaning
        // here.
        EXPECT_EQ(px(71, 11) >> 24, 0u) << "rounded-off corner, scale " << scale;
        // framed runs from y 50 to 78 with a 3-pixel border and no fill. (11,60) lies on the left
        // border, while (30,64) is 20 and 14 pixels in from the edges and must stay empty.
        EXPECT_EQ(px(11, 60), 0xFF00AA00u) << "border, scale " << scale;
        EXPECT_EQ(px(30, 64), 0u) << "inside the border, scale " << scale;
    }
    // A width of 120 at scale 2 gives 240 pixels.
    EXPECT_EQ(cairo_image_surface_get_width(w.Render(2.0).get()), 240);
}

// The 100x80 control keeps the 10x10 corners and stretches the 10x10 middle to 80x60. (9,9) and
// (90,70) sit just inside the inner edges of two corners. The backslash in skin\frame.png finds
// the same resource as skin/frame.png. With hole='true' the middle is not drawn, so (150,40) stays
// transparent while the corner at (102,2) is still drawn.
TEST_F(RenderTest, NinePatchKeepsCornersAndStretchesTheRest) {
    // 30 x 30: 10-pixel red corners, green edges, blue middle.
    resources->Add("skin/frame.png", MakePng(30, 30, [](cairo_t* cr) {
                       FillBox(cr, 0, 0, 30, 30, 0xFF00C000);
                       FillBox(cr, 10, 10, 10, 10, 0xFF0000FF);
                       for (int x : {0, 20})
                           for (int y : {0, 20})
                               FillBox(cr, x, y, 10, 10, 0xFFFF0000);
                   }));
    auto& w = Open(R"(<Window size="200,100" bktrans="true"><Container>
        <Control name="nine" float="true" pos="0,0,100,80" bkimage="file='skin\frame.png' corner='10,10,10,10'"/>
        <Control name="hole" float="true" pos="100,0,200,80"
                 bkimage="file='skin/frame.png' corner='10,10,10,10' hole='true'"/>
    </Container></Window>)");
    auto s = w.Render();
    struct SProbe {
        int x, y;
        ARGB color;
    } probes[] = {
        {2, 2, 0xFFFF0000},   {97, 2, 0xFFFF0000},  {2, 77, 0xFFFF0000},  {97, 77, 0xFFFF0000},  // corners
        {9, 9, 0xFFFF0000},   {90, 70, 0xFFFF0000},                        // corner edges
        {50, 3, 0xFF00C000},  {3, 40, 0xFF00C000},  {96, 40, 0xFF00C000},  // stretched edges
        {50, 40, 0xFF0000FF}, {20, 20, 0xFF0000FF},                        // stretched middle
        {150, 40, 0},         {102, 2, 0xFFFF0000},                        // hole
    };
    // A tolerance of 8 allows for blending where scaled slices meet.
    for (const auto& p : probes)
        EXPECT_TRUE(Near(GetSurfacePixel(s.get(), p.x, p.y), p.color, 8))
            << p.x << "," << p.y << " is " << std::hex << GetSurfacePixel(s.get(), p.x, p.y);
}

// source='20,0,40,10' takes the right half of the 40x10 strip, the blue one. dest='10,10,30,20' is
// relative to dst, which starts at x 50, so (52,5) is outside it and (62,15) inside. Red at fade
// 128 over white gives green and blue of about 255 - 128 = 127, that is 0xFFFF7F7F.
TEST_F(RenderTest, ImageModifiersPickSourceDestinationAndFade) {
    resources->Add("strip.png", MakePng(40, 10, [](cairo_t* cr) {
                       FillBox(cr, 0, 0, 20, 10, 0xFFFF0000);
                       FillBox(cr, 20, 0, 20, 10, 0xFF0000FF);
                   }));
    auto& w = Open(R"(<Window size="100,40" bkcolor="#FFFFFFFF"><Container>
        <Control name="src" float="true" pos="0,0,40,40" bkimage="file='strip.png' source='20,0,40,10'"/>
        <Control name="dst" float="true" pos="50,0,100,40" bkimage="file='strip.png' dest='10,10,30,20' fade='128'"/>
    </Container></Window>)");
    auto s = w.Render();
    EXPECT_EQ(GetSurfacePixel(s.get(), 5, 5), 0xFF0000FFu) << "source picks the blue half";
    EXPECT_EQ(GetSurfacePixel(s.get(), 52, 5), 0xFFFFFFFFu) << "outside dest stays background";
    EXPECT_TRUE(Near(GetSurfacePixel(s.get(), 62, 15), 0xFFFF7F7F, 3))
        << std::hex << GetSurfacePixel(s.get(), 62, 15) << " half-faded red over white";
}

// Four 20-wide slices of one 80x20 image. With statecount 4, the renders below show them used in
// order for normal, hover, pressed and disabled.
TEST_F(RenderTest, ButtonStatesComeFromSlicesOfOneImage) {
    resources->Add("skin/btn.png", MakePng(80, 20, [](cairo_t* cr) {
                       const ARGB colors[] = {0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040};
                       for (int i = 0; i < 4; ++i)
                           FillBox(cr, i * 20, 0, 20, 20, colors[i]);
                   }));
    auto& w = Open(R"(<Window size="100,40"><HorizontalLayout>
        <Button name="b" width="40" stateimage="skin/btn.png" statecount="4"/><Control/></HorizontalLayout></Window>)");
    auto state = [&] { return GetSurfacePixel(w.Render().get(), 20, 20); };
    EXPECT_EQ(state(), 0xFF101010u);
    w.ProcessMouseMove({20, 20});
    EXPECT_EQ(state(), 0xFF202020u);
    w.ProcessMouseDown({20, 20});
    EXPECT_EQ(state(), 0xFF303030u);
    // The press is released and the pointer moved away before disabling, so only the disabled flag
    // picks the fourth slice.
    w.ProcessMouseUp({20, 20});
    w.ProcessMouseLeave();
    w.FindControl("b")->SetEnabled(false);
    EXPECT_EQ(state(), 0xFF404040u);
}

// The bar fills the 200-wide row. The probes at x 40 and x 60 fall on either side of the fill's
// edge for value 25.
TEST_F(RenderTest, ProgressFillsItsShare) {
    auto& w = Open(R"(<Window size="200,20"><HorizontalLayout>
        <Progress name="p" bkcolor="#FFEEEEEE" forecolor="#FF0057FF" value="25"/></HorizontalLayout></Window>)");
    auto s = w.Render();
    EXPECT_EQ(GetSurfacePixel(s.get(), 40, 10), 0xFF0057FFu);
    EXPECT_EQ(GetSurfacePixel(s.get(), 60, 10), 0xFFEEEEEEu);
    dynamic_cast<CProgressUI*>(w.FindControl("p"))->SetValue(250);  // beyond the maximum draws full
    s = w.Render();
    EXPECT_EQ(GetSurfacePixel(s.get(), 199, 10), 0xFF0057FFu);
}

// Largest run of pixels close to a colour inside rc.
int CountNear(cairo_surface_t* s, const SRect& rc, ARGB color) {
    // Counts every pixel in rc within 24 per channel of the colour, whether or not the pixels
    // touch. The wide tolerance admits anti-aliased glyph pixels.
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x)
            if (Near(GetSurfacePixel(s, x, y), color, 24))
                ++n;
    return n;
}

// The link's own rectangle is sampled before and after hovering. Each state must show more than 20
// pixels of its colour and none of the other, so hovering replaces the colour rather than mixing
// it in.
TEST_F(RenderTest, LinksShowTheirColourAndTheHoverColour) {
    auto& w = Open(R"(<Window size="300,60" linkfontcolor="#ff28bf74" linkhoverfontcolor="#ffe18407">
        <Font id="0" name="DejaVu Sans" size="28" bold="true" default="true"/>
        <VerticalLayout><Text name="t" text="go {a}HERE{/a}"/></VerticalLayout></Window>)");
    auto* t = w.FindControlAs<CLabelUI>("t");
    SRect link = t->GetLinkRects(0).at(0);
    auto s = w.Render();
    EXPECT_GT(CountNear(s.get(), link, 0xff28bf74), 20);
    EXPECT_EQ(CountNear(s.get(), link, 0xffe18407), 0);
    w.ProcessMouseMove(link.Center());
    s = w.Render();
    EXPECT_GT(CountNear(s.get(), link, 0xffe18407), 20);
    EXPECT_EQ(CountNear(s.get(), link, 0xff28bf74), 0);
}

// Both windows are built from the same layout text. Setting the disabled colour on a must leave b
// unchanged, so the colour belongs to each window and is not shared through the context.
TEST_F(RenderTest, DisabledTextUsesTheWindowsOwnDisabledColour) {
    const char* xml =
        R"(<Window size="200,50"><Font id="0" name="DejaVu Sans" size="30" bold="true" default="true"/>
        <HorizontalLayout><Button name="install_btn" text="Install" bkcolor="#FF000000" enabled="false"/>
        </HorizontalLayout></Window>)";
    auto& a = Open(xml);
    auto& b = Open(xml);
    a.SetDefaultDisabledColor(0xFFFFFFFF);
    SRect rc = a.FindControl("install_btn")->GetPos();
    EXPECT_GT(CountNear(a.Render().get(), rc, 0xFFFFFFFF), 30);
    EXPECT_EQ(CountNear(b.Render().get(), rc, 0xFFFFFFFF), 0) << "the other window keeps its own colour";
    EXPECT_GT(CountNear(b.Render().get(), rc, b.GetDefaultDisabledColor()), 30);
}

// GetLastUnknownGlyphs counts the characters in the latest render that no font could draw. Each
// sample must give 0 and still put more than 5 black pixels inside the label.
TEST_F(RenderTest, EveryInterfaceLanguageFindsItsGlyphs) {
    const char* samples[] = {"English",  "日本語",  "简体中文",      "Español",          "Deutsch",
                             "Français", "Русский", "Português",     "العربية",          "Italiano",
                             "繁體中文", "한국어",  "Nederlands",    "Bahasa Indonesia", "Türkçe",
                             "हिंदी",     "ภาษาไทย", "Bahasa Melayu", "Svenska",          "Čeština"};
    auto& w = Open(R"(<Window size="300,40"><Font id="0" name="Microsoft YaHei" size="14" default="true"/>
        <HorizontalLayout><Label name="l" textcolor="#FF000000"/></HorizontalLayout></Window>)");
    auto* label = w.FindControl("l");
    for (const char* sample : samples) {
        label->SetText(sample);
        auto s = w.Render();
        EXPECT_EQ(w.GetLastUnknownGlyphs(), 0) << sample;
        EXPECT_GT(CountNear(s.get(), label->GetPos(), 0xFF000000), 5) << sample << " drew nothing";
    }
    // The count is real: a character no font has shows up in it.
    label->SetText("\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBC");  // U+10FFFD U+10FFFC, private use
    w.Render();
    // The two private-use code points count as two unknown glyphs.
    EXPECT_EQ(w.GetLastUnknownGlyphs(), 2);
}

}  // namespace
}  // namespace uikit_test
