/*
 * Pins the exact text of two outgoing formats and the helpers that feed them. Funnel records are
 * tab-indented JSON with sorted keys and " : " separators, built from an event, the run facts and
 * optional window facts. GA4 hits are one query string in a fixed field order, capped in length
 * without splitting a multi-byte character. The last test covers the file-name token and the
 * language split that fill the run facts.
 */
#include <gtest/gtest.h>

#include "telemetry/FunnelRecord.h"

namespace {

// Base facts that each test copies and edits. The token a1b2 surfaces as cross_end_id only when
// the window flag asks for it, and isNew true is written as 1.
SRunFacts SampleFacts() {
    SRunFacts f;
    f.downloaderVersion = "1.0.0.3";
    f.fileNameToken = "a1b2";
    f.osText = "Debian GNU/Linux 12 (bookworm) 64bit";
    f.uiLanguagePart = "en";
    f.uiCountryPart = "US";
    f.productName = "Kestrix Toolkit";
    f.mainPid = 7;
    f.isNew = true;
    return f;
}

}  // namespace

TEST(FunnelRecord, IsTabIndentedSortedJsonWithSpacedColons) {
    // The event fields are event type, core function, step, category, action, label and the
    // toolkit-item flag. The window facts supply product_version, tools_lang and the cross-end
    // flag.
    const std::string json =
        BuildFunnelRecordJson({"CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch", "null", false},
                              SampleFacts(), SWindowFacts{"2.1.0", "en", true});
    // Keys come out in alphabetical order at both levels, and the nested "actions" object opens
    // its brace on the line after the key.
    EXPECT_EQ(json,
              "{\n"
              "\t\"actions\" : \n"
              "\t{\n"
              "\t\t\"core_func_name\" : \"BeforeDownload\",\n"
              "\t\t\"event_action\" : \"Launch\",\n"
              "\t\t\"event_category\" : \"Download\",\n"
              "\t\t\"event_label\" : \"null\",\n"
              "\t\t\"event_type\" : \"CoreFuncEvent\",\n"
              "\t\t\"func_step\" : 1\n"
              "\t},\n"
              "\t\"brand\" : \"PC\",\n"
              "\t\"cross_end_id\" : \"a1b2\",\n"
              "\t\"email\" : \"\",\n"
              "\t\"is_new\" : 1,\n"
              "\t\"kit_type\" : 0,\n"
              "\t\"model\" : \"PC\",\n"
              "\t\"phone\" : \"\",\n"
              "\t\"pid\" : 7,\n"
              "\t\"product\" : \"Kestrix Toolkit\",\n"
              "\t\"product_version\" : \"2.1.0\",\n"
              "\t\"source_type\" : \"downloader\",\n"
              "\t\"tools_lang\" : \"en\",\n"
              "\t\"tools_version\" : \"1.0.0.3\"\n"
              "}\n");
}

TEST(FunnelRecord, WithoutCoreFunctionOrWindowTheOptionalPartsStayOut) {
    SRunFacts facts = SampleFacts();
    facts.isNew = false;
    facts.toolkit = true;
    // An empty event type is written as "event". An empty core function drops both core_func_name
    // and func_step, so step 5 never appears. With no window facts, the version, language and
    // cross-end id are empty strings.
    const std::string json =
        BuildFunnelRecordJson({"", "", 5, "CorePublicModule", "Start", "null", false}, facts, std::nullopt);
    EXPECT_EQ(json,
              "{\n"
              "\t\"actions\" : \n"
              "\t{\n"
              "\t\t\"event_action\" : \"Start\",\n"
              "\t\t\"event_category\" : \"CorePublicModule\",\n"
              "\t\t\"event_label\" : \"null\",\n"
              "\t\t\"event_type\" : \"event\"\n"
              "\t},\n"
              "\t\"brand\" : \"PC\",\n"
              "\t\"cross_end_id\" : \"\",\n"
              "\t\"email\" : \"\",\n"
              "\t\"is_new\" : 0,\n"
              "\t\"kit_type\" : 1,\n"
              "\t\"model\" : \"PC\",\n"
              "\t\"phone\" : \"\",\n"
              "\t\"pid\" : 7,\n"
              "\t\"product\" : \"Kestrix Toolkit\",\n"
              "\t\"product_version\" : \"\",\n"
              "\t\"source_type\" : \"downloader\",\n"
              "\t\"tools_lang\" : \"\",\n"
              "\t\"tools_version\" : \"1.0.0.3\"\n"
              "}\n");
}

