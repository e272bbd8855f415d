/*
 * Checks the language table and the main window's per-language texts. LanguageTableTest reads the
 * table directly: indexes from system language ids and from codes, banner faces, and licence view
 * heights. LanguageTextsTest opens a generated main layout and drives CLanguageTexts. Its
 * InitLanguage picks the start language, and its SetLanguage re-texts the live window from that
 * language's file, sizes the licence view and sets the bottom inset. The last test loads every
 * shipped language file from the skin folder and checks that its pages hold the controls and
 * format templates the window reads.
 */
#include "WindowTestSupport.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "window/LanguageTexts.h"
#include "window/Languages.h"
#include "window/ProgressDetailText.h"
#include "window/SafeFormat.h"

namespace window_test {
namespace {

using namespace window;

TEST(LanguageTableTest, SystemLanguagesCodesFontsAndLicenceHeights) {
    struct SLangIdCase {
        uint16_t langId;
        int index;
    } langIds[] = {
        {2077, 18}, {1053, 18}, {1029, 19}, {3079, 4}, {4100, 0} /* Chinese (Singapore) */, {1081, 15},
        {2070, 7},  {1046, 7},  {3076, 10}, {1025, 8}, {5121, 0} /* Arabic (Algeria) */,    {20490, 3},
        {0, 0},     {0x0400, 0}};
    for (const auto& c : langIds)
        EXPECT_EQ(LanguageIndexOfLangId(c.langId), c.index) << c.langId;

    struct SCodeCase {
        const char* code;
        int index;
    } codes[] = {{"en", 0},  {"zh-cn", 2}, {"zh-tw", 10}, {"se", 18},
                 {"cz", 19}, {"DE", 0},    {"sv", 0},     {"", 0}};
    for (const auto& c : codes)
        EXPECT_EQ(LanguageIndexOfCode(c.code), c.index) << c.code;

    struct SFontCase {
        int index;
        const char* face;
    } fonts[] = {{0, "Microsoft YaHei"},  {1, "Meiryo UI"},       {2, "Microsoft YaHei"},
                 {3, "Times New Roman"},  {8, "Times New Roman"}, {9, "Times New Roman"},
                 {10, "Microsoft YaHei"}, {11, "batang"},         {19, "Microsoft YaHei"},
                 {-1, "Microsoft YaHei"}, {20, "Microsoft YaHei"}};
    for (const auto& c : fonts)
        EXPECT_EQ(GetBannerFontName(c.index), c.face) << c.index;

    struct SHeightCase {
        int index;
        bool secondary;
        int height;
    } heights[] = {{11, false, 1345}, {8, false, 1365}, {2, true, 2070},  {2, false, 1265},
                   {10, true, 1265},  {0, true, 1540},  {20, false, 1935}};
    for (const auto& c : heights)
        EXPECT_EQ(LicenseViewHeight(c.index, c.secondary), c.height) << c.index;
}

// The main window's language-dependent parts, with licence texts for the first eleven languages.
std::string MainLayout(const std::vector<std::string>& offered = {}, bool withProductSize = false) {
    std::string licences;
    // Licence RichEdits exist only for indexes 0 to 10. Each is named from the table and holds
    // "licence <code>" inside a TabLayout.
    for (int i = 0; i <= 10; ++i)
        licences += std::string("<RichEdit name=\"") + LanguageInfo(i).licenseControl + "\" text=\"licence " +
                    LanguageInfo(i).code + "\"/>";
    return R"(<Window size="650,560"><VerticalLayout name="root_layout">)" + LanguageCombo(offered) +
           R"(<Label name="select_language_text" text="skin own text"/>
      <Button name="install_btn" text="skin install"/>
      <Text name="extra_text" text=""/>
      <Label name="space_free"/><Label name="space_need"/>
      <Label name="install_label" showhtml="true"/>)" +
           (withProductSize ? R"(<Label name="ProductSize" text="2.3 GB" visible="false"/>)" : "") +
           R"(<VerticalLayout name="license_text_layout" height="100"><RichEdit name="license_text"/></VerticalLayout>
      <HorizontalLayout name="layout_bottom_set" height="40"/>
      <TabLayout name="licences">)" +
           licences + "</TabLayout></VerticalLayout></Window>";
}

class LanguageTextsTest : public CUiTest {
  protected:
    void SetUp() override { AddLanguageFiles(*resources); }
    std::string SelectedCode(CTestWindow& w) {
        auto* combo = w.FindControlAs<CComboUI>("language_combox");
        // Returns an empty string when the combo has no selection.
        return combo->GetCurSel() < 0 ? "" : combo->GetItemAt(combo->GetCurSel())->GetUserData();
    }
};

