// The worker's pure pieces: installer command lines and their limit, timing texts, progress
// arithmetic, the download marker, and the language handed to the installed product.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "install/DownloadFiles.h"
#include "install/InstallMeasures.h"
#include "install/InstalledLanguage.h"
#include "install/InstallerCommandLine.h"
#include "install/ProgressModel.h"
#include "install/TrustAnchor.h"
#include "platform/SettingsStore.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "system/DeploymentSettings.h"

namespace fs = std::filesystem;
using namespace install;

// Language 1 is the only one in this table whose code depends on the downloader id: ids 118, 117
// and 125 give "jp", while 121 and 77 give "ja". Language 2 gives "zhcn" under both 77 and 118.
// Language 20, language 25 and the negative value all fall back to "en".
TEST(InstallerCommand, LanguageCodes) {
    struct SCase {
        int nLanguage;
        int32_t nDownloaderId;
        const char* pszCode;
    } cases[] = {
        {0, 77, "en"},   {1, 118, "jp"},  {1, 117, "jp"},   {1, 125, "jp"},   {1, 121, "ja"}, {1, 77, "ja"},
        {2, 77, "zhcn"}, {7, 77, "pt"},   {10, 77, "zhtw"}, {17, 77, "my"},   {18, 77, "se"}, {19, 77, "cz"},
        {20, 77, "en"},  {25, 118, "en"}, {-1, 77, "en"},   {2, 118, "zhcn"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstallerLanguageCode(c.nLanguage, c.nDownloaderId), c.pszCode)
            << c.nLanguage << "/" << c.nDownloaderId;
    }
}

// Only the file's own name counts for the underscore check. "my_folder" has one in a folder name
// and still yields "null". When tracking is on and the name qualifies, the token is the base name
// in quotes and the argument is the same name bare.
TEST(InstallerCommand, TrackingTokenNeedsAnUnderscoreInTheFileName) {
    struct SCase {
        bool bTracking;
        const char* pszPath;
        const char* pszToken;
        const char* pszArgument;
    } cases[] = {
        {true, "/home/u/KestrixToolkit_8f3a21.run", "\"KestrixToolkit_8f3a21.run\"",
         "KestrixToolkit_8f3a21.run"},
        {true, "/home/my_folder/KestrixToolkit.run", "null", "null"},
        {false, "/home/u/KestrixToolkit_8f3a21.run", "null", "null"},
        {true, "Kestrix_x.run", "\"Kestrix_x.run\"", "Kestrix_x.run"},
        {true, "/a/b c_\"d.run", "\"b c_\"d.run\"", "b c_\"d.run"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrackingToken(c.bTracking, c.pszPath), c.pszToken) << c.pszPath;
        EXPECT_EQ(TrackingArgument(c.bTracking, c.pszPath), c.pszArgument) << c.pszPath;
    }
}

// The log name is the product name, then "_Setup_", then the first six time fields zero-padded to
// two digits (four for the first) and joined. The seventh field does not appear in the name.
TEST(InstallerCommand, ProductCommandCarriesEverySwitchOnce) {
    const std::string strLog =
        ProductSetupLogName("Kestrix Toolkit", runlog::SRunTime{2024, 3, 7, 9, 5, 1, 999});
    EXPECT_EQ(strLog, "Kestrix Toolkit_Setup_20240307090501.log");
    const SInstallerCommand command = ProductInstallerCommand("/opt/Kestrix Toolkit", "de", "/tmp", strLog,
                                                              true, "/x/KestrixToolkit_8f3a21.run");
    // The argument vector holds the values unquoted, and the folder gains a trailing '/'. The text
    // form starts with a space and quotes only the DIR and LOG values and a tracking token that is
    // not "null".
    EXPECT_EQ(command.vecArgs,
              (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/Kestrix Toolkit/",
                                        "/LANG=de", "/LOG=/tmp/Kestrix Toolkit_Setup_20240307090501.log",
                                        "/sptrack", "KestrixToolkit_8f3a21.run"}));
    EXPECT_EQ(
        command.strText,
        " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Kestrix Toolkit/\" /LANG=de"
        " /LOG=\"/tmp/Kestrix Toolkit_Setup_20240307090501.log\" /sptrack \"KestrixToolkit_8f3a21.run\"");

    // An empty temp folder drops the /LOG switch from both forms. Tracking off puts the literal
    // null after /sptrack, unquoted.
    const SInstallerCommand noTemp = ProductInstallerCommand("/opt/K", "en", "", strLog, false, "/x/K_1.run");
    EXPECT_EQ(noTemp.vecArgs, (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/K/",
                                                        "/LANG=en", "/sptrack", "null"}));
    EXPECT_EQ(noTemp.strText, " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/K/\" /LANG=en /sptrack null");
}

