/*
 * Tests the single-instance probe: a listener owns a class name as an abstract Unix socket, and
 * ProbeRunningInstance connects to that name to ask the owner to raise itself. Cross-process cases
 * run the platform helper through CChildProcess and read its "ready", "raised" and "taken"
 * replies; in-process cases use CClassProbeListener with a counting callback. Each class name
 * carries the test's pid, so parallel test runs do not collide.
 */
#include "platform/ClassProbe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

using platform::EProbeResult;

namespace {

std::string UniqueClass(const char* tag) {
    return std::string("QM_UI_Frame_test_") + tag + "_" + std::to_string(::getpid());
}

TEST(ClassProbe, SecondProcessFindsTheFirstAndAsksItForward) {
    const std::string cls = UniqueClass("proc");
    CChildProcess first({PlatformHelperPath(), "listen", cls});
    ASSERT_EQ(first.ReadLine(), "ready");

    EXPECT_EQ(platform::ProbeRunningInstance(cls), EProbeResult::Raised);
    EXPECT_EQ(first.ReadLine(), "raised");

    // The same, with the asking side in its own process too.
    CChildProcess second({PlatformHelperPath(), "probe", cls});
    EXPECT_EQ(second.ReadLine(), "raised");
    EXPECT_EQ(first.ReadLine(), "raised");

    // Only one instance may own the class name.
    CChildProcess third({PlatformHelperPath(), "listen", cls});
    // A second listener on a name that is already held reports "taken" instead of replacing the
    // owner.
    EXPECT_EQ(third.ReadLine(), "taken");

    first.Kill();
    first.Wait();
    // Once the owner is killed and reaped, the name is free, so probing finds nothing.
    EXPECT_EQ(platform::ProbeRunningInstance(cls), EProbeResult::NotFound);
}

TEST(ClassProbe, ClassesDoNotSeeEachOther) {
    platform::CClassProbeListener listener;
    std::atomic<int> calls{0};
    ASSERT_TRUE(listener.Start(UniqueClass("a"), [&] { ++calls; }));
    EXPECT_EQ(platform::ProbeRunningInstance(UniqueClass("b")), EProbeResult::NotFound);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(platform::ProbeRunningInstance(UniqueClass("a")), EProbeResult::Raised);
    EXPECT_EQ(calls.load(), 1);
}

TEST(ClassProbe, ListenerSurvivesAPeerThatSendsGarbage) {
    const std::string cls = UniqueClass("garbage");
    std::atomic<int> calls{0};
    platform::CClassProbeListener listener;
    ASSERT_TRUE(listener.Start(cls, [&] { ++calls; }));

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialisation, which puts the name in Linux's
    // abstract namespace; the length counts that zero byte plus the name, with no terminator.
    std::memcpy(addr.sun_path + 1, cls.data(), cls.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + cls.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::send(fd, "HELLO\n", 6, MSG_NOSIGNAL), 6);
    char buf[8];
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed without an answer
    ::close(fd);

    // The malformed request did not count as a probe, and the listener still answers a proper
    // probe afterwards.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(platform::ProbeRunningInstance(cls), EProbeResult::Raised);
    EXPECT_EQ(calls.load(), 1);
}

// A listener that accepts but never answers properly is not taken for a running instance.
TEST(ClassProbe, SilentListenerGivesNoAnswer) {
    const std::string cls = UniqueClass("silent");
    int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, cls.data(), cls.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + cls.size());
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(srv, 1), 0);
    std::thread peer([srv] {
        int c = ::accept(srv, nullptr, nullptr);
        // Reads the request and replies with text other than the expected answer, which the probe
        // reports as NoAnswer rather than Raised.
        char buf[32];
        ::recv(c, buf, sizeof buf, 0);
        ::send(c, "NO\n", 3, MSG_NOSIGNAL);
        ::close(c);
    });
    EXPECT_EQ(platform::ProbeRunningInstance(cls), EProbeResult::NoAnswer);
    peer.join();
    ::close(srv);
}

TEST(ClassProbe, StopJoinsAndFreesTheName) {
    const std::string cls = UniqueClass("restart");
    {
        platform::CClassProbeListener listener;
        ASSERT_TRUE(listener.Start(cls, [] {}));
        platform::CClassProbeListener rival;
        // The rival fails while the name is held, then succeeds once Stop has released the name.
        EXPECT_FALSE(rival.Start(cls, [] {}));
        listener.Stop();
        EXPECT_FALSE(listener.IsListening());
        EXPECT_TRUE(rival.Start(cls, [] {}));
    }
    EXPECT_EQ(platform::ProbeRunningInstance(cls), EProbeResult::NotFound);
}

}  // namespace
