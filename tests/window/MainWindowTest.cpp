/*
 * Drives InstallUIMainWnd end to end against a fake controller and stubbed desktop services. The
 * tests cover window sizes, language choice, link opening, consent storage, page switching, the
 * banner carousel, message boxes and closing. CFakeController turns each view callback into a
 * short string in calls, so tests can compare exactly what the window asked the session to do and
 * in what order. The fixture registers the custom controls and every layout and picture the window
 * loads before any test calls Make, which creates, shows and lays out the window. Tests that need
 * other services, state or a system language set them before Make, because the window reads them
 * while it is created.
 */
#include "WindowTestSupport.h"
#include "config/InstallerState.h"
#include "install/InstallHost.h"
#include "support/RecordingEventSink.h"
#include "uikit/Accessible.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "window/CustomControls.h"
#include "window/InstallUIMainWnd.h"

namespace window_test {
namespace {

using namespace window;

// Stands in for the install session. Each callback appends a tag to calls, with the argument
// written into the tag for language and path. State and IsRetried return the public fields, so a
// test can shape what the window reads.
class CFakeController : public IMainWindowController {
  public:
    CInstallerState& State() override { return state; }
    bool IsRetried() override { return retried; }
    void ClickInstall() override { calls.push_back("install"); }
    void ClickRetry() override { calls.push_back("retry"); }
    void ClickUseNow() override { calls.push_back("usenow"); }
    void ClickClose() override { calls.push_back("close"); }
    void OnViewClosed() override { calls.push_back("closed"); }
    void SetLanguage(int n) override { calls.push_back("language " + std::to_string(n)); }
    void SetInstallPathText(const std::string& s) override { calls.push_back("path " + s); }
    void BrowseInstallFolder() override { calls.push_back("browse"); }
    void DeleteDownloadedPackage() override { calls.push_back("delete"); }
    void OnShown() override { calls.push_back("shown"); }
    // Uses a linear search, so it only tells whether a call happened at least once, not how often
    // or in what order. Tests that care about order or count compare calls directly.
    bool Called(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    // Handed to the window by reference, so record edits a test makes after Make are read on the
    // window's next click, as the link tests rely on.
    CInstallerState state;
    bool retried = false;
    std::vector<std::string> calls;
};

// The main window's layout in one file, with the controls of the skin's pages.
std::string MainLayout() {
    // Five dots in one option group, with the first selected. SetUp registers only banner pictures
    // 1 to 3, and the first test expects the dot row cut to three.
    std::string dots;
    for (int i = 0; i < 5; ++i)
        dots += R"(<OptionEx width="16" height="16" group="image_play_option")" +
                std::string(i == 0 ? R"( selected="true")" : "") + "/>";
    // The banners name skin/anima/1.png to 5.png, but no resource exists for 4 or 5.
    std::string banners;
    for (int i = 1; i <= 5; ++i)
        banners += "<VerticalLayout bkimage=\"skin/anima/" + std::to_string(i) +
                   ".png\"><Label text=\"banner " + std::to_string(i) + "\"/></VerticalLayout>";
    // Tab order matters to the page tests: setting_page is main tab 0 and running_page is main tab
    // 1. Inside page_layout, result_page is index 1. set_layout starts on the settings panel, and
    // the language combo is spliced into it.
    return R"(<Window size="650,560" caption="0,0,0,60">
  <VerticalLayout name="root_layout">
    <TabLayout name="main_tablayout">
      <VerticalLayout name="setting_page">
        <TabLayout name="page_layout">
          <VerticalLayout name="first_page">
            <Button name="install_btn" height="40" enabled="false"/>
            <Text name="extra_text" height="20" text="skin extra"/>
            <CheckBox name="license_checkbox" height="20"/>
            <CheckBox name="agree_improvement" height="20" selected="true"/>
            <Text name="license_link" height="20" showhtml="true" text="{a}privacy{/a} {a}licence{/a}"/>
            <OptionEx name="install_setting" height="20"/>
          </VerticalLayout>
          <VerticalLayout name="result_page">
            <VerticalLayout name="layout_install_ok"><Button name="start_app" height="30" visible="false"/></VerticalLayout>
            <VerticalLayout name="layout_install_fail" visible="false">
              <Text name="text_fail_advice" height="20" showhtml="true" text="{a}download{/a}"/>
              <Button name="retry_btn" height="30"/></VerticalLayout>
          </VerticalLayout>
        </TabLayout>
        <VerticalLayout name="layout_bottom_set">
          <TabLayout name="set_layout" selectedid="1">
            <VerticalLayout name="license_text_layout"><RichEdit name="license_text"/></VerticalLayout>
            <VerticalLayout name="settings_panel">)" +
           LanguageCombo() + R"(<Edit name="install_file_path_edit" height="24"/>
              <Button name="browser_btn" height="24"/><Label name="space_need"/><Label name="space_free"/>
            </VerticalLayout>
          </TabLayout>
        </VerticalLayout>
      </VerticalLayout>
      <VerticalLayout name="running_page">
        <HorizontalLayout name="hor_banner" height="300">)" +
           banners + R"(</HorizontalLayout>
        <HorizontalLayout name="hor_option" height="16">)" +
           dots + R"(</HorizontalLayout>
        <Label name="install_label" showhtml="true" height="20"/>
        <ProgressEx name="install_progress" height="10"/>
        <Button name="install_minbtn" height="20"/>
      </VerticalLayout>
      <VerticalLayout name="license_page"><RichEdit name="license_english" text="licence en"/>
        <RichEdit name="license_german" text="licence de"/></VerticalLayout>
    </TabLayout>
    <Button name="minbtn" float="true" pos="584,16,604,36"/>
    <Button name="closebtn" float="true" pos="614,16,634,36"/>
  </VerticalLayout></Window>)";
}

