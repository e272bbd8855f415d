/*
 * Exercises the banner carousel against a generated layout of numbered pages and option dots. A
 * fake owner supplies the banner count, the page size, the caption face and downloaded pictures.
 * Make registers the custom controls, opens the layout and builds the carousel over the banner and
 * dot containers. Init, Next, GoTo and ReloadPictures are then driven with the manual clock, while
 * PageLefts, PageCaption and SelectedDot read back what is on screen. The tests check that at most
 * two pages exist during a slide, that slides move a fixed distance per tick, that indexes wrap,
 * and which pictures stay decoded.
 */
#include <filesystem>
#include <fstream>
#include <map>

#include "WindowTestSupport.h"
#include "support/TempDir.h"
#include "uikit/Container.h"
#include "uikit/Option.h"
#include "window/AnimaEx.h"
#include "window/CustomControls.h"

namespace window_test {
namespace {

using namespace window;

class CFakeOwner : public IAnimaOwner {
  public:
    // Kind 0 answers the banner count, kind 1 the width 650 and any other kind the height 300,
    // matching the layout's 650 x 300 banner area.
    int GetBannerMetric(int kind) override { return kind == 0 ? count : kind == 1 ? 650 : 300; }
    std::string GetBannerFontName() override { return font; }
    // Sort numbers are 1-based. A sort number without an entry answers an empty string, which
    // leaves the skin's picture in place.
    std::string GetBannerPicture(int sortNo) override {
        return pictures.count(sortNo) ? pictures[sortNo] : "";
    }
    int count = 3;
    std::string font = "Meiryo UI";
    std::map<int, std::string> pictures;
};

// Page i (counting from 1) gets bkimage skin/anima/i.png and the caption "caption i". Its dot is
// named dot(i-1); all dots share the image_play_option group, and only the first starts selected.
// Font 5 uses the fake owner's default face, while font 6 declares the other face only in bold.
std::string CarouselLayout(int pages) {
    std::string banners, dots;
    for (int i = 1; i <= pages; ++i) {
        banners += "<VerticalLayout bkimage=\"skin/anima/" + std::to_string(i) +
                   ".png\"><Label text=\"caption " + std::to_string(i) + "\"/></VerticalLayout>";
        dots += "<OptionEx name=\"dot" + std::to_string(i - 1) +
                "\" width=\"16\" height=\"16\" group=\"image_play_option\"" +
                (i == 1 ? " selected=\"true\"" : "") + "/>";
    }
    return R"(<Window size="650,340"><Font id="0" name="DejaVu Sans" size="12" default="true"/>
      <Font id="5" name="Meiryo UI" size="14"/><Font id="6" name="batang" size="14" bold="true"/>
      <VerticalLayout><HorizontalLayout name="hor_banner" width="650" height="300">)" +
           banners + R"(</HorizontalLayout><HorizontalLayout name="hor_option" height="16">)" + dots +
           "</HorizontalLayout></VerticalLayout></Window>";
}

class AnimaTest : public CUiTest {
  protected:
    CAnimaEx& Make(int pages) {
        RegisterCustomControls();
        w = &Open(CarouselLayout(pages));
        banner = w->FindControlAs<CContainerUI>("hor_banner");
        dots = w->FindControlAs<CContainerUI>("hor_option");
        anima = std::make_unique<CAnimaEx>(&owner, banner, dots);
        return *anima;
    }
    // Left edges of the pages on screen, relative to the banner area.
    std::vector<int> PageLefts() {
        w->UpdateLayout();
        std::vector<int> lefts;
        for (int i = 0; i < banner->GetCount(); ++i)
            lefts.push_back(banner->GetItemAt(i)->GetPos().left - banner->GetPos().left);
        return lefts;
    }
    std::string PageCaption(int i) {
        return dynamic_cast<CContainerUI*>(banner->GetItemAt(i))->GetItemAt(0)->GetText();
    }
    // Returns the index of the one selected dot, -1 when no dot is selected, and -2 when more than
    // one is.
    int SelectedDot() {
        int selected = -1;
        for (int j = 0; j < dots->GetCount(); ++j)
            if (dynamic_cast<COptionUI*>(dots->GetItemAt(j))->IsSelected())
                selected = selected == -1 ? j : -2;
        return selected;
    }

