// The pointer's shape: a hand over what a click uses, a text cursor over text boxes, the arrow
// elsewhere and over disabled controls.

#include "UiTestSupport.h"
#include "uikit/Label.h"

namespace uikit_test {
namespace {

using PointerTest = CUiTest;

// Moves the pointer through the spots in order in one window and checks the cursor after each
// move. Each case therefore also checks the change away from the previous shape.
TEST_F(PointerTest, TheShapeFollowsWhatAClickWouldDo) {
    auto& w = Open(R"(<Window size="400,200"><VerticalLayout>
        <HorizontalLayout height="40"><Button name="go"/><Button name="off" enabled="false"/>
          <CheckBox name="box"/></HorizontalLayout>
        <Edit name="path" height="30"/>
        <Text name="terms" height="30" text="Read the {a}licence{/a} first"/>
        <Label name="plain" height="30" text="Nothing to click"/>
        <Control/></VerticalLayout></Window>)");
    auto* terms = w.FindControlAs<CLabelUI>("terms");
    // This is the centre of the first rectangle of link 0. front() relies on the link having been
    // laid out, which Open does before returning.
    const SPoint onLink = terms->GetLinkRects(0).front().Center();
    struct SCase {
        const char* where;
        SPoint pt;
        ECursor cursor;
    } cases[] = {
        {"button", w.FindControl("go")->GetPos().Center(), ECursor::Hand},
        {"disabled button", w.FindControl("off")->GetPos().Center(), ECursor::Arrow},
        {"check box", w.FindControl("box")->GetPos().Center(), ECursor::Hand},
        {"text box", w.FindControl("path")->GetPos().Center(), ECursor::Text},
        {"link", onLink, ECursor::Hand},
        {"text beside the link", {terms->GetPos().left + 2, onLink.y}, ECursor::Arrow},
        {"label", w.FindControl("plain")->GetPos().Center(), ECursor::Arrow},
        {"button again", w.FindControl("go")->GetPos().Center(), ECursor::Hand},
    };
    // The order matters. The disabled button follows a hand and must drop it, and "button again"
    // follows the arrow over the label and must bring the hand back. The point two pixels into
    // terms on the link's row lands on "Read the", the text before the link.
    for (const SCase& c : cases) {
        w.ProcessMouseMove(c.pt);
        EXPECT_EQ(w.GetCursor(), c.cursor) << c.where;
    }
    // Leaving must reset the cursor to the arrow even though the last move ended over a button.
    w.ProcessMouseLeave();
    EXPECT_EQ(w.GetCursor(), ECursor::Arrow) << "the pointer left the window";
}

}  // namespace
}  // namespace uikit_test
