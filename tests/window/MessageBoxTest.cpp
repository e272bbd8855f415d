/*
 * Tests the standalone ShowMessageBox, with a 650 by 360 owner window standing in for the
 * installer. It checks the texts each kind takes from the language file, the box being modal and
 * centred over its owner, and the value each button returns. It also checks which kinds post a
 * delete-package message to the owner or hide the owner, and the unattended auto-press timer. Run
 * arms a WhenIdle callback before ShowMessageBox blocks. The callback then finds the box by class
 * name while the box's modal loop runs, and it must end the box, by a click or Close, for Run to
 * return.
 */
#include "WindowTestSupport.h"
#include "config/WindowMessages.h"
#include "window/MessageBoxWnd.h"

namespace window_test {
namespace {

using namespace window;

// Placeholder texts let tests tell whether a text came from the language file. msg_question starts
// hidden with zero height.
const char* kBoxLayout = R"(<Window size="448,184" caption="0,0,0,60">
  <VerticalLayout>
    <HorizontalLayout height="60"><Control name="iconimage" width="20" height="20"/>
      <Text name="msg_describe" text="placeholder describe" showhtml="true"/>
      <Label name="msg_question" text="placeholder question" height="0" visible="false"/></HorizontalLayout>
    <HorizontalLayout height="80"><Button name="btn_yes" width="196" text="placeholder yes"/>
      <Button name="btn_no" width="130" text="placeholder no"/></HorizontalLayout>
    <Button name="closebtn" float="true" pos="420,8,440,28"/>
  </VerticalLayout></Window>)";

// The layout used by kind 5, which keeps its own texts and its 484 wide size.
const char* kNoticeLayout = R"(<Window size="484,184"><VerticalLayout>
    <Button name="closebtn" height="20"/><Text name="msg_describe" text="notice text"/>
    <Text name="msg_question" text="{a}link{/a}" showhtml="true"/>
    <Button name="btn_yes" height="30" text="OK"/><Button name="btn_no" height="30" visible="false"/>
  </VerticalLayout></Window>)";

class MessageBoxTest : public CUiTest {
  protected:
    void SetUp() override {
        AddLanguageFiles(*resources);
        resources->Add("MessageBox.xml", kBoxLayout);
        resources->Add("MessageBox_down.xml", kNoticeLayout);
        backend.SetScreen({1920, 1080});
        owner = &Open(R"(<Window size="650,360"><VerticalLayout/></Window>)");
        // Gives the centring numbers. The owner's centre is (100 + 325, 200 + 180) = (425, 380),
        // so the 448 by 184 box spans 201..649 and 288..472.
        owner->MoveWindow(100, 200);
    }

    // Opens a box; inspect(box) runs while it is open and may end it.
    UINT Run(int kind, int language, const std::function<void(CWindowUI&)>& inspect, bool autoRun = false) {
        // Captures inspect by value, and lays the box out before inspect, so sizes and positions
        // are ready for clicks.
        backend.WhenIdle([&, inspect] {
            CWindowUI* box = FindWindowOfClass(*context, "MESSAGEBOX_UI_Frame");
            ASSERT_NE(box, nullptr);
            box->UpdateLayout();
            inspect(*box);
        });
        // The last argument answers whether this is an unattended run.
        return ShowMessageBox(*context, owner->GetHWND(), kind, language, [autoRun] { return autoRun; });
    }
    bool Posted2943() {
        // Pumps first so posted messages land in owner->messages. It then reports whether a
        // delete-package request arrived since messages was last cleared.
        backend.Pump();
        for (auto& m : owner->messages)
            if (m.msg == WM_INSTALL_DELETE_PACKAGE)
                return true;
        return false;
    }

    CTestWindow* owner = nullptr;
};

std::string T(CWindowUI& box, const char* name) {
    CControlUI* c = box.FindControl(name);
    return c ? c->GetText() : "<none>";
}

