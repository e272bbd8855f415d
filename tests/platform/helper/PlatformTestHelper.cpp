// Second process for the platform tests. Commands:
//   lock <path>                 take the instance lock, print its state, hold it until stdin closes
//   listen <class>              listen under the class, print "ready" (or "taken"), print "raised"
//                               for each request, stop when stdin closes
//   probe <class>               probe the class, print the result
//   write-loop <root> <key> <n> write big values over and over, printing "w <i>" after each
//   write-limited <root> <key> <bytes> <limit>
//                               write one value under a file size limit, print "ok" or "fail"
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ClassProbe.h"
#include "platform/InstanceLock.h"
#include "platform/PrivateFolder.h"
#include "platform/SettingsStore.h"

namespace {

void Say(const std::string& text) {
    std::string line = text + "\n";
    ssize_t ignored = ::write(1, line.data(), line.size());
    (void)ignored;
}

void WaitForStdinClosed() {
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
}

std::string BigValue(size_t size, long i) {
    return std::string(size, static_cast<char>('a' + i % 26)) + ":" + std::to_string(i);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "lock") {
        auto lock = platform::CInstanceLock::AtPath(argv[2]);
        Say(lock.State() == platform::CInstanceLock::EState::Owned           ? "owned"
            : lock.State() == platform::CInstanceLock::EState::AlreadyExists ? "exists"
                                                                             : "failed");
        WaitForStdinClosed();
        return 0;
    }
    if (cmd == "listen") {
        platform::CClassProbeListener listener;
        if (!listener.Start(argv[2], [] { Say("raised"); })) {
            Say("taken");
            return 1;
        }
        Say("ready");
        WaitForStdinClosed();
        return 0;
    }
    if (cmd == "cache-folder") {
        Say(platform::CacheFolder());
        return 0;
    }
    if (cmd == "probe") {
        auto r = platform::ProbeRunningInstance(argv[2]);
        Say(r == platform::EProbeResult::Raised     ? "raised"
            : r == platform::EProbeResult::NotFound ? "notfound"
                                                    : "noanswer");
        return 0;
    }
    if (cmd == "write-loop" && argc >= 5) {
        platform::CSettingsStore store(argv[2]);
        const size_t size = std::strtoul(argv[4], nullptr, 10);
        for (long i = 0; i < 1000000; ++i) {
            if (!store.WriteString(argv[3], "Value", BigValue(size, i)))
                return 1;
            Say("w " + std::to_string(i));
        }
        return 0;
    }
    if (cmd == "write-limited" && argc >= 6) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = std::strtoul(argv[5], nullptr, 10);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        platform::CSettingsStore store(argv[2]);
        Say(store.WriteString(argv[3], "Value", BigValue(std::strtoul(argv[4], nullptr, 10), 1)) ? "ok"
                                                                                                 : "fail");
        return 0;
    }
    return 2;
}