    CFakeOwner owner;
    CTestWindow* w = nullptr;
    CContainerUI *banner = nullptr, *dots = nullptr;
    std::unique_ptr<CAnimaEx> anima;
};

TEST_F(AnimaTest, InitialisationReplacesTheLayoutPagesWithOneBuiltPage) {
    CTempDir dir;
    const std::string local = (dir / "banner2.png").string();
    std::ofstream(local) << "png";
    // Sort number 2 points at an existing file and sort number 3 at a path that is never created,
    // so only the second picture is replaced.
    owner.pictures = {{2, local}, {3, (dir / "absent.png").string()}};
    CAnimaEx& a = Make(3);
    a.Init();
    ASSERT_TRUE(a.IsInitialised());
    ASSERT_EQ(a.GetItems().size(), 3u);
    EXPECT_EQ(a.GetItems()[0].picture, "skin/anima/1.png");
    EXPECT_EQ(a.GetItems()[1].picture, local) << "a downloaded picture replaces the skin's";
    EXPECT_EQ(a.GetItems()[2].picture, "skin/anima/3.png") << "a missing file does not";
    EXPECT_EQ(a.GetItems()[2].caption, "caption 3");
    // Init leaves exactly one built page, sized from the owner's metrics and showing item 0.
    ASSERT_EQ(banner->GetCount(), 1);
    CControlUI* page = banner->GetItemAt(0);
    EXPECT_EQ(page->GetBkImage(), "skin/anima/1.png");
    EXPECT_EQ(page->GetFixedWidth(), 650);
    EXPECT_EQ(page->GetFixedHeight(), 300);
    CControlUI* text = page->FindSubControl("animatext");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "caption 1");
    EXPECT_EQ(text->GetFont(), 5) << "the language's face at size 14, weight 400";
    EXPECT_EQ(text->GetFixedHeight(), 92);
    EXPECT_EQ(PageLefts(), (std::vector<int>{0}));
}

TEST_F(AnimaTest, AFaceWithOnlyABoldFontLeavesTheDefaultFont) {
    owner.font = "batang";
    CAnimaEx& a = Make(2);
    a.Init();
    // The owner's face is declared only as the bold font 6. With no regular font of that face, the
    // caption keeps -1, the default font.
    EXPECT_EQ(banner->GetItemAt(0)->FindSubControl("animatext")->GetFont(), -1);
}

TEST_F(AnimaTest, NextSlidesFromTheRightInSixteenTicksWithTheDotsDisabled) {
    CAnimaEx& a = Make(3);
    a.Next();
    ASSERT_TRUE(a.IsSliding());
    EXPECT_FALSE(dots->IsEnabled());
    // Next places the incoming page 650 px to the right of the current one and disables the dots
    // for the duration of the slide.
    EXPECT_EQ(PageLefts(), (std::vector<int>{0, 650}));
    for (int tick = 1; tick <= 15; ++tick) {
        backend.AdvanceTime(CAnimaEx::kSlideTickMs);
        // Each tick moves both pages 43 px to the left, so after tick 15 they stand at -645 and 5.
        EXPECT_EQ(PageLefts(), (std::vector<int>{-43 * tick, 650 - 43 * tick})) << tick;
        EXPECT_TRUE(a.IsSliding());
    }
    backend.AdvanceTime(CAnimaEx::kSlideTickMs);  // the last 5 pixels
    // 650 is not a multiple of 43, so tick 16 covers only the remaining distance. It ends the
    // slide, drops the old page and re-enables the dots.
    EXPECT_FALSE(a.IsSliding());
    EXPECT_TRUE(dots->IsEnabled());
    EXPECT_EQ(a.GetCurrent(), 1);
    EXPECT_EQ(SelectedDot(), 1);
    EXPECT_EQ(PageLefts(), (std::vector<int>{0}));
    EXPECT_EQ(PageCaption(0), "caption 2");
    EXPECT_FALSE(context->NextTimerDue().has_value()) << "the slide timer stopped";
}

