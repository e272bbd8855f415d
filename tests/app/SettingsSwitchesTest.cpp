#include <gtest/gtest.h>

#include <fstream>

#include "support/TempDir.h"
#include "system/SettingsSwitches.h"

namespace {

class SettingsSwitches : public testing::Test {
  protected:
    void SetUp() override { switches::SetFolderOverride(m_dir.Path().string()); }
    void TearDown() override { switches::SetFolderOverride(""); }
    void WriteCfg(const std::string& strText) { std::ofstream(m_dir / "qm_downloader.cfg") << strText; }
    CTempDir m_dir;
};

struct SSwitchCase {
    const char* pszName;
    std::optional<std::string> cfg;  // none: no file at all
    bool bTestEnv, bReplacePackage, bAutoRun;
};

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

TEST_F(SettingsSwitches, LiveBesideTheExecutableUnlessOverridden) {
    EXPECT_EQ(switches::SwitchFilePath(), (m_dir / "qm_downloader.cfg").string());
    switches::SetFolderOverride("");
    std::string strPath = switches::SwitchFilePath();
    EXPECT_EQ(std::filesystem::path(strPath).filename(), "qm_downloader.cfg");
    EXPECT_EQ(std::filesystem::path(strPath).parent_path(),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
