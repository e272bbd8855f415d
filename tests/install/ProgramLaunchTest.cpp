// Finding the installed program and starting it in both modes, with the sample product's program
// (a copy of the sample installer under the program's name, which then writes where, as whom and
// with what it ran into "<its folder>/<name>.started.json").

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "install/ProgramLaunch.h"
#include "platform/Process.h"
#include "support/LogLines.h"
#include "support/RecordingEventSink.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using install::SProductFacts;
using install::SSubProgramLaunch;
using namespace std::chrono_literals;

namespace {

// Makes the parents and writes a small regular file the search can find by name.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "program";
}

// State 2 marks a loaded record; with state 1 GetTargetExePath finds nothing.
SProductFacts LoadedFacts() {
    SProductFacts facts;
    facts.nState = 2;
    facts.nSource = 1;
    facts.strProcessName = "KestrixToolkit";
    return facts;
}

// StartTargetMainExe takes paths wrapped in double quotes, so a bare quoted pair "\"\"" means no
// program.
std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// The sample product's program, installed at path.
void InstallSampleProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Copies the file named by KESTRIX_SAMPLE_INSTALLER, replacing an earlier copy at the same
    // path.
    fs::copy_file(KESTRIX_SAMPLE_INSTALLER, path, fs::copy_options::overwrite_existing);
}