// TearDown destroys the window explicitly, so it never outlives the controller and services it was
// built with.
class MainWindowTest : public CUiTest {
  protected:
    void SetUp() override {
        // Must run before the layout is parsed, because the layout uses the OptionEx and
        // ProgressEx tags.
        RegisterCustomControls();
        AddLanguageFiles(*resources);
        resources->Add("InstallMainWnd.xml", MainLayout());
        // The window's message boxes and waiting window load these layouts by name from the same
        // resources as the main layout.
        resources->Add("MessageBox.xml", R"(<Window size="448,184"><VerticalLayout>
            <Text name="msg_describe"/><Button name="btn_yes" height="30"/><Button name="btn_no" height="30"/>
            </VerticalLayout></Window>)");
        resources->Add("transWnd.xml", R"(<Window size="320,320"><VerticalLayout>
            <Control name="foreImage"/><Label name="version"/></VerticalLayout></Window>)");
        // Only three of the five banner pictures exist, which is what the dot and banner counts
        // depend on.
        for (int i = 1; i <= 3; ++i)
            resources->Add("skin/anima/" + std::to_string(i) + ".png", SolidPng(4, 4, 0xFF336699));
        // Gives the centring check its numbers: a 650 wide window lands at left (1920 - 650) / 2 =
        // 635.
        backend.SetScreen({1920, 1080});
        // Each service is a lambda over a fixture member. A test sets langId or storedConsent
        // before Make and reads opened, revealed and consentCalls afterwards.
        services.userUILanguage = [this] { return langId; };
        services.openUrl = [this](const std::string& url) { opened.push_back(url); };
        services.revealFile = [this](const std::string& path) { revealed.push_back(path); };
        // Every path reports 5 << 30 bytes free, which the folder picker test expects shown as
        // 5.0GB.
        services.freeSpace = [](const std::string&) { return std::optional<uint64_t>(5ull << 30); };
        services.isAutoRun = [] { return false; };
        services.storedConsent = [this] { return storedConsent; };
        // Records each consent write in order, so tests can tell a write made at startup from one
        // made by a click.
        services.setConsent = [this](bool bAgreed, bool bUserChoice) {
            consentCalls.push_back({bAgreed, bUserChoice});
        };
    }
    void TearDown() override { w.reset(); }
    // Passes 42 as the id, which appears in the window class name. The window is then shown and
    // laid out, so sizes and visibility are settled before a test reads them.
    InstallUIMainWnd& Make() {
        w = std::make_unique<InstallUIMainWnd>(controller, 42, services);
        EXPECT_TRUE(w->Create(*context, 0, "Kestrix Toolkit", {100, 80, 750, 640}));
        w->ShowMainWindow();
        w->UpdateLayout();
        return *w;
    }
    SSize Size() { return w->GetClientSize(); }
    template <class T = CControlUI>
    T* C(const std::string& name) {
        return w->FindControlAs<T>(name);
    }
    // Sends the notification straight to the window for the named control. Hidden controls, such
    // as the retry button on an unshown page, still reach their handlers this way.
    void Notify(const std::string& name, const char* type, WPARAM wParam = 0) {
        w->SendNotify(C(name), type, wParam);
    }

