// The real installer's window against the local distribution server, by real clicks: the ways an
// installation fails (each ending in its box, the failure page and a retry), a shortage of disk
// space, and closing the window while a download runs.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallerScreen.h"
#include "SignFile.h"
#include "WindowInstaller.h"
#include "XServer.h"
#include "entry/EntryFixture.h"
#include "uikit/Container.h"
#include "uikit/Window.h"
#include "window/CustomControls.h"

namespace fs = std::filesystem;
using namespace installer_screen;
using uikit::SPoint;
using uikit::SRect;
using uikit_screen::CXServer;

namespace {

// Generous: a loaded machine only makes the states come later.
constexpr auto kStateLimit = std::chrono::seconds(60);
constexpr auto kRunLimit = std::chrono::seconds(120);
// Up to three downloads that each wait out their half minute without progress.
constexpr auto kStallLimit = std::chrono::seconds(180);
const std::string kShots = KESTRIX_BINARY_DIR "/tests/window-screen";
const std::string kPackage = "/kestrix/KestrixToolkit_setup.run";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The main window's pages as the window shows them.
enum class EView { First, Running, Failure, Success };

void Arrange(uikit::CWindowUI& window, EView eView) {
    auto select = [&](const char* pszName, int nIndex) {
        if (auto* pTab = dynamic_cast<uikit::CTabLayoutUI*>(window.FindControl(pszName)))
            pTab->SelectItem(nIndex);
    };
    auto show = [&](const char* pszName, bool bShow) {
        if (uikit::CControlUI* c = window.FindControl(pszName))
            c->SetVisible(bShow);
    };
    switch (eView) {
        case EView::First:
            break;
        case EView::Running:
            select("main_tablayout", 1);
            select("page_layout", 1);
            break;
        case EView::Failure:
        case EView::Success:
            select("main_tablayout", 0);
            select("page_layout", 1);
            show("layout_install_ok", eView == EView::Success);
            show("layout_install_fail", eView == EView::Failure);
            show("start_app", eView == EView::Success);
            break;
    }
}

// Inside a button's face, clear of its caption and its rounded corners.
SPoint FaceOf(const SRect& rc) {
    return {rc.left + 8, rc.top + rc.Height() / 2};
}

// The processes whose command line holds the text.
std::vector<pid_t> ProcessesWith(const std::string& strText) {
    std::vector<pid_t> vecPids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string strName = entry.path().filename().string();
        if (strName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string strLine = ReadAll(entry.path() / "cmdline");
        std::replace(strLine.begin(), strLine.end(), '\0', ' ');
        if (strLine.find(strText) != std::string::npos)
            vecPids.push_back(static_cast<pid_t>(std::stol(strName)));
    }
    return vecPids;
}

class InstallerPaths : public CWindowInstallerTest {
  protected:
    void SetUp() override {
        x = &CXServer::Get();
        if (!x->Backend())
            GTEST_SKIP() << "no display: " << x->Why();
        window::RegisterCustomControls();
        fs::create_directories(kShots);
        m_nId = NewDownloaderId();
        m_strDir = Path("install");
    }
    void TearDown() override {
        if (m_child)
            m_child->Kill();
        // A product installer of a failed test runs in a process group of its own; its folder
        // argument is this test's own temporary folder.
        if (!m_strDir.empty()) {
            for (pid_t pid : ProcessesWith("/DIR=" + m_strDir))
                ::kill(pid, SIGKILL);
        }
    }

    // Starts the installer and waits for its first page, drawn.
    void Launch(const std::map<std::string, std::string>& mapLabels = {},
                const std::vector<std::string>& vecEnv = {}) {
        const std::string strInstaller = MakeWindowInstaller(m_nId, mapLabels);
        m_child = std::make_unique<CEntryChild>();
        ASSERT_TRUE(Start(*m_child, strInstaller, {"--dir=" + m_strDir}, vecEnv));
        const std::optional<SScreenWindow> main = WaitForWindow(*x, MainClass(), kStateLimit);
        ASSERT_TRUE(main.has_value()) << RunLogText() << StderrText();
        m_main = *main;
        const SRect install = Rect("InstallMainWnd.xml", m_main, EView::First, "install_btn");
        ASSERT_FALSE(
            WaitForPixels(*x, m_main, kStateLimit,
                          [&](const auto& p) { return IsSkinBlue(PixelAt(p, m_main, FaceOf(install))); })
                .empty())
            << "the first page with its install button";
        Shoot(*x, m_main, Shot("first"));
    }