// Unlike the product command, the folder is passed as given with no separator added. No tracking
// value is taken, so /sptrack is always followed by null.
TEST(InstallerCommand, SubProgramCommandHasNoTrailingSeparatorAndNoToken) {
    const SInstallerCommand command =
        SubProgramInstallerCommand("/opt/K/Convert", "ja", "/w/Convert.run.install.log");
    EXPECT_EQ(command.vecArgs,
              (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/K/Convert",
                                        "/LANG=ja", "/LOG=/w/Convert.run.install.log", "/sptrack", "null"}));
    EXPECT_EQ(
        command.strText,
        " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/K/Convert\" /LANG=ja /LOG=\"/w/Convert.run.install.log\" "
        "/sptrack null");
}

// The limit is measured in UTF-16 code units, not bytes: 1023 fits and 1024 does not, whatever the
// byte width of the characters.
TEST(InstallerCommand, LimitCountsWideCharactersUpTo1023) {
    // The text without the folder: the folder is padded so the whole text has exactly n characters.
    const std::string strFixed = ProductInstallerCommand("", "en", "", "", false, "").strText;
    // The first loop appends whole units while the total stays within nLength. Since a unit may
    // count as more than one code unit, the second loop tops up with single 'a's to land exactly
    // on nLength.
    auto commandOfLength = [&](size_t nLength, const std::string& strUnit) {
        std::string strFolder;
        while (Utf16Length(strFixed) + Utf16Length(strFolder) + Utf16Length(strUnit) <= nLength)
            strFolder += strUnit;
        while (Utf16Length(strFixed) + Utf16Length(strFolder) < nLength)
            strFolder += "a";
        return ProductInstallerCommand(strFolder, "en", "", "", false, "");
    };
    // Each unit has a different byte length, so the same unit-count limit is checked against texts
    // of very different byte sizes.
    for (const std::string strUnit : {"a", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"}) {
        const SInstallerCommand fits = commandOfLength(1023, strUnit);
        EXPECT_EQ(Utf16Length(fits.strText), 1023u) << strUnit;
        EXPECT_TRUE(ProductCommandFits(fits)) << strUnit;
        const SInstallerCommand over = commandOfLength(1024, strUnit);
        EXPECT_EQ(Utf16Length(over.strText), 1024u) << strUnit;
        EXPECT_FALSE(ProductCommandFits(over)) << strUnit;
    }
    // The four units together count as five code units, so at least one of them takes more than
    // one unit in this count.
    EXPECT_EQ(Utf16Length("\xf0\x9f\x98\x80"
                          "a\xc3\xa9\xe4\xb8\xad"),
              5u);
}

// Zero has its own text. Any other count falls in a ten-second bucket closed at its top end: 23
// gives k = 2, so "[21~30s]", and 10 stays in "[1~10s]". Buckets go on past 120 in the same way.
TEST(InstallMeasures, DownloadTimeBuckets) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0s"},        {1, "[1~10s]"},   {9, "[1~10s]"},   {10, "[1~10s]"},     {11, "[11~20s]"},
        {23, "[21~30s]"}, {30, "[21~30s]"}, {31, "[31~40s]"}, {120, "[111~120s]"}, {121, "[121~130s]"},
    };
    for (const auto& [nSeconds, pszBucket] : cases) {
        EXPECT_EQ(DownloadTimeBucket(nSeconds), pszBucket) << nSeconds;
    }
}

