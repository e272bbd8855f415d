// The built sample installers: signed by the build, honouring every switch and forced outcome.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Process.h"
#include "support/TempDir.h"
#include "system/Signature.h"
#include "testca/TestCa.h"

namespace fs = std::filesystem;

// The POSIX process environment, which RunProgram copies for each child; standard C++ headers do
// not declare it.
extern char** environ;

namespace {

// Products whose sample installers the signature and switch tests cover, each mapped to an
// installer path by Installer.
const char* const kProducts[] = {"KestrixToolkit", "KestrixConvert", "KestrixViewer"};

// Builds the path from the build-supplied directory, so KestrixViewer becomes <bin
// dir>/KestrixViewer_setup.run.
std::string Installer(const std::string& strProduct) {
    return std::string(KESTRIX_SAMPLE_BIN_DIR) + "/" + strProduct + "_setup.run";
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, so the
// callers' find checks fail instead of throwing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A parse failure is only a non-fatal expectation carrying the path and the parser errors. The
// returned value may then be empty, and later field checks fail as well.
Json::Value ReadJson(const fs::path& path) {
    Json::Value value;
    std::ifstream in(path);
    Json::CharReaderBuilder builder;
    std::string strErrors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &strErrors)) << path << ": " << strErrors;
    return value;
}

// Exit status and captured output of one child run, filled by RunAndCapture; nExit starts at -1.
struct SRun {
    int nExit = -1;
    std::string strOut;
};

// Where the installers put their launchers unless a test says otherwise: never the user's desktop.
const fs::path& LauncherFolder() {
    // A function-local static, so one temporary folder serves every test in the process and is
    // created on first use.
    static CTempDir dir;
    return dir.Path();
}

// Runs a program with our environment minus any sample switches, plus the given ones (which
// replace ours of the same name).
SRun RunProgram(const std::string& strProgram, std::vector<std::string> vecArgs,
                std::vector<std::string> vecEnv = {}) {
    platform::SSpawnRequest request;
    request.strProgram = strProgram;
    request.vecArgs = std::move(vecArgs);
    // The child's standard input is null rather than the test's.
    request.bStdinNull = true;
    // True when the caller passed NAME=...; matching with the equals sign keeps XDG_DATA from
    // matching XDG_DATA_HOME. An empty value such as XDG_DESKTOP_DIR= still counts as given.
    auto given = [&](const std::string& strName) {
        for (const std::string& e : vecEnv)
            if (e.starts_with(strName + "="))
                return true;
        return false;
    };
    // Launchers default into the shared LauncherFolder, so an installer never writes to the real
    // desktop or menu. A value from the caller, even an empty one, takes precedence.
    if (!given("XDG_DESKTOP_DIR"))
        vecEnv.push_back("XDG_DESKTOP_DIR=" + (LauncherFolder() / "Desktop").string());
    if (!given("XDG_DATA_HOME"))
        vecEnv.push_back("XDG_DATA_HOME=" + (LauncherFolder() / "data").string());
    std::vector<std::string> env;
    // Copies our environment without any KESTRIX_SAMPLE_ variable, so no forced outcome set
    // outside a test leaks in. It also skips the names the caller gives, so the appended values
    // are the only ones.
    for (char** p = environ; *p; ++p) {
        const std::string strVar = *p;
        if (strVar.starts_with("KESTRIX_SAMPLE_") || given(strVar.substr(0, strVar.find('='))))
            continue;
        env.push_back(strVar);
    }
    env.insert(env.end(), vecEnv.begin(), vecEnv.end());
    request.env = env;
    SRun run;
    // Waits at most 60000 ms. A failed run is recorded as an expectation, and the SRun is still
    // returned.
    EXPECT_TRUE(platform::RunAndCapture(request, 60000, run.strOut, run.nExit)) << strProgram;
    return run;
}

// Loads the CA bundle from the build's test CA directory. Each product's embedded signature must
// verify against that bundle and the test CA signer name.
TEST(SampleInstallerTest, EveryInstallerIsSignedByTheBuildsTestCa) {
    std::ifstream in(std::string(KESTRIX_BUILD_TESTCA_DIR) + "/" + testca::kCaFile);
    std::ostringstream bundle;
    bundle << in.rdbuf();
    for (const char* pProduct : kProducts) {
        auto check =
            FuntionImpl::CheckEmbeddedSignature(Installer(pProduct), {bundle.str(), testca::kSignerName});
        EXPECT_TRUE(check.Verified()) << pProduct << ": " << check.strMessage;
    }
}

