// The install worker's files and processes where other users of the machine cannot reach them:
// the download folder is private, what runs is the checked copy, hung installers end, and server
// texts never leave the folder as file names.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "InstallFlowRig.h"

using namespace installflow;

namespace {

constexpr uint32_t kVerifyBegin = install::WM_INSTALL_VERIFY_BEGIN;
constexpr uint32_t kSetupStarted = install::WM_INSTALL_SETUP_STARTED;
constexpr uint32_t kFinished = install::WM_INSTALL_FINISHED;
constexpr uid_t kThrowAwayUid = 54321;  // no account; owns nothing else on the machine

const std::vector<SPosted> kInstalled = {{kVerifyBegin, 0}, {kSetupStarted, 0}, {kFinished, 0}};

// No child of this process is left, running or unreaped.
bool NoChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Every file below the folder, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> vecOut;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            vecOut.push_back(entry.path().lexically_relative(folder).string());
    std::sort(vecOut.begin(), vecOut.end());
    return vecOut;
}

std::vector<std::string> ProductArgs(CInstallRig& rig) {
    std::vector<std::string> vecArgs;
    const Json::Value record = InstallRecord(rig.InstallFolder(), "KestrixToolkit");
    for (const auto& arg : record["argv"])
        vecArgs.push_back(arg.asString());
    return vecArgs;
}

struct SSwap {
    const char* pszName;
    std::function<void(const std::string&)> fnSwap;
};