// Speed is bytes over 1048576, divided by seconds, shown to two places: 3 MiB in 2000 ms is 1.50.
TEST(InstallMeasures, SpeedAndMinutes) {
    EXPECT_EQ(DownloadSpeedText(1048576, 1000), "1.00MB/s");
    EXPECT_EQ(DownloadSpeedText(3 * 1048576, 2000), "1.50MB/s");
    EXPECT_EQ(DownloadSpeedText(0, 5000), "0.00MB/s");
    // A download that took no measurable time is not an infinite speed.
    EXPECT_EQ(DownloadSpeedText(1048576, 0), "1000.00MB/s");
    // Minutes are milliseconds over 60000 with one decimal. 90000 gives 1.5, and 182999 (about
    // 3.05) still shows 3.0.
    EXPECT_EQ(InstallMinutesText(90000), "1.5");
    EXPECT_EQ(InstallMinutesText(0), "0.0");
    EXPECT_EQ(InstallMinutesText(3 * 60000 + 2999), "3.0");
}

// A band is {start, width}. Without the toolkit the download always owns 0 to 80. With it, stage 0
// takes 0 to 40 and the rest is split among the sub-programs: one gets {40,40}, two get {40,20}
// and {60,20}. A stage past the count, or three sub-programs, falls back to {0,80}.
TEST(Progress, ToolkitBandsSplitTheDownloadRange) {
    struct SCase {
        bool bToolkit;
        int nStage;
        size_t nSubs;
        SProgressBand band;
    } cases[] = {
        {false, 0, 0, {0, 80}}, {false, 1, 2, {0, 80}}, {true, 0, 2, {0, 40}},  {true, 0, 0, {0, 40}},
        {true, 1, 1, {40, 40}}, {true, 1, 2, {40, 20}}, {true, 2, 2, {60, 20}}, {true, 2, 1, {0, 80}},
        {true, 1, 3, {0, 80}},  {true, 3, 3, {0, 80}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadBand(c.bToolkit, c.nStage, c.nSubs), c.band) << c.bToolkit << c.nStage << c.nSubs;
    }
    // The percent is start + done × width / total, truncated: 99/100 of 80 is 79.2, giving 79.
    // Negative progress clamps to the band start, and a total of zero or below gives no value.
    EXPECT_EQ(DownloadPercent(50, 100, {40, 20}), 50);
    EXPECT_EQ(DownloadPercent(99, 100, {0, 80}), 79);
    EXPECT_EQ(DownloadPercent(100, 100, {60, 20}), 80);
    EXPECT_EQ(DownloadPercent(-500, 100, {0, 80}), 0);
    EXPECT_EQ(DownloadPercent(5, 0, {0, 80}), std::nullopt);
    EXPECT_EQ(DownloadPercent(5, -1, {0, 80}), std::nullopt);
}

// The model returns a value only when it is higher than the current one. The first report works
// out to 0, which is no rise, and the 1-byte report would be 0 again, below 20, so the bar stays
// at 20.
TEST(Progress, ReportsNeverMoveTheBarBackAndRecordThePackageOnce) {
    CScopedRecordingSink sink;
    CProgressModel model;
    EXPECT_EQ(model.OnDownloadProgress(0, 3 * 1048576, true, 0, 2), std::nullopt);
    EXPECT_EQ(model.OnDownloadProgress(3 * 1048576 / 2, 3 * 1048576, true, 0, 2), 20);
    EXPECT_EQ(model.OnDownloadProgress(1, 3 * 1048576, true, 0, 2), std::nullopt);
    EXPECT_EQ(model.Value(), 20);
    // A sub-program reports in its own band and never records its size as the package's.
    EXPECT_EQ(model.OnDownloadProgress(0, 1000, true, 1, 2), 40);
    EXPECT_EQ(model.OnDownloadProgress(500, 1000, true, 1, 2), 50);
    EXPECT_EQ(model.OnDownloadProgress(1000, 1000, true, 2, 2), 80);
    // Only stage 0 sets the package size. The sink holds exactly one event, so the size is
    // recorded once although stage 0 reported three times.
    EXPECT_EQ(model.RecordedPackageSize(), 3 * 1048576);
    EXPECT_EQ(sink.Events(), (std::vector<SRecordedEvent>{{"Other", "PackageSize", "3.00MB", false}}));

    // The bar is already 85, above the 80 this report would give, so nothing is returned. The size
    // is still recorded as 10.
    CProgressModel plain;
    plain.SetValue(85);
    EXPECT_EQ(plain.OnDownloadProgress(10, 10, false, 0, 0), std::nullopt);
    EXPECT_EQ(plain.RecordedPackageSize(), 10);
}