    // Returned by the userUILanguage service. Tests change it before Make to steer which language
    // the window picks.
    uint16_t langId = 1033;
    SMainWindowServices services;
    CFakeController controller;
    std::vector<std::string> opened, revealed;
    std::optional<bool> storedConsent;
    std::vector<std::pair<bool, bool>> consentCalls;  // (agreed, the user's click)
    std::unique_ptr<InstallUIMainWnd> w;
};

TEST_F(MainWindowTest, OpensCompactWithItsClassDotsLanguagesAndTexts) {
    // Nineteen offered codes; hi is not among them, so the system language cannot be matched.
    controller.state.Record().m_vecLanguageStr = {"en", "ja", "zh-cn", "es",    "de", "fr", "ru",
                                                  "pt", "ar", "it",    "zh-tw", "ko", "nl", "id",
                                                  "tr", "th", "my",    "se",    "cz"};
    langId = 1081;  // Hindi, which this product does not offer
    Make();
    // The class name ends with the id passed in Make.
    EXPECT_EQ(w->GetWindowClassName(), "QM_UI_Frame_42");
    // 371 is the compact height with the settings panel folded. Opening the settings adds 200, to
    // 571.
    EXPECT_EQ(Size(), (SSize{650, 371}));
    // The window overrides the default disabled colour to white.
    EXPECT_EQ(w->GetDefaultDisabledColor(), 0xFFFFFFFFu);
    EXPECT_EQ(C<CContainerUI>("hor_option")->GetCount(), 3) << "three pictures keep three dots";
    auto* combo = C<CComboUI>("language_combox");
    EXPECT_EQ(combo->GetCount(), 19);
    for (int i = 0; i < combo->GetCount(); ++i)
        EXPECT_NE(combo->GetItemAt(i)->GetUserData(), "hi");
    EXPECT_EQ(w->GetLanguage(), 0) << "Hindi falls back to the first offered language";
    EXPECT_EQ(C("install_btn")->GetText(), "en:install_btn");
    EXPECT_EQ(C("extra_text")->GetText(), "") << "not an extra-text product";
    // The window reports its chosen language to the controller before it reports being shown, and
    // it calls nothing else on start.
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"language 0", "shown"}));
}

// With no language list in the record, the combo keeps all twenty entries. The system language set
// here maps to index 4, the German entry, whose licence text comes from license_german.
TEST_F(MainWindowTest, AnEmptyLanguageListKeepsAllTwentyAndTheSystemLanguageWins) {
    langId = 1031;
    Make();
    EXPECT_EQ(C<CComboUI>("language_combox")->GetCount(), 20);
    EXPECT_EQ(w->GetLanguage(), 4);
    EXPECT_EQ(C("license_text")->GetText(), "licence de");
}

