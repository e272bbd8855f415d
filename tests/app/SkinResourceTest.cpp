/*
 * Checks how the skin archive embedded in the executable is read. ScanEarlyDownloaderId finds the
 * downloader id in the configure entry by a plain text scan. InitMainWndClassName turns that id
 * into the main window's class name and stores it in a process-wide slot. ReadConfigureEntry finds
 * the configure entry whatever the spelling of its name. ReadSkinArchive returns the bytes of the
 * ELF section .zipres. Embedded archives are made by copying this test program and adding the
 * section with objcopy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/SkinResource.h"
#include "app/ZipFixture.h"
#include "support/TempDir.h"
#include "system/ProcessSlots.h"

namespace {

// The UTF-8 byte-order mark; the scan skips the first three characters whether or not they are
// this mark.
const std::string kBom = "\xEF\xBB\xBF";

std::string ShippedConfigure() {
    // KESTRIX_SKIN_DIR names the shipped skin folder; ReadWholeFile throws if the entry cannot be
    // read, which fails the suite at instantiation.
    return ReadWholeFile(std::string(KESTRIX_SKIN_DIR) + "/configure/configure.xml");
}

struct SScanCase {
    const char* pszName;
    std::string strEntry;
    // std::nullopt when the scan finds no id at all, as distinct from an empty string, which is an
    // id of no characters.
    std::optional<std::string> expectedId;
};

void PrintTo(const SScanCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class EarlyDownloaderId : public testing::TestWithParam<SScanCase> {};

TEST_P(EarlyDownloaderId, FollowsTheTextScanningRule) {
    const SScanCase& c = GetParam();
    EXPECT_EQ(app::ScanEarlyDownloaderId(c.strEntry), c.expectedId);

    // The class name slot follows the scan: set for an id, untouched when the scan fails.
    FuntionImpl::SetMainWndClassName("");
    std::optional<std::string> className =
        app::InitMainWndClassName(MakeZip({{"configure/configure.xml", c.strEntry}}));
    if (c.expectedId) {
        EXPECT_EQ(className, "QM_UI_Frame_" + *c.expectedId);
        EXPECT_EQ(FuntionImpl::GetMainWndClassName(), "QM_UI_Frame_" + *c.expectedId);
    } else {
        EXPECT_EQ(className, std::nullopt);
        EXPECT_EQ(FuntionImpl::GetMainWndClassName(), "");
        // With nothing stored, the effective class name is the bare prefix with no id.
        EXPECT_EQ(app::EffectiveMainWndClassName(FuntionImpl::GetMainWndClassName()), "QM_UI_Frame");
    }
}

// The scan skips three characters, finds the first "Downloader_id", then the first "=" after it,
// starts two characters past that "=", and reads up to the next double quote. For example, in
// name='Downloader_id' text='12' x="y", the "=" of text= is followed by ' and then 1, so the value
// runs from 1 up to the first double quote: "12' x=".
INSTANTIATE_TEST_SUITE_P(
    Entries, EarlyDownloaderId,
    testing::Values(
        SScanCase{"Shipped", ShippedConfigure(), "2718"},
        SScanCase{"Attribute", kBom + R"(<Label name="Downloader_id" text="8342" />)", "8342"},
        // Only the first occurrence counts, even when it is not the label's name.
        SScanCase{"FirstOccurrenceWins",
                  kBom + R"(<!-- Downloader_id="11" --><Label name="Downloader_id" text="22"/>)", "11"},
        // The value starts two characters after "=", whatever they are.
        // "text = " puts the opening quotation mark two characters after "=": the id is empty.
        SScanCase{"SpacesAroundEquals", kBom + R"(<Label name="Downloader_id" text = "77" />)", ""},
        SScanCase{"EmptyValue", kBom + R"(<Label name="Downloader_id" text="" />)", ""},
        // Without the byte-order mark the first three characters are skipped all the same.
        SScanCase{"NoBomKeyLaterOn", R"(<a><Label name="Downloader_id" text="5"/></a>)", "5"},
        SScanCase{"NoBomKeyCutByTheSkip", R"(Downloader_id="5")", std::nullopt},
        SScanCase{"NoKey", kBom + R"(<Label name="Site_id" text="5" />)", std::nullopt},
        SScanCase{"KeyButNoEquals", kBom + R"(<Label name="Downloader_id" />)", std::nullopt},
        SScanCase{"EqualsAtTheVeryEnd", kBom + "Downloader_id=", std::nullopt},
        SScanCase{"EqualsAndOneCharacter", kBom + "Downloader_id=\"", std::nullopt},
        SScanCase{"NoClosingQuote", kBom + R"(<Label name="Downloader_id" text="9)", std::nullopt},
        SScanCase{"SingleQuotesReachTheNextDoubleQuote",
                  kBom + R"(<Label name='Downloader_id' text='12' x="y"/>)", std::string("12' x=")},
        SScanCase{"TooShort", "\xEF\xBB", std::nullopt}),
    [](const testing::TestParamInfo<SScanCase>& info) { return std::string(info.param.pszName); });

TEST(ConfigureEntry, IsFoundWhateverTheLetterCaseOfItsName) {
    // The third spelling also uses a backslash as the separator, and it must still match
    // configure/configure.xml.
    for (const char* pszStored :
         {"configure/configure.xml", "Configure/Configure.XML", "CONFIGURE\\configure.xml"}) {
        // Another entry comes first in the archive, so the lookup cannot simply return the first
        // entry.
        auto archive = MakeZip({{"InstallMainWnd.xml", "<Window/>"}, {pszStored, kBom + "<x/>"}});
        EXPECT_EQ(app::ReadConfigureEntry(archive), kBom + "<x/>") << pszStored;
    }
}

TEST(ConfigureEntry, MissingEntryOrUnreadableArchiveGivesNothing) {
    EXPECT_EQ(app::ReadConfigureEntry(MakeZip({{"configure/other.xml", "<x/>"}})), std::nullopt);
    // Bytes that are not a ZIP archive and an empty buffer both give std::nullopt rather than
    // throwing.
    EXPECT_EQ(app::ReadConfigureEntry(std::vector<uint8_t>{'n', 'o', 't', ' ', 'z', 'i', 'p'}), std::nullopt);
    EXPECT_EQ(app::ReadConfigureEntry({}), std::nullopt);
    FuntionImpl::SetMainWndClassName("");
    // With no configure entry, the class name slot keeps its previous value, here empty.
    EXPECT_EQ(app::InitMainWndClassName({}), std::nullopt);
    EXPECT_EQ(FuntionImpl::GetMainWndClassName(), "");
}

class EmbeddedSkin : public testing::Test {
  protected:
    // A small ELF file of our own to embed into: a copy of this test program.
    std::string CopyOfThisProgram(const std::string& strName) {
        std::string strPath = (m_dir / strName).string();
        // The copy is a real ELF file that objcopy can add a section to; /proc/self/exe exists
        // only on Linux.
        std::filesystem::copy_file("/proc/self/exe", strPath);
        return strPath;
    }
    void AddSection(const std::string& strElf, const std::vector<uint8_t>& bytes) {
        std::string strZip = (m_dir / "section.bin").string();
        std::ofstream(strZip, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string strCommand =
            std::string(KESTRIX_OBJCOPY) + " --add-section .zipres=" + strZip + " " + strElf;
        // A failed ASSERT in this helper returns only from the helper; the calling test goes on
        // and fails at its next check.
        ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
    }
    CTempDir m_dir;
};

TEST_F(EmbeddedSkin, IsReadBackByteForByteAndYieldsTheClassName) {
    std::string strShipped = ShippedConfigure();
    auto archive = MakeZip({{"InstallMainWnd.xml", "<Window/>"}, {"configure/configure.xml", strShipped}});
    std::string strElf = CopyOfThisProgram("installer.run");
    AddSection(strElf, archive);

    auto embedded = app::ReadSkinArchive(strElf);
    ASSERT_TRUE(embedded.has_value());
    // The section must yield exactly the archive's bytes, neither padded nor trimmed.
    EXPECT_EQ(*embedded, archive);
    EXPECT_EQ(app::ReadConfigureEntry(*embedded), strShipped);
    // 2718 is the Downloader_id in the shipped configure entry.
    EXPECT_EQ(app::InitMainWndClassName(*embedded), "QM_UI_Frame_2718");
}

TEST_F(EmbeddedSkin, AnExecutableWithoutTheSectionHasNoSkin) {
    EXPECT_EQ(app::ReadSkinArchive(CopyOfThisProgram("bare.run")), std::nullopt);
    // A path that does not exist also gives std::nullopt rather than an error.
    EXPECT_EQ(app::ReadSkinArchive((m_dir / "missing.run").string()), std::nullopt);
    // The test program itself carries no skin either.
    EXPECT_EQ(app::ReadOwnSkinArchive(), std::nullopt);
}

TEST_F(EmbeddedSkin, AnEmptySectionCountsAsNoSkin) {
    std::string strElf = CopyOfThisProgram("empty.run");
    // Opening the stream creates the file empty, so the added section holds zero bytes.
    std::ofstream((m_dir / "empty.bin").string(), std::ios::binary);
    std::string strCommand = std::string(KESTRIX_OBJCOPY) +
                             " --add-section .zipres=" + (m_dir / "empty.bin").string() + " " + strElf;
    ASSERT_EQ(std::system(strCommand.c_str()), 0);
    // A section that is present but empty is treated like a missing one.
    EXPECT_EQ(app::ReadSkinArchive(strElf), std::nullopt);
}

}  // namespace