// Every product installs into a folder named Kestrix Toolkit, so the record and log checks depend
// only on the switches and not on the product.
TEST(SampleInstallerTest, ProductInstallerHonoursEverySwitch) {
    for (const char* pProduct : kProducts) {
        CTempDir dir;
        const fs::path folder = dir / "Kestrix Toolkit";
        const fs::path log = dir / "Setup_20240101.log";
        // /DIR ends in a separator here, yet the record's dir must equal the folder without it.
        // The recorded argv must match verbatim, including the quotes around the /sptrack token.
        const std::vector<std::string> vecArgs = {"/VERYSILENT", "/SP-",
                                                  "/NORESTART",  "/DIR=" + folder.string() + "/",
                                                  "/LANG=zhcn",  "/LOG=" + log.string(),
                                                  "/sptrack",    "\"KestrixToolkit_8f3a21.run\""};
        SRun run = RunProgram(Installer(pProduct), vecArgs);
        ASSERT_EQ(run.nExit, 0) << pProduct;
        EXPECT_EQ(run.strOut, "") << pProduct << ": /VERYSILENT prints nothing";

        const fs::path program = folder / pProduct;
        ASSERT_TRUE(fs::is_regular_file(program)) << pProduct;
        // The installed program must carry the owner execute bit, because it is run directly
        // below.
        EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

        Json::Value record = ReadJson(folder / (std::string(pProduct) + ".install.json"));
        // The installer records each argument it received; equal counts guard the indexed loop
        // below.
        ASSERT_EQ(record["argv"].size(), vecArgs.size());
        for (Json::ArrayIndex i = 0; i < vecArgs.size(); ++i) {
            EXPECT_EQ(record["argv"][i].asString(), vecArgs[i]);
        }
        EXPECT_EQ(record["dir"].asString(), folder.string());
        EXPECT_EQ(record["langUsed"].asString(), "zhcn");
        EXPECT_EQ(record["sptrack"].asString(), "\"KestrixToolkit_8f3a21.run\"");
        EXPECT_TRUE(record["verySilent"].asBool());
        EXPECT_FALSE(record["startupPrompt"].asBool());
        EXPECT_TRUE(record["noRestart"].asBool());

        const std::string strLog = ReadAll(log);
        EXPECT_NE(strLog.find("Dest dir: " + folder.string()), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("Language: zhcn"), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("Restart suppressed (/NORESTART)"), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("Installation process succeeded."), std::string::npos) << strLog;

        // The installed program runs and says where and how it ran.
        ASSERT_EQ(RunProgram(program.string(), {"--from-test", "two words"}).nExit, 0);
        // The run above must leave a started record. Its args holds only the two arguments, and
        // "two words" arriving as one entry shows that spaces survive the spawn.
        Json::Value started = ReadJson(folder / (std::string(pProduct) + ".started.json"));
        EXPECT_EQ(started["program"].asString(), pProduct);
        ASSERT_EQ(started["args"].size(), 2u);
        EXPECT_EQ(started["args"][1].asString(), "two words");
    }
}