TEST_F(LanguageTextsTest, StartsInTheSystemLanguageWhenOfferedElseInTheFirstOffered) {
    const std::vector<std::string> all;
    struct SCase {
        uint16_t langId;
        std::vector<std::string> offered;
        int index;
    } cases[] = {
        {2077, all, 18},
        {1053, all, 18},
        {2077, {"ja", "de", "cz"}, 1},  // no Swedish: the first offered language
        {1029, all, 19},
        {3079, all, 4},
        {4100, all, 0},
        {1081,
         {"en", "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it", "zh-tw", "ko", "nl", "id", "tr",
          "th", "my", "se", "cz"},
         0},
        {1081, all, 15},
    };
    // Each case opens a new window. The starting language decides the selected combo item and the
    // install button's text, which the test language files give as "<code>:install_btn".
    for (const auto& c : cases) {
        auto& w = Open(MainLayout(c.offered));
        CLanguageTexts texts(w);
        EXPECT_EQ(texts.InitLanguage(c.langId, {}), c.index) << c.langId;
        EXPECT_EQ(texts.GetLanguage(), c.index);
        EXPECT_EQ(SelectedCode(w), LanguageInfo(c.index).code) << c.langId;
        EXPECT_EQ(w.FindControl("install_btn")->GetText(),
                  std::string(LanguageInfo(c.index).code) + ":install_btn");
        EXPECT_TRUE(w.NotesOf(kNotifyItemSelect).empty()) << "the start-up choice sends no selection";
    }
}

TEST_F(LanguageTextsTest, AnEmptyLanguageBoxKeepsTheIndex) {
    auto& w = Open(R"(<Window size="100,100"><VerticalLayout><Combo name="language_combox"/>
        <Button name="install_btn"/></VerticalLayout></Window>)");
    CLanguageTexts texts(w);
    // With no combo items to match, the index still comes from the language id: 1041 gives 1, and
    // that language's texts are applied.
    EXPECT_EQ(texts.InitLanguage(1041, {}), 1);
    EXPECT_EQ(w.FindControl("install_btn")->GetText(), "ja:install_btn");
}

TEST_F(LanguageTextsTest, SwitchingReTextsTheLiveWindow) {
    auto& w = Open(MainLayout({}, true));
    CLanguageTexts texts(w);
    texts.InitLanguage(1033, {});
    auto* view = w.FindControl("license_text_layout");
    auto* licence = w.FindControl("license_text");
    auto* bottom = w.FindControlAs<CContainerUI>("layout_bottom_set");
    EXPECT_EQ(view->GetFixedHeight(), 1540);
    EXPECT_EQ(licence->GetText(), "licence en");
    // The licence view height, licence text and bottom inset follow the index; in these steps,
    // only index 3 has an inset of 8.
    EXPECT_EQ(bottom->GetInset(), (SRect{0, 16, 0, 16}));

    struct SStep {
        int index;
        int height;
        const char* licence;
        int inset;
    } steps[] = {
        {11, 1345, "licence en", 16},  // Korean has no licence text of its own: the last one stays
        {8, 1365, "licence ar", 16},  {3, 1610, "licence es", 8},
        {18, 1580, "licence es", 16}, {0, 1540, "licence en", 16},
    };
    for (const auto& s : steps) {
        // SetLanguage returns 0 for each step, and the progress template and need-space text are
        // read again from the new language's file.
        EXPECT_EQ(texts.SetLanguage(s.index, {}), 0);
        const std::string code = LanguageInfo(s.index).code;
        EXPECT_EQ(view->GetFixedHeight(), s.height) << code;
        EXPECT_EQ(licence->GetText(), s.licence) << code;
        EXPECT_EQ(bottom->GetInset(), (SRect{0, s.inset, 0, s.inset})) << code;
        EXPECT_EQ(w.FindControl("select_language_text")->GetText(), code + ":select_language_text");
        EXPECT_EQ(texts.GetProgressTemplate(), "{c #0057FF}%0.f%%{/c} " + code);
        EXPECT_EQ(w.FindControl("space_need")->GetText(), code + " need 2.3 GB");
        EXPECT_EQ(w.FindControl("extra_text")->GetText(), "") << "not an extra-text product";
    }
    // The free-space text is written when a language is applied, with 12.34 shown to one decimal
    // as 12.3.
    texts.SetFreeGigabytes(12.34f);
    texts.SetLanguage(4, {});
    EXPECT_EQ(w.FindControl("space_free")->GetText(), "de free 12.3GB");
}