// Only the height changes, 371 to 571 and back. The left and top of the window rect stay put, so
// the window grows and shrinks at its bottom edge.
TEST_F(MainWindowTest, TheSettingsButtonGrowsAndShrinksTheWindowKeepingItsCorner) {
    Make();
    const SRect before = w->GetWindowRect();
    Notify("install_setting", kNotifyClick);
    EXPECT_EQ(Size(), (SSize{650, 571}));
    EXPECT_TRUE(w->IsSettingsOpen());
    EXPECT_EQ(w->GetWindowRect().left, before.left);
    EXPECT_EQ(w->GetWindowRect().top, before.top);
    Notify("install_setting", kNotifyClick);
    EXPECT_EQ(Size(), (SSize{650, 371}));
    EXPECT_FALSE(w->IsSettingsOpen());
}

TEST_F(MainWindowTest, ClicksGoToTheSessionByControlName) {
    Make();
    struct SCase {
        const char* control;
        const char* call;
    } cases[] = {{"closebtn", "close"},
                 {"install_btn", "install"},
                 {"retry_btn", "retry"},
                 {"start_app", "usenow"},
                 {"browser_btn", "browse"}};
    // Clearing calls before each click and expecting exactly one tag shows that each click reaches
    // only its own handler, and only once.
    for (const auto& c : cases) {
        controller.calls.clear();
        Notify(c.control, kNotifyClick);
        EXPECT_EQ(controller.calls, (std::vector<std::string>{c.call})) << c.control;
    }
    // The running page's minimise button minimises the window itself instead of going through the
    // controller.
    Notify("install_minbtn", kNotifyClick);
    EXPECT_TRUE(w->IsMinimized());
}

TEST_F(MainWindowTest, TheLicenceBoxEnablesTheInstallButton) {
    Make();
    auto* box = C<CCheckBoxUI>("license_checkbox");
    EXPECT_FALSE(C("install_btn")->IsEnabled());
    // Ticking the licence box enables the install button at once, with no other event needed.
    box->SetCheck(true);
    EXPECT_TRUE(C("install_btn")->IsEnabled());
    // The install button has an empty accessible description while enabled, and one mentioning
    // agreement while disabled.
    EXPECT_EQ(uikit::AccDescription({C("install_btn"), -1}), "");
    box->SetCheck(false);
    EXPECT_FALSE(C("install_btn")->IsEnabled());
    EXPECT_NE(uikit::AccDescription({C("install_btn"), -1}).find("agree"), std::string::npos)
        << "a screen reader hears why the button is disabled";
}

TEST_F(MainWindowTest, LicenceLinksFollowTheLanguage) {
    // Only German has links here, so English must open nothing even though the record carries an
    // install URL.
    controller.state.Record().setLanguageLinks("de",
                                               {"https://127.0.0.1/privacy-de", "http://127.0.0.1/terms-de"});
    controller.state.Record().m_strInstallUrl = "unused";
    Make();
    // Sent with a literal type string while English is still selected.
    w->SendNotify(C("license_link"), "LINK", 0);
    EXPECT_TRUE(opened.empty()) << "English has no link and the record none either";
    // Picking the German entry through the backend drives the same path as a user. The controller
    // hears language 4, and texts switch to the de file.
    ASSERT_TRUE(backend.SelectComboItem(*w, "language_combox", 4)) << "German";
    EXPECT_TRUE(controller.Called("language 4"));
    EXPECT_EQ(C("install_btn")->GetText(), "de:install_btn");
    Notify("license_link", kNotifyLink, 0);
    Notify("license_link", kNotifyLink, 1);
    // Link index 2 lies past the two German links, so opened ends up holding exactly two URLs.
    Notify("license_link", kNotifyLink, 2);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://127.0.0.1/privacy-de", "http://127.0.0.1/terms-de"}));
}

