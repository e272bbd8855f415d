// What the window system tells the model (moves, minimise, close requests), and what the model
// gives the screen (the shadow frame, tooltips, the clipboard, input-method composition), driven
// headless.

#include <cstring>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "support/TempDir.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Edit.h"

namespace uikit_test {
namespace {

using WindowSystemTest = CUiTest;

// Names the five controls the tests look up: "ok" has the only tooltip, "secret" is the only
// password edit, and "plain" is a control with no tooltip.
const char* kForm = R"(<Window size="300,200" bkcolor="#FFFFFFFF">
  <VerticalLayout>
    <Button name="ok" height="40" tooltip="Starts the installation"/>
    <Edit name="path" height="30"/>
    <Edit name="secret" height="30" password="true"/>
    <Combo name="list" height="30"><ListLabelElement text="a"/><ListLabelElement text="b"/></Combo>
    <Label name="plain" height="30"/>
  </VerticalLayout>
</Window>)";

// ProcessMoved reports a move the native side already made. The model keeps its 300x200 size at
// the new corner, giving 400,300,700,500, while the native bounds still show the earlier
// MoveWindow.
TEST_F(WindowSystemTest, AMoveByTheWindowSystemIsWhereLaterPlacementStarts) {
    auto& owner = Open(kForm);
    owner.MoveWindow(10, 20);
    owner.ProcessMoved({400, 300});
    EXPECT_EQ(owner.GetWindowRect(), (SRect{400, 300, 700, 500}));
    // The native window is where the window system put it: the model does not move it back.
    EXPECT_EQ(backend.GetNativeWindow(owner.GetHWND())->bounds, (SRect{10, 20, 310, 220}));
    // The next resize is sent from the model's corner, not from the stale native 10,20: 400+320 =
    // 720 and 300+240 = 540.
    owner.ResizeClient(320, 240);
    EXPECT_EQ(backend.GetNativeWindow(owner.GetHWND())->bounds, (SRect{400, 300, 720, 540}));
    // The box is owned by the window at 400,300,720,540, whose centre is 560,420. Centring 100x40
    // on it gives left 560-50 = 510 and top 420-20 = 400.
    auto& box = Open(R"(<Window size="100,40"><Control/></Window>)", owner.GetHWND());
    box.CenterWindow();
    EXPECT_EQ(box.GetWindowRect(), (SRect{510, 400, 610, 440}));
}

// A minimise reported by the window system must reach the model's own state and close the dropped
// combo list. It must not be sent back to the native window.
TEST_F(WindowSystemTest, MinimiseAndRestoreByTheWindowSystemReachTheModel) {
    auto& w = Open(kForm);
    auto* combo = w.FindControlAs<CComboUI>("list");
    ASSERT_TRUE(backend.ClickControl(w, "list"));
    ASSERT_TRUE(combo->IsDropped());
    // Closing the dropped list is part of handling the minimise: the list is seen closed right
    // after this call, without a pump.
    w.ProcessMinimized(true);
    EXPECT_TRUE(w.IsMinimized());
    EXPECT_FALSE(combo->IsDropped());
    // The native side was not told to do what it just did.
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->state, EShowState::Normal);
    // Restoring clears the minimised flag and leaves the window visible.
    w.ProcessMinimized(false);
    EXPECT_FALSE(w.IsMinimized());
    EXPECT_TRUE(w.IsWindowVisible());
}

// refuseClose makes the test window's OnClose answer no; closeRequests counts calls to it, and
// finalMessage shows that the window really ended.
TEST_F(WindowSystemTest, CloseRequestGoesThroughOnCloseWhichMayRefuse) {
    auto& w = Open(kForm);
    w.refuseClose = true;
    w.ProcessCloseRequest();
    EXPECT_EQ(w.closeRequests, 0) << "posted, not run inside the window system's callback";
    // Only the pump runs the posted request, so the count moves from 0 to 1 here.
    backend.Pump();
    EXPECT_EQ(w.closeRequests, 1);
    EXPECT_FALSE(w.finalMessage);
    // Once OnClose agrees, the second request reaches the final message.
    w.refuseClose = false;
    w.ProcessCloseRequest();
    backend.Pump();
    EXPECT_EQ(w.closeRequests, 2);
    EXPECT_TRUE(w.finalMessage);
}

