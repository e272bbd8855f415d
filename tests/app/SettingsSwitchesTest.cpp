/*
 * Checks the switches read from qm_downloader.cfg. TestEnv, ReplacePackage and AutoRun in the
 * [Settings] section are on only for the value 1. The file is read again on every query. A link, a
 * file of another user, or a group- or world-writable file is ignored. Without an override the
 * file is looked for beside the running executable. Each test points the folder override at its
 * own temporary folder and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/TempDir.h"
#include "system/SettingsSwitches.h"

namespace {

class SettingsSwitches : public testing::Test {
  protected:
    // With the override set, SwitchFilePath names a file in this test's folder, so no test touches
    // a switches file beside the test program.
    void SetUp() override { switches::SetFolderOverride(m_dir.Path().string()); }
    // An empty override puts back the default location beside the executable, which
    // LiveBesideTheExecutableUnlessOverridden relies on.
    void TearDown() override { switches::SetFolderOverride(""); }
    void WriteCfg(const std::string& strText) { std::ofstream(m_dir / "qm_downloader.cfg") << strText; }
    CTempDir m_dir;
};

struct SSwitchCase {
    const char* pszName;
    // std::nullopt leaves the folder without any file, unlike "EmptyFile", which writes a file of
    // zero bytes.
    std::optional<std::string> cfg;  // none: no file at all
    bool bTestEnv, bReplacePackage, bAutoRun;
};

// gtest prints the parameter through this function in test names and failure messages, so a
// failure shows the case name rather than the whole struct.
void PrintTo(const SSwitchCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class SwitchValues : public SettingsSwitches, public testing::WithParamInterface<SSwitchCase> {};

TEST_P(SwitchValues, AreOnOnlyWhenTheValueIsOne) {
    const SSwitchCase& c = GetParam();
    if (c.cfg)
        WriteCfg(*c.cfg);
    EXPECT_EQ(FuntionImpl::IsTestEnv(), c.bTestEnv);
    EXPECT_EQ(FuntionImpl::IsReplacePackage(), c.bReplacePackage);
    EXPECT_EQ(FuntionImpl::IsAutoRun(), c.bAutoRun);
}

// "Two" and "True" show that only the exact value 1 turns a switch on. "OneEach" shows each key is
// read on its own and a missing key is off. "OtherSection" shows keys outside [Settings] count for
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, SwitchValues,
    testing::Values(
        SSwitchCase{"NoFile", std::nullopt, false, false, false},
        SSwitchCase{"AllOne", "[Settings]\nTestEnv=1\nReplacePackage=1\nAutoRun=1\n", true, true, true},
        SSwitchCase{"Two", "[Settings]\nTestEnv=2\nReplacePackage=2\nAutoRun=2\n", false, false, false},
        SSwitchCase{"True", "[Settings]\nTestEnv=true\nReplacePackage=true\nAutoRun=true\n", false, false,
                    false},
        SSwitchCase{"OneEach", "[Settings]\nAutoRun=1\nTestEnv=0\n", false, false, true},
        SSwitchCase{"OtherSection", "[Other]\nTestEnv=1\nAutoRun=1\n", false, false, false},
        SSwitchCase{"EmptyFile", "", false, false, false}),
    [](const testing::TestParamInfo<SSwitchCase>& info) { return std::string(info.param.pszName); });

// Each write replaces the whole file, and the next query sees the new value, so nothing is cached
// between calls. Removing the file turns the switch off again.
TEST_F(SettingsSwitches, AreReadAfreshOnEveryQuery) {
    EXPECT_FALSE(FuntionImpl::IsAutoRun());
    WriteCfg("[Settings]\nAutoRun=1\n");
    EXPECT_TRUE(FuntionImpl::IsAutoRun());
    WriteCfg("[Settings]\nAutoRun=0\n");
    EXPECT_FALSE(FuntionImpl::IsAutoRun());
    WriteCfg("[Settings]\nAutoRun=1\n");
    EXPECT_TRUE(FuntionImpl::IsAutoRun());
    std::filesystem::remove(m_dir / "qm_downloader.cfg");
    EXPECT_FALSE(FuntionImpl::IsAutoRun());
}

// A switches file someone else made or could change switches nothing on: another user could
// otherwise turn on the test servers or the unattended mode.
TEST_F(SettingsSwitches, AFileOthersControlIsIgnored) {
    const std::filesystem::path cfg = m_dir / "qm_downloader.cfg";
    const std::filesystem::path real = m_dir / "real.cfg";
    struct SCase {
        const char* pszName;
        // Returns false when the case cannot be set up in this environment; for example, chown to
        // another owner needs the effective user to be root.
        std::function<bool()> fnMake;  // false: cannot be made here (skipped)
        bool bAutoRun;
    } cases[] = {
        {"ours, 0644",
         [&] {
             WriteCfg("[Settings]\nAutoRun=1\n");
             return ::chmod(cfg.c_str(), 0644) == 0;
         },
         true},
        {"group-writable",
         [&] {
             WriteCfg("[Settings]\nAutoRun=1\n");
             return ::chmod(cfg.c_str(), 0664) == 0;
         },
         false},
        {"world-writable",
         [&] {
             WriteCfg("[Settings]\nAutoRun=1\n");
             return ::chmod(cfg.c_str(), 0666) == 0;
         },
         false},
        {"another user's",
         [&] {
             WriteCfg("[Settings]\nAutoRun=1\n");
             // The geteuid check comes before chown, so when not running as root the case is
             // skipped without trying; 54321 simply has to differ from the current owner.
             return ::chmod(cfg.c_str(), 0644) == 0 && ::geteuid() == 0 &&
                    ::chown(cfg.c_str(), 54321, 54321) == 0;
         },
         false},
        {"a link to a good file",
         [&] {
             std::ofstream(real) << "[Settings]\nAutoRun=1\n";
             // The target holds AutoRun=1 and keeps default permissions, so only the link itself
             // can make the switch read as off.
             std::filesystem::create_symlink(real, cfg);
             return true;
         },
         false},
    };
    for (const SCase& c : cases) {
        // Both paths are cleared before each case, so a link or permission bits from the previous
        // case cannot carry over; removing a missing path just returns false.
        std::filesystem::remove(cfg);
        std::filesystem::remove(real);
        if (!c.fnMake())
            continue;
        EXPECT_EQ(FuntionImpl::IsAutoRun(), c.bAutoRun) << c.pszName;
    }
}

TEST_F(SettingsSwitches, LiveBesideTheExecutableUnlessOverridden) {
    EXPECT_EQ(switches::SwitchFilePath(), (m_dir / "qm_downloader.cfg").string());
    switches::SetFolderOverride("");
    std::string strPath = switches::SwitchFilePath();
    EXPECT_EQ(std::filesystem::path(strPath).filename(), "qm_downloader.cfg");
    // The expected folder is the fully resolved location of the running program, so SwitchFilePath
    // must give that same resolved folder.
    EXPECT_EQ(std::filesystem::path(strPath).parent_path(),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
