// The real installer without --quiet on a private X server: its window opens, and the unattended
// test mode installs the product from the local distribution server through it.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "WindowInstaller.h"
#include "XServer.h"
#include "entry/EntryFixture.h"

namespace fs = std::filesystem;
using uikit_screen::CXServer;

namespace {

// The processes running the program at strPath: the test mode starts a fresh copy after a success.
std::vector<pid_t> ProcessesOf(const std::string& strPath) {
    std::vector<pid_t> vecPids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string strName = entry.path().filename().string();
        if (strName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ecLink;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ecLink);
        if (!ecLink && exe == strPath)
            vecPids.push_back(static_cast<pid_t>(std::stol(strName)));
    }
    return vecPids;
}

void StopProcessesOf(const std::string& strPath) {
    for (int i = 0; i < 50; ++i) {
        const std::vector<pid_t> vecPids = ProcessesOf(strPath);
        if (vecPids.empty())
            return;
        for (pid_t pid : vecPids)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

class InstallerWindow : public CWindowInstallerTest {};

TEST_F(InstallerWindow, TestModeInstallsThroughTheWindow) {
    CXServer& x = CXServer::Get();
    if (!x.Backend())
        GTEST_SKIP() << "no display: " << x.Why();
    const int32_t nId = NewDownloaderId();
    Describe(nId, {});
    const std::string strInstaller = MakeWindowInstaller(nId);
    WriteSwitches(strInstaller, "AutoRun=1\n");
    const std::string strDir = Path("install");

    CEntryChild child;
    // The child finds the private server through DISPLAY, which the X server helper set for us.
    ASSERT_TRUE(Start(child, strInstaller, {"--dir=" + strDir}));
    const std::optional<int> nExit = child.Wait(std::chrono::seconds(180));
    StopProcessesOf(fs::canonical(strInstaller).string());
    ASSERT_TRUE(nExit.has_value()) << RunLogText() << StderrText();
    EXPECT_EQ(*nExit, 0) << RunLogText() << StderrText();
    EXPECT_TRUE(fs::exists(fs::path(strDir) / "Kestrix Toolkit" / "KestrixToolkit")) << RunLogText();
    // The window, not the terminal view, ran the session.
    EXPECT_EQ(child.Output().find("result: "), std::string::npos) << child.Output();
    EXPECT_NE(RunLogText().find("Install Totally Take"), std::string::npos) << RunLogText();
}

}  // namespace