TEST_F(MainWindowTest, TheImprovementBoxShowsTheStoredAnswerAndOnlyClicksAreStored) {
    struct SCase {
        std::optional<bool> stored;
        bool ticked;                                 // the box once the window is up
        std::vector<std::pair<bool, bool>> atStart;  // what the window tells the consent
    } cases[] = {
        {std::nullopt, true, {{true, false}}},  // the skin's state, for this run only
        {false, false, {}},
        {true, true, {}},
    };
    for (const SCase& c : cases) {
        storedConsent = c.stored;
        consentCalls.clear();
        Make();
        auto* box = C<CCheckBoxUI>("agree_improvement");
        EXPECT_EQ(box->IsSelected(), c.ticked);
        EXPECT_EQ(consentCalls, c.atStart);
        consentCalls.clear();
        // Two clicks flip the box and flip it back. Each click is stored as the user's own choice,
        // with the box's new state.
        ASSERT_TRUE(backend.ClickControl(*w, "agree_improvement"));
        ASSERT_TRUE(backend.ClickControl(*w, "agree_improvement"));
        EXPECT_EQ(consentCalls, (std::vector<std::pair<bool, bool>>{{!c.ticked, true}, {c.ticked, true}}));
        // Destroys the window so the next case's Make starts from a fresh window.
        w.reset();
    }
}

// This skin has none of the progress detail controls. Retry and install details must leave the
// label exactly as SetProgress left it, and must add no controls.
TEST_F(MainWindowTest, ASkinWithoutTheDetailLineShowsNothingExtra) {
    Make();
    w->ShowPage(session::EPage::Running);
    w->SetProgress(7);
    const std::string progressText = C("install_label")->GetText();
    session::SProgressDetail retrying(session::SProgressDetail::EKind::Retrying);
    retrying.nRetryInSeconds = 4;
    w->SetProgressDetail(retrying);
    w->SetProgressDetail(session::SProgressDetail::EKind::Installing);
    EXPECT_EQ(C("install_label")->GetText(), progressText);
    for (const char* name : {"progress_detail", "detail_retrying", "detail_installing"})
        EXPECT_EQ(C(name), nullptr) << name;
}

TEST_F(MainWindowTest, OnlyWebLinksGoToTheDesktopOpener) {
    // The desktop's opener would run a local file, a program or another scheme's handler.
    controller.state.Record().m_strPrivacyUrl = "file:///etc/passwd";
    controller.state.Record().m_strLicenseUrl = "/usr/bin/xterm";
    Make();
    Notify("license_link", kNotifyLink, 0);
    Notify("license_link", kNotifyLink, 1);
    // An advice URL with a non-web scheme is refused as well.
    controller.state.SetAdviceUrl("smb://127.0.0.1/share/a.exe");
    Notify("text_fail_advice", kNotifyLink, 0);
    EXPECT_TRUE(opened.empty()) << opened.size();
    // An https URL set after Make is read at click time and opened.
    controller.state.Record().m_strPrivacyUrl = "https://127.0.0.1/privacy";
    Notify("license_link", kNotifyLink, 0);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://127.0.0.1/privacy"}));
}