// WhenIdle runs its callback from inside the box's modal loop. That is the only time the owner
// sits under an open modal box.
TEST_F(WindowSystemTest, CloseRequestToAWindowUnderItsModalBoxIsIgnored) {
    auto& owner = Open(kForm);
    auto& box = Open(R"(<Window size="100,40"><Control/></Window>)", owner.GetHWND());
    // Starts at 99 so that only a real IDCANCEL from the modal loop can pass the check below.
    UINT result = 99;
    backend.WhenIdle([&] {
        // The owner's close request is pumped while the box is still open. The count of 0 checked
        // after the loop shows it never reached the owner's OnClose.
        owner.ProcessCloseRequest();
        backend.Pump();
        // Ends the modal loop; ShowModal hands back this code.
        box.Close(IDCANCEL);
    });
    result = box.ShowModal();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(owner.closeRequests, 0);
}

// The shadow adds shadowsize on each side: at scale 2.0 the frame is (100+16)*2 = 232 by (60+16)*2
// = 152 pixels.
TEST_F(WindowSystemTest, ShadowFrameSurroundsTheClientAreaAndFadesOutwards) {
    auto& w = Open(R"(<Window size="100,60" showshadow="true" shadowsize="8" shadowcolor="#80000000"
                      bkcolor="#FF00FF00"><Control/></Window>)");
    EXPECT_EQ(w.GetShadowMargin(), 8);
    CSurfacePtr frame = w.RenderFrame(2.0);
    ASSERT_EQ(cairo_image_surface_get_width(frame.get()), (100 + 16) * 2);
    ASSERT_EQ(cairo_image_surface_get_height(frame.get()), (60 + 16) * 2);
    // Reads a pixel as a native 32-bit word; in cairo's ARGB32 format the top byte is alpha. x and
    // y are device pixels, hence the factor 2 at each call.
    auto alphaAt = [&](int x, int y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(frame.get()) +
                                                           y * cairo_image_surface_get_stride(frame.get()));
        return row[x] >> 24;
    };
    // The client area itself, unchanged.
    EXPECT_EQ(alphaAt(2 * 58, 2 * 38), 0xFFu);
    // Next to it the shadow is strongest; at the outer edge almost nothing.
    unsigned inner = alphaAt(2 * 7, 2 * 38), middle = alphaAt(2 * 4, 2 * 38), outer = alphaAt(0, 2 * 38);
    // Samples at logical x = 7, 4 and 0 on the same row go from the client edge outwards, so alpha
    // must fall at each step.
    EXPECT_GT(inner, middle);
    EXPECT_GT(middle, outer);
    EXPECT_GT(inner, 0x30u);
    EXPECT_LT(outer, 0x20u);

    // The plain picture keeps the client area only, unless the shadow is asked for.
    CTempDir dir;
    // With the default arguments the PNG is the bare 100x60 client area. Passing true as the third
    // argument adds the 8-pixel margin, giving 116x76.
    ASSERT_TRUE(w.RenderToPng((dir / "plain.png").string()));
    ASSERT_TRUE(w.RenderToPng((dir / "framed.png").string(), 1.0, true));
    auto sizeOf = [](const std::filesystem::path& p) {
        cairo_surface_t* s = cairo_image_surface_create_from_png(p.c_str());
        SSize size{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
        cairo_surface_destroy(s);
        return size;
    };
    EXPECT_EQ(sizeOf(dir / "plain.png"), (SSize{100, 60}));
    EXPECT_EQ(sizeOf(dir / "framed.png"), (SSize{116, 76}));

    // The shadow margin comes only from showshadow; shadowsize on its own leaves it at zero.
    auto& flat = Open(R"(<Window size="50,50" shadowsize="8"><Control/></Window>)");
    EXPECT_EQ(flat.GetShadowMargin(), 0) << "a size without showshadow paints nothing";
}

// trunc makes a rewrite replace the file under the same name, as the cache test needs.
void WritePng(const std::filesystem::path& p, int w, int h, ARGB c) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << SolidPng(w, h, c);
}