// What the started program wrote; waits (bounded) because a started program is not ours to wait for.
std::optional<Json::Value> StartedRecord(const fs::path& program) {
    // For "/x/KestrixToolkit" the record is "/x/KestrixToolkit.started.json".
    const fs::path record = program.parent_path() / (program.filename().string() + ".started.json");
    // Up to 600 tries 50 ms apart, about 30 seconds. A missing or half-written file that does not
    // parse is simply tried again.
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(record);
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string strErrors;
        if (in && Json::parseFromStream(builder, in, &value, &strErrors)) {
            return value;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The expected search order: the folder's top level first, then sub-folders in name order. The
// search reaches at most sixteen levels deep and matches names by case. It finds nothing when the
// record is not loaded or the name holds a path. Links that lead outside are refused, while a link
// inside is returned by its own path.
TEST(GetTargetExePathTest, FindsTheMainProgramInsideTheFolderOnly) {
    CTempDir dir;
    const fs::path outside = dir / "outside";
    Touch(outside / "KestrixToolkit");
    struct SCase {
        const char* pName;
        std::function<void(const fs::path&)> layout;
        std::string strRelative;  // expected, relative to the folder; empty: not found
        std::string strProcessName = "KestrixToolkit";
        int32_t nState = 2;
    } cases[] = {
        {"top level", [](const fs::path& f) { Touch(f / "KestrixToolkit"); }, "KestrixToolkit"},
        {"top level wins over a deeper one",
         [](const fs::path& f) {
             Touch(f / "KestrixToolkit");
             Touch(f / "a" / "KestrixToolkit");
         },
         "KestrixToolkit"},
        {"two levels down", [](const fs::path& f) { Touch(f / "bin" / "x64" / "KestrixToolkit"); },
         "bin/x64/KestrixToolkit"},
        {"first sub-folder in name order",
         [](const fs::path& f) {
             Touch(f / "b" / "KestrixToolkit");
             Touch(f / "a" / "deep" / "KestrixToolkit");
         },
         "a/deep/KestrixToolkit"},
        {"sixteen levels down",
         [](const fs::path& f) { Touch(f / "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16" / "KestrixToolkit"); },
         "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/KestrixToolkit"},
        {"seventeen levels down is too deep",
         [](const fs::path& f) { Touch(f / "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17" / "KestrixToolkit"); },
         ""},
        {"missing", [](const fs::path& f) { Touch(f / "bin" / "Other"); }, ""},
        {"case differs", [](const fs::path& f) { Touch(f / "kestrixtoolkit"); }, ""},
        {"record not loaded", [](const fs::path& f) { Touch(f / "KestrixToolkit"); }, "", "KestrixToolkit",
         1},
        {"name with a path", [](const fs::path& f) { Touch(f / "bin" / "KestrixToolkit"); }, "",
         "bin/KestrixToolkit"},
        {"name leaving the folder", [](const fs::path&) {}, "", "../outside/KestrixToolkit"},
        {"linked folder leading outside",
         [&](const fs::path& f) {
             fs::create_directories(f);
             fs::create_directory_symlink(outside, f / "link");
         },
         ""},
        {"linked program leading outside",
         [&](const fs::path& f) {
             fs::create_directories(f / "bin");
             fs::create_symlink(outside / "KestrixToolkit", f / "bin" / "KestrixToolkit");
         },
         ""},
        {"linked program inside the folder",
         [](const fs::path& f) {
             Touch(f / "real" / "KestrixToolkit.bin");
             fs::create_directories(f / "bin");
             fs::create_symlink(f / "real" / "KestrixToolkit.bin", f / "bin" / "KestrixToolkit");
         },
         "bin/KestrixToolkit"},
    };
    // Each case gets its own folder, case0, case1 and so on, so layouts never mix.
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = dir / ("case" + std::to_string(n++));
        c.layout(folder);
        SProductFacts facts = LoadedFacts();
        facts.strProcessName = c.strProcessName;
        facts.nState = c.nState;
        std::string strSecond;
        int32_t nId = 0;
        const std::string strFound =
            install::GetTargetExePath(facts, "  " + folder.string() + "/ ", {}, strSecond, nId);
        EXPECT_EQ(strFound, c.strRelative.empty() ? "" : (folder / c.strRelative).string()) << c.pName;
        EXPECT_EQ(strSecond, "") << c.pName;
    }
}

// A second program is set only for a toolkit with the start switch at 1. There must be exactly one
// sub-program, it must be downloaded, and its folder and program name must stay inside the
// installation. The result is "<dir>/Viewer/KestrixViewer" with id 42. Otherwise strSecond and nId
// keep the caller's values, and the main path is returned either way.
TEST(GetTargetExePathTest, SecondProgramOnlyForOneDownloadedSubProgramToStart) {
    CTempDir dir;
    Touch(dir / "KestrixToolkit");
    // Fields as the cases vary them: folder, program name, id, downloaded.
    const SSubProgramLaunch viewer{"Viewer", "KestrixViewer", 42, true};
    struct SCase {
        const char* pName;
        bool bToolkit;
        int32_t nStartSubProgram;
        std::vector<SSubProgramLaunch> subs;
        bool bSecond;
    } cases[] = {
        {"one downloaded sub-program", true, 1, {viewer}, true},
        {"two sub-programs never", true, 1, {viewer, viewer}, false},
        {"start switch off", true, 0, {viewer}, false},
        {"not a toolkit", false, 1, {viewer}, false},
        {"not downloaded", true, 1, {{"Viewer", "KestrixViewer", 42, false}}, false},
        {"folder leaving the installation", true, 1, {{"../Viewer", "KestrixViewer", 42, true}}, false},
        {"absolute program", true, 1, {{"Viewer", "/bin/sh", 42, true}}, false},
    };
    for (const auto& c : cases) {
        SProductFacts facts = LoadedFacts();
        facts.bToolkit = c.bToolkit;
        facts.nStartSubProgram = c.nStartSubProgram;
        std::string strSecond = "caller's";
        int32_t nId = -5;
        EXPECT_EQ(install::GetTargetExePath(facts, dir.Path().string(), c.subs, strSecond, nId),
                  (dir / "KestrixToolkit").string())
            << c.pName;
        EXPECT_EQ(strSecond, c.bSecond ? (dir / "Viewer" / "KestrixViewer").string() : "caller's") << c.pName;
        EXPECT_EQ(nId, c.bSecond ? 42 : -5) << c.pName;
    }
}

class StartTargetMainExeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Started programs write beside themselves, possibly as another user.
        fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    }
    // Sleeps are recorded instead of waited, so the pause before the second program shows up as a
    // value and costs no time.
    FuntionImpl::SLaunchOptions RecordingSleeps() {
        FuntionImpl::SLaunchOptions options;
        options.sleep = [this](std::chrono::milliseconds d) { m_vecSleeps.push_back(d); };
        return options;
    }
    CTempDir m_dir;
    std::vector<std::chrono::milliseconds> m_vecSleeps;
};