// Each creep step adds one until its mark: 5 for the server query, 90 for verifying, 99 for
// installing. A true flag stops verify and install at once.
TEST(Progress, CreepsStopAtTheirMarks) {
    EXPECT_EQ(ServerQueryCreepStep(0), 1);
    EXPECT_EQ(ServerQueryCreepStep(4), 5);
    EXPECT_EQ(ServerQueryCreepStep(5), std::nullopt);
    EXPECT_EQ(ServerQueryCreepStep(30), std::nullopt);
    EXPECT_EQ(VerifyCreepStep(80, false), 81);
    EXPECT_EQ(VerifyCreepStep(89, false), 90);
    EXPECT_EQ(VerifyCreepStep(90, false), std::nullopt);
    EXPECT_EQ(VerifyCreepStep(82, true), std::nullopt);
    EXPECT_EQ(InstallCreepStep(90, false), 91);
    EXPECT_EQ(InstallCreepStep(98, false), 99);
    EXPECT_EQ(InstallCreepStep(99, false), std::nullopt);
    EXPECT_EQ(InstallCreepStep(95, true), std::nullopt);
    // These cases fit four milliseconds per whole 716800 bytes. 716799 holds none, and 100 MiB
    // holds 146, giving 584.
    EXPECT_EQ(InstallCreepIntervalMs(716799), 0);
    EXPECT_EQ(InstallCreepIntervalMs(716800), 4);
    EXPECT_EQ(InstallCreepIntervalMs(100 * 1048576), 584);
}

// Leave rewrites the package, its task file and a two-line marker, because a previous case may
// have deleted them. Only the marker's first line is expected to matter.
class DownloadMarkerTest : public ::testing::Test {
  protected:
    std::string Package() const { return (m_dir / "Kestrix_2.4.1.run").string(); }
    void Leave(const std::string& strMarkerLine) {
        std::ofstream(Package()) << "package";
        std::ofstream(TaskFilePath(Package())) << "<task/>";
        std::ofstream(MarkerFilePath(Package())) << strMarkerLine << "\nsecond line ignored\n";
    }
    CTempDir m_dir;
};

// The marker line is "version###digest". The package and task file are kept only when the version
// matches and the digest equals the expected or the extra one, ignoring letter case. The marker
// itself goes in every case, and true means a marker was found.
TEST_F(DownloadMarkerTest, KeepsOnlyAPackageOfThisVersionAndAKnownDigest) {
    const std::string strMd5 = "0123456789abcdef0123456789abcdef";
    struct SCase {
        const char* pszLine;
        bool bKept;
    } cases[] = {
        {"2.4.1###0123456789abcdef0123456789abcdef", true},
        {"2.4.1###0123456789ABCDEF0123456789ABCDEF", true},
        {"2.4.1###ffffffffffffffffffffffffffffffff", true},  // Md5_extra
        {"2.4.1###0123456789abcdef0123456789abcdee", false},
        {"2.4.0###0123456789abcdef0123456789abcdef", false},
        {"2.4.1#0123456789abcdef0123456789abcdef", false},  // no "###": both parts empty
        {"2.4.1###", false},
    };
    for (const auto& c : cases) {
        Leave(c.pszLine);
        EXPECT_TRUE(ConsumeDownloadMarker(Package(), "2.4.1", strMd5, "ffffffffffffffffffffffffffffffff"));
        EXPECT_EQ(fs::exists(Package()), c.bKept) << c.pszLine;
        EXPECT_EQ(fs::exists(TaskFilePath(Package())), c.bKept) << c.pszLine;
        EXPECT_FALSE(fs::exists(MarkerFilePath(Package()))) << c.pszLine;
    }
}