TEST(FunnelRecord, KitTypeAndCrossEndIdFollowTheItemAndTheWindowFlag) {
    struct {
        bool toolkitProduct, toolkitItem, crossEnd;
        const char* kitType;
        const char* crossEndId;
    } cases[] = {
        {false, false, true, "\"kit_type\" : 0", "\"cross_end_id\" : \"a1b2\""},
        {true, false, false, "\"kit_type\" : 1", "\"cross_end_id\" : \"\""},
        {true, true, true, "\"kit_type\" : 2", "\"cross_end_id\" : \"a1b2\""},
        {false, true, false, "\"kit_type\" : 2", "\"cross_end_id\" : \"\""},
    };
    // The cases show kit_type 2 whenever the item is a toolkit one; otherwise it is 1 for a
    // toolkit product and 0 for any other. cross_end_id carries the token only when the window
    // flag is set.
    for (const auto& c : cases) {
        SRunFacts facts = SampleFacts();
        facts.toolkit = c.toolkitProduct;
        const std::string json =
            BuildFunnelRecordJson({"CoreFuncEvent", "Downloading", 4, "Download", "x", "null", c.toolkitItem},
                                  facts, SWindowFacts{"2.1.0", "de", c.crossEnd});
        EXPECT_NE(json.find(c.kitType), std::string::npos) << json;
        EXPECT_NE(json.find(c.crossEndId), std::string::npos) << json;
    }
}

TEST(Ga4HitText, CarriesTheEventTheVersionAndEightDimensionsInOrder) {
    // Field order is fixed: tid, product name (Downloader here), version, category, action, label,
    // and en repeating the action. Then come cd1 to cd8: version, the two strings passed after the
    // facts, product, country, language, OS text, and 1 for a non-toolkit run.
    EXPECT_EQ(BuildGa4HitText("G-QM7K2X9L4P", SampleFacts(), "SEO", "DIRAZ", "Download", "1.Launch", ""),
              "&tid=G-QM7K2X9L4P&ep.qm_productname=Downloader&ep.qm_productversion=1.0.0.3"
              "&ep.qm_category=Download&ep.qm_action=1.Launch&ep.qm_label=&en=1.Launch"
              "&ep.cd1=1.0.0.3&ep.cd2=SEO&ep.cd3=DIRAZ&ep.cd4=Kestrix Toolkit&ep.cd5=US&ep.cd6=en"
              "&ep.cd7=Debian GNU/Linux 12 (bookworm) 64bit&ep.cd8=1");
    SRunFacts toolkit = SampleFacts();
    toolkit.toolkit = true;
    const std::string hit = BuildGa4HitText("G-X", toolkit, "PPC", "Yahoo", "Other", "FlowError", "DL017");
    EXPECT_NE(hit.find("&ep.qm_label=DL017&en=FlowError&ep.cd1="), std::string::npos);
    // A toolkit run ends with cd8=0; the 9 bytes compared are exactly "&ep.cd8=0".
    EXPECT_EQ(hit.substr(hit.size() - 9), "&ep.cd8=0");
}

TEST(Ga4HitText, AnOverlongHitIsCutAtACharacterBoundary) {
    std::string label;
    // 3000 two-byte sequences make a 6000-byte label, well past the cap. The hit must end between
    // 4001 and 4095 bytes and on a whole sequence.
    for (int i = 0; i < 3000; ++i)
        label += "\xC3\xA9";
    const std::string hit = BuildGa4HitText("G-X", SampleFacts(), "SEO", "DIRAZ", "Other", "x", label);
    EXPECT_LE(hit.size(), 4095u);
    EXPECT_GT(hit.size(), 4000u);
    // The last byte completes a two-byte letter.
    EXPECT_EQ(static_cast<unsigned char>(hit.back()), 0xA9);
    EXPECT_EQ(static_cast<unsigned char>(hit[hit.size() - 2]), 0xC3);
}

TEST(RunFactsText, FileNameTokenAndUiLanguageParts) {
    struct {
        const char* path;
        const char* token;
    } tokens[] = {
        {"/opt/dl/setup_a1b2.exe", "a1b2"},
        {"/home/u/KestrixToolkit_8f3a21.run", "8f3a21"},
        {"/home/u/Kestrix_Tool_kit_99.run", "99"},
        {"/home/u/setup.run", ""},
        {"/home/u/setup_nodot", ""},
        {"/home/u/a.b_c", ""},
        {"/home/u_x/setup.run", ""},
    };
    // The cases fix the rule: only the last underscore of the file name counts, a dot must follow
    // it, and the token is the text between them. No underscore, no dot after it, or an underscore
    // only in a directory gives "".
    for (const auto& t : tokens)
        EXPECT_EQ(FileNameToken(t.path), t.token) << t.path;

    // The split is at the first underscore, so "sr_Latn_RS" keeps "Latn_RS" as the country part. A
    // name with no underscore gives "Unknown" for both parts.
    std::string lang, country;
    SplitUiLanguageName("de_AT", lang, country);
    EXPECT_EQ(lang + "|" + country, "de|AT");
    SplitUiLanguageName("sr_Latn_RS", lang, country);
    EXPECT_EQ(lang + "|" + country, "sr|Latn_RS");
    SplitUiLanguageName("Neutral", lang, country);
    EXPECT_EQ(lang + "|" + country, "Unknown|Unknown");
}