TEST_F(WindowSystemTest, ImageFromDiskIsReadAgainWhenTheFileChanges) {
    CTempDir dir;
    const std::string banner = (dir / "banner.png").string();
    CImageCache& cache = context->GetImageCache();
    // A lookup before the file exists answers null. Once the file is written, the next lookup must
    // load it.
    EXPECT_EQ(cache.Get(banner), nullptr) << "not there yet";
    WritePng(banner, 10, 10, 0xFFFF0000);
    auto first = cache.Get(banner);
    ASSERT_NE(first, nullptr) << "a missing file is not remembered as missing";
    EXPECT_EQ(cache.Get(banner), first) << "unchanged: the same image";
    // A retry downloads into the same name: another size...
    WritePng(banner, 20, 10, 0xFF00FF00);
    auto second = cache.Get(banner);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Width(), 20);
    // ...or the same size with a new time.
    WritePng(banner, 20, 10, 0xFF0000FF);
    std::filesystem::last_write_time(banner,
                                     std::filesystem::last_write_time(banner) + std::chrono::seconds(5));
    auto third = cache.Get(banner);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    // Once the file is gone the cache answers null instead of the last image it held.
    std::filesystem::remove(banner);
    EXPECT_EQ(cache.Get(banner), nullptr);
}

// Unlike a path on disk, a skin resource that was missing once stays missing, even after it is
// added. Only Reload makes the cache look again.
TEST_F(WindowSystemTest, MissingSkinImageIsRememberedUntilAReloadIsAsked) {
    CImageCache& cache = context->GetImageCache();
    EXPECT_EQ(cache.Get("skin/late.png"), nullptr);
    resources->Add("skin/late.png", SolidPng(4, 4, 0xFF000000));
    EXPECT_EQ(cache.Get("skin/late.png"), nullptr) << "known to be missing";
    cache.Reload("skin/late.png");
    EXPECT_NE(cache.Get("skin/late.png"), nullptr);
}

TEST_F(WindowSystemTest, TooltipFollowsTheControlUnderThePointer) {
    auto& w = Open(kForm);
    CControlUI* ok = w.FindControl("ok");
    // Over "ok" the native tooltip takes the control's text and its rectangle, so the tooltip is
    // tied to that control's area.
    w.ProcessMouseMove(ok->GetPos().Center());
    auto native = backend.GetNativeWindow(w.GetHWND());
    EXPECT_EQ(native->tooltip, "Starts the installation");
    EXPECT_EQ(native->tooltipRect, ok->GetPos());
    // Moving onto a control with no tooltip clears it, and so does the pointer leaving the window.
    w.ProcessMouseMove(w.FindControl("plain")->GetPos().Center());
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->tooltip, "");
    w.ProcessMouseMove(ok->GetPos().Center());
    w.ProcessMouseLeave();
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->tooltip, "");
}

TEST_F(WindowSystemTest, EditsCopyCutAndPasteThroughTheClipboard) {
    auto& w = Open(kForm);
    auto* path = w.FindControlAs<CEditUI>("path");
    ASSERT_TRUE(backend.TypeText(w, "path", "/opt/Kestrix"));
    // The typed text is 12 characters long. SetSel(5, 12) selects everything after "/opt/", and
    // that is what Ctrl+C copies.
    path->SetSel(5, 12);
    backend.PressKey(w, 'C', MOD_CONTROL);
    EXPECT_EQ(backend.GetClipboardText(), "Kestrix");
    // Cut removes the selection and leaves the clipboard holding the same text, so the two pastes
    // put it in twice.
    backend.PressKey(w, 'X', MOD_CONTROL);
    EXPECT_EQ(path->GetText(), "/opt/");
    backend.PressKey(w, 'V', MOD_CONTROL);
    backend.PressKey(w, 'V', MOD_CONTROL);
    EXPECT_EQ(path->GetText(), "/opt/KestrixKestrix");
    // A pasted text with line breaks brings its first line only.
    backend.SetClipboardText("/srv/one\n/srv/two");
    path->SetSelAll();
    backend.PressKey(w, 'V', MOD_CONTROL);
    EXPECT_EQ(path->GetText(), "/srv/one");
    // A password never leaves its box.
    ASSERT_TRUE(backend.TypeText(w, "secret", "hunter2"));
    w.FindControlAs<CEditUI>("secret")->SetSelAll();
    // Copy and cut on the password edit change neither the clipboard, which still holds the
    // two-line text from before, nor the edit's text.
    backend.PressKey(w, 'C', MOD_CONTROL);
    backend.PressKey(w, 'X', MOD_CONTROL);
    EXPECT_EQ(backend.GetClipboardText(), "/srv/one\n/srv/two");
    EXPECT_EQ(w.FindControlAs<CEditUI>("secret")->GetText(), "hunter2");
}

