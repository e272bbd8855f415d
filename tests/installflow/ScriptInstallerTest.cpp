// Product installers that are scripts (shell archives): a signed one installs, one that hangs is
// ended together with what it started in a session of its own, and the copies that runs killed
// while their installer ran leave behind are swept at the next run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "InstallFlowRig.h"
#include "config/DataService.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"

using namespace installflow;

namespace {

constexpr uint32_t kVerifyBegin = install::WM_INSTALL_VERIFY_BEGIN;
constexpr uint32_t kSetupStarted = install::WM_INSTALL_SETUP_STARTED;
constexpr uint32_t kFinished = install::WM_INSTALL_FINISHED;
constexpr uint32_t kTimeout = install::WM_INSTALL_SETUP_TIMEOUT;

// A script installer signed by the build's test CA: the script ends with "exit" before the bytes
// the signer appends, as a shell archive ends before its payload.
std::string SignedScript(const fs::path& folder, const std::string& strBody) {
    const fs::path script = folder / "script_setup.run";
    {
        std::ofstream out(script, std::ios::binary);
        out << "#!/bin/sh\n" << strBody << "\nexit 0\n";
    }
    platform::SSpawnRequest request;
    request.strProgram = KESTRIX_SIGN_TOOL;
    request.vecArgs = {"sign",
                       "--key",
                       (fs::path(KESTRIX_TESTCA_DIR) / "signer-key.pem").string(),
                       "--cert",
                       (fs::path(KESTRIX_TESTCA_DIR) / "signer-cert.pem").string(),
                       script.string()};
    std::string strOut;
    int nExit = -1;
    EXPECT_TRUE(platform::RunAndCapture(request, 60000, strOut, nExit));
    EXPECT_EQ(nExit, 0) << strOut;
    return ReadFile(script);
}

void ServeScript(CInstallRig& rig, const std::string& strBytes) {
    rig.ServeProduct("KestrixToolkit", strBytes);
    rig.ServeDownloaderXml(rig.DownloaderXml(
        {{"Md5", FuntionImpl::GetMd5Hex(strBytes)}, {"Filesize", std::to_string(strBytes.size())}}));
}

// The folder the installer is given: "/DIR=<folder>" among the arguments.
constexpr const char* kFindDir = R"(dir=
for a in "$@"; do case "$a" in /DIR=*) dir="${a#/DIR=}";; esac; done
mkdir -p "$dir")";

bool NoChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool ProcessGone(int nPid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
        std::string strStat;
        std::getline(stat, strStat);
        if (!stat.is_open() || strStat.empty() || strStat.find(") Z") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ScriptInstaller, ASignedShellArchiveInstalls) {
    CInstallRig rig;
    ServeScript(rig, SignedScript(rig.Dir(), std::string(kFindDir) +
                                                 "\nprintf 'from the script\\n' > \"$dir/KestrixToolkit\""));
    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kFinished, 0}}));
    EXPECT_EQ(ReadFile(fs::path(rig.InstallFolder()) / "KestrixToolkit"), "from the script\n");
    EXPECT_TRUE(NoChildLeft());
}

// The installer hangs after starting a daemon in a session of its own: the time-out ends both.
TEST(ScriptInstaller, ATimeOutEndsWhatTheInstallerStartedInItsOwnSession) {
    CInstallRig rig;
    const fs::path pidFile = rig.Dir() / "daemon.pid";
    ServeScript(rig, SignedScript(rig.Dir(), "setsid sleep 600 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                                                 pidFile.string() + "'\nsleep 600"));
    rig.options.nInstallerWaitSlices = 4;
    rig.options.installerSlice = std::chrono::milliseconds(250);
    rig.options.installerGrace = std::chrono::milliseconds(200);

    rig.RunWorker();
    EXPECT_EQ(rig.Host().Posted(),
              (std::vector<SPosted>{{kVerifyBegin, 0}, {kSetupStarted, 0}, {kTimeout, 0}}));
    int nDaemon = 0;
    std::ifstream(pidFile) >> nDaemon;
    ASSERT_GT(nDaemon, 0) << "the installer did not start its daemon";
    EXPECT_TRUE(ProcessGone(nDaemon));
    EXPECT_TRUE(NoChildLeft());
    const auto lines = rig.Log().Containing("slices, process group");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ended")) << lines[0];
}

// A run killed while its installer ran left that installer's private copy (a whole package); the
// next run removes it, and leaves a copy another running process holds.
TEST(ScriptInstaller, CopiesLeftByKilledRunsAreSwept) {
    CInstallRig rig;
    const fs::path download = fs::path(rig.TempFolder()) / "KestrixToolkit_setup";
    ASSERT_TRUE(platform::CreatePrivateFolders(download.string()));
    const fs::path left = download / ".run.k1lled";
    fs::create_directory(left);
    std::ofstream(left / "KestrixToolkit_setup_2.4.1.run") << std::string(4096, 'p');
    platform::SRunnableCopy held;
    std::ofstream(rig.Dir() / "held.run") << "#!/bin/sh\n";
    ASSERT_EQ(platform::MakeRunnableCopy((rig.Dir() / "held.run").string(), download.string(), held), 0);

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(held.strPath));
    EXPECT_TRUE(rig.Log().Has(" Removed 1 installer copies left by earlier runs"));
    platform::RemoveRunnableCopy(held);
}

}  // namespace
