/*
 * Checks where layouts place their children. A table of window sizes, XML bodies and expected
 * rectangles runs through one parameterised test. Three more tests cover layout after a resize, a
 * label whose height follows its wrapped text, and clamped container scrolling. Each test opens a
 * window from XML, finds controls by name and compares their GetPos rectangles, calling
 * UpdateLayout after any change before reading again.
 */
#include "UiTestSupport.h"
#include "uikit/Container.h"
#include "uikit/Label.h"

namespace uikit_test {
namespace {

// One row of the table. expected pairs control names with the rectangle each must get; controls
// not listed are not checked.
struct SGeometryCase {
    const char* name;
    SSize window;
    std::string body;  // controls inside the Window element
    std::vector<std::pair<std::string, SRect>> expected;
};

// Test names show the case, not the object's raw bytes.
void PrintTo(const SGeometryCase& c, std::ostream* pOut) {
    *pOut << c.name;
}

class GeometryCases : public CUiTest, public ::testing::WithParamInterface<SGeometryCase> {};

TEST_P(GeometryCases, PlacesEveryControl) {
    const auto& c = GetParam();
    // Builds the Window element from the case's size and body. The ASSERT below ends the case at
    // the first name that is not found.
    auto& w = Open("<Window size=\"" + std::to_string(c.window.cx) + "," + std::to_string(c.window.cy) +
                   "\">" + c.body + "</Window>");
    for (const auto& [name, rect] : c.expected) {
        CControlUI* control = w.FindControl(name);
        ASSERT_NE(control, nullptr) << c.name << ": " << name;
        const SRect& got = control->GetPos();
        EXPECT_EQ(got, rect) << c.name << ": " << name << " is {" << got.left << "," << got.top << ","
                             << got.right << "," << got.bottom << "}";
    }
}

// Three shared children in 100 pixels get 33 each, and the last takes the leftover 1 (66 to 100).
// Inset 10,5,10,5 leaves x 10..190 and y 5..95; padding 2,3,4,5 puts a at 12..186 and 8..38, so b
// starts at 38 + 5 + 4 = 47. b's share of 250 is capped at 60, so c takes 190. A float's pos is
// offset by its parent's origin: 100 + 50 = 150. Caption buttons pack from the right: 650 - 20 =
// 630 for close, 610 - 10 = 600 for min.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GeometryCases,
    ::testing::Values(
        SGeometryCase{
            "column shares the rest",
            {200, 100},
            R"(<VerticalLayout><Control name="a" height="20"/><Control name="b"/><Control name="c"/></VerticalLayout>)",
            {{"a", {0, 0, 200, 20}}, {"b", {0, 20, 200, 60}}, {"c", {0, 60, 200, 100}}}},
        SGeometryCase{
            "leftover pixels go to the last shared child",
            {90, 100},
            R"(<VerticalLayout><Control name="a"/><Control name="b"/><Control name="c"/></VerticalLayout>)",
            {{"a", {0, 0, 90, 33}}, {"b", {0, 33, 90, 66}}, {"c", {0, 66, 90, 100}}}},
        SGeometryCase{"inset, child padding and outer padding",
                      {200, 100},
                      R"(<VerticalLayout inset="10,5,10,5" childpadding="4">
                           <Control name="a" height="30" padding="2,3,4,5"/><Control name="b"/></VerticalLayout>)",
                      {{"a", {12, 8, 186, 38}}, {"b", {10, 47, 190, 95}}}},
        SGeometryCase{"row with fixed width and a maximum",
                      {300, 40},
                      R"(<HorizontalLayout><Control name="a" width="50"/><Control name="b" maxwidth="60"/>
                           <Control name="c"/></HorizontalLayout>)",
                      {{"a", {0, 0, 50, 40}}, {"b", {50, 0, 110, 40}}, {"c", {110, 0, 300, 40}}}},
        SGeometryCase{
            "a minimum wins over the share",
            {100, 100},
            R"(<VerticalLayout><Control name="a" minheight="70"/><Control name="b"/></VerticalLayout>)",
            {{"a", {0, 0, 100, 70}}, {"b", {0, 70, 100, 100}}}},
        SGeometryCase{"hidden controls take no space",
                      {100, 100},
                      R"(<VerticalLayout><Control name="a" height="30" visible="false"/><Control name="b"/>
                           <Control name="c" height="10"/></VerticalLayout>)",
                      {{"b", {0, 0, 100, 90}}, {"c", {0, 90, 100, 100}}}},
        SGeometryCase{
            "nested column in a row",
            {200, 100},
            R"(<HorizontalLayout><VerticalLayout name="left" width="80"><Control name="a" height="20"/>
                           <Control name="b"/></VerticalLayout><VerticalLayout name="right"><Control name="c"/>
                           </VerticalLayout></HorizontalLayout>)",
            {{"left", {0, 0, 80, 100}},
             {"a", {0, 0, 80, 20}},
             {"b", {0, 20, 80, 100}},
             {"right", {80, 0, 200, 100}},
             {"c", {80, 0, 200, 100}}}},
        SGeometryCase{"fixed width centred across a column",
                      {200, 100},
                      R"(<VerticalLayout childalign="center"><Control name="a" width="50" height="10"/>
                           <Control name="b" width="300" height="10"/></VerticalLayout>)",
                      {{"a", {75, 0, 125, 10}}, {"b", {0, 10, 200, 20}}}},
        SGeometryCase{"floats sit at their position inside the parent",
                      {200, 100},
                      R"(<HorizontalLayout><Control name="spacer" width="50"/><VerticalLayout name="box">
                           <Control name="flow" height="10"/>
                           <Button name="close" float="true" pos="100,5,120,25"/></VerticalLayout></HorizontalLayout>)",
                      {{"box", {50, 0, 200, 100}}, {"flow", {50, 0, 200, 10}}, {"close", {150, 5, 170, 25}}}},
        SGeometryCase{"tab layout gives its page the inner area",
                      {200, 100},
                      R"(<TabLayout name="tabs" inset="5,5,5,5" selectedid="1"><Control name="p0"/>
                           <VerticalLayout name="p1"><Control name="x" height="10"/></VerticalLayout></TabLayout>)",
                      {{"tabs", {0, 0, 200, 100}}, {"p1", {5, 5, 195, 95}}, {"x", {5, 5, 195, 15}}}},
        SGeometryCase{"window of the installer's first page",
                      {650, 371},
                      R"(<VerticalLayout name="root_layout"><HorizontalLayout name="caption" height="60">
                           <Control/><Button name="minbtn" width="20" height="20" padding="0,20,10,0"/>
                           <Button name="closebtn" width="20" height="20" padding="0,20,20,0"/></HorizontalLayout>
                           <VerticalLayout name="backgroudlayout" height="311"/></VerticalLayout>)",
                      {{"minbtn", {580, 20, 600, 40}},
                       {"closebtn", {610, 20, 630, 40}},
                       {"backgroudlayout", {0, 60, 650, 371}}}}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in parameter names, so every other
        // character of the case name becomes '_'.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