    // Starts the install of a package the server sends slowly (minutes for the whole file) and
    // waits until its first bytes went out; pSlowRule receives the slow rule.
    void StartASlowDownload(int* pSlowRule = nullptr);
    // After a cancel during the download: nothing installed, the partial package kept with its plan.
    void ExpectThePartialPackageKept();

    std::string MainClass() const { return "QM_UI_Frame_" + std::to_string(m_nId); }
    std::string Shot(const std::string& strState) const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strName = std::string(info->name());
        std::replace(strName.begin(), strName.end(), '/', '-');
        return kShots + "/installer-" + strName + "-" + strState + ".png";
    }

    SRect Rect(const std::string& strLayout, const SScreenWindow& window, EView eView,
               const std::string& strName) {
        const std::string strKey = strLayout + "/" + std::to_string(window.width) + "x" +
                                   std::to_string(window.height) + "/" +
                                   std::to_string(static_cast<int>(eView));
        auto cached = m_mapRects.find(strKey);
        if (cached == m_mapRects.end()) {
            cached = m_mapRects
                         .emplace(strKey, LayoutRects(KESTRIX_DEFAULT_SKIN_DIR, strLayout,
                                                      {window.width, window.height},
                                                      [eView](uikit::CWindowUI& w) { Arrange(w, eView); }))
                         .first;
        }
        auto it = cached->second.find(strName);
        EXPECT_NE(it, cached->second.end()) << strName << " in " << strLayout;
        return it == cached->second.end() ? SRect{} : it->second;
    }
    // The main window as it is now (the running page is smaller than the first one).
    SScreenWindow Main() {
        std::optional<SScreenWindow> main = WaitForWindow(*x, MainClass(), kStateLimit);
        return main ? *main : m_main;
    }
    void Click(const SScreenWindow& window, SPoint client) {
        const SPoint pt = window.Screen(client);
        x->Click(pt.x, pt.y);
    }
    void ClickMain(EView eView, const std::string& strName) {
        m_main = Main();
        Click(m_main, Rect("InstallMainWnd.xml", m_main, eView, strName).Center());
    }

    // The box that opens next, drawn: its yes-button, and its icon unless the kind hides it.
    std::optional<SScreenWindow> WaitForBox(bool bIcon = true, std::chrono::seconds limit = kStateLimit) {
        std::optional<SScreenWindow> box = WaitForWindow(*x, "MESSAGEBOX_UI_Frame", limit);
        if (!box)
            return box;
        const SPoint yes = FaceOf(Rect("MessageBox.xml", *box, EView::First, "btn_yes"));
        const SRect icon = Rect("MessageBox.xml", *box, EView::First, "iconimage");
        const SPoint iconFace{icon.left + 4, icon.top + icon.Height() / 2};
        EXPECT_FALSE(WaitForPixels(*x, *box, kStateLimit,
                                   [&](const auto& p) {
                                       return IsSkinBlue(PixelAt(p, *box, yes)) &&
                                              IsSkinBlue(PixelAt(p, *box, iconFace)) == bIcon;
                                   })
                         .empty())
            << "the box's button, " << (bIcon ? "with" : "without") << " its icon";
        // Where it stands now that it is drawn: it is centred over its owner after it opens.
        return WaitForWindow(*x, "MESSAGEBOX_UI_Frame", kStateLimit);
    }
    void ClickBox(const SScreenWindow& box, const std::string& strButton) {
        Click(box, Rect("MessageBox.xml", box, EView::First, strButton).Center());
    }

