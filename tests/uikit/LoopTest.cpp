/*
 * Drives the UI event loop through the fixture's fake backend. There, AdvanceTime moves a virtual
 * clock and fires the timers that fall due, Pump delivers posted messages, and WhenIdle queues a
 * step to run when a loop waits for input. The tests cover window and control timers, messages and
 * calls from other threads, the main loop and its quit code, refused and accepted close requests,
 * modal boxes run from a timer or a worker, and window placement. CTestWindow logs every message
 * it handles in messages, and the checks read that log back.
 */
#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "uikit/Container.h"

namespace uikit_test {
namespace {

using LoopTest = CUiTest;

// ok takes a fixed width of 100 and cancel takes the rest of the row.
const char* kSimple = R"(<Window size="200,100"><HorizontalLayout>
    <Button name="ok" width="100"/><Button name="cancel"/></HorizontalLayout></Window>)";

// Rescans the whole log each time, so its result grows with every tick and lists timer ids in
// firing order.
std::vector<WPARAM> TimerTicks(const CTestWindow& w) {
    std::vector<WPARAM> ids;
    for (auto& m : w.messages)
        if (m.msg == WM_TIMER)
            ids.push_back(m.wParam);
    return ids;
}

TEST_F(LoopTest, WindowTimersFireInVirtualTime) {
    auto& w = Open(kSimple);
    // SetTimer takes the id first and the period in milliseconds second.
    ASSERT_TRUE(w.SetTimer(2000, 3000));
    ASSERT_TRUE(w.SetTimer(666, 2000));
    backend.AdvanceTime(1999);
    EXPECT_TRUE(TimerTicks(w).empty());
    backend.AdvanceTime(1);
    EXPECT_EQ(TimerTicks(w), (std::vector<WPARAM>{666}));
    // To 6000: 2000 at 3000, 666 at 4000, then both at 6000, where the one scheduled first goes first.
    backend.AdvanceTime(4000);
    EXPECT_EQ(TimerTicks(w), (std::vector<WPARAM>{666, 2000, 666, 2000, 666}));
    EXPECT_TRUE(w.KillTimer(666));
    // The second kill finds no timer and fails.
    EXPECT_FALSE(w.KillTimer(666));
    // Restarting a timer moves its next tick a full period away.
    backend.AdvanceTime(2000);  // 8000
    EXPECT_TRUE(w.SetTimer(2000, 3000));
    backend.AdvanceTime(2999);
    EXPECT_EQ(TimerTicks(w).size(), 5u);
    backend.AdvanceTime(1);
    EXPECT_EQ(TimerTicks(w).size(), 6u);
}

TEST_F(LoopTest, ZeroPeriodRunsAtTheShortestPeriod) {
    auto& w = Open(kSimple);
    w.SetTimer(1921, 0);
    backend.AdvanceTime(100);
    // A period of 0 is raised to kMinTimerPeriodMs, so 100 ms give 100 divided by that period
    // ticks.
    EXPECT_EQ(TimerTicks(w).size(), 100u / CUiContext::kMinTimerPeriodMs);
}

TEST_F(LoopTest, ControlTimersReachTheControlAndDieWithIt) {
    auto& w = Open(kSimple);
    CControlUI* ok = w.FindControl("ok");
    ASSERT_TRUE(ok->SetTimer(1697, 100));
    // With a 100 ms period, 250 ms hold ticks at 100 and 200. Each is a "timer" note from ok with
    // the timer id in wParam.
    backend.AdvanceTime(250);
    auto ticks = w.NotesOf("timer");
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].sender, "ok");
    EXPECT_EQ(ticks[0].wParam, 1697u);
    EXPECT_TRUE(TimerTicks(w).empty()) << "control timers do not reach HandleMessage";
    auto* row = dynamic_cast<CContainerUI*>(ok->GetParent());
    // Removing the control drops its timer; no timer is left anywhere, so nothing is due.
    row->Remove(ok);
    EXPECT_FALSE(context->NextTimerDue().has_value());
    backend.AdvanceTime(1000);
    EXPECT_EQ(w.NotesOf("timer").size(), 2u);
}

TEST_F(LoopTest, MessagesFromOtherThreadsAreHandledInOrder) {
    auto& w = Open(kSimple);
    constexpr int kPerThread = 500;
    auto poster = [&](UINT base) {
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_TRUE(w.PostMessage(base, static_cast<WPARAM>(i), 0));
    };
    // Each thread posts its own message id, with wParam counting from 0 to 499. The two threads
    // may interleave in any order, but each thread's messages must arrive in the order it posted
    // them.
    std::thread a(poster, WM_USER + 1920), b(poster, WM_USER + 1927);
    a.join();
    b.join();
    // The posts only queue; nothing is handled until Pump.
    backend.Pump();
    std::vector<WPARAM> fromA, fromB;
    for (auto& m : w.messages) {
        if (m.msg == WM_USER + 1920)
            fromA.push_back(m.wParam);
        if (m.msg == WM_USER + 1927)
            fromB.push_back(m.wParam);
    }
    ASSERT_EQ(fromA.size(), static_cast<std::size_t>(kPerThread));
    ASSERT_EQ(fromB.size(), static_cast<std::size_t>(kPerThread));
    EXPECT_TRUE(std::is_sorted(fromA.begin(), fromA.end()));
    EXPECT_TRUE(std::is_sorted(fromB.begin(), fromB.end()));
}