using GeometryTest = CUiTest;

// ResizeClient changes the layout size and the native window's bounds, while ProcessResize stands
// for a resize made by the window system; each needs UpdateLayout before positions change.
// Shrinking to 371 leaves the shared panel with zero height.
TEST_F(GeometryTest, ResizingTheWindowLaysItOutAgain) {
    auto& w = Open(R"(<Window size="650,571"><VerticalLayout><Control name="top" height="371"/>
        <Control name="panel"/></VerticalLayout></Window>)");
    EXPECT_EQ(w.FindControl("panel")->GetPos(), (SRect{0, 371, 650, 571}));
    w.ResizeClient(650, 371);
    w.UpdateLayout();
    EXPECT_EQ(w.FindControl("panel")->GetPos(), (SRect{0, 371, 650, 371}));
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->bounds.Height(), 371);
    w.ProcessResize(400, 500);  // the window system resized it
    w.UpdateLayout();
    EXPECT_EQ(w.FindControl("panel")->GetPos(), (SRect{0, 371, 400, 500}));
}

// With autocalcheight, the label's height comes from its text wrapped at 120 pixels, so the long
// text needs at least three lines. The next control then starts at the label's new bottom.
TEST_F(GeometryTest, LabelHeightFollowsItsWrappedText) {
    auto& w = Open(R"(<Window size="200,400"><VerticalLayout>
        <Text name="msg" width="120" autocalcheight="true" text="short"/>
        <Control name="below" height="10"/></VerticalLayout></Window>)");
    auto* msg = w.FindControlAs<CLabelUI>("msg");
    int oneLine = msg->GetPos().Height();
    EXPECT_GT(oneLine, 0);
    msg->SetText("A much longer description that cannot fit on one line of one hundred and twenty pixels.");
    w.UpdateLayout();
    int wrapped = msg->GetPos().Height();
    EXPECT_GE(wrapped, 3 * oneLine);
    EXPECT_EQ(w.FindControl("below")->GetPos().top, msg->GetPos().bottom);
}

// Two 80-pixel children in a 100-pixel view give a range of 160 - 100 = 60. One notch scrolls 40
// pixels, moving b from 80 to 40. Three more notches would reach 160 but stop at 60, and a
// negative position is raised to 0.
TEST_F(GeometryTest, ScrollingMovesTheContentWithinItsRange) {
    auto& w = Open(R"(<Window size="100,100"><VerticalLayout name="list" vscrollbar="true">
        <Control name="a" height="80"/><Control name="b" height="80"/></VerticalLayout></Window>)");
    auto* list = w.FindControlAs<CContainerUI>("list");
    EXPECT_EQ(list->GetScrollRange().cy, 60);
    w.ProcessMouseWheel({50, 50}, -120);  // one notch towards the user
    EXPECT_EQ(list->GetScrollPos().cy, 40);
    EXPECT_EQ(w.FindControl("b")->GetPos().top, 40);
    w.ProcessMouseWheel({50, 50}, -360);
    EXPECT_EQ(list->GetScrollPos().cy, 60) << "never beyond the range";
    list->SetScrollPos({0, -5});
    EXPECT_EQ(list->GetScrollPos().cy, 0);
}

}  // namespace
}  // namespace uikit_test