    // Waits until the main window shows a result page: its button, and the cross or the check mark.
    // The window is looked up afresh each time: the page before may have had another size.
    bool WaitForResult(EView eView) {
        const bool bFailure = eView == EView::Failure;
        const auto deadline = std::chrono::steady_clock::now() + kStateLimit;
        for (;;) {
            const SScreenWindow main = Main();
            const SPoint button =
                FaceOf(Rect("InstallMainWnd.xml", main, eView, bFailure ? "retry_btn" : "start_app"));
            const SRect logo =
                Rect("InstallMainWnd.xml", main, eView, bFailure ? "logo_install_fail" : "logo_install_ok");
            const SPoint mark = bFailure ? logo.Center() : SPoint{logo.left + 38, logo.bottom - 28};
            const std::vector<std::uint32_t> pixels = Shoot(*x, main);
            if (!pixels.empty() && IsSkinBlue(PixelAt(pixels, main, button)) &&
                IsSkinBlue(PixelAt(pixels, main, mark))) {
                m_main = main;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The kinds of the boxes the run opened, in order (from its log, complete once it ended).
    std::vector<int> BoxKinds() const {
        std::vector<int> vecKinds;
        const std::string strLog = RunLogText();
        const std::string strMark = " Error Msg Box Tip: ";
        for (size_t n = strLog.find(strMark); n != std::string::npos; n = strLog.find(strMark, n + 1))
            vecKinds.push_back(std::atoi(strLog.c_str() + n + strMark.size()));
        return vecKinds;
    }

    // The analytics events the collector received, as "action/label".
    std::vector<std::string> Events() const {
        std::vector<std::string> vecEvents;
        for (const auto& call : m_pServices->Calls(fakeservices::kGa4)) {
            auto action = call.mapQuery.find("ep.qm_action");
            auto label = call.mapQuery.find("ep.qm_label");
            if (action != call.mapQuery.end())
                vecEvents.push_back(action->second + "/" +
                                    (label != call.mapQuery.end() ? label->second : ""));
        }
        return vecEvents;
    }
    bool HasEvent(const std::string& strEvent) const {
        const std::vector<std::string> vecEvents = Events();
        return std::find(vecEvents.begin(), vecEvents.end(), strEvent) != vecEvents.end();
    }
    std::string EventText() const {
        std::string strText;
        for (const std::string& strEvent : Events())
            strText += strEvent + "\n";
        return strText;
    }

    bool Installed() const { return fs::exists(fs::path(m_strDir) / "Kestrix Toolkit" / "KestrixToolkit"); }

    CXServer* x = nullptr;
    int32_t m_nId = 0;
    std::string m_strDir;
    std::unique_ptr<CEntryChild> m_child;
    SScreenWindow m_main;
    // Control positions per layout, window size and page.
    std::map<std::string, std::map<std::string, SRect>> m_mapRects;

  public:
    std::vector<int> m_vecRules;  // the faults the mend takes away
    int32_t Id() const { return m_nId; }
};

// One way the installation fails after the install click, and how the world is mended for the retry.
struct SFailureCase {
    const char* pszName;
    int nBox;                       // the box kind the window shows
    std::chrono::seconds boxLimit;  // how long the failure may take to show
    const char* pszEvent;           // an event the failure sends
    // Breaks the world before the start; answers the labels the installer is made with.
    std::function<std::map<std::string, std::string>(InstallerPaths&, std::vector<std::string>& vecEnv)>
        fnBreak;
    // Mends it before the retry; empty: the retry fails the same way.
    std::function<void(InstallerPaths&)> fnMend;
    int nExitUnmended;  // the exit status when the retry fails too
};

void PrintTo(const SFailureCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class InstallerFailure : public InstallerPaths, public ::testing::WithParamInterface<SFailureCase> {};

TEST_P(InstallerFailure, BoxThenFailurePageThenRetry) {
    const SFailureCase& c = GetParam();
    Describe(m_nId, {});
    std::vector<std::string> vecEnv;
    const std::map<std::string, std::string> mapLabels = c.fnBreak(*this, vecEnv);
    ASSERT_NO_FATAL_FAILURE(Launch(mapLabels, vecEnv));

    ClickMain(EView::First, "install_btn");
    std::optional<SScreenWindow> box = WaitForBox(true, c.boxLimit);
    ASSERT_TRUE(box.has_value()) << RunLogText();
    Shoot(*x, *box, Shot("box"));
    // The box is shown over the running page; the result page comes once it is dismissed.
    const SScreenWindow running = Main();
    EXPECT_EQ(running.height, 360);
    const SPoint retry = FaceOf(Rect("InstallMainWnd.xml", running, EView::Failure, "retry_btn"));
    const std::vector<std::uint32_t> under = Shoot(*x, running, Shot("under-box"));
    EXPECT_FALSE(IsSkinBlue(PixelAt(under, running, retry))) << "no retry button yet";
    ClickBox(*box, "btn_yes");
    ASSERT_TRUE(WaitUntilNoWindow(*x, "MESSAGEBOX_UI_Frame", kStateLimit));
    ASSERT_TRUE(WaitForResult(EView::Failure)) << RunLogText();
    Shoot(*x, m_main, Shot("failure"));
    EXPECT_FALSE(Installed());

    if (c.fnMend)
        c.fnMend(*this);
    ClickMain(EView::Failure, "retry_btn");
    if (c.fnMend) {
        ASSERT_TRUE(WaitForResult(EView::Success)) << RunLogText();
        Shoot(*x, m_main, Shot("success"));
        EXPECT_TRUE(Installed()) << RunLogText();
    } else {
        box = WaitForBox(true, c.boxLimit);
        ASSERT_TRUE(box.has_value()) << RunLogText();
        ClickBox(*box, "closebtn");
        ASSERT_TRUE(WaitUntilNoWindow(*x, "MESSAGEBOX_UI_Frame", kStateLimit));
        ASSERT_TRUE(WaitForResult(EView::Failure)) << RunLogText();
        EXPECT_FALSE(Installed());
    }
    // A result page closes without a question.
    ClickMain(c.fnMend ? EView::Success : EView::Failure, "closebtn");
    const std::optional<int> nExit = m_child->Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << RunLogText();
    EXPECT_EQ(*nExit, c.fnMend ? 0 : c.nExitUnmended) << RunLogText() << StderrText();

    const std::vector<int> vecBoxes = c.fnMend ? std::vector<int>{c.nBox} : std::vector<int>{c.nBox, c.nBox};
    EXPECT_EQ(BoxKinds(), vecBoxes) << RunLogText();
    EXPECT_TRUE(HasEvent(c.pszEvent)) << EventText();
    EXPECT_TRUE(HasEvent("8-1.ClickTryAgain/First")) << EventText();
    EXPECT_TRUE(HasEvent(c.fnMend ? "Close/close06" : "Close/close05")) << EventText();
    EXPECT_EQ(RunLogText().find("unknown glyphs"), std::string::npos) << RunLogText();
}

void Mend(InstallerPaths& t) {
    for (int nRule : t.m_vecRules)
        t.m_server.Server().RemoveRule(nRule);
}

void ServeTheSample(InstallerPaths& t) {
    fs::copy_file(fs::path(KESTRIX_SAMPLE_DIR) / "KestrixToolkit_setup.run", t.ServedFile(kPackage),
                  fs::copy_options::overwrite_existing);
}

const SFailureCase kFailures[] = {
    // Every download attempt finds no file: the server cannot be reached (box 8).
    {"FileMissingOnTheServer", 8, kStateLimit, "8.DownFail/First",
     [](InstallerPaths& t, std::vector<std::string>&) {
         distserver::SRule missing = CDistServerFixture::PathRule(kPackage);
         missing.m_nStatus = 404;
         t.m_vecRules.push_back(t.m_server.AddRule(missing));
         return std::map<std::string, std::string>{};
     },
     Mend, 0},
    // The server closes every connection for the package without a word (box 8 as well).
    {"ServerClosesEveryConnection", 8, kStateLimit, "DownErrorCode/error6",
     [](InstallerPaths& t, std::vector<std::string>&) {
         distserver::SRule drop = CDistServerFixture::PathRule(kPackage);
         drop.m_bDropBeforeHeaders = true;
         t.m_vecRules.push_back(t.m_server.AddRule(drop));
         return std::map<std::string, std::string>{};
     },
     Mend, 0},
    // The first probes find no file, so the early attempts end at once; the last attempt's segments
    // get their headers and then nothing for good: after its half minute without progress the
    // download counts as interrupted (box 10). Whatever number of probes an attempt makes, the last
    // attempt comes after the three answered 404, so the box is 10; the time it takes is one to
    // three such half minutes.
    {"LastAttemptStalls", 10, kStallLimit, "DownErrorCode/error10",
     [](InstallerPaths& t, std::vector<std::string>&) {
         distserver::SRule missing = CDistServerFixture::PathRule(kPackage);
         missing.m_match.m_strMethod = "HEAD";
         missing.m_nStatus = 404;
         missing.m_nTimes = 3;
         t.m_vecRules.push_back(t.m_server.AddRule(missing));
         distserver::SRule stall = CDistServerFixture::PathRule(kPackage);
         stall.m_match.m_strMethod = "GET";
         stall.m_nStallAfter = 0;
         t.m_vecRules.push_back(t.m_server.AddRule(stall));
         return std::map<std::string, std::string>{};
     },
     Mend, 0},
    // One byte of the signed installer changed on the server (its MD5 announced as served): the
    // signature check fails (box 7); the box has the package deleted, so the retry downloads the
    // intact file afresh.
    {"TamperedInstaller", 7, kStateLimit, "FlowError/DL014",
     [](InstallerPaths& t, std::vector<std::string>&) {
         std::string strBytes = ReadAll(t.ServedFile(kPackage));
         strBytes[strBytes.size() / 2] ^= 0x20;
         std::ofstream(t.ServedFile(kPackage), std::ios::binary | std::ios::trunc) << strBytes;
         t.Describe(t.Id(), {});
         return std::map<std::string, std::string>{};
     },
     ServeTheSample, 0},
    // A whole, well-formed signature by a key the skin's trust bundle does not know (box 7).
    {"SignedWithAnotherKey", 7, kStateLimit, "FlowError/DL014",
     [](InstallerPaths& t, std::vector<std::string>&) {
         std::string strError;
         EXPECT_TRUE(signing::SignFileInPlace(t.ServedFile(kPackage), KESTRIX_TESTCA_DIR "/foreign-key.pem",
                                              KESTRIX_TESTCA_DIR "/foreign-cert.pem", strError))
             << strError;
         t.Describe(t.Id(), {});
         return std::map<std::string, std::string>{};
     },
     ServeTheSample, 0},
    // The product installer ends without installing (box 6); it does so again on the retry.
    {"ProductInstallerFails",
     6,
     kStateLimit,
     "FlowError/DL016",
     [](InstallerPaths&, std::vector<std::string>& vecEnv) {
         vecEnv.push_back("KESTRIX_SAMPLE_EXIT=3");
         vecEnv.push_back("KESTRIX_SAMPLE_NO_INSTALL=1");
         return std::map<std::string, std::string>{};
     },
     {},
     17},
};

INSTANTIATE_TEST_SUITE_P(Window, InstallerFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The update server announces an installer larger than any disk. The start-up query is held, so the
// install click comes before the size is known: the worker finds the shortage and the failure page
// shows without a box. The retry knows the size and stops at the check before the install, with
// the no-space box over the failure page.
TEST_F(InstallerPaths, NoSpaceFailsTheInstallThenTheRetryIsRefused) {
    Describe(m_nId, At(kPackage, "", "9000000000000000000"));
    distserver::SRule held = CDistServerFixture::PathRule("/queryDownloader");
    held.m_bStallBeforeHeaders = true;
    held.m_nTimes = 1;
    m_server.AddRule(held);
    ASSERT_NO_FATAL_FAILURE(Launch());

    ClickMain(EView::First, "install_btn");
    ASSERT_TRUE(WaitForResult(EView::Failure)) << RunLogText();
    Shoot(*x, m_main, Shot("failure"));
    EXPECT_TRUE(FindWindows(*x, "MESSAGEBOX_UI_Frame").empty());

    ClickMain(EView::Failure, "retry_btn");
    std::optional<SScreenWindow> box = WaitForBox();
    ASSERT_TRUE(box.has_value()) << RunLogText();
    Shoot(*x, *box, Shot("box"));
    ClickBox(*box, "btn_yes");
    ASSERT_TRUE(WaitUntilNoWindow(*x, "MESSAGEBOX_UI_Frame", kStateLimit));
    ASSERT_TRUE(WaitForResult(EView::Failure)) << "the failure page stays";

    ClickMain(EView::Failure, "closebtn");
    const std::optional<int> nExit = m_child->Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << RunLogText();
    EXPECT_EQ(*nExit, 5) << RunLogText() << StderrText();
    EXPECT_EQ(BoxKinds(), std::vector<int>{11}) << RunLogText();
    EXPECT_TRUE(m_server.RequestsFor(kPackage).empty()) << "nothing was downloaded";
    EXPECT_TRUE(HasEvent("FlowError/DL008")) << EventText();
    const std::string strEvents = EventText();
    EXPECT_NE(strEvents.find("NoEnoughSpace/download_"), std::string::npos) << "the download drive is short";
    EXPECT_TRUE(HasEvent("Close/close05")) << EventText();
    EXPECT_FALSE(Installed());
}

// The package's body bytes the server has sent so far.
int64_t BytesServed(const CDistServerFixture& server) {
    int64_t nBytes = 0;
    for (const auto& request : server.RequestsFor(kPackage))
        nBytes += request.m_nBodyBytes;
    return nBytes;
}

// The task files of partial packages under a folder.
std::vector<fs::path> TaskFiles(const std::string& strFolder) {
    std::vector<fs::path> vecFiles;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(strFolder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".xml" && it->path().stem().extension() == ".run")
            vecFiles.push_back(it->path());
    }
    return vecFiles;
}

// Closing while the package downloads asks first: "Continue" keeps the download going; "Cancel"
// ends the installer, and what was fetched stays for the next run to resume.
TEST_F(InstallerPaths, CloseDuringTheDownloadAsksThenCancelKeepsThePartialPackage) {
    int nSlow = -1;
    ASSERT_NO_FATAL_FAILURE(StartASlowDownload(&nSlow));
    const auto deadline = std::chrono::steady_clock::now() + kStateLimit;
    Shoot(*x, Main(), Shot("running"));

    ClickMain(EView::Running, "closebtn");
    std::optional<SScreenWindow> box = WaitForBox(false);
    ASSERT_TRUE(box.has_value()) << RunLogText();
    Shoot(*x, *box, Shot("question"));
    ClickBox(*box, "btn_yes");
    ASSERT_TRUE(WaitUntilNoWindow(*x, "MESSAGEBOX_UI_Frame", kStateLimit));
    const int64_t nAfterContinue = BytesServed(m_server);
    while (BytesServed(m_server) <= nAfterContinue &&
           std::chrono::steady_clock::now() < deadline + kStateLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(BytesServed(m_server), nAfterContinue) << "the download goes on";
    EXPECT_FALSE(m_child->Wait(std::chrono::milliseconds(0)).has_value()) << "the installer still runs";

    ClickMain(EView::Running, "closebtn");
    box = WaitForBox(false);
    ASSERT_TRUE(box.has_value()) << RunLogText();
    ClickBox(*box, "btn_no");
    EXPECT_TRUE(WaitUntilNoWindow(*x, MainClass(), kStateLimit)) << "cancel hides the window at once";
    const std::optional<int> nExit = m_child->Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << "the installer ends after the cancel";
    EXPECT_EQ(*nExit, 18) << RunLogText() << StderrText();
    EXPECT_EQ(BoxKinds(), (std::vector<int>{2, 2})) << RunLogText();
    ExpectThePartialPackageKept();

    // The next run asks only for the rest.
    m_server.Server().RemoveRule(nSlow);
    const int64_t nBefore = BytesServed(m_server);
    CEntryChild again;
    ASSERT_TRUE(
        Start(again, (m_dir / "w" / "KestrixToolkit_setup.run").string(), {"--quiet", "--dir=" + m_strDir}));
    ASSERT_EQ(again.Wait(kRunLimit), 0) << again.Output();
    EXPECT_TRUE(Installed());
    EXPECT_LT(BytesServed(m_server) - nBefore, static_cast<int64_t>(fs::file_size(ServedFile(kPackage))))
        << "the second run fetched only what the first did not";
}

// A logout or a shutdown (SIGTERM) while the package downloads ends the window as a cancel: no
// question, the partial package keeps its plan, the exit status says cancelled, the log is whole.
TEST_F(InstallerPaths, TerminatedDuringTheDownloadCancelsWithoutAsking) {
    ASSERT_NO_FATAL_FAILURE(StartASlowDownload());
    m_child->Signal(SIGTERM);
    const std::optional<int> nExit = m_child->Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << "the installer ends after the signal";
    EXPECT_EQ(*nExit, 18) << RunLogText() << StderrText();
    EXPECT_TRUE(BoxKinds().empty()) << RunLogText();
    ExpectThePartialPackageKept();
    const std::string strLog = RunLogText();
    EXPECT_NE(strLog.find(" Signal 15: cancelling"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Wait exit 2"), std::string::npos) << "the log is written to its end\n" << strLog;
}

// The same while the close button's question is open: the box goes with the window.
TEST_F(InstallerPaths, TerminatedWhileTheCloseQuestionIsOpenCancels) {
    ASSERT_NO_FATAL_FAILURE(StartASlowDownload());
    ClickMain(EView::Running, "closebtn");
    ASSERT_TRUE(WaitForBox(false).has_value()) << RunLogText();
    m_child->Signal(SIGTERM);
    const std::optional<int> nExit = m_child->Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << "the installer ends after the signal";
    EXPECT_EQ(*nExit, 18) << RunLogText() << StderrText();
    EXPECT_EQ(BoxKinds(), (std::vector<int>{2})) << RunLogText();
    ExpectThePartialPackageKept();
}

void InstallerPaths::StartASlowDownload(int* pSlowRule) {
    Describe(m_nId, {});
    distserver::SRule slow = CDistServerFixture::PathRule(kPackage);
    slow.m_match.m_strMethod = "GET";
    slow.m_nRate = 2000;  // minutes for the whole file: what the test does comes mid-download
    const int nSlow = m_server.AddRule(slow);
    if (pSlowRule)
        *pSlowRule = nSlow;
    ASSERT_NO_FATAL_FAILURE(Launch());
    ClickMain(EView::First, "install_btn");
    ASSERT_TRUE(WaitForWindow(*x, MainClass(), kStateLimit, [](const SScreenWindow& w) {
        return w.height == 360;
    })) << "the running page";
    const auto deadline = std::chrono::steady_clock::now() + kStateLimit;
    while (BytesServed(m_server) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(BytesServed(m_server), 0);
}

void InstallerPaths::ExpectThePartialPackageKept() {
    EXPECT_TRUE(HasEvent("Close/close02")) << EventText();
    EXPECT_FALSE(Installed());
    const std::vector<fs::path> vecTasks = TaskFiles(Path("tmp"));
    ASSERT_EQ(vecTasks.size(), 1u) << RunLogText();
    EXPECT_TRUE(fs::exists(vecTasks[0].parent_path() / vecTasks[0].stem())) << vecTasks[0];
}

// The product installer hangs; closing the window while it runs asks, and "Cancel" ends the
// installer's processes and the run.
TEST_F(InstallerPaths, CloseWhileTheProductInstallerHangsEndsIt) {
    Describe(m_nId, {});
    const std::string strRecord = Path("installer-started.json");
    ASSERT_NO_FATAL_FAILURE(Launch({}, {"KESTRIX_SAMPLE_SLEEP=3600", "KESTRIX_SAMPLE_RECORD=" + strRecord}));

    ClickMain(EView::First, "install_btn");
    const auto deadline = std::chrono::steady_clock::now() + kStateLimit;
    while (!fs::exists(strRecord) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(strRecord)) << "the product installer runs";
    const std::string strInstallerArg = "/DIR=" + m_strDir;
    EXPECT_FALSE(ProcessesWith(strInstallerArg).empty());
    // The bar creeps on while the installer runs.
    const SScreenWindow running = Main();
    const SRect bar = Rect("InstallMainWnd.xml", running, EView::Running, "install_progress");
    const SPoint nearEnd{bar.left + bar.Width() * 96 / 100, bar.top + bar.Height() / 2};
    ASSERT_FALSE(WaitForPixels(*x, running, kStateLimit,
                               [&](const auto& p) { return IsSkinBlue(PixelAt(p, running, nearEnd)); })
                     .empty())
        << "the bar beyond 96 %";
    Shoot(*x, running, Shot("installing"));

    ClickMain(EView::Running, "closebtn");
    std::optional<SScreenWindow> box = WaitForBox(false);
    ASSERT_TRUE(box.has_value());
    ClickBox(*box, "btn_no");
    const std::optional<int> nExit = m_child->Wait(kRunLimit);
    ASSERT_TRUE(nExit.has_value()) << "the installer ends after the cancel";
    EXPECT_EQ(*nExit, 18) << RunLogText() << StderrText();
    const auto gone = std::chrono::steady_clock::now() + kStateLimit;
    while (!ProcessesWith(strInstallerArg).empty() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ProcessesWith(strInstallerArg).empty()) << "the product installer was ended";
    EXPECT_EQ(BoxKinds(), std::vector<int>{2}) << RunLogText();
    EXPECT_TRUE(HasEvent("Close/close03")) << EventText();
    EXPECT_FALSE(Installed());
}

}  // namespace
