/*
 * Checks the language-name table, the user language taken from the locale, the fixed list of
 * language codes, and the site and source labels. The site-label test passes its own deployment
 * rows to show how they combine with the built-in entries.
 */
#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "system/EnumLanguage.h"
#include "system/LanguageNames.h"
#include "system/SiteLabels.h"

namespace {

// Ids that are not in the table come back as four-digit lowercase hex on both sides of the
// underscore. The size check catches rows that are added to or lost from the table.
TEST(LanguageNames, TableRowsAndFallbacks) {
    struct SCase {
        uint16_t id;
        const char* name;
    } cases[] = {
        {0x0409, "English_United States"},
        {0x0804, "Chinese_PRC"},
        {0x0404, "Chinese_Taiwan"},
        {0x0411, "Japanese_Japan"},
        {0x0407, "German_Germany"},
        {0x0c07, "German_Austria"},
        {0x0c0a, "Spanish_Spain (International sort)"},
        {0x040a, "Spanish_Spain (Traditional sort)"},
        {0x0414, "Norwegian_Norway (Bokm?l)"},
        {0x081a, "Serbian_Serbia (Latin)"},
        {0x0843, "Uzbek_Uzbekistan (Cyrillic)"},
        {0x0000, "Neutral_Neutral"},
        {0x0400, "Default_Default"},
        {0x2c1a, "0x2c1a_0x2c1a"},
        {0xffff, "0xffff_0xffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::UILanguageNameOf(c.id), c.name) << std::hex << c.id;
    EXPECT_EQ(FuntionImpl::UILanguageTableSize(), 143u);
}

// The name follows LC_ALL. The second CScopedEnv overrides the first while both are alive, which
// shows the locale is read again on each call.
TEST(LanguageNames, UserLanguageFromTheLocale) {
    CScopedEnv all("LC_ALL", "de_AT.UTF-8");
    EXPECT_EQ(FuntionImpl::GetUILanguageName(), "German_Austria");
    CScopedEnv all2("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(FuntionImpl::GetUILanguageName(), "Chinese_PRC");
}

// Indexes 0 to 19 map one to one onto the list. Indexes past the end and negative indexes fall
// back to en.
TEST(LanguageNames, LanguageCodes) {
    const char* expected[] = {"en",    "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it",
                              "zh-tw", "ko", "nl",    "id", "tr", "hi", "th", "my", "se", "cz"};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(FuntionImpl::GetLanguageCode(i), expected[i]) << i;
    EXPECT_EQ(FuntionImpl::GetLanguageCode(Language_Hindi), "hi");
    EXPECT_EQ(FuntionImpl::GetLanguageCode(20), "en");
    EXPECT_EQ(FuntionImpl::GetLanguageCode(25), "en");
    EXPECT_EQ(FuntionImpl::GetLanguageCode(-1), "en");
}

// The listed numbers are expected to give PPC. Near neighbours such as 83 and 85, zero and
// negatives give SEO, so the paid set is a list of single values, not a range.
TEST(SiteLabels, SourceType) {
    for (int paid : {2, 8, 74, 84, 206, 293, 305, 338})
        EXPECT_EQ(FuntionImpl::GetSourceType(paid), "PPC") << paid;
    for (int seo : {0, 1, 5, 3, 83, 85, 339, -2})
        EXPECT_EQ(FuntionImpl::GetSourceType(seo), "SEO") << seo;
}

// Each deployment row gives a site, a base label, a URL mark and the label used when the
// lower-cased URL contains that mark. With an empty mark only the base label is used. The built-in
// entry for site 1 outranks the row for the same site.
TEST(SiteLabels, BuiltInAndDeploymentRows) {
    const std::vector<FuntionImpl::SSiteLabelRow> rows = {
        {7, "Brand", "_partner.", "BrandPartner"},
        {9, "Sister", "", ""},
        {1, "NotUsed", "", ""},  // built-in rows come first
    };
    struct SCase {
        int site;
        const char* url;
        const char* label;
    } cases[] = {
        {1, "", "QM"},
        {2, "https://x.example/kit_bing_2.run", "Bing"},
        {2, "https://x.example/kit_bing.run", "Bing"},
        {2, "https://x.example/kit_yahoo.run", "Yahoo"},
        {2, "https://x.example/kit_yahoo_1.run", "Yahoo"},
        {2, "https://x.example/kit_BING.run", "Bing"},  // lower-cased before the test
        {2, "https://x.example/kit_YAHOO_bing_.run", "Bing"},
        {2, "https://x.example/kit_bingo.run", "DIRAZ"},
        {2, "", "DIRAZ"},
        {5, "anything", "Kestrix"},
        {7, "https://x.example/kit_partner.run", "BrandPartner"},
        {7, "https://x.example/kit_PARTNER.run", "BrandPartner"},
        {7, "https://x.example/kit_partner_x.run", "Brand"},
        {9, "https://x.example/kit_partner.run", "Sister"},
        {999, "", "999"},
        {-4, "", "-4"},
    };
    // Site 2 chooses by marks in the lower-cased URL. The first label's mark wins when both marks
    // appear, a longer word that merely begins with a mark does not count, and a URL with no mark
    // gives DIRAZ. Sites that are not known come back as their own number, negatives included.
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::GetSiteLabel(c.site, c.url, rows), c.label) << c.site << c.url;
    EXPECT_EQ(FuntionImpl::GetSiteLabel(7, "kit_partner."), "7");  // without the deployment rows
}

}  // namespace
