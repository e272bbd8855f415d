/*
 * Checks the configure record CConfigure and the label map CLabelMap it reads from.
 * CLabelMap::Parse collects Label elements by name from an XML text, and the record takes its
 * fields from that map. The start-up read loadStartupLabels fills only the early fields. The full
 * read loadFromLabels resets the download fields and rebuilds the URL candidates without CDN
 * links. The record also holds per-language links and banners that many threads may use at once,
 * and printContent writes its fields to the log.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/ZipFixture.h"
#include "config/CConfigure.h"
#include "log/LogSetup.h"
#include "log/Logging.h"
#include "support/TempDir.h"

namespace {

std::string ShippedConfigure() {
    return ReadWholeFile(std::string(KESTRIX_SKIN_DIR) + "/configure/configure.xml");
}

CLabelMap ShippedLabels() {
    CLabelMap labels;
    // EXPECT rather than ASSERT, because this helper returns a value; a failed parse gives an
    // empty map, so the calling test fails later on missing values.
    EXPECT_TRUE(labels.Parse(ShippedConfigure()));
    return labels;
}

// ---- the shipped configure entry ------------------------------------------------------------

TEST(ShippedConfigure, HasEveryLabelInOrderInsideTheHiddenProductConfigLayout) {
    std::string strText = ShippedConfigure();
    // substr(0, 3) of a shorter text returns that text, so a short file fails this check instead
    // of throwing.
    ASSERT_EQ(strText.substr(0, 3), "\xEF\xBB\xBF") << "the entry starts with a UTF-8 byte-order mark";

    tinyxml2::XMLDocument doc;
    // Passing the size makes tinyxml2 parse the whole entry, byte-order mark included.
    ASSERT_EQ(doc.Parse(strText.data(), strText.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* pRoot = doc.RootElement();
    ASSERT_STREQ(pRoot->Name(), "VerticalLayout");
    const tinyxml2::XMLElement* pConfig = pRoot->FirstChildElement();
    ASSERT_NE(pConfig, nullptr);
    EXPECT_STREQ(pConfig->Name(), "VerticalLayout");
    EXPECT_STREQ(pConfig->Attribute("name"), "Product_config");
    EXPECT_STREQ(pConfig->Attribute("visible"), "false");
    // The hidden Product_config layout must be the root's only child element.
    EXPECT_EQ(pConfig->NextSiblingElement(), nullptr);

    // Compared as one whole list, so a missing, extra or reordered label fails the test.
    const std::vector<std::string> kOrder{
        "Downloader_id",     "Software_id",     "Site_id",      "Language_id",    "Software_name",
        "Software_version",  "Process_name",    "Install_url",  "Download_url",   "Extra_download_url",
        "Banner_url",        "Licensefile_url", "Md5",          "Filesize",       "ProductSize",
        "Cnet_download_url", "Md5_extra",       "Gif_duration", "NeedStart_flag", "admin_flag",
        "MainPid",           "PrivacyUrl",      "LicenseUrl",   "IsToolkit",      "StartSubProgram",
        "ButtonRadiusValue", "Language_str",    "theme_color"};
    std::vector<std::string> names;
    for (auto* p = pConfig->FirstChildElement(); p; p = p->NextSiblingElement()) {
        EXPECT_STREQ(p->Name(), "Label");
        // Stops the test before a label without a text attribute pushes its name, and prints that
        // name.
        ASSERT_NE(p->Attribute("text"), nullptr) << p->Attribute("name");
        names.push_back(p->Attribute("name"));
    }
    EXPECT_EQ(names, kOrder);
}

TEST(ShippedConfigure, PointsAtReservedHostsAndLinuxInstallers) {
    CLabelMap labels = ShippedLabels();
    for (const char* pszName : {"Download_url", "Extra_download_url", "PrivacyUrl", "LicenseUrl"}) {
        std::string strUrl = labels.GetLabelText(pszName).value_or("");
        EXPECT_EQ(strUrl.rfind("https://", 0), 0u) << pszName;
        std::string strHost = strUrl.substr(8, strUrl.find('/', 8) - 8);
        EXPECT_TRUE(strHost.ends_with(".quillmarch.example")) << pszName << ": " << strHost;
    }
    for (const char* pszName : {"Download_url", "Extra_download_url"}) {
        std::string strUrl = *labels.GetLabelText(pszName);
        EXPECT_TRUE(strUrl.ends_with("/KestrixToolkit_setup.run")) << strUrl;
    }
    // Nineteen codes separated by "#", which the start-up read splits into m_vecLanguageStr.
    EXPECT_EQ(labels.GetLabelText("Language_str"),
              "en#ja#zh-cn#es#de#fr#ru#pt#ar#it#zh-tw#ko#nl#id#tr#th#my#se#cz");
}

// ---- label values -------------------------------------------------------------------------------

struct SIntCase {
    const char* pszText;
    int32_t n32;
    int64_t n64;
};

void PrintTo(const SIntCase& c, std::ostream* pOut) {
    *pOut << '"' << c.pszText << '"';
}

class LabelIntegers : public testing::TestWithParam<SIntCase> {};

// Both readers take the leading decimal number after optional spaces and one sign, and clamp it to
// their type. "5368709120" is above INT32_MAX (2147483647), so ReadInt32 gives INT32_MAX while
// ReadInt64 keeps the value. Twenty nines overflow both types and give each type's extreme. "- 3"
// gives 0 because no digit follows the sign directly.
TEST_P(LabelIntegers, ReadTheLeadingDecimalNumber) {
    EXPECT_EQ(labelvalue::ReadInt32(GetParam().pszText), GetParam().n32);
    EXPECT_EQ(labelvalue::ReadInt64(GetParam().pszText), GetParam().n64);
}

INSTANTIATE_TEST_SUITE_P(Texts, LabelIntegers,
                         testing::Values(SIntCase{"1033", 1033, 1033}, SIntCase{"  42abc", 42, 42},
                                         SIntCase{"-7", -7, -7}, SIntCase{"+5", 5, 5}, SIntCase{"abc", 0, 0},
                                         SIntCase{"", 0, 0}, SIntCase{"- 3", 0, 0}, SIntCase{"12 34", 12, 12},
                                         SIntCase{"5368709120", INT32_MAX, 5368709120LL},
                                         SIntCase{"-2147483648", INT32_MIN, -2147483648LL},
                                         SIntCase{"-99999999999999999999", INT32_MIN, INT64_MIN},
                                         SIntCase{"99999999999999999999", INT32_MAX, INT64_MAX}));

TEST(LabelColour, ReadsHexadecimalWithOrWithoutTheHash) {
    // Digits are read up to the first non-hex character, so "#12zz" gives 0x12. A second "#" gives
    // 0 at once. "1FFFFFFFF" has nine digits, more than 32 bits, and is clamped to 0xFFFFFFFF.
    const std::vector<std::pair<const char*, uint32_t>> kCases{
        {"#FF0057FF", 0xFF0057FFu}, {"FF0057FF", 0xFF0057FFu}, {"#", 0u},   {"", 0u},
        {"#ff28bf74", 0xFF28BF74u}, {"#12zz", 0x12u},          {"#zz", 0u}, {"##12", 0u},
        {"#1FFFFFFFF", 0xFFFFFFFFu}};
    for (const auto& [pszText, uExpected] : kCases)
        EXPECT_EQ(labelvalue::ReadColour(pszText), uExpected) << pszText;
}

// ---- early read ---------------------------------------------------------------------------------

TEST(EarlyRead, TakesTheStartUpLabelsAndLeavesTheDownloadDescriptionAlone) {
    CConfigure record;
    // Only start-up labels are read; the checks below split into values taken from the labels and
    // values left as constructed.
    record.loadStartupLabels(ShippedLabels());

    EXPECT_EQ(record.m_nDownloaderId, 2718);
    EXPECT_EQ(record.m_nSiteId, 5);
    EXPECT_EQ(record.m_nLanguageId, 1033);
    EXPECT_EQ(record.m_nGifDuration, 3);
    EXPECT_EQ(record.m_nNeedStartFlag, 1);
    EXPECT_EQ(record.m_nAdminFlag, 1);
    EXPECT_EQ(record.m_strSoftwareName, "Kestrix Toolkit");
    EXPECT_EQ(record.m_strExtraDownloadUrl,
              "https://mirror.quillmarch.example/kestrix/KestrixToolkit_setup.run");
    EXPECT_EQ(record.m_uThemeColor, 0xFF0057FFu);
    // The nineteen codes of Language_str, split at each "#".
    EXPECT_EQ(record.m_vecLanguageStr.size(), 19u);
    EXPECT_EQ(record.m_vecLanguageStr.front(), "en");
    EXPECT_EQ(record.m_vecLanguageStr.back(), "cz");
    EXPECT_EQ(record.m_nMainPid, 3141);
    EXPECT_EQ(record.m_strPrivacyUrl, "https://www.quillmarch.example/privacy-policy.html");
    EXPECT_EQ(record.m_strLicenseUrl, "https://www.quillmarch.example/terms-of-use.html");
    EXPECT_EQ(record.m_nIsToolkit, 1);
    EXPECT_EQ(record.m_nStartSubProgram, 1);

    // Labels of the full read only, and the load state, stay as constructed.
    EXPECT_EQ(record.m_nState, 1);
    EXPECT_EQ(record.m_nSource, 0);
    EXPECT_EQ(record.m_nSoftwareId, 0);
    EXPECT_EQ(record.m_strSoftwareVersion, "");
    EXPECT_EQ(record.m_strDownloadUrl, "");
    EXPECT_EQ(record.m_strProcessName, "");
    EXPECT_EQ(record.m_nFilesize, 0);
    // 3 as constructed; after a full read the type is 1.
    EXPECT_EQ(record.m_nDownloaderType, 3);
    EXPECT_TRUE(record.m_vecUrlCandidates.empty());
}

TEST(EarlyRead, MissingLabelsKeepTheFieldsButTheLanguageListIsAlwaysRebuilt) {
    CConfigure record;
    record.m_nSiteId = 93;
    record.m_strSoftwareName = "Before";
    record.m_uThemeColor = 0x11223344u;
    record.m_vecLanguageStr = {"old"};
    CLabelMap labels;
    labels.Set("Downloader_id", "77");
    // Only Downloader_id is present, so the other fields keep the values set above. The language
    // list is still emptied, as it would be for an empty Language_str.
    record.loadStartupLabels(labels);
    EXPECT_EQ(record.m_nDownloaderId, 77);
    EXPECT_EQ(record.m_nSiteId, 93);
    EXPECT_EQ(record.m_strSoftwareName, "Before");
    EXPECT_EQ(record.m_uThemeColor, 0x11223344u);
    EXPECT_TRUE(record.m_vecLanguageStr.empty());
}

TEST(EarlyRead, SplitsTheLanguageListAtEveryHash) {
    // Empty pieces are kept: a trailing "#" adds an empty code and "#" alone gives two. An empty
    // text, however, gives no code at all.
    const std::vector<std::pair<std::string, std::vector<std::string>>> kCases{
        {"en#ja#", {"en", "ja", ""}},       {"en", {"en"}}, {"", {}}, {"#", {"", ""}},
        {"zh-cn##de", {"zh-cn", "", "de"}},
    };
    for (const auto& [strText, expected] : kCases) {
        CConfigure record;
        CLabelMap labels;
        labels.Set("Language_str", strText);
        record.loadStartupLabels(labels);
        EXPECT_EQ(record.m_vecLanguageStr, expected) << '"' << strText << '"';
    }
}

TEST(SoftwareName, IsCutToItsCharacterLimitNeverInsideACharacter) {
    // 258 ASCII letters, then a four-byte character that is the 259th, then more.
    std::string strLong = std::string(258, 'a') + "\xF0\x9F\x90\xA6" + std::string(40, 'b');
    CLabelMap labels;
    labels.Set("Software_name", strLong);
    CConfigure record;
    record.loadStartupLabels(labels);
    // The limit is 259 characters, not bytes: the four-byte character is the 259th and is kept
    // whole, and everything after it is dropped.
    EXPECT_EQ(record.m_strSoftwareName, std::string(258, 'a') + "\xF0\x9F\x90\xA6");

    // Two-byte characters: 259 characters are 518 bytes.
    std::string strAccents;
    for (int i = 0; i < 300; ++i)
        strAccents += "\xC3\xA9";
    labels.Set("Software_name", strAccents);
    // The full read applies the same cut: 300 two-byte characters become 259 characters, which is
    // 518 bytes.
    record.loadFromLabels(labels);
    EXPECT_EQ(record.m_strSoftwareName, strAccents.substr(0, 518));

    // A name of exactly the limit is kept whole.
    labels.Set("Software_name", strAccents.substr(0, 518));
    record.loadStartupLabels(labels);
    // 518 bytes of two-byte characters are exactly 259 characters, so nothing is cut.
    EXPECT_EQ(record.m_strSoftwareName.size(), 518u);
}

// ---- full read and the CDN rule -------------------------------------------------------------------

TEST(FullRead, ResetsThenReadsEveryDownloadLabelAndMarksTheRecordLoaded) {
    CConfigure record;
    record.loadStartupLabels(ShippedLabels());
    // What an earlier server answer may have left.
    record.m_nState = 2;
    record.m_nSource = 1;
    record.m_vecUrlCandidates = {"https://server.quillmarch.example/old.run"};
    record.m_strMd5 = "0123456789abcdef0123456789abcdef";
    record.m_strMd5Extra = "kept";
    record.m_strCnetDownloadUrl = "kept too";
    record.m_nFilesize = 99;

    CLabelMap labels = ShippedLabels();
    labels.Erase("Md5");
    labels.Erase("Md5_extra");
    labels.Erase("Cnet_download_url");
    labels.Set("Filesize", "5368709120");
    // The Filesize above 32 bits checks that the full read keeps it as a 64-bit value; the full
    // read returns 1.
    EXPECT_EQ(record.loadFromLabels(labels), 1);

    // The full read leaves the state at 2, the same value LabelMap.ABrokenEntryGivesNoLabels sees
    // on a fresh record.
    EXPECT_EQ(record.m_nState, 2);
    // After a full read from the configure labels, the source is 2 rather than the 1 set above.
    EXPECT_EQ(record.m_nSource, 2);
    EXPECT_EQ(record.m_nDownloaderType, 1);
    EXPECT_EQ(record.m_nDownloaderId, 2718);
    EXPECT_EQ(record.m_nSoftwareId, 0);
    EXPECT_EQ(record.m_strSoftwareVersion, "1.0.0.0");
    EXPECT_EQ(record.m_strProcessName, "NetFrameCheck.exe");
    EXPECT_EQ(record.m_nFilesize, 5368709120LL);
    // Md5 is reset and has no label: empty. Md5_extra and Cnet_download_url are not reset.
    EXPECT_EQ(record.m_strMd5, "");
    EXPECT_EQ(record.m_strMd5Extra, "kept");
    EXPECT_EQ(record.m_strCnetDownloadUrl, "kept too");
    // The old candidate is gone; both configure URLs are candidates, in label order.
    EXPECT_EQ(
        record.m_vecUrlCandidates,
        (std::vector<std::string>{"https://download.quillmarch.example/kestrix/KestrixToolkit_setup.run",
                                  "https://mirror.quillmarch.example/kestrix/KestrixToolkit_setup.run"}));
    // Start-up values are not touched by the reset.
    EXPECT_EQ(record.m_nGifDuration, 3);
    EXPECT_EQ(record.m_nMainPid, 3141);
}

TEST(FullRead, NeverMakesACdnUrlACandidate) {
    struct SCase {
        const char* pszDownload;
        const char* pszExtra;
        std::vector<std::string> candidates;
    };
    const std::vector<SCase> kCases{
        // "dl." anywhere, even as the start of the host and as the only URL.
        {"https://dl.quillmarch.example/k.run", "", {}},
        {"https://files.quillmarch.example/k.run",
         "https://cdn.quillmarch.example/k.run",
         {"https://files.quillmarch.example/k.run"}},
        {"https://a.quillmarch.example/cdn./k.run",
         "https://b.quillmarch.example/k.run",
         {"https://b.quillmarch.example/k.run"}},
        // The test is case-sensitive, and "download." holds no "dl.".
        {"https://CDN.quillmarch.example/k.run",
         "https://download.quillmarch.example/k.run",
         {"https://CDN.quillmarch.example/k.run", "https://download.quillmarch.example/k.run"}},
        {"", "", {}},
    };
    for (const SCase& c : kCases) {
        CLabelMap labels;
        labels.Set("Download_url", c.pszDownload);
        labels.Set("Extra_download_url", c.pszExtra);
        CConfigure record;
        // A fresh record for each case, so candidates left by an earlier case cannot remain.
        record.loadFromLabels(labels);
        EXPECT_EQ(record.m_vecUrlCandidates, c.candidates) << c.pszDownload << " / " << c.pszExtra;
    }
}

TEST(ResetContent, KeepsTheStartUpValues) {
    CConfigure record;
    // A full read followed by a start-up read, so the reset below finds both kinds of field set.
    record.loadFromLabels(ShippedLabels());
    record.loadStartupLabels(ShippedLabels());
    // The reset returns 1, puts the state back to 1 and the source to 0, and empties the download
    // fields and candidates. It keeps start-up values such as the downloader id, site id and extra
    // download URL, but it empties the software name even though the start-up read sets it.
    EXPECT_EQ(record.resetContent(), 1);
    EXPECT_EQ(record.m_nState, 1);
    EXPECT_EQ(record.m_nSource, 0);
    EXPECT_EQ(record.m_strSoftwareName, "");
    EXPECT_EQ(record.m_strDownloadUrl, "");
    EXPECT_TRUE(record.m_vecUrlCandidates.empty());
    EXPECT_EQ(record.m_nDownloaderId, 2718);
    EXPECT_EQ(record.m_nSiteId, 5);
    EXPECT_EQ(record.m_strExtraDownloadUrl,
              "https://mirror.quillmarch.example/kestrix/KestrixToolkit_setup.run");
    // The type stays 1 after the reset instead of going back to the constructed 3.
    EXPECT_EQ(record.m_nDownloaderType, 1);
}

// ---- site and downloader sets ----------------------------------------------------------------------

TEST(ServerSites, OnlyTheListedSitesUseTheSecondaryServer) {
    CConfigure record;
    for (int nSite : {54, 93, 118, 127, 133, 290}) {
        record.m_nSiteId = nSite;
        EXPECT_TRUE(record.isSecondaryServerSite()) << nSite;
    }
    // 0 and the neighbours of the set's members (53 and 55 around 54, 128 after 127, 291 after
    // 290) all fall outside the set.
    for (int nSite : {0, 5, 53, 55, 128, 291}) {
        record.m_nSiteId = nSite;
        EXPECT_FALSE(record.isSecondaryServerSite()) << nSite;
    }
    for (int nId : {67, 68, 69, 128, 135, 157, 169, 226, 263, 285}) {
        record.m_nDownloaderId = nId;
        EXPECT_TRUE(record.isExtraTextDownloader()) << nId;
    }
    // The neighbours 66 and 70 and the shipped id 2718 are not extra-text downloaders.
    for (int nId : {0, 66, 70, 2718}) {
        record.m_nDownloaderId = nId;
        EXPECT_FALSE(record.isExtraTextDownloader()) << nId;
    }
}

// ---- links, banners, query URL ---------------------------------------------------------------------

TEST(LanguageLinks, FallBackToTheConfiguredLinksWhenMissingOrEmpty) {
    CConfigure record;
    record.loadStartupLabels(ShippedLabels());
    // Each entry is a privacy link followed by a license link; an empty one falls back to the
    // configured link of that kind.
    record.setLanguageLinks("de", {"https://www.quillmarch.example/de/privacy", ""});
    record.setLanguageLinks("ja", {"", "https://www.quillmarch.example/ja/terms"});
    EXPECT_EQ(record.privacyLinkFor("de"), "https://www.quillmarch.example/de/privacy");
    EXPECT_EQ(record.licenseLinkFor("de"), record.m_strLicenseUrl);
    EXPECT_EQ(record.privacyLinkFor("ja"), record.m_strPrivacyUrl);
    EXPECT_EQ(record.licenseLinkFor("ja"), "https://www.quillmarch.example/ja/terms");
    // A language with no entry falls back for both links.
    EXPECT_EQ(record.privacyLinkFor("fr"), record.m_strPrivacyUrl);
    EXPECT_EQ(record.licenseLinkFor("fr"), record.m_strLicenseUrl);
    // A later entry replaces the earlier one.
    record.setLanguageLinks("de", {"", "https://www.quillmarch.example/de/terms"});
    // The replacing entry's empty privacy link drops the earlier German privacy link, so the
    // configured one is used again.
    EXPECT_EQ(record.privacyLinkFor("de"), record.m_strPrivacyUrl);
    EXPECT_EQ(record.licenseLinkFor("de"), "https://www.quillmarch.example/de/terms");
}

TEST(LanguageLinks, OnlyWebLinksOfTheDataServiceReplaceTheConfiguredOnes) {
    struct SCase {
        const char* link;
        bool used;
    } cases[] = {
        {"https://www.quillmarch.example/de/privacy", true},
        {"HTTP://www.quillmarch.example/de/privacy", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"httpx://www.quillmarch.example/", false},
    };
    for (const SCase& c : cases) {
        CConfigure record;
        record.loadStartupLabels(ShippedLabels());
        // Only an http or https scheme, in any letter case, replaces the configured links. file,
        // javascript and smb links, plain paths, options and look-alike schemes such as httpx all
        // fall back.
        record.setLanguageLinks("de", {c.link, c.link});
        EXPECT_EQ(record.privacyLinkFor("de"), c.used ? c.link : record.m_strPrivacyUrl) << c.link;
        EXPECT_EQ(record.licenseLinkFor("de"), c.used ? c.link : record.m_strLicenseUrl) << c.link;
    }
}

TEST(LanguageLinks, ReadersAndWritersOnManyThreadsSeeWholeEntries) {
    CConfigure record;
    record.m_strPrivacyUrl = "P";
    record.m_strLicenseUrl = "L";
    const std::vector<std::string> kCodes{"en", "ja", "zh-cn", "de"};
    // Set by any reader that sees a value which no single write could have produced.
    std::atomic<bool> bTorn{false};
    std::vector<std::thread> threads;
    for (int nWriter = 0; nWriter < 2; ++nWriter) {
        threads.emplace_back([&, nWriter] {
            for (int i = 0; i < 2000; ++i) {
                const std::string& strCode = kCodes[i % kCodes.size()];
                // Both links of one write carry the same tag, code#writer#iteration, so links
                // mixed from two writes show differing suffixes.
                std::string strTag = strCode + "#" + std::to_string(nWriter) + "#" + std::to_string(i);
                record.setLanguageLinks(strCode, {"http://p/" + strTag, "http://t/" + strTag});
                // The picture and jump URLs share the same tag after their "pic" and "jump"
                // prefixes, which lets the readers spot a banner assembled from two writes.
                SBannerInfo banner{"pic" + strTag, "jump" + strTag, "prompt", "/tmp/" + strTag, i};
                record.setBanner(i % 3, banner);
            }
        });
    }
    for (int nReader = 0; nReader < 2; ++nReader) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                for (const std::string& strCode : kCodes) {
                    std::string strPrivacy = record.privacyLinkFor(strCode);
                    // Either the configured fallback "P" or a link written for this code; a link
                    // for another code would mean entries were mixed.
                    if (strPrivacy != "P" && strPrivacy.rfind("http://p/" + strCode + "#", 0) != 0)
                        bTorn = true;
                }
                SBannerInfo banner = record.getBanner(i % 3);
                // substr(3) strips "pic" and substr(4) strips "jump"; an empty picture URL means
                // no banner has been set for that key yet.
                if (!banner.strPicUrl.empty() && banner.strPicUrl.substr(3) != banner.strJumpUrl.substr(4))
                    bTorn = true;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(bTorn);
    for (const std::string& strCode : kCodes) {
        EXPECT_EQ(record.privacyLinkFor(strCode).substr(9), record.licenseLinkFor(strCode).substr(9));
    }
}

TEST(Banners, AMissingSortKeyGivesAndKeepsAnEmptyBanner) {
    CConfigure record;
    SBannerInfo banner{"https://img.quillmarch.example/1.png", "https://www.quillmarch.example/", "Hello",
                       "/tmp/work/1.png", 1};
    record.setBanner(1, banner);
    EXPECT_EQ(record.getBanner(1), banner);
    // A key that was never set gives a default-constructed SBannerInfo.
    EXPECT_EQ(record.getBanner(5), SBannerInfo{});
    SBannerInfo replacement{"a", "b", "c", "d", 7};
    // Setting an existing key replaces the whole banner.
    record.setBanner(1, replacement);
    EXPECT_EQ(record.getBanner(1), replacement);
}

// ---- printing --------------------------------------------------------------------------------------

TEST(PrintContent, LogsOneLinePerFieldInOrder) {
    CTempDir dir;
    std::string strLog = (dir / "print.log").string();
    // The log writes to standard output as well as to the file, so stdout is captured to keep the
    // test output quiet; the captured text is discarded.
    testing::internal::CaptureStdout();
    ASSERT_EQ(runlog::ConfigureProgramLog(strLog), runlog::ELogTarget::FileAndStdout);
    CConfigure record;
    record.loadFromLabels(ShippedLabels());
    record.m_strMd5 = "d41d8cd98f00b204e9800998ecf8427e";
    EXPECT_EQ(record.printContent(), 1);
    CConfigure empty;
    empty.printContent();
    testing::internal::GetCapturedStdout();
    // The logger is then set to write nowhere, so later tests neither append to this file nor
    // print.
    el::Configurations quiet;
    quiet.setToDefault();
    quiet.setGlobally(el::ConfigurationType::ToFile, "false");
    quiet.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger("default", quiet);

    std::vector<std::string> messages;
    std::istringstream lines(ReadWholeFile(strLog));
    for (std::string strLine; std::getline(lines, strLine);)
        messages.push_back(strLine.substr(strLine.find(") ") + 2));
    // Lines for the loaded record: the content length is 0 and the Md5 set above appears, while
    // the Install, Banner and Licensefile URLs are empty in the shipped entry.
    const std::vector<std::string> kExpected{
        " Configure Load From File! ",
        " [File ContentLength]: 0",
        " [Downloader Id]: 2718",
        " [SoftWare Id]: 0",
        " [Site Id]: 5",
        " [Language Id]: 1033",
        " [Software Name]: Kestrix Toolkit",
        " [Software Version]: 1.0.0.0",
        " [Remote Path]: https://download.quillmarch.example/kestrix/KestrixToolkit_setup.run",
        " [MD5 String]: d41d8cd98f00b204e9800998ecf8427e",
        " [Process Name]: NetFrameCheck.exe",
        " [Install Url]: ",
        " [Banner Url]: ",
        " [Licensefile Url]: ",
        " [Extra Download Url]: https://mirror.quillmarch.example/kestrix/KestrixToolkit_setup.run",
        " [Cnet Download Url]: ",
        " [MD5 Extra String]: ",
    };
    // The empty record prints as many lines as the loaded one, starting with "Load From Nothing".
    ASSERT_EQ(messages.size(), 2 * kExpected.size());
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + kExpected.size()), kExpected);
    EXPECT_EQ(messages[kExpected.size()], " Configure Load From Nothing! ");
}

// ---- label map ---------------------------------------------------------------------------------------

TEST(LabelMap, TakesTheFirstLabelOfANameAnywhereInTheDocument) {
    CLabelMap labels;
    ASSERT_TRUE(labels.Parse(R"(<Window><HorizontalLayout><Label name="A" text="outer"/>
        <VerticalLayout><Label name="A" text="inner"/><Label name="B"/><Text name="C" text="not a label"/>
        </VerticalLayout></HorizontalLayout><Label text="no name"/></Window>)"));
    // The first label named A in document order wins over the nested one.
    EXPECT_EQ(labels.GetLabelText("A"), "outer");
    // A label without text reads as empty rather than missing; non-Label elements and labels
    // without a name are not collected, so only A and B count.
    EXPECT_EQ(labels.GetLabelText("B"), "");
    EXPECT_EQ(labels.GetLabelText("C"), std::nullopt);
    EXPECT_EQ(labels.Size(), 2u);
}

TEST(LabelMap, ABrokenEntryGivesNoLabels) {
    CLabelMap labels;
    labels.Set("Old", "1");
    // An unclosed element makes Parse fail and also clears the label set before.
    EXPECT_FALSE(labels.Parse(R"(<VerticalLayout><Label name="Downloader_id" text="1">)"));
    EXPECT_EQ(labels.Size(), 0u);
    CConfigure record;
    record.loadFromLabels(labels);
    // A full read of an empty map still sets the state to 2 and leaves no URL candidate.
    EXPECT_EQ(record.m_nState, 2) << "the full read reports nothing; the worker finds no URL later";
    EXPECT_TRUE(record.m_vecUrlCandidates.empty());
}

}  // namespace