TEST_F(MainWindowTest, TheAdviceLinkOpensTheManualDownloadWithThePackageName) {
    struct SCase {
        std::string advice;
        int type;
        std::vector<std::string> candidates;
        bool tracking;
        std::string exe;
        // With an advice URL and tracking on, setup_1234.run gets ?package= with its file name
        // appended. setup.run with tracking on, and setup_1.run with tracking off, open the bare
        // advice URL. Without advice, the candidate list and downloader type decide. Type 3 opens
        // the entry without cdn, and type 2 opens the entry with cdn. A type 2 list without a cdn
        // entry, or type 5, opens nothing.
        std::string opened;  // empty: nothing opens
    } cases[] = {
        {"http://127.0.0.1/a.exe",
         1,
         {},
         true,
         "/x/setup_1234.run",
         "http://127.0.0.1/a.exe?package=setup_1234.run"},
        {"http://127.0.0.1/a.exe", 1, {}, true, "/x/setup.run", "http://127.0.0.1/a.exe"},
        {"http://127.0.0.1/a.exe", 1, {}, false, "/x/setup_1.run", "http://127.0.0.1/a.exe"},
        {"",
         3,
         {"http://127.0.0.1/cdn.a.exe", "http://127.0.0.1/b.exe"},
         false,
         "",
         "http://127.0.0.1/b.exe"},
        {"",
         2,
         {"http://127.0.0.1/b.exe", "http://127.0.0.1/cdn.a.exe"},
         false,
         "",
         "http://127.0.0.1/cdn.a.exe"},
        {"", 2, {"http://127.0.0.1/b.exe"}, false, "", ""},
        {"", 5, {"http://127.0.0.1/b.exe"}, false, "", ""},
    };
    // The window is made once, and each case's state is read when the link is clicked.
    Make();
    for (const auto& c : cases) {
        opened.clear();
        controller.state.SetAdviceUrl(c.advice);
        controller.state.Record().m_nDownloaderType = c.type;
        controller.state.Record().m_vecUrlCandidates = c.candidates;
        controller.state.SetPackageTracking(c.tracking);
        controller.state.SetExecutablePath(c.exe);
        Notify("text_fail_advice", kNotifyLink, 0);
        EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
            << c.advice << " type " << c.type;
    }
}

// The same link event is recorded with First or Retry, depending on what the controller's
// IsRetried returns at click time.
TEST_F(MainWindowTest, TheAdviceLinkReportsFirstOrRetry) {
    CScopedRecordingSink sink;
    Make();
    Notify("text_fail_advice", kNotifyLink, 0);
    controller.retried = true;
    Notify("text_fail_advice", kNotifyLink, 0);
    EXPECT_EQ(sink.Events(),
              (std::vector<SRecordedEvent>{{"Download", "8-2.ClickInstallLink", "First", false},
                                           {"Download", "8-2.ClickInstallLink", "Retry", false}}));
}

TEST_F(MainWindowTest, PagesProgressAndTheCarousel) {
    Make();
    w->ShowPage(session::EPage::Running);
    w->UpdateLayout();
    // The running page is 360 tall and is recentred horizontally on the 1920 wide screen.
    EXPECT_EQ(Size(), (SSize{650, 360}));
    EXPECT_EQ(w->GetWindowRect().left, (1920 - 650) / 2) << "centred on the screen";
    EXPECT_EQ(C<CTabLayoutUI>("main_tablayout")->GetCurSel(), 1);
    // The percentage sits inside a colour tag, ahead of the language file's text.
    EXPECT_EQ(C("install_label")->GetText(), "{c #0057FF}0%{/c} en");
    ASSERT_NE(w->GetCarousel(), nullptr);
    // The banner row holds a single child once the carousel is set up.
    EXPECT_EQ(C<CContainerUI>("hor_banner")->GetCount(), 1);

    w->SetProgress(42);
    EXPECT_EQ(C("install_label")->GetText(), "{c #0057FF}42%{/c} en");
    EXPECT_EQ(C<CProgressUI>("install_progress")->GetValue(), 42);

    // After 3000 ms a slide starts, and 400 ms more finishes it on picture 1.
    backend.AdvanceTime(3000);
    EXPECT_TRUE(w->GetCarousel()->IsSliding()) << "a slide every 3 s";
    backend.AdvanceTime(400);
    EXPECT_EQ(w->GetCarousel()->GetCurrent(), 1);

    // Failure returns to main tab 0 with result sub-page 1, shows the failure layout, stops the
    // carousel timer and keeps the 360 height.
    w->ShowPage(session::EPage::Failure);
    EXPECT_EQ(C<CTabLayoutUI>("main_tablayout")->GetCurSel(), 0);
    EXPECT_EQ(C<CTabLayoutUI>("page_layout")->GetCurSel(), 1);
    EXPECT_TRUE(C("layout_install_fail")->IsVisible());
    EXPECT_FALSE(C("layout_install_ok")->IsVisible());
    EXPECT_FALSE(w->HasTimer(InstallUIMainWnd::kCarouselTimer)) << "the carousel stops";
    EXPECT_EQ(Size(), (SSize{650, 360}));

    // Showing Running again brings the success layout back. Success also shows start_app and hides
    // the failure layout.
    w->ShowPage(session::EPage::Running);
    EXPECT_TRUE(C("layout_install_ok")->IsVisible());
    w->ShowPage(session::EPage::Success);
    EXPECT_TRUE(C("start_app")->IsVisible());
    EXPECT_FALSE(C("layout_install_fail")->IsVisible());
}

