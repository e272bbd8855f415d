// Stopping a conflicting service, against a stand-in for systemctl that keeps its unit's state in
// files beside it (this machine's systemd is not ours to stop units of).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "install/ConflictingServices.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// show: prints LoadState and ActiveState ("show_exit" makes it fail; "no_active" leaves the
// second out); once a stop was asked, the unit turns inactive after "stop_after" more shows.
// stop: "stop_exit" makes it fail. Every call is appended to "calls".
constexpr const char* kFakeSystemctl = R"SH(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
case "$1" in
show)
  [ -f "$d/show_exit" ] && exit "$(cat "$d/show_exit")"
  if [ -f "$d/stopping" ]; then
    n=$(cat "$d/stopping")
    if [ "$n" -le 0 ]; then echo inactive > "$d/state"; else echo $((n - 1)) > "$d/stopping"; fi
  fi
  echo "LoadState=$(cat "$d/load")"
  [ -f "$d/no_active" ] || echo "ActiveState=$(cat "$d/state")"
  ;;
stop)
  [ -f "$d/stop_exit" ] && exit "$(cat "$d/stop_exit")"
  [ -f "$d/stop_after" ] && cp "$d/stop_after" "$d/stopping"
  ;;
esac
exit 0
)SH";

// Reads the file one line at a time without the newlines. A file that was never made gives an
// empty list, so a case where the script was never called compares equal to {}.
std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Two products have a conflicting unit: 6 and 105. Cases that use 105 act on kx-agent.service;
// software id 7 has no entry.
const std::vector<SConflictingService> kTable = {{6, "kx-sync.service"}, {105, "kx-agent.service"}};

TEST(ConflictingServicesTest, OutcomesAndTheCallsBehindThem) {
    const std::string kShow = "show --property=LoadState --property=ActiveState -- kx-agent.service";
    const std::string kStop = "stop --no-block -- kx-agent.service";
    struct SCase {
        const char* pName;
        int32_t nSoftwareId;
        std::map<std::string, std::string> files;
        std::chrono::milliseconds pollInterval;
        int nExpected;
        std::vector<std::string> calls;
        std::vector<std::chrono::milliseconds> sleeps;
    } cases[] = {
        {"no service for this product", 7, {{"state", "active"}}, 250ms, install::kServiceDone, {}, {}},
        {"no service manager",
         105,
         {{"show_exit", "1"}},
         250ms,
         install::kServiceManagerUnreachable,
         {kShow},
         {}},
        {"unknown unit",
         105,
         {{"load", "not-found"}, {"state", "inactive"}},
         250ms,
         install::kServiceNotFound,
         {kShow},
         {}},
        {"status without an active state",
         105,
         {{"no_active", ""}},
         250ms,
         install::kServiceStatusUnreadable,
         {kShow},
         {}},
        {"not running", 105, {{"state", "inactive"}}, 250ms, install::kServiceDone, {kShow}, {}},
        {"stop refused",
         105,
         {{"state", "active"}, {"stop_exit", "1"}},
         250ms,
         install::kServiceStopRefused,
         {kShow, kStop},
         {}},
        {"stops on the third poll",
         105,
         {{"state", "active"}, {"stop_after", "2"}},
         250ms,
         install::kServiceDone,
         {kShow, kStop, kShow, kShow, kShow},
         {250ms, 250ms, 250ms}},
        {"already stopping: no second stop",
         105,
         {{"state", "deactivating"}, {"stopping", "1"}},
         250ms,
         install::kServiceDone,
         {kShow, kShow},
         {250ms}},
        {"polls no faster than every 100 ms",
         105,
         {{"state", "active"}, {"stop_after", "0"}},
         10ms,
         install::kServiceDone,
         {kShow, kStop, kShow},
         {100ms}},
    };
    // Each case gets a fresh folder, so the call log and the state files of one case never reach
    // the next.
    for (const auto& c : cases) {
        CTempDir dir;
        const fs::path tool = dir / "systemctl";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is made executable and run.
        std::ofstream(tool) << kFakeSystemctl;
        fs::permissions(tool, fs::perms::owner_all);
        // Every case starts from a loaded, active unit, and the case's own files override these. A
        // trailing newline is added to each file, which the script's $(cat …) removes again.
        std::map<std::string, std::string> files = {{"load", "loaded"}, {"state", "active"}};
        for (const auto& [name, value] : c.files) {
            files[name] = value;
        }
        for (const auto& [name, value] : files) {
            std::ofstream(dir / name) << value << "\n";
        }
        install::SServiceStopOptions options;
        options.strSystemctl = tool.string();
        options.pollInterval = c.pollInterval;
        std::vector<std::chrono::milliseconds> sleeps;
        // The recorder replaces real waiting, so the test runs at once and can check each pause
        // that was asked for.
        options.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
        // In the case "stops on the third poll", stop copies 2 into "stopping". The first two
        // later shows count it down 2→1→0, and the third writes inactive. That gives three shows
        // and three 250 ms pauses. With a 10 ms interval, the one pause recorded is 100 ms.
        EXPECT_EQ(install::StopConflictingServices(c.nSoftwareId, kTable, options), c.nExpected) << c.pName;
        EXPECT_EQ(Lines(dir / "calls"), c.calls) << c.pName;
        EXPECT_EQ(sleeps, c.sleeps) << c.pName;
    }
}

TEST(ConflictingServicesTest, AServiceThatNeverStopsIsWaitedForThirtySecondsAtMost) {
    CTempDir dir;
    const fs::path tool = dir / "systemctl";
    std::ofstream(tool) << kFakeSystemctl;
    fs::permissions(tool, fs::perms::owner_all);
    // "stop_after" is left out, so a stop never turns the unit inactive and every show reports
    // active.
    std::ofstream(dir / "load") << "loaded\n";
    std::ofstream(dir / "state") << "active\n";
    install::SServiceStopOptions options;
    options.strSystemctl = tool.string();
    options.pollInterval = 1000ms;
    std::chrono::milliseconds waited{0};
    options.sleep = [&](std::chrono::milliseconds d) { waited += d; };
    EXPECT_EQ(install::StopConflictingServices(105, kTable, options), install::kServiceDone);
    // With a 1000 ms interval, the wait adds up to exactly 30 pauses of one second. The expected
    // result is still kServiceDone.
    EXPECT_EQ(waited, 30000ms);
    EXPECT_EQ(Lines(dir / "calls").size(), 2u + 30);  // show, stop, then one show per second
}

// Software id 6 does have a unit in the table, so the call is reached. A systemctl path that does
// not exist is expected to give the same status as a show that fails.
TEST(ConflictingServicesTest, NoSystemctlMeansNoServiceManager) {
    install::SServiceStopOptions options;
    options.strSystemctl = "/nonexistent/systemctl";
    EXPECT_EQ(install::StopConflictingServices(6, kTable, options), install::kServiceManagerUnreachable);
}

}  // namespace