// With no marker the call reports false and deletes nothing.
TEST_F(DownloadMarkerTest, WithoutAMarkerNothingIsTouched) {
    std::ofstream(Package()) << "package";
    EXPECT_FALSE(ConsumeDownloadMarker(Package(), "2.4.1", "a", "b"));
    EXPECT_TRUE(fs::exists(Package()));
    // Only the first 260 characters are searched for "###", and the line is split at the first
    // match, so a later "###" stays in the digest.
    const SDownloadMarker marker = ParseDownloadMarker(std::string(300, 'v') + "###d");
    EXPECT_EQ(marker.strVersion, "");  // the "###" lies beyond the first 260 characters
    EXPECT_EQ(ParseDownloadMarker("1.0###ab###c").strDigest, "ab###c");
}

class InstalledLanguageTest : public ::testing::Test {
  protected:
    // Machine and user settings live in separate stores under the temporary folder. The deployment
    // settings map downloader ids to the per-user key and value that receive the language.
    InstalledLanguageTest() : m_machine((m_dir / "machine").string()), m_user((m_dir / "user").string()) {
        std::string strError;
        EXPECT_TRUE(m_settings.LoadFromBytes(R"({"languageHandOff": {
            "englishChinese": {"downloaderIds": [104], "key": "Software\\Quillmarch\\Quillnote", "valueName": "kCurrentLanguage"},
            "localeCode": {"downloaderIds": [113, 114, 115], "key": "Software\\Quillmarch\\Marchpad\\Settings", "valueName": "Lang"}}})",
                                             &strError))
            << strError;
    }
    // These names differ in letter case from the keys read back below, so the tests expect key
    // names to match regardless of case.
    static constexpr const char* kUninstall = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    static constexpr const char* kUninstall32 =
        "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    CTempDir m_dir;
    platform::CSettingsStore m_machine, m_user;
    CDeploymentSettings m_settings;
};

// The first save fails because no uninstall key exists yet. Once it does, the language code lands
// in "{name}_is1" under it: language 7 gives "pt".
TEST_F(InstalledLanguageTest, InnoProductGetsItsCodeInTheUninstallKey) {
    EXPECT_FALSE(SaveInstalledLanguage(77, 7, "Kestrix Toolkit", m_machine, m_user, m_settings));
    ASSERT_TRUE(m_machine.CreateKey(kUninstall));
    EXPECT_TRUE(SaveInstalledLanguage(77, 7, "Kestrix Toolkit", m_machine, m_user, m_settings));
    const std::string strKey =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Kestrix Toolkit}_is1";
    EXPECT_EQ(m_machine.ReadString(strKey, "Inno Setup: Language"), "pt");

    // Once the 32-bit uninstall key exists the save writes there, and the earlier 64-bit entry
    // keeps its "pt".
    ASSERT_TRUE(m_machine.CreateKey(kUninstall32));
    EXPECT_TRUE(SaveInstalledLanguage(77, 25, "Kestrix Toolkit", m_machine, m_user, m_settings));
    EXPECT_EQ(
        m_machine.ReadString("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Kestrix "
                             "Toolkit}_is1",
                             "Inno Setup: Language"),
        "en");
    EXPECT_EQ(m_machine.ReadString(strKey, "Inno Setup: Language"), "pt");

    // These agree with the installer codes for id 77, so language 1 gives "ja" here.
    const std::pair<int, const char*> codes[] = {{0, "en"},    {1, "ja"},  {2, "zhcn"},
                                                 {10, "zhtw"}, {17, "my"}, {18, "se"},
                                                 {19, "cz"},   {20, "en"}, {-3, "en"}};
    for (const auto& [nLanguage, pszCode] : codes)
        EXPECT_EQ(InnoProductLanguageCode(nLanguage), pszCode) << nLanguage;
}