TEST_F(MainWindowTest, ABannerDotSlidesToItsPage) {
    Make();
    w->ShowPage(session::EPage::Running);
    w->UpdateLayout();
    auto* dots = C<CContainerUI>("hor_option");
    // Selecting the third dot starts a slide straight to picture 2, which is finished after 400
    // ms.
    dynamic_cast<COptionUI*>(dots->GetItemAt(2))->Selected(true);
    EXPECT_TRUE(w->GetCarousel()->IsSliding());
    backend.AdvanceTime(400);
    EXPECT_EQ(w->GetCarousel()->GetCurrent(), 2);
}

TEST_F(MainWindowTest, HostileProgressTemplatesShowAsText) {
    // Language file 0 is replaced with a label text made of printf directives.
    resources->Add(LanguageFilePath(0), R"(<VerticalLayout><VerticalLayout name="install_page">
        <Label name="install_label" text="%s%n %0.f%%%d"/></VerticalLayout></VerticalLayout>)");
    Make();
    w->ShowPage(session::EPage::Running);
    w->SetProgress(50);
    // The template must be shown verbatim rather than used as a format, while the bar still takes
    // the value.
    EXPECT_EQ(C("install_label")->GetText(), "%s%n %0.f%%%d");
    EXPECT_EQ(C<CProgressUI>("install_progress")->GetValue(), 50);
}

TEST_F(MainWindowTest, BoxesSpeakTheCurrentLanguageAndAskTheSessionToDeleteThePackage) {
    Make();
    // Selects the German entry so the box must take its texts from the de file, not from the
    // language at startup.
    ASSERT_TRUE(backend.SelectComboItem(*w, "language_combox", 4));
    // WhenIdle runs inside ShowMessageBox's modal loop, so the box is inspected and answered while
    // the call below is still blocked.
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(*context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->FindControl("msg_describe")->GetText(), "de:MD5FailDesText");
        EXPECT_TRUE(backend.ClickControl(*box, "btn_yes"));
    });
    EXPECT_EQ(w->ShowMessageBox(7), 1);
    // The delete request reaches the controller only after Pump runs the queued work.
    backend.Pump();
    EXPECT_TRUE(controller.Called("delete"));
}

TEST_F(MainWindowTest, APathShownBeforeTheLayoutExistsAppearsWithIt) {
    // The path is given before Create, with no layout loaded yet; the window keeps it and fills
    // the edit once the layout exists.
    w = std::make_unique<InstallUIMainWnd>(controller, 42, services);
    w->ShowInstallPath("/opt/Kestrix");
    ASSERT_TRUE(w->Create(*context, 0, "Kestrix Toolkit"));
    EXPECT_EQ(C("install_file_path_edit")->GetText(), "/opt/Kestrix");
}