TEST_F(LoopTest, MainLoopRunsUntilQuitWhileWorkersPostAndWait) {
    auto& w = Open(kSimple);
    std::atomic<bool> ranOnUiThread{false};
    std::optional<int> answer;
    std::thread worker([&] {
        w.PostMessage(2946);
        // RunOnUiThread blocks the worker until the UI thread has run the call, then returns its
        // value. The message posted just before is handled first, so the log is not empty.
        answer = context->RunOnUiThread([&] {
            ranOnUiThread = context->IsUiThread();
            return static_cast<int>(w.messages.size());
        });
        bool timerSet = false;
        // With a call that returns nothing, the result is true when the call ran.
        EXPECT_TRUE(context->RunOnUiThread([&] { timerSet = w.SetTimer(2001, 2000); }));
        EXPECT_TRUE(timerSet);
        w.PostMessage(2949);
        // The quit code 7 becomes the return value of Run on the main thread.
        context->PostQuitMessage(7);
    });
    EXPECT_EQ(context->Run(), 7);
    worker.join();
    EXPECT_TRUE(ranOnUiThread);
    ASSERT_TRUE(answer.has_value());
    EXPECT_GE(*answer, 1) << "the message posted before was handled first";
    std::vector<UINT> custom;
    for (auto& m : w.messages)
        if (m.msg >= WM_USER)
            custom.push_back(m.msg);
    EXPECT_EQ(custom, (std::vector<UINT>{2946, 2949}));

    // Once the main loop has ended nobody would run it: the call is refused, not left hanging.
    std::optional<int> late = std::make_optional(1);
    std::thread after([&] { late = context->RunOnUiThread([] { return 2; }); });
    after.join();
    EXPECT_FALSE(late.has_value());
}

TEST_F(LoopTest, CloseRequestCarriesTheResultAndCanBeRefused) {
    auto& w = Open(kSimple);
    WindowHandle h = w.GetHWND();
    // With refuseClose set, the request is counted but turned down, and the window keeps its
    // handle.
    w.refuseClose = true;
    w.Close(5);
    backend.Pump();
    EXPECT_EQ(w.closeRequests, 1);
    EXPECT_NE(w.GetHWND(), 0u);
    w.refuseClose = false;
    // Once accepted, the close destroys the window; after that its handle and posts to it are
    // dead.
    w.Close(6);
    backend.Pump();
    EXPECT_EQ(w.closeRequests, 2);
    EXPECT_EQ(w.GetHWND(), 0u);
    EXPECT_TRUE(w.finalMessage);
    EXPECT_FALSE(backend.GetNativeWindow(h).has_value());
    EXPECT_FALSE(context->PostMessage(h, WM_USER)) << "posting to a destroyed window fails";
    EXPECT_FALSE(w.PostMessage(WM_USER));
}

TEST_F(LoopTest, ModalBoxInsideATimerKeepsTimersAndMessagesRunning) {
    auto& owner = Open(kSimple);
    int creepTicks = 0;
    UINT boxResult = 0;
    bool ownerRefusedInput = false;
    std::vector<UINT> order;
    // The handler counts creep ticks, records WM_USER+1, and opens a modal box on the first tick
    // of timer 2000.
    owner.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_TIMER && wParam == 1920)
            ++creepTicks;
        if (msg == WM_USER + 1)
            order.push_back(msg);
        if (msg == WM_TIMER && wParam == 2000) {
            owner.KillTimer(2000);
            // A heap box that frees itself, as message boxes do.
            auto* box = new CTestWindow(kSimple);
            box->deleteSelf = true;
            ASSERT_TRUE(box->Create(*context, owner.GetHWND(), "box"));
            box->AddNotifyHandler(
                "click", [box](SNotifyUI&) { box->Close(3); }, "ok");
            // First idle step: 500 ms more time, a posted message, and a click on the owner that
            // must be ignored while the owner is disabled.
            backend.WhenIdle([&] {
                // While the box runs: the owner's timers tick, posted messages arrive, input is refused.
                backend.AdvanceTime(500);
                owner.PostMessage(WM_USER + 1);
                std::size_t clicks = owner.NotesOf("click").size();
                backend.ClickControl(owner, "ok");
                ownerRefusedInput = owner.NotesOf("click").size() == clicks && !owner.IsWindowEnabled();
            });
            // Second idle step: the click on the box's ok closes it with 3, which ShowModal
            // returns.
            backend.WhenIdle([&, box] { backend.ClickControl(*box, "ok"); });
            // ShowModal runs a nested loop until the box closes, so this handler has not returned
            // while the idle steps run.
            boxResult = box->ShowModal();
            order.push_back(0);  // the steps after the box run when it is closed
        }
    };
    owner.SetTimer(1920, 100);
    owner.SetTimer(2000, 1000);
    // Creep ticks at 100 through 1000 make 10, since both timers fall due at 1000 and creep was
    // set first. The 500 ms inside the modal loop add 5 more, giving 15.
    backend.AdvanceTime(1000);
    EXPECT_EQ(boxResult, 3u);
    EXPECT_TRUE(ownerRefusedInput);
    EXPECT_GE(creepTicks, 15) << "the creep timer kept running during the modal loop";
    // The posted message is handled inside the modal loop, before the steps after ShowModal.
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, 0}));
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_TRUE(backend.GetNativeWindow(owner.GetHWND())->enabled);
    // deleteSelf lets the closed box free itself, so only the owner is left.
    EXPECT_EQ(context->GetWindows().size(), 1u) << "the box is gone";
}