TEST_F(AnimaTest, PagesWrapAroundAndComeFromTheLeftWhenGoingBack) {
    CAnimaEx& a = Make(3);
    for (int i = 0; i < 2; ++i) {
        a.Next();
        // 400 ms is enough to finish a slide, which takes 16 ticks.
        backend.AdvanceTime(400);
    }
    ASSERT_EQ(a.GetCurrent(), 2);
    // The dot of page 0 on page 2: page 0 comes in from the left.
    a.GoTo(0);
    // Going to a lower index places the incoming page at -650, on the left; it then moves right by
    // 43 px per tick.
    EXPECT_EQ(PageLefts(), (std::vector<int>{-650, 0}));
    EXPECT_EQ(PageCaption(0), "caption 1");
    backend.AdvanceTime(20);
    EXPECT_EQ(PageLefts(), (std::vector<int>{-607, 43}));
    backend.AdvanceTime(400);
    EXPECT_EQ(a.GetCurrent(), 0);
    EXPECT_EQ(PageLefts(), (std::vector<int>{0}));
    EXPECT_EQ(SelectedDot(), 0);
    // And back to page 2, then Next: page 0 comes in from the right.
    a.GoTo(2);
    backend.AdvanceTime(400);
    a.Next();
    // Next from the last page wraps to page 0, which still enters from the right at 650.
    EXPECT_EQ(PageLefts(), (std::vector<int>{0, 650}));
    EXPECT_EQ(PageCaption(1), "caption 1");
    backend.AdvanceTime(400);
    EXPECT_EQ(a.GetCurrent(), 0);
    EXPECT_EQ(SelectedDot(), 0);
}

TEST_F(AnimaTest, NothingStartsWhileSlidingAndNeverMoreThanTwoPages) {
    CAnimaEx& a = Make(3);
    a.Next();
    backend.AdvanceTime(100);
    // 100 ms into the first slide, GoTo(2) and a second Next are both ignored, so the banner still
    // holds only that slide's two pages.
    a.GoTo(2);
    a.Next();
    EXPECT_EQ(banner->GetCount(), 2);
    // The check passes whether the click is refused or leaves dot 2 unselected; either way, the
    // slide's target is kept.
    EXPECT_FALSE(backend.ClickControl(*w, "dot2") &&
                 dynamic_cast<COptionUI*>(dots->GetItemAt(2))->IsSelected())
        << "a dot click during a slide does nothing";
    backend.AdvanceTime(400);
    EXPECT_EQ(a.GetCurrent(), 1);
    EXPECT_EQ(SelectedDot(), 1) << "after the slide the dots show the new page";
    EXPECT_EQ(banner->GetCount(), 1);
}

TEST_F(AnimaTest, FewerThanTwoBannersNeverSlide) {
    // With one banner, Next initialises the carousel but has no other page to slide to.
    owner.count = 1;
    CAnimaEx& one = Make(1);
    one.Next();
    EXPECT_FALSE(one.IsSliding());
    EXPECT_TRUE(one.IsInitialised());

    owner.count = 0;
    // The new carousel reuses the same containers. With a count of 0 it never initialises, and
    // Next empties the banner area.
    anima = std::make_unique<CAnimaEx>(&owner, banner, dots);
    anima->Next();
    EXPECT_FALSE(anima->IsInitialised());
    EXPECT_EQ(banner->GetCount(), 0) << "an empty banner area";
}