TEST_F(MessageBoxTest, EachKindShowsItsTextsButtonsAndIcon) {
    struct SCase {
        int kind;
        const char *describe, *question, *yes, *no;
        bool icon, noButton;
    } cases[] = {
        {0, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true, true},
        {1, "", "", "", "", true, true},
        {2, "CancelDesText", "CancelQueText", "ContinueText", "CancelText", false, true},
        {3, "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", true, false},
        {4, "PathErrorDesText", "", "OkButtonText", "", true, false},
        {6, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", "CancelText", true, false},
        {7, "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", true, false},
        {8, "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", true, false},
        {9, "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText", true, false},
        {10, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText", true, false},
        {11, "NoEnoughSpaceDesText", "", "OkButtonText", "", true, false},
        {12, "ClickShortcutToLaunchText", "", "ConfirmText", "", true, false},
    };
    // Language 4 shows each key as de:key. An empty key means the control is expected to end up
    // empty.
    auto keyed = [](const char* key) { return *key ? std::string("de:") + key : std::string(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Run(c.kind, 4, [&](CWindowUI& box) {
            EXPECT_EQ(T(box, "msg_describe"), keyed(c.describe));
            EXPECT_EQ(T(box, "msg_question"), keyed(c.question));
            EXPECT_EQ(T(box, "btn_yes"), keyed(c.yes));
            EXPECT_EQ(T(box, "btn_no"), keyed(c.no));
            // In these cases only kind 2 hides the icon. Kinds 0 to 2 keep the no button visible,
            // and the other listed kinds hide it.
            EXPECT_EQ(box.FindControl("iconimage")->IsVisible(), c.icon);
            EXPECT_EQ(box.FindControl("btn_no")->IsVisible(), c.noButton);
            box.Close(0);
        });
    }
    // The notice kind keeps its own layout's texts.
    Run(5, 4, [&](CWindowUI& box) {
        // This size comes from MessageBox_down.xml, not from the main box layout.
        EXPECT_EQ(box.GetClientSize(), (SSize{484, 184}));
        EXPECT_EQ(T(box, "msg_describe"), "notice text");
        EXPECT_EQ(T(box, "btn_yes"), "OK");
        box.Close(0);
    });
}

TEST_F(MessageBoxTest, TheBoxIsAModalWindowCentredOverItsRestoredOwner) {
    CLogLines log;
    // The owner is minimised first, to check that the box restores it before showing.
    owner->Minimize();
    UINT result = Run(8, 0, [&](CWindowUI& box) {
        EXPECT_EQ(box.GetWindowText(), "MSGUIDemo");
        EXPECT_EQ(box.GetOwner(), owner->GetHWND());
        EXPECT_FALSE(owner->IsMinimized()) << "the owner comes back first";
        EXPECT_FALSE(owner->IsWindowEnabled()) << "modal";
        EXPECT_EQ(box.GetWindowRect(), (SRect{201, 288, 649, 472})) << "448 x 184 over the owner's centre";
        EXPECT_TRUE(backend.ClickControl(box, "btn_yes"));
    });
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(owner->IsWindowEnabled());
    EXPECT_EQ(FindWindowOfClass(*context, "MESSAGEBOX_UI_Frame"), nullptr) << "the box is gone";
    // Each box logs its kind.
    EXPECT_TRUE(log.Has(" Error Msg Box Tip: 8"));
}

TEST_F(MessageBoxTest, ButtonsAnswerByKindAndSomeAskTheOwnerToDeleteThePackageOrHide) {
    struct SCase {
        int kind;
        const char* button;
        UINT result;
        bool deletes, hidesOwner;
    } cases[] = {
        {2, "btn_yes", 1, false, false},  {2, "btn_no", 2, false, true},   {2, "closebtn", 1, false, false},
        {6, "btn_yes", 1, true, false},   {6, "closebtn", 2, true, false}, {7, "btn_yes", 1, true, false},
        {7, "closebtn", 2, true, false},  {1, "btn_yes", 1, false, true},  {1, "btn_no", 2, false, false},
        {1, "closebtn", 2, false, false}, {0, "btn_yes", 1, false, false}, {0, "btn_no", 2, false, false},
        {0, "closebtn", 2, false, false}, {8, "btn_yes", 1, false, false}, {8, "closebtn", 2, false, false},
        {12, "btn_yes", 1, false, false},
    };
    for (const auto& c : cases) {
        // Yes returns 1 and no returns 2. closebtn returns 1 for kind 2 and 2 for the other kinds.
        // Kinds 6 and 7 post a delete request whichever button is used. Kind 2's no and kind 1's
        // yes hide the owner.
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.button);
        owner->messages.clear();
        // Shows the owner again, since an earlier case may have hidden it.
        owner->ShowWindow(true);
        UINT result =
            Run(c.kind, 0, [&](CWindowUI& box) { EXPECT_TRUE(backend.ClickControl(box, c.button)); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Posted2943(), c.deletes);
        EXPECT_EQ(owner->IsWindowVisible(), !c.hidesOwner);
    }
}

TEST_F(MessageBoxTest, EachOpeningReadsTheLanguageFileAgain) {
    Run(9, 0, [&](CWindowUI& box) {
        EXPECT_EQ(T(box, "msg_describe"), "en:InternetFailDesText");
        box.Close(0);
    });
    Run(9, 11, [&](CWindowUI& box) {
        EXPECT_EQ(T(box, "msg_describe"), "ko:InternetFailDesText");
        box.Close(0);
    });
    // The language file is read again at each opening. A file without the message page empties the
    // texts but hides nothing.
    resources->Add(LanguageFilePath(0), LanguageXml(0, false));  // no message page
    Run(9, 0, [&](CWindowUI& box) {
        EXPECT_EQ(T(box, "msg_describe"), "");
        EXPECT_EQ(T(box, "btn_yes"), "");
        EXPECT_TRUE(box.FindControl("btn_no")->IsVisible()) << "nothing read, nothing hidden";
        box.Close(0);
    });
    // An unparseable file is skipped, so the layout's placeholders stay.
    resources->Add(LanguageFilePath(0), "not a layout");
    Run(9, 0, [&](CWindowUI& box) {
        EXPECT_EQ(T(box, "msg_describe"), "placeholder describe");
        EXPECT_EQ(T(box, "btn_yes"), "placeholder yes");
        box.Close(0);
    });
}

TEST_F(MessageBoxTest, UnattendedRunsPressTheOnlyButtonAfterASecond) {
    // Kinds with one button press it by themselves; the cancel question waits for a person.
    for (int kind : {2, 0}) {
        Run(
            kind, 0,
            [&](CWindowUI& box) {
                // Kinds 2 and 0 arm no auto-press timer even in an unattended run.
                EXPECT_FALSE(context->HasTimer(box.GetHWND(), nullptr, MessageBoxWnd::kAutoRunTimer)) << kind;
                box.Close(0);
            },
            true);
    }
    std::optional<UINT> result;
    std::int64_t closedAt = -1;
    const std::int64_t start = clock.NowMs();
    // Posted so that ShowMessageBox runs inside the loop AdvanceTime drives. Of the 5000 ms
    // advanced, the box closes exactly 1000 ms after start, with the yes result.
    context->PostTask([&] {
        result = ShowMessageBox(*context, owner->GetHWND(), 10, 0, [] { return true; });
        closedAt = clock.NowMs();
    });
    backend.AdvanceTime(5000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 1u) << "the yes button";
    EXPECT_EQ(closedAt - start, 1000);
    // Without the unattended mode nothing presses it.
    EXPECT_FALSE(Run(10, 0, [&](CWindowUI& box) {
                     EXPECT_FALSE(context->HasTimer(box.GetHWND(), nullptr, MessageBoxWnd::kAutoRunTimer));
                     box.Close(0);
                 }) != 0u);
}

TEST_F(MessageBoxTest, AMissingLayoutAnswersZero) {
    // An empty layout makes ShowMessageBox answer 0 and leave the owner enabled, so no box opens
    // and the owner is not left disabled.
    resources->Add("MessageBox.xml", "");
    EXPECT_EQ(ShowMessageBox(*context, owner->GetHWND(), 8, 0, [] { return false; }), 0u);
    EXPECT_TRUE(owner->IsWindowEnabled());
}

}  // namespace
}  // namespace window_test