// Each case points the launcher lookup somewhere else. The installer must write the same entry on
// the desktop and in the menu, and the uninstaller must remove both along with the program.
TEST(SampleInstallerTest, LaunchersOnTheDesktopAndInTheMenuGoWithTheUninstaller) {
    struct SCase {
        const char* pName;
        std::vector<std::string> vecEnv;  // {} : HOME only
        fs::path desktop, menu;           // relative to the case's folder
    } cases[] = {
        {"the XDG variables",
         {"XDG_DESKTOP_DIR=@/Schreibtisch", "XDG_DATA_HOME=@/data"},
         "Schreibtisch",
         "data/applications"},
        {"user-dirs.dirs",
         {"XDG_DESKTOP_DIR=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=@/cfg"},
         "home/Bureau",
         "home/.local/share/applications"},
        {"defaults",
         {"XDG_DESKTOP_DIR=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="},
         "home/Desktop",
         "home/.local/share/applications"},
    };
    // In each case, @ stands for the case's temporary folder. Empty values blank out variables,
    // and RunProgram then neither defaults them nor copies ours. The second case therefore falls
    // back to user-dirs.dirs under XDG_CONFIG_HOME, and the third falls back to folders under
    // HOME.
    for (const SCase& c : cases) {
        CTempDir dir;
        // The user-dirs.dirs file exists in every case, but only the second case's XDG_CONFIG_HOME
        // points at it; the third case must ignore it and use home/Desktop.
        fs::create_directories(dir / "cfg");
        std::ofstream(dir / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                  << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
        std::vector<std::string> env{"HOME=" + (dir / "home").string()};
        for (std::string e : c.vecEnv) {
            if (size_t at = e.find('@'); at != std::string::npos)
                e.replace(at, 1, dir.Path().string());
            env.push_back(e);
        }
        // A folder name the Exec line has to quote.
        const fs::path folder = dir / "Kestrix \"Tool\" kit 100%";
        SRun run =
            RunProgram(Installer("KestrixToolkit"), {"/VERYSILENT", "/SP-", "/DIR=" + folder.string()}, env);
        ASSERT_EQ(run.nExit, 0) << c.pName << ": " << run.strOut;
        const fs::path program = folder / "KestrixToolkit";
        // Expected Exec line: each quote in the path becomes two backslashes and a quote, and each
        // percent sign is doubled. So Kestrix "Tool" kit 100% appears as Kestrix \\"Tool\\" kit
        // 100%%.
        const std::string strExec =
            "Exec=\"" + (dir.Path() / "Kestrix \\\\\"Tool\\\\\" kit 100%%").string() + "/KestrixToolkit\"\n";
        for (const fs::path& where : {dir / c.desktop.string(), dir / c.menu.string()}) {
            const fs::path entry = where / "KestrixToolkit.desktop";
            const std::string strEntry = ReadAll(entry);
            EXPECT_TRUE(strEntry.starts_with("[Desktop Entry]\nType=Application\n")) << c.pName << entry;
            EXPECT_NE(strEntry.find("\nName=Kestrix Toolkit\n"), std::string::npos) << c.pName << strEntry;
            EXPECT_NE(strEntry.find(strExec), std::string::npos) << c.pName << strEntry;
        }

        // The uninstaller gets the same environment, so it resolves the same launcher folders the
        // installer used.
        ASSERT_EQ(RunProgram((folder / "unins000").string(), {}, env).nExit, 0) << c.pName;
        EXPECT_FALSE(fs::exists(dir / c.desktop.string() / "KestrixToolkit.desktop")) << c.pName;
        EXPECT_FALSE(fs::exists(dir / c.menu.string() / "KestrixToolkit.desktop")) << c.pName;
        EXPECT_FALSE(fs::exists(program)) << c.pName;
        EXPECT_FALSE(fs::exists(folder / "unins000")) << c.pName;
        EXPECT_FALSE(fs::exists(folder / "KestrixToolkit.install.json")) << c.pName;
    }
}

// A launcher replaced by a symlink to an unrelated file must survive uninstall as a link, and the
// target keeps its content. The menu launcher is still removed.
TEST(SampleInstallerTest, TheUninstallerLeavesALinkPutInPlaceOfALauncher) {
    CTempDir dir;
    const std::vector<std::string> env{"XDG_DESKTOP_DIR=" + (dir / "Desktop").string(),
                                       "XDG_DATA_HOME=" + (dir / "data").string()};
    const fs::path folder = dir / "K";
    ASSERT_EQ(RunProgram(Installer("KestrixToolkit"), {"/VERYSILENT", "/SP-", "/DIR=" + folder.string()}, env)
                  .nExit,
              0);
    const fs::path entry = dir / "Desktop" / "KestrixToolkit.desktop";
    const fs::path precious = dir / "precious.txt";
    std::ofstream(precious) << "keep";
    fs::remove(entry);
    fs::create_symlink(precious, entry);
    ASSERT_EQ(RunProgram((folder / "unins000").string(), {}, env).nExit, 0);
    EXPECT_TRUE(fs::is_symlink(entry));
    EXPECT_EQ(ReadAll(precious), "keep");
    EXPECT_FALSE(fs::exists(dir / "data/applications/KestrixToolkit.desktop"));
}

// A sub-program folder given without a trailing separator is recorded as given. The unknown
// language xx is kept in lang, while langUsed falls back to en.
TEST(SampleInstallerTest, SubProgramFormAndSwitchDefaults) {
    CTempDir dir;
    const fs::path folder = dir / "Kestrix" / "Viewer";
    const fs::path log = dir / "viewer.run.install.log";
    // A sub-program gets its folder without a trailing separator and the token "null".
    SRun run = RunProgram(Installer("KestrixViewer"),
                          {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + folder.string(), "/LANG=xx",
                           "/LOG=" + log.string(), "/sptrack", "null"});
    ASSERT_EQ(run.nExit, 0);
    Json::Value record = ReadJson(folder / "KestrixViewer.install.json");
    EXPECT_EQ(record["dir"].asString(), folder.string());
    EXPECT_EQ(record["lang"].asString(), "xx");
    EXPECT_EQ(record["langUsed"].asString(), "en");
    EXPECT_EQ(record["sptrack"].asString(), "null");
    EXPECT_TRUE(fs::exists(log));

    // Without /VERYSILENT the progress shows; without /NORESTART the log says so.
    const fs::path other = dir / "other";
    // Without /VERYSILENT, /NORESTART or /sptrack, progress goes to the output, noRestart is false
    // and sptrack is a JSON null.
    run = RunProgram(Installer("KestrixViewer"), {"/SP-", "/DIR=" + other.string()});
    ASSERT_EQ(run.nExit, 0);
    EXPECT_NE(run.strOut.find("Installing KestrixViewer to " + other.string()), std::string::npos)
        << run.strOut;
    EXPECT_FALSE(ReadJson(other / "KestrixViewer.install.json")["noRestart"].asBool());
    EXPECT_TRUE(ReadJson(other / "KestrixViewer.install.json")["sptrack"].isNull());
}

// Without /SP-, the startup prompt runs and cancels even under /VERYSILENT: the exit status is 2,
// no folder is created and the log says canceled.
TEST(SampleInstallerTest, WithoutSpMinusTheStartupPromptCancels) {
    CTempDir dir;
    const fs::path log = dir / "setup.log";
    SRun run =
        RunProgram(Installer("KestrixToolkit"),
                   {"/VERYSILENT", "/NORESTART", "/DIR=" + (dir / "K").string(), "/LOG=" + log.string()});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_FALSE(fs::exists(dir / "K"));
    EXPECT_NE(ReadAll(log).find("canceled"), std::string::npos);
}

// Forced outcomes come from KESTRIX_SAMPLE_ variables. Since RunProgram strips the inherited ones,
// each case sees only its own list plus the record path.
TEST(SampleInstallerTest, ForcedOutcomes) {
    struct SCase {
        const char* pName;
        std::vector<std::string> vecEnv;
        int nExit;
        bool bInstalled;
        const char* pSubDir;
        const char* pLogText;
    } cases[] = {
        {"plain", {}, 0, true, "", "Installation process succeeded."},
        {"failing status", {"KESTRIX_SAMPLE_EXIT=5"}, 5, true, "", "Exit code: 5"},
        {"nothing installed", {"KESTRIX_SAMPLE_NO_INSTALL=1"}, 0, false, "", "Nothing installed."},
        {"failing and nothing installed",
         {"KESTRIX_SAMPLE_EXIT=9", "KESTRIX_SAMPLE_NO_INSTALL=1"},
         9,
         false,
         "",
         "Exit code: 9"},
        {"program two levels down", {"KESTRIX_SAMPLE_SUBDIR=bin/x64"}, 0, true, "bin/x64", "Installed"},
        {"sleeps first", {"KESTRIX_SAMPLE_SLEEP=1"}, 0, true, "", "Waiting 1 s."},
        {"switch aimed at this product",
         {"KESTRIX_SAMPLE_EXIT=0", "KESTRIX_SAMPLE_KESTRIXTOOLKIT_EXIT=3"},
         3,
         true,
         "",
         "Exit code: 3"},
        {"switch aimed at another product",
         {"KESTRIX_SAMPLE_KESTRIXVIEWER_NO_INSTALL=1"},
         0,
         true,
         "",
         "Installation process succeeded."},
    };
    // A product-named switch such as KESTRIX_SAMPLE_KESTRIXTOOLKIT_EXIT=3 overrides the general
    // EXIT=0, and a switch naming KESTRIXVIEWER leaves this installer unaffected.
    for (const auto& c : cases) {
        CTempDir dir;
        const fs::path folder = dir / "K";
        const fs::path log = dir / "setup.log";
        const fs::path record = dir / "record.json";
        std::vector<std::string> env = c.vecEnv;
        // The KESTRIX_SAMPLE_RECORD file must name the folder without its trailing separator, even
        // when nothing is installed.
        env.push_back("KESTRIX_SAMPLE_RECORD=" + record.string());
        SRun run = RunProgram(Installer("KestrixToolkit"),
                              {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + folder.string() + "/",
                               "/LANG=de", "/LOG=" + log.string(), "/sptrack", "null"},
                              env);
        EXPECT_EQ(run.nExit, c.nExit) << c.pName;
        // An empty pSubDir puts the program directly in the folder. The install record stays at
        // the top of the folder even when the program is two levels down.
        EXPECT_EQ(fs::exists(folder / c.pSubDir / "KestrixToolkit"), c.bInstalled) << c.pName;
        EXPECT_EQ(fs::exists(folder / "KestrixToolkit.install.json"), c.bInstalled) << c.pName;
        EXPECT_EQ(ReadJson(record)["dir"].asString(), folder.string()) << c.pName;
        EXPECT_NE(ReadAll(log).find(c.pLogText), std::string::npos) << c.pName << ": " << ReadAll(log);
    }
}

}  // namespace