TEST_F(MainWindowTest, APlainMessageShowsItsTextWithOneButton) {
    Make();
    bool seen = false;
    backend.WhenIdle([&] {
        CWindowUI* box = FindWindowOfClass(*context, "MESSAGEBOX_UI_Frame");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->FindControl("msg_describe")->GetText(), "The package was replaced by hand.");
        // The plain message shows its text directly but labels the yes button from the language
        // file, and it hides the no button.
        EXPECT_EQ(box->FindControl("btn_yes")->GetText(), "en:OkButtonText");
        EXPECT_FALSE(box->FindControl("btn_no")->IsVisible());
        box->UpdateLayout();
        seen = backend.ClickControl(*box, "btn_yes");
    });
    w->ShowPlainMessage("Test mode", "The package was replaced by hand.");
    EXPECT_TRUE(seen);
}

TEST_F(MainWindowTest, TheFolderPickerUpdatesTheFreeSpace) {
    Make();
    // A picked folder refreshes the free space label from services.freeSpace. The second pick has
    // nothing queued, which acts as a cancel and returns nullopt.
    backend.QueueFolderPick(std::string("/data"));
    EXPECT_EQ(w->PickFolder(), std::optional<std::string>("/data"));
    EXPECT_EQ(C("space_free")->GetText(), "en free 5.0GB");
    EXPECT_EQ(w->PickFolder(), std::nullopt) << "cancelled";
    // Showing a new path after a pick is still reflected in the edit.
    w->ShowInstallPath("/data/Kestrix");
    EXPECT_EQ(C("install_file_path_edit")->GetText(), "/data/Kestrix");
}

TEST_F(MainWindowTest, ClosingTellsTheSessionOnceAndDestroysTheWindow) {
    Make();
    // CloseView hides the window at once. The window is destroyed only when Pump runs, and
    // OnViewClosed is reported exactly once.
    w->CloseView();
    EXPECT_FALSE(w->IsWindowVisible());
    backend.Pump();
    EXPECT_EQ(w->GetHWND(), 0u);
    EXPECT_EQ(std::count(controller.calls.begin(), controller.calls.end(), "closed"), 1);
}

TEST_F(MainWindowTest, TheWaitingWindowRunsWithTheMainWindowHidden) {
    std::atomic<bool> started{false};
    // Replaced before Make because the window takes its services when it is constructed.
    services.startProgram = [&](const std::string&, int, const std::string&) {
        started = true;
        return 0;
    };
    Make();
    // While the waiting window is up the main window is hidden. Closing the waiting window ends
    // RunWaitingWindow.
    backend.WhenIdle([&] {
        EXPECT_FALSE(w->IsWindowVisible());
        CWindowUI* waiting = FindWindowOfClass(*context, "CALIENTWND_UI_Frame");
        ASSERT_NE(waiting, nullptr);
        waiting->Close(0);
    });
    session::SProgramStart start;
    start.strProgram = "\"/opt/app\"";
    start.strSecond = "\"\"";
    start.nGifDuration = 3;
    start.strVersion = "1.0.0.0";
    start.strName = "Kestrix Toolkit";
    EXPECT_TRUE(w->RunWaitingWindow(start));
    EXPECT_TRUE(started) << "the waiting window started the program";
    // No waiting window remains after RunWaitingWindow returns.
    EXPECT_EQ(FindWindowOfClass(*context, "CALIENTWND_UI_Frame"), nullptr);
}

TEST_F(MainWindowTest, APackageThatIsNotAnInstallerIsRevealed) {
    Make();
    // The package path is handed to services.revealFile as given, and the main window stays
    // visible.
    w->RevealPackage("/work/pkg/Kestrix_1.0.apk");
    EXPECT_EQ(revealed, (std::vector<std::string>{"/work/pkg/Kestrix_1.0.apk"}));
    EXPECT_TRUE(w->IsWindowVisible()) << "the installer stays open";
}

}  // namespace
}  // namespace window_test