TEST_F(StartTargetMainExeTest, OwnRightsStartsBothProgramsInTheirFolders) {
    // Both variables cleared, so no other user is chosen as the owner of the started program.
    CScopedEnv sudo("SUDO_UID", std::nullopt), pkexec("PKEXEC_UID", std::nullopt);
    // Quotes, spaces and shell syntax in the path are only ever part of the file name.
    const fs::path folder = m_dir / "Kestrix Toolkit; touch pwned $(touch pwned2)";
    const fs::path program = folder / "KestrixToolkit";
    const fs::path second = folder / "Viewer" / "KestrixViewer";
    InstallSampleProgram(program);
    InstallSampleProgram(second);
    CLogLines log;
    // Admin flag 1 with a second program: both start, the main one with no arguments and each in
    // its own folder, after one 2000 ms pause.
    ASSERT_EQ(FuntionImpl::StartTargetMainExe(Quoted(program), 1, Quoted(second), RecordingSleeps()), 0);
    EXPECT_TRUE(log.Contains(" [StartTargetMainExe]: 1, " + Quoted(program) + ", " + Quoted(second)));
    auto first = StartedRecord(program), other = StartedRecord(second);
    ASSERT_TRUE(first && other);
    EXPECT_EQ((*first)["cwd"].asString(), folder.string());
    EXPECT_EQ((*first)["uid"].asUInt(), ::getuid());
    EXPECT_EQ((*first)["args"].size(), 0u);
    EXPECT_EQ((*other)["cwd"].asString(), (folder / "Viewer").string());
    EXPECT_EQ(m_vecSleeps, std::vector<std::chrono::milliseconds>{2000ms});
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned") || fs::exists(fs::current_path() / "pwned2") ||
                 fs::exists(folder / "pwned"));
}

TEST_F(StartTargetMainExeTest, NormalUserStartWithoutElevationRunsAsUs) {
    CScopedEnv sudo("SUDO_UID", std::nullopt), pkexec("PKEXEC_UID", std::nullopt);
    const fs::path program = m_dir / "Kestrix" / "KestrixToolkit";
    InstallSampleProgram(program);
    // A quoted empty second program means no second start and no pause.
    ASSERT_EQ(FuntionImpl::StartTargetMainExe(Quoted(program), 0, "\"\"", RecordingSleeps()), 0);
    auto record = StartedRecord(program);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["uid"].asUInt(), ::getuid());
    EXPECT_EQ((*record)["cwd"].asString(), program.parent_path().string());
    EXPECT_TRUE(m_vecSleeps.empty());  // no second program, no pause
}

TEST_F(StartTargetMainExeTest, SecondProgramNeedsMoreThanSixCharactersAndItsFailureIsIgnored) {
    const fs::path program = m_dir / "K" / "KestrixToolkit";
    InstallSampleProgram(program);
    struct SCase {
        std::string strSecond;
        size_t nSleeps;
    } cases[] = {{"\"\"", 0}, {"\"/a/b\"", 0}, {Quoted(m_dir / "missing" / "KestrixViewer"), 1}};
    for (const auto& c : cases) {
        m_vecSleeps.clear();
        EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quoted(program), 1, c.strSecond, RecordingSleeps()), 0)
            << c.strSecond;
        EXPECT_EQ(m_vecSleeps.size(), c.nSleeps) << c.strSecond;
    }
}

TEST_F(StartTargetMainExeTest, FailuresAreLoggedAndReported) {
    const fs::path notRunnable = m_dir / "plain.txt";
    std::ofstream(notRunnable) << "text";
    const fs::path missing = m_dir / "missing" / "KestrixToolkit";
    struct SCase {
        fs::path program;
        int nAdminFlag;
        std::string strLogLine;
        std::string strLabel;
    } cases[] = {
        {missing, 0, " CreateProcess failed1 (2)", "2"},
        {missing, 1, "CreateProcess failed3 (2)", "2"},
        {notRunnable, 0, " CreateProcess failed2 (13)", "13"},
        {notRunnable, 1, "CreateProcess failed3 (13)", "13"},
    };
    for (const auto& c : cases) {
        CScopedRecordingSink events;
        CLogLines log;
        EXPECT_EQ(FuntionImpl::StartTargetMainExe(Quoted(c.program), c.nAdminFlag, "\"\"", RecordingSleeps()),
                  -1);
        EXPECT_EQ(events.Events(),
                  (std::vector<SRecordedEvent>{{"Other", "StartWindowError", c.strLabel, false}}))
            << c.strLogLine;
        const auto lines = log.Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.strLogLine), lines.end()) << c.strLogLine;
    }
}