TEST_F(WindowSystemTest, CompositionShowsAtTheCaretUntilItIsCommitted) {
    auto& w = Open(kForm);
    auto* path = w.FindControlAs<CEditUI>("path");
    ASSERT_TRUE(backend.TypeText(w, "path", "/opt/"));
    CSurfacePtr before = w.Render();
    // The preedit text is held apart from the edit's text until it is committed.
    w.ProcessPreedit("ji", 2);
    EXPECT_EQ(path->GetPreedit(), "ji");
    EXPECT_EQ(path->GetText(), "/opt/") << "a composition is not text yet";
    CSurfacePtr during = w.Render();
    // Compares the whole pixel buffer of both renders, stride times height bytes; any difference
    // proves the composition was drawn.
    EXPECT_NE(
        std::memcmp(
            cairo_image_surface_get_data(before.get()), cairo_image_surface_get_data(during.get()),
            cairo_image_surface_get_stride(before.get()) * cairo_image_surface_get_height(before.get())),
        0)
        << "the composition is drawn";
    // The committed text replaces the composition: the preedit is empty and the character is
    // appended.
    w.ProcessTextInput("机");
    EXPECT_EQ(path->GetPreedit(), "");
    EXPECT_EQ(path->GetText(), "/opt/机");
    // Leaving the box drops an unfinished composition.
    w.ProcessPreedit("ka", 1);
    // Taking focus away drops a composition that was not committed.
    w.SetFocus(nullptr);
    EXPECT_EQ(path->GetPreedit(), "");
}

TEST_F(WindowSystemTest, OptionBoundToATabLayoutShowsItsPageAndKeysReachTheWindowFirst) {
    struct CAcceleratorWindow : CTestWindow {
        using CTestWindow::CTestWindow;
        // Records every key it sees and claims only those pressed with Ctrl; any other key goes on
        // to the focused control.
        bool TranslateAccelerator(UINT key, UINT modifiers) override {
            keys.push_back(key);
            return modifiers == MOD_CONTROL;
        }
        std::vector<UINT> keys;
    };
    auto owned = std::make_unique<CAcceleratorWindow>(R"(<Window size="200,100"><VerticalLayout>
      <HorizontalLayout height="30">
        <Option name="a" group="g" selected="true" bindtablayoutname="pages" bindtabindex="0"/>
        <Option name="b" group="g" bindtablayoutname="pages" bindtabindex="1"/>
      </HorizontalLayout>
      <TabLayout name="pages"><Control name="p0"/><Control name="p1"/></TabLayout>
      <Edit name="e" height="20"/></VerticalLayout></Window>)");
    auto& w = *owned;
    ASSERT_TRUE(w.Create(*context, 0, "tabs"));
    w.ShowWindow();
    auto* pages = w.FindControlAs<CTabLayoutUI>("pages");
    // Clicking an option bound to "pages" selects the page given by its bindtabindex.
    ASSERT_TRUE(backend.ClickControl(w, "b"));
    EXPECT_EQ(pages->GetCurSel(), 1);
    ASSERT_TRUE(backend.ClickControl(w, "a"));
    EXPECT_EQ(pages->GetCurSel(), 0);
    ASSERT_TRUE(backend.TypeText(w, "e", "x", false));
    // Ctrl+Home is claimed by the window. Backspace is seen by the window too, but then reaches
    // the edit and deletes the typed "x".
    backend.PressKey(w, KEY_HOME, MOD_CONTROL);
    backend.PressKey(w, KEY_BACK);
    EXPECT_EQ((w.keys), (std::vector<UINT>{KEY_HOME, KEY_BACK}));
    EXPECT_EQ(w.FindControl("e")->GetText(), "") << "a key the window leaves goes on to the control";
}

}  // namespace
}  // namespace uikit_test