TEST_F(LanguageTextsTest, SiteFactsPickTheChineseLicenceHeightAndTheExtraText) {
    auto& w = Open(MainLayout());
    CLanguageTexts texts(w);
    // Designated initialisers set both site facts: the secondary-site flag gives the 2070 height,
    // and the extra-text flag fills extra_text.
    texts.SetLanguage(2, {.bSecondaryServerSite = true, .bExtraTextDownloader = true});
    EXPECT_EQ(w.FindControl("license_text_layout")->GetFixedHeight(), 2070);
    EXPECT_EQ(w.FindControl("license_text")->GetText(), "licence zh-cn");
    EXPECT_EQ(w.FindControl("extra_text")->GetText(), "zh-cn:extra_text");
}

TEST_F(LanguageTextsTest, AMissingOrBrokenLanguageFileKeepsTheTextsButStillSizesTheLicence) {
    // An empty file for index 5 and a file for index 6 that lacks the expected pages both leave
    // the English texts and template in place, while the licence and inset still change.
    resources->Add(LanguageFilePath(5), "");  // French: not XML
    resources->Add(LanguageFilePath(6),
                   "<VerticalLayout><Label name=\"install_btn\" text=\"ru\"/></VerticalLayout>");
    auto& w = Open(MainLayout());
    CLanguageTexts texts(w);
    texts.SetLanguage(0, {});
    for (int index : {5, 6}) {
        texts.SetLanguage(index, {});
        EXPECT_EQ(w.FindControl("install_btn")->GetText(), "en:install_btn") << index;
        EXPECT_EQ(texts.GetProgressTemplate(), "{c #0057FF}%0.f%%{/c} en") << "the previous template stays";
        EXPECT_EQ(w.FindControl("license_text")->GetText(),
                  std::string("licence ") + LanguageInfo(index).code);
        EXPECT_EQ(w.FindControlAs<CContainerUI>("layout_bottom_set")->GetInset().top, 8);
    }
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

// Loads each shipped file from the source tree's skin folder. Every file must hold an install page
// of 33 controls and a message page of 29.
TEST(ShippedLanguageFilesTest, EveryFileHasBothPagesAndTemplatesTheFormatterFills) {
    CFolderResources skin(KESTRIX_SOURCE_DIR "/res/skin");
    for (int i = 0; i < window::kLanguageCount; ++i) {
        SCOPED_TRACE(window::LanguageFilePath(i));
        auto tree = window::LoadLanguageTree(&skin, i);
        ASSERT_NE(tree, nullptr);
        auto* install = dynamic_cast<CContainerUI*>(tree->FindSubControl("install_page"));
        auto* message = dynamic_cast<CContainerUI*>(tree->FindSubControl("message_page"));
        ASSERT_NE(install, nullptr);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(install->GetCount(), 33);
        EXPECT_EQ(message->GetCount(), 29);
        const std::string progress = window::PageText(install, "install_label");
        // FormatTemplate must put 42 into the progress template as "42%", and 12.34 into the
        // free-space template as "12.3GB".
        EXPECT_NE(window::FormatTemplate(progress, 42).find("42%"), std::string::npos) << progress;
        const std::string space = window::PageText(install, "space_free");
        EXPECT_NE(window::FormatTemplate(space, 12.34f).find("12.3GB"), std::string::npos) << space;
        EXPECT_FALSE(window::PageText(message, "ConfirmText").empty());
        // The detail line's pieces, each with the numbers it takes.
        window::SDetailTexts detail;
        // Every install-page control's name and text are passed to SDetailTexts.Take. Each piece
        // listed must then carry %1, the size piece must also carry %2, and the verifying and
        // installing pieces must be non-empty.
        for (int k = 0; k < install->GetCount(); ++k)
            detail.Take(install->GetItemAt(k)->GetName(), install->GetItemAt(k)->GetText());
        for (const std::string* piece : {&detail.strSize, &detail.strRate, &detail.strRateKb,
                                         &detail.strLeftSeconds, &detail.strLeftMinutes, &detail.strRetrying})
            EXPECT_NE(piece->find("%1"), std::string::npos) << *piece;
        EXPECT_NE(detail.strSize.find("%2"), std::string::npos) << detail.strSize;
        EXPECT_FALSE(detail.strVerifying.empty());
        EXPECT_FALSE(detail.strInstalling.empty());
    }
}

}  // namespace
}  // namespace window_test
