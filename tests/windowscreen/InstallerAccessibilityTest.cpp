// The real installer seen by a screen reader: a private session bus with the accessibility bus, the
// installer on the private X server with GTK's accessibility bridge, and an AT-SPI client
// (atspi_probe.py) that reads its tree and uses its actions, as assistive technologies do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InstallerScreen.h"
#include "WindowInstaller.h"
#include "XServer.h"
#include "entry/EntryFixture.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace installer_screen;
using uikit_screen::CXServer;

namespace {

constexpr auto kStateLimit = std::chrono::seconds(60);
const std::string kPackage = "/kestrix/KestrixToolkit_setup.run";
const std::string kProbe = KESTRIX_SOURCE_DIR "/tests/windowscreen/atspi_probe.py";

// Runs a program with the environment given, its standard output captured; nothing when it could
// not start or did not end within the limit (it is killed then).
std::optional<std::pair<int, std::string>> RunProgram(const std::vector<std::string>& vecArgs,
                                                      const std::vector<std::string>& vecEnv,
                                                      std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv, envp;
    for (const std::string& s : vecArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    for (const std::string& s : vecEnv)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        // Still running after its output ended: give it the rest of the limit, then end it.
        while (std::chrono::steady_clock::now() < deadline && ::waitpid(pid, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
    }
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
}

// A session bus of the test's own; the accessibility bus starts on it when first asked for.
class CSessionBus {
  public:
    CSessionBus() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (line.find('\n') != std::string::npos)
            m_address = line.substr(0, line.find('\n'));
    }
    ~CSessionBus() {
        if (m_pid) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    CSessionBus(const CSessionBus&) = delete;
    CSessionBus& operator=(const CSessionBus&) = delete;
    const std::string& Address() const { return m_address; }

  private:
    pid_t m_pid = 0;
    std::string m_address;
};

class InstallerAccessibility : public CWindowInstallerTest {
  protected:
    void SetUp() override {
        x = &CXServer::Get();
        if (!x->Backend())
            GTEST_SKIP() << "no display: " << x->Why();
        auto check = RunProgram({"/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0')"},
                                Env(), std::chrono::seconds(30));
        if (!check || check->first != 0)
            GTEST_SKIP() << "no AT-SPI client (scripts/setup.sh installs python3-gi and gir1.2-atspi-2.0)";
        ASSERT_FALSE(m_bus.Address().empty()) << "the private session bus did not start";
        m_nId = NewDownloaderId();
        m_strDir = Path("install");
    }
    void TearDown() override {
        if (m_child)
            m_child->Kill();
    }
    // The test's environment with the private session bus.
    std::vector<std::string> Env() const {
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p)
            if (std::string(*p).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                env.push_back(*p);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus.Address());
        return env;
    }
    void Launch(const std::string& strLang) {
        if (m_strInstaller.empty())
            m_strInstaller = MakeWindowInstaller(m_nId);
        const std::string strInstaller = m_strInstaller;
        m_child = std::make_unique<CEntryChild>();
        // The screen tests keep GTK's bridge off; this installer has it on, on the private bus.
        ASSERT_TRUE(Start(*m_child, strInstaller, {"--dir=" + m_strDir, "--lang=" + strLang},
                          {"DBUS_SESSION_BUS_ADDRESS=" + m_bus.Address(), "NO_AT_BRIDGE=0"}));
        ASSERT_TRUE(WaitForWindow(*x, "QM_UI_Frame_" + std::to_string(m_nId), kStateLimit).has_value())
            << RunLogText() << StderrText();
    }
    std::optional<std::pair<int, std::string>> Probe(const std::vector<std::string>& vecArgs) {
        std::vector<std::string> args = {"/usr/bin/python3", kProbe, std::to_string(m_child->Pid())};
        args.insert(args.end(), vecArgs.begin(), vecArgs.end());
        return RunProgram(args, Env(), std::chrono::seconds(30));
    }
    // Asks again until the answer satisfies the condition; the last output (empty on time-out).
    std::string ProbeUntil(const std::vector<std::string>& vecArgs,
                           const std::function<bool(const std::string&)>& fnDone) {
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + kStateLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto answer = Probe(vecArgs);
            if (answer && answer->first == 0) {
                last = answer->second;
                if (fnDone(last))
                    return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return last;
    }
    std::string Tree(const std::function<bool(const std::string&)>& fnDone) {
        return ProbeUntil({"tree"}, fnDone);
    }
    bool Do(const std::string& role, const std::string& name, const std::string& action) {
        auto answer = Probe({"do", role, name, action});
        return answer && answer->first == 0;
    }
    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    CXServer* x = nullptr;
    CSessionBus m_bus;
    int32_t m_nId = 0;
    std::string m_strDir, m_strInstaller;
    std::unique_ptr<CEntryChild> m_child;
};

// The first page in three languages: the same roles, the names in the language.
TEST_F(InstallerAccessibility, TheFirstPageNamesItsControlsInTheLanguage) {
    Describe(m_nId, {});
    struct SCase {
        const char* lang;
        const char* install;
    } cases[] = {{"en", "Install"}, {"zh-cn", "立即安装"}, {"ar", "تثبيت"}};
    std::string english;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.lang);
        ASSERT_NO_FATAL_FAILURE(Launch(c.lang));
        const std::string tree = Tree([&](const std::string& t) {
            return Contains(t, "push button '" + std::string(c.install) + "'");
        });
        ASSERT_TRUE(Contains(tree, "push button '" + std::string(c.install) + "' [focused]")) << tree;
        std::vector<std::string> roles;
        for (std::size_t at = 0; at < tree.size();) {
            const std::size_t end = tree.find('\n', at);
            const std::string line = tree.substr(at, end - at);
            roles.push_back(line.substr(0, line.find(" '")));
            EXPECT_FALSE(Contains(line, "''")) << "every object has a name: " << line;
            at = end == std::string::npos ? tree.size() : end + 1;
        }
        const std::vector<std::string> expected = {
            "frame",    "  push button", "  toggle button", "  check box",   "  label",
            "    link", "    link",      "  check box",     "  push button", "  push button"};
        EXPECT_EQ(roles, expected) << tree;
        if (std::string(c.lang) == "en") {
            english = tree;
            for (const char* line : {"frame 'Kestrix Toolkit'", "  toggle button 'Install Setting'",
                                     "    link 'Privacy Policy'", "    link 'User License Agreement'",
                                     "  check box 'Agreed to participate in the customer experience "
                                     "improvement plan!' [checked]",
                                     "  push button 'Close'", "  push button 'Minimise'"})
                EXPECT_TRUE(Contains(tree, line)) << line << "\n" << tree;
        }
        m_child->Kill();
        m_child.reset();
    }
}

// From the first page to the download by the accessible actions alone: a language switch re-names
// the controls, Tab moves the accessible focus over the shown controls only, "click" on Install
// starts the download, the progress value rises, and the close question is an alert named by its
// text.
TEST_F(InstallerAccessibility, ActionsFocusProgressAndTheCloseQuestion) {
    Describe(m_nId, {});
    distserver::SRule slow = CDistServerFixture::PathRule(kPackage);
    slow.m_match.m_strMethod = "GET";
    slow.m_nRate = static_cast<int64_t>(fs::file_size(ServedFile(kPackage)) / 40);  // about 40 s
    m_server.AddRule(slow);
    ASSERT_NO_FATAL_FAILURE(Launch("en"));
    ASSERT_TRUE(Contains(Tree([](const std::string& t) { return Contains(t, "push button 'Install'"); }),
                         "push button 'Install'"));

    // Tab by the keyboard: the accessible focus follows, never into the closed settings panel.
    std::vector<std::string> focus;
    for (int i = 0; i < 8; ++i) {
        x->Key("Tab");
        const std::string before = focus.empty() ? "push button 'Install'\n" : focus.back();
        focus.push_back(ProbeUntil({"focused"}, [&](const std::string& f) { return f != before; }));
    }
    EXPECT_EQ(focus, (std::vector<std::string>{
                         "toggle button 'Install Setting'\n",
                         "check box 'I've read and agreed Privacy Policy and User License Agreement.'\n",
                         "link 'Privacy Policy'\n", "link 'User License Agreement'\n",
                         "check box 'Agreed to participate in the customer experience improvement plan!'\n",
                         "push button 'Minimise'\n", "push button 'Close'\n", "push button 'Install'\n"}));

    // The settings panel by its action; the language list's item by its action.
    ASSERT_TRUE(Do("toggle button", "Install Setting", "toggle"));
    ASSERT_TRUE(
        Contains(Tree([](const std::string& t) { return Contains(t, "combo box 'Select Language :'"); }),
                 "list item 'English' [selected]"));
    ASSERT_TRUE(Do("list item", "العربية", "press"));
    std::string arabic = Tree([](const std::string& t) { return Contains(t, "push button 'تثبيت'"); });
    EXPECT_TRUE(Contains(arabic, "push button 'تثبيت'")) << arabic;
    EXPECT_FALSE(Contains(arabic, "push button 'Install'")) << arabic;
    ASSERT_TRUE(Do("list item", "English", "press"));
    ASSERT_TRUE(Contains(Tree([](const std::string& t) { return Contains(t, "push button 'Install'"); }),
                         "push button 'Install'"));

    // "click" on Install by its action starts the download; the bar's value rises.
    ASSERT_TRUE(Do("push button", "Install", "click"));
    std::string running = Tree([](const std::string& t) { return Contains(t, "progress bar '"); });
    ASSERT_TRUE(Contains(running, "progress bar 'Installing, please wait...")) << running;
    double dFirst = -1;
    std::string value = ProbeUntil({"value", "progress bar", "*"}, [&](const std::string& v) {
        if (dFirst < 0)
            dFirst = std::stod(v);
        return std::stod(v) > dFirst;
    });
    ASSERT_FALSE(value.empty());
    EXPECT_GT(std::stod(value), dFirst) << "the value rises";
    EXPECT_LE(std::stod(value), 100.0);

    // Closing asks: a box that is an alert named by its question.
    ASSERT_TRUE(Do("push button", "Close", "click"));
    const std::string question = Tree([](const std::string& t) { return Contains(t, "alert '"); });
    EXPECT_TRUE(Contains(question, "alert 'Are you sure to cancel installation?'")) << question;
}

}  // namespace