// A user made for one test and removed after it.
class CThrowAwayUser {
  public:
    // The process id in the name keeps parallel runs from sharing a user. The home under
    // "/nonexistent" is never made but can be checked in the record.
    CThrowAwayUser() : m_strName("kxlaunch" + std::to_string(::getpid())) {
        platform::SSpawnRequest request;
        request.strProgram = "useradd";
        request.bSearchPath = true;
        request.bStdinNull = true;
        request.vecArgs = {"--no-create-home", "--home-dir", "/nonexistent/" + m_strName,
                           "--shell",          "/bin/sh",    m_strName};
        std::string strOut;
        int nExit = -1;
        // Only a user really added is deleted again by the destructor.
        m_bMade = platform::RunAndCapture(request, 60000, strOut, nExit) && nExit == 0;
    }
    ~CThrowAwayUser() {
        if (!m_bMade) {
            return;
        }
        platform::SSpawnRequest request;
        request.strProgram = "userdel";
        request.bSearchPath = true;
        request.bStdinNull = true;
        request.vecArgs = {m_strName};
        std::string strOut;
        int nExit = -1;
        platform::RunAndCapture(request, 60000, strOut, nExit);
    }
    bool Made() const { return m_bMade; }
    const std::string& Name() const { return m_strName; }

  private:
    std::string m_strName;
    bool m_bMade = false;
};

// As root with SUDO_UID or PKEXEC_UID naming a user, flag 0 runs the program as that user. It gets
// the user's gid, name and home, and starts in its own folder. Flag 1 keeps uid 0.
TEST_F(StartTargetMainExeTest, AsRootForADesktopUserTheProgramRunsAsThatUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    CThrowAwayUser user;
    if (!user.Made()) {
        GTEST_SKIP() << "cannot add a user here";
    }
    struct passwd* pw = ::getpwnam(user.Name().c_str());
    ASSERT_NE(pw, nullptr);
    const uint32_t nUid = pw->pw_uid, nGid = pw->pw_gid;
    const fs::path folder = m_dir / "Kestrix";
    const fs::path program = folder / "KestrixToolkit";
    const fs::path adminProgram = m_dir / "Admin" / "KestrixToolkit";
    InstallSampleProgram(program);
    InstallSampleProgram(adminProgram);
    // The throw-away user must be able to write its record into the folder.
    fs::permissions(folder, fs::perms::all);

    for (const char* pVariable : {"SUDO_UID", "PKEXEC_UID"}) {
        // Records from the previous variable are removed, so StartedRecord cannot return stale
        // results.
        fs::remove(folder / "KestrixToolkit.started.json");
        fs::remove(adminProgram.parent_path() / "KestrixToolkit.started.json");
        // Both variables are cleared before one is set, so each is tested on its own.
        CScopedEnv sudo("SUDO_UID", std::nullopt), pkexec("PKEXEC_UID", std::nullopt);
        CScopedEnv as(pVariable, std::to_string(nUid));
        ASSERT_EQ(FuntionImpl::StartTargetMainExe(Quoted(program), 0, "\"\"", RecordingSleeps()), 0)
            << pVariable;
        auto record = StartedRecord(program);
        ASSERT_TRUE(record) << pVariable;
        EXPECT_EQ((*record)["uid"].asUInt(), nUid) << pVariable;
        EXPECT_EQ((*record)["gid"].asUInt(), nGid) << pVariable;
        EXPECT_EQ((*record)["user"].asString(), user.Name()) << pVariable;
        EXPECT_EQ((*record)["home"].asString(), "/nonexistent/" + user.Name()) << pVariable;
        EXPECT_EQ((*record)["cwd"].asString(), folder.string()) << pVariable;

        // admin_flag 1 keeps our own rights.
        ASSERT_EQ(FuntionImpl::StartTargetMainExe(Quoted(adminProgram), 1, "\"\"", RecordingSleeps()), 0);
        auto adminRecord = StartedRecord(adminProgram);
        ASSERT_TRUE(adminRecord);
        EXPECT_EQ((*adminRecord)["uid"].asUInt(), 0u) << pVariable;
    }
}

}  // namespace