void PrintTo(const SSwap& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class CheckedInstallerTest : public ::testing::TestWithParam<SSwap> {};

// Whatever happens to the package between its checks and its start, the bytes that were checked
// are the bytes that run.
TEST_P(CheckedInstallerTest, RunsWhatWasChecked) {
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    bool bSwapped = false;
    rig.options.fnBeforeInstallerStart = [&] {
        GetParam().fnSwap(rig.PackagePath());
        bSwapped = true;
    };

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_TRUE(bSwapped);
    EXPECT_EQ(rig.Host().Posted(), kInstalled);
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit.install.json"));
    EXPECT_FALSE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixConvert.install.json"));
    // The checked copy goes once it has run.
    for (const auto& entry : fs::directory_iterator(fs::path(rig.PackagePath()).parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind(".run.", 0), 0u) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, CheckedInstallerTest,
    ::testing::Values(SSwap{"RewrittenInPlace",
                            [](const std::string& strPath) {
                                std::ofstream(strPath, std::ios::binary | std::ios::trunc)
                                    << ReadFile(SampleInstaller("KestrixConvert"));
                            }},
                      SSwap{"ReplacedByRename",
                            [](const std::string& strPath) {
                                fs::copy_file(SampleInstaller("KestrixConvert"), strPath + ".new");
                                fs::rename(strPath + ".new", strPath);
                            }},
                      SSwap{"Removed", [](const std::string& strPath) { fs::remove(strPath); }}),
    [](const auto& info) { return std::string(info.param.pszName); });

struct SPlanted {
    const char* pszName;
    bool bOtherOwner;
    mode_t mode;
};

void PrintTo(const SPlanted& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class PlantedFolderTest : public ::testing::TestWithParam<SPlanted> {};

// A download folder someone else can change, with links planted where the package, its task
// file's temporary copy and its marker go: nothing is written through them, and the install runs
// from a fresh private folder.
TEST_P(PlantedFolderTest, InstallsFromAFreshPrivateFolder) {
    const SPlanted& c = GetParam();
    if (c.bOtherOwner && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another uid";
    CInstallRig rig;
    rig.ServeDownloaderXml(rig.DownloaderXml());
    const fs::path planted = fs::path(rig.PackagePath()).parent_path();
    fs::create_directories(planted);
    const std::vector<std::string> vecTargets = {rig.PackagePath(), rig.PackagePath() + ".xml.tmp",
                                                 rig.PackagePath() + ".xml", rig.PackagePath() + ".db"};
    for (size_t i = 0; i < vecTargets.size(); ++i) {
        const fs::path victim = rig.Dir() / ("victim" + std::to_string(i));
        std::ofstream(victim) << "untouched";
        fs::create_symlink(victim, vecTargets[i]);
    }
    ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
    if (c.bOtherOwner) {
        ASSERT_EQ(::chown(planted.c_str(), kThrowAwayUid, kThrowAwayUid), 0);
    }

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(), kInstalled);
    for (size_t i = 0; i < vecTargets.size(); ++i)
        EXPECT_EQ(ReadFile(rig.Dir() / ("victim" + std::to_string(i))), "untouched") << vecTargets[i];
    EXPECT_FALSE(rig.Log().Containing(" Download folder: folder " + planted.string() + " is ").empty())
        << "the refusal is logged";

    // The package went to "<name>.XXXXXX" beside the refused folder, made 0700 and ours.
    std::vector<fs::path> vecFresh;
    for (const auto& entry : fs::directory_iterator(rig.TempFolder()))
        if (entry.path().filename().string().rfind("KestrixToolkit_setup.", 0) == 0)
            vecFresh.push_back(entry.path());
    ASSERT_EQ(vecFresh.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(vecFresh[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(fs::is_regular_file(vecFresh[0] / fs::path(rig.PackagePath()).filename()));
    EXPECT_NE(ProductArgs(rig).at(5).find("/LOG=" + vecFresh[0].string() + "/"), std::string::npos)
        << "the setup log goes to the private folder too";
}

INSTANTIATE_TEST_SUITE_P(Folders, PlantedFolderTest,
                         ::testing::Values(SPlanted{"OwnedByAnotherUser", true, 0755},
                                           SPlanted{"WritableByEveryone", false, 0777}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A sub-program installer that hangs gets the product installer's slices, then it and its group
// are ended and the flow goes on as for a sub-program that failed.
TEST(PrivateFiles, AHungSubProgramInstallerIsEndedAndTheInstallFinishes) {
    CInstallRig rig(
        std::vector<std::pair<std::string, std::string>>{{"KESTRIX_SAMPLE_KESTRIXCONVERT_SLEEP", "600"}});
    rig.MakeToolkit({{"KestrixConvert", 201, 301, "Convert"}, {"KestrixViewer", 202, 302, "Viewer"}});
    rig.ServeDownloaderXml(rig.DownloaderXml());
    rig.options.nInstallerWaitSlices = 4;
    rig.options.installerSlice = std::chrono::milliseconds(100);
    rig.options.installerGrace = std::chrono::milliseconds(200);

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(), kInstalled);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(rig.Log().Has(" Install finish: -1"));
    EXPECT_EQ(rig.Log().Containing("slices, process group").size(), 1u);
    const fs::path folder = rig.InstallFolder();
    EXPECT_TRUE(fs::exists(folder / "KestrixToolkit"));
    EXPECT_FALSE(fs::exists(folder / "Convert" / "KestrixConvert"));
    EXPECT_TRUE(fs::exists(folder / "Viewer" / "KestrixViewer")) << "the next sub-program still installs";
}

struct SServerNames {
    const char* pszName;
    std::string strSoftwareName;
    std::string strVersion;
    bool bVersionStandsIn;
};

void PrintTo(const SServerNames& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class ServerNamesTest : public ::testing::TestWithParam<SServerNames> {};

// Names and versions from the server end up as single file names inside the download folder, the
// setup log among them, and every log is written.
TEST_P(ServerNamesTest, EveryFileStaysInTheDownloadFolder) {
    const SServerNames& c = GetParam();
    CInstallRig rig;
    rig.ServeDownloaderXml(
        rig.DownloaderXml({{"Software_name", c.strSoftwareName}, {"Software_version", c.strVersion}}));

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(), kInstalled);
    const fs::path download = fs::path(rig.TempFolder()) / "KestrixToolkit_setup";
    std::vector<std::string> vecFiles = FilesBelow(rig.TempFolder());
    for (const std::string& strFile : vecFiles)
        EXPECT_EQ(strFile.rfind("KestrixToolkit_setup/", 0), 0u) << strFile;
    for (const std::string& strFile : FilesBelow(download))
        EXPECT_EQ(strFile.find('/'), std::string::npos) << strFile;

    const std::vector<std::string> vecArgs = ProductArgs(rig);
    ASSERT_GE(vecArgs.size(), 6u);
    const fs::path setupLog = vecArgs[5].substr(5);
    EXPECT_EQ(setupLog.parent_path(), download);
    EXPECT_LE(setupLog.filename().string().size(), 255u);
    EXPECT_TRUE(fs::exists(setupLog)) << "the installer wrote no log: " << setupLog;

    const std::regex package(c.bVersionStandsIn
                                 ? "KestrixToolkit_setup/KestrixToolkit_setup_\\d{17}\\.run\\.db"
                                 : "KestrixToolkit_setup/KestrixToolkit_setup_2\\.4\\.1\\.run\\.db");
    EXPECT_TRUE(std::any_of(vecFiles.begin(), vecFiles.end(), [&](const std::string& s) {
        return std::regex_match(s, package);
    })) << "the download marker names the package";
    if (c.bVersionStandsIn) {
        EXPECT_FALSE(rig.Log()
                         .Containing(" Software_version [" + c.strVersion + "] is not a plain file name part")
                         .empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ServerNamesTest,
                         ::testing::Values(SServerNames{"NameClimbingOut", "../../x", "2.4.1", false},
                                           SServerNames{"LongName", std::string(300, 'K'), "2.4.1", false},
                                           SServerNames{"VersionClimbingOut", "Kestrix Toolkit", "../../x",
                                                        true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A browser's second copy of the installer is still the same toolkit.
TEST(PrivateFiles, ACopyNumberedInstallerGetsItsSubPrograms) {
    CInstallRig rig;
    rig.MakeToolkit({{"KestrixConvert", 201, 301, "Convert"}});
    rig.ServeDownloaderXml(rig.DownloaderXml());
    rig.State().SetExecutablePath(
        (rig.Dir() / ("KestrixToolkit_" + std::string(kCrossEndId) + " (1).run")).string());

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_TRUE(rig.State().GetPackageTracking());
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "Convert" / "KestrixConvert"));
}

// A sub-program may name no folder (the product's own) and no program to start.
TEST(PrivateFiles, SubProgramsWithEmptyNamesInstall) {
    CInstallRig rig;
    rig.MakeToolkit({{"KestrixConvert", 201, 301, ""}});
    fakeservices::SServicesConfig config = rig.Services().Config();
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(config.mapCrossEnd[kCrossEndId], root));
    root["data"][0]["launch_name"] = "";
    config.mapCrossEnd[kCrossEndId] = Json::FastWriter().write(root);
    rig.Services().SetConfig(config);
    rig.ServeDownloaderXml(rig.DownloaderXml());

    EXPECT_EQ(rig.RunWorker(), 0);
    EXPECT_EQ(rig.Host().Posted(), kInstalled);
    ASSERT_EQ(rig.State().SubPrograms().size(), 1u);
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixConvert"));
    EXPECT_TRUE(fs::exists(fs::path(rig.InstallFolder()) / "KestrixToolkit"));
}

}  // namespace