TEST_F(AnimaTest, ReloadTakesTheDownloadedPicturesAndDropsTheCaptions) {
    CTempDir dir;
    CAnimaEx& a = Make(2);
    a.Init();
    const std::string local = (dir / "b2.png").string();
    std::ofstream(local) << "png";
    owner.pictures = {{2, local}};
    // ReloadPictures refreshes the items' pictures from the owner and clears their captions, but
    // it does not rebuild the page already on screen.
    a.ReloadPictures();
    EXPECT_EQ(a.GetItems()[0].picture, "skin/anima/1.png");
    EXPECT_EQ(a.GetItems()[1].picture, local);
    EXPECT_EQ(a.GetItems()[0].caption, "");
    EXPECT_EQ(PageCaption(0), "caption 1") << "the page on screen is not rebuilt";
    a.Next();
    // The page built for the next slide takes the new picture and the now empty caption.
    EXPECT_EQ(banner->GetItemAt(1)->GetBkImage(), local);
    EXPECT_EQ(PageCaption(1), "");
}

TEST_F(AnimaTest, MorePicturesThanPagesWrapsOverThePagesBuilt) {
    owner.count = 4;  // the skin ships four pictures, the layout has three pages
    CAnimaEx& a = Make(3);
    // Over five slides the captions shown run 2, 3, 1, 2, 3. The pages therefore wrap over the
    // three that were built, not the four banners reported, and the selected dot follows the
    // current index.
    const char* const expected[] = {"caption 2", "caption 3", "caption 1", "caption 2", "caption 3"};
    for (const char* caption : expected) {
        a.Next();
        backend.AdvanceTime(400);
        ASSERT_FALSE(a.IsSliding());
        ASSERT_EQ(banner->GetCount(), 1) << "a page is on screen, not a blank area";
        EXPECT_EQ(PageCaption(0), caption);
        EXPECT_EQ(SelectedDot(), a.GetCurrent());
    }
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

// Pictures made for a 2x screen are held at the screen's scale, and only the pages on screen keep
// theirs decoded, whatever the carousel has shown before.
TEST_F(AnimaTest, OnlyThePagesOnScreenKeepTheirPicturesDecodedAtTheScreensScale) {
    // Each scale starts from a cleared image cache and freshly added 1300 x 600 pictures, so
    // nothing held from the previous pass carries over.
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        backend.SetScreen({1920, 1080}, scale);
        context->GetImageCache().Clear();
        for (int i = 1; i <= 3; ++i)
            resources->Add("skin/anima/" + std::to_string(i) + ".png", SolidPng(1300, 600, 0xFF336699));
        CImageCache& images = context->GetImageCache();
        CAnimaEx& a = Make(3);
        a.Init();
        w->Render();
        // Lists the pictures the cache holds decoded, and checks that each is held at the banner
        // size times the scale, for example 1300 x 600 at scale 2.
        auto held = [&] {
            std::vector<std::string> out;
            for (int i = 1; i <= 3; ++i)
                if (auto size = images.HeldSize("skin/anima/" + std::to_string(i) + ".png")) {
                    EXPECT_EQ(*size, (SSize{int(650 * scale), int(300 * scale)}));
                    out.push_back(std::to_string(i));
                }
            return out;
        };
        EXPECT_EQ(held(), std::vector<std::string>{"1"});
        a.Next();
        backend.AdvanceTime(CAnimaEx::kSlideTickMs);
        w->Render();
        EXPECT_EQ(held(), (std::vector<std::string>{"1", "2"})) << "both pages of a slide";
        for (int slide = 0; slide < 4; ++slide) {
            backend.AdvanceTime(400);
            w->Render();
            a.Next();
        }
        backend.AdvanceTime(400);
        w->Render();
        // Five slides from page 0 visit 1, 2, 0, 1 and end on 2.
        ASSERT_EQ(a.GetCurrent(), 2);  // five slides from page 0
        EXPECT_EQ(held(), std::vector<std::string>{"3"});
        // The carousel and its windows are dropped before the next scale, so that pass builds on a
        // new window.
        anima.reset();
        windows.clear();
    }
}

}  // namespace
}  // namespace window_test