// Ids listed in the settings skip the uninstall key and write their own per-user value. The
// "englishChinese" group writes "Chinese" for language 2 and "English" for 10. The "localeCode"
// group writes locale texts such as pt_BR.
TEST_F(InstalledLanguageTest, OtherProductsGetTheirOwnPerUserValue) {
    struct SCase {
        int32_t nDownloaderId;
        int nLanguage;
        const char* pszKey;
        const char* pszValue;
        const char* pszText;
    } cases[] = {
        {104, 2, "Software\\Quillmarch\\Quillnote", "kCurrentLanguage", "Chinese"},
        {104, 10, "Software\\Quillmarch\\Quillnote", "kCurrentLanguage", "English"},
        {113, 7, "Software\\Quillmarch\\Marchpad\\Settings", "Lang", "pt_BR"},
        {114, 10, "Software\\Quillmarch\\Marchpad\\Settings", "Lang", "zh_TW"},
        {115, 8, "Software\\Quillmarch\\Marchpad\\Settings", "Lang", "en_US"},
        {115, 1, "Software\\Quillmarch\\Marchpad\\Settings", "Lang", "ja_JP"},
    };
    // The uninstall key is created so a save that took the uninstall path would succeed and leave
    // a subkey, which the last check would catch.
    ASSERT_TRUE(m_machine.CreateKey(kUninstall));
    for (const auto& c : cases) {
        EXPECT_TRUE(
            SaveInstalledLanguage(c.nDownloaderId, c.nLanguage, "Other", m_machine, m_user, m_settings));
        EXPECT_EQ(m_user.ReadString(c.pszKey, c.pszValue), c.pszText)
            << c.nDownloaderId << "/" << c.nLanguage;
    }
    // None of them touched the uninstall keys.
    EXPECT_TRUE(m_machine.SubKeyNames(kUninstall).empty());
}

namespace {

// A skin archive holding the given entries.
std::vector<uint8_t> SkinArchive(const fs::path& path,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
    int nError = 0;
    // ZIP_TRUNCATE makes each call start from an empty archive even if the path already holds one.
    zip_t* pZip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &nError);
    EXPECT_NE(pZip, nullptr);
    for (const auto& [strName, strText] : entries) {
        // With a free flag of 0 libzip does not take the buffer, so the text must stay alive until
        // zip_close. The entries vector outlives that call.
        zip_source_t* pSource = zip_source_buffer(pZip, strText.data(), strText.size(), 0);
        EXPECT_GE(zip_file_add(pZip, strName.c_str(), pSource, ZIP_FL_OVERWRITE), 0);
    }
    // The archive is only written to disk at zip_close, so the file is read back after it.
    EXPECT_EQ(zip_close(pZip), 0);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The bundle is the text of the archive entry that the settings name under
// "signature.trustBundle", and the signer is copied from "pinnedSigner". The bundle comes back
// empty when the entry is absent, the archive is empty or the settings name no entry.
TEST(TrustAnchor, ComesFromTheSkinEntryTheSettingsName) {
    CTempDir dir;
    CDeploymentSettings settings;
    ASSERT_TRUE(settings.LoadFromBytes(
        R"({"signature": {"trustBundle": "configure/trust_bundle.pem", "pinnedSigner": "Quillmarch Release"}})"));
    const std::string strPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const auto archive = SkinArchive(
        dir / "skin.zip", {{"configure/configure.xml", "<x/>"}, {"configure/trust_bundle.pem", strPem}});
    const FuntionImpl::STrustAnchor anchor = TrustAnchorFromSkin(archive, settings);
    EXPECT_EQ(anchor.strBundlePem, strPem);
    EXPECT_EQ(anchor.strPinnedSigner, "Quillmarch Release");

    // Without the entry (or without an archive) nothing can verify.
    const auto bare = SkinArchive(dir / "bare.zip", {{"configure/configure.xml", "<x/>"}});
    EXPECT_EQ(TrustAnchorFromSkin(bare, settings).strBundlePem, "");
    EXPECT_EQ(TrustAnchorFromSkin({}, settings).strBundlePem, "");
    CDeploymentSettings unnamed;
    EXPECT_EQ(TrustAnchorFromSkin(archive, unnamed).strBundlePem, "");
}