TEST_F(LoopTest, WorkerAsksAQuestionOnTheUiThreadAndWaitsForTheAnswer) {
    auto& owner = Open(kSimple);
    std::optional<UINT> reply;
    std::thread worker([&] {
        // The worker's "replace the package?" box runs on the UI thread; the worker waits.
        reply = context->RunOnUiThread([&] {
            CTestWindow box(kSimple);
            box.Create(*context, owner.GetHWND(), "replace?");
            box.AddNotifyHandler(
                "click", [&box](SNotifyUI&) { box.Close(2); }, "cancel");
            backend.WhenIdle([&] { backend.ClickControl(box, "cancel"); });
            return box.ShowModal();
        });
        // The quit lets Run on the main thread return, so the worker can be joined.
        context->PostQuitMessage(0);
    });
    context->Run();
    worker.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, 2u);
}

TEST_F(LoopTest, QuitEndsANestedLoopAndGivesTheOwnerBack) {
    auto& owner = Open(kSimple);
    CTestWindow box(kSimple);
    ASSERT_TRUE(box.Create(*context, owner.GetHWND(), "box"));
    // The quit arrives while the box's nested loop is running.
    backend.WhenIdle([&] { context->PostQuitMessage(4); });
    // A box ended by quit returns 0. The quit stays pending, so the outer Run also ends, with 4.
    EXPECT_EQ(box.ShowModal(), 0u);
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(context->Run(), 4) << "the outer loop sees the quit too";
}

TEST_F(LoopTest, DestroyingTheOwnerEndsItsBoxes) {
    auto& owner = Open(kSimple);
    UINT result = 99;
    owner.SetTimer(1, 100);
    owner.onMessage = [&](UINT msg, WPARAM, LPARAM) {
        if (msg != WM_TIMER)
            return;
        owner.KillTimer(1);
        CTestWindow box(kSimple);
        box.Create(*context, owner.GetHWND(), "box");
        // The owner is destroyed while the box is modal. The box, a local of the handler, goes
        // away when the handler returns.
        backend.WhenIdle([&] { owner.DestroyWindow(0); });
        result = box.ShowModal();
    };
    backend.AdvanceTime(100);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(owner.GetHWND(), 0u);
    // Both the owner and its box are gone from the context.
    EXPECT_TRUE(context->GetWindows().empty());
}

TEST_F(LoopTest, SystemCommandsMinimiseAndRestore) {
    auto& w = Open(kSimple);
    // Each system command changes both the window's state and the fake native window's state.
    w.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(w.IsMinimized());
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->state, EShowState::Minimized);
    w.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(w.IsMinimized());
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->state, EShowState::Normal);
    w.ShowWindow(false);
    EXPECT_FALSE(w.IsWindowVisible());
    EXPECT_EQ(backend.GetNativeWindow(w.GetHWND())->state, EShowState::Hidden);
}

TEST_F(LoopTest, CentresOverTheOwnerOrTheScreen) {
    backend.SetScreen({1920, 1080});
    auto& owner = Open(R"(<Window size="650,360"><Control/></Window>)");
    owner.CenterWindow();
    // The owner is centred on the 1920 by 1080 screen: left (1920-650)/2 = 635, top (1080-360)/2 =
    // 360.
    EXPECT_EQ(owner.GetWindowRect(), (SRect{635, 360, 1285, 720}));
    CTestWindow box(R"(<Window size="448,184"><Control/></Window>)");
    // The rect passed to Create is 452 by 190, but the layout's size wins.
    ASSERT_TRUE(box.Create(*context, owner.GetHWND(), "box", {0, 0, 452, 190}));
    EXPECT_EQ(box.GetClientSize(), (SSize{448, 184})) << "the layout gives the box its own size";
    box.CenterWindow();
    // Centred on the owner's centre at 960,540: left 960-224 = 736, top 540-92 = 448.
    EXPECT_EQ(box.GetWindowRect(), (SRect{736, 448, 1184, 632}));
}

}  // namespace
}  // namespace uikit_test
