// Showing a package in the file manager: the URI it gets, a file manager on a private session bus
// that takes the call, and the folder opener when nothing on the bus answers.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "platform/FileManager.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(FileUri, EscapesEverythingOutsideTheUnreservedSet) {
    const struct {
        std::string path, uri;
    } kCases[] = {
        {"/tmp/a b/\xC3\xBC.apk", "file:///tmp/a%20b/%C3%BC.apk"},
        {"/x/100%#?.zip", "file:///x/100%25%23%3F.zip"},
        {"/x/a&b;c=d'e\"f", "file:///x/a%26b%3Bc%3Dd%27e%22f"},
        {"/x/Ab-09._~", "file:///x/Ab-09._~"},
        {"/x/./y/../z.apk", "file:///x/z.apk"},
    };
    // Every byte outside letters, digits and -._~ is escaped as % and two upper-case hex digits.
    // That covers each byte of a multi-byte character and the % sign itself. The last case shows
    // that the path is normalised before escaping.
    for (const auto& c : kCases)
        EXPECT_EQ(platform::FileUri(c.path), c.uri) << c.path;
    // A relative path is made absolute against the current folder before conversion.
    EXPECT_EQ(platform::FileUri("p k.apk"), platform::FileUri(fs::current_path().string() + "/p k.apk"));
}

// A private session bus (dbus-daemon) for the test.
class CPrivateBus {
  public:
    // With --print-address=1 the daemon writes its address to its standard output, and the first
    // line read from the child is taken as the address. If the daemon did not start, the address
    // stays empty, and SetUp fails on that.
    CPrivateBus() : m_daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
        if (m_daemon.Started())
            m_strAddress = m_daemon.ReadLine();
    }
    const std::string& Address() const { return m_strAddress; }

  private:
    CChildProcess m_daemon;
    std::string m_strAddress;
};

// org.freedesktop.FileManager1 on its own connection and thread; records ShowItems calls and
// answers them unless told to stay silent.
class CFakeFileManager {
  public:
    // The context and loop are made here so that both threads share them. The promise is captured
    // by reference and lives until ready.get() returns. That call blocks until the service thread
    // has tried to connect and claim the name, so Registered already holds the outcome when the
    // constructor returns.
    CFakeFileManager(const std::string& strAddress, bool bAnswer) : m_bAnswer(bAnswer) {
        m_pContext = g_main_context_new();
        m_pLoop = g_main_loop_new(m_pContext, FALSE);
        std::promise<bool> registered;
        std::future<bool> ready = registered.get_future();
        m_thread = std::thread([this, strAddress, &registered] {
            // With the new context as the thread default, the connection made in Register
            // dispatches its method calls to this loop.
            g_main_context_push_thread_default(m_pContext);
            registered.set_value(Register(strAddress));
            g_main_loop_run(m_pLoop);
            // Held invocations are released only after the loop ends, on the thread that took
            // them, so m_vecHeld needs no lock.
            for (GDBusMethodInvocation* pHeld : m_vecHeld)
                g_object_unref(pHeld);
            if (m_pConnection) {
                g_dbus_connection_close_sync(m_pConnection, nullptr, nullptr);
                g_object_unref(m_pConnection);
            }
            g_main_context_pop_thread_default(m_pContext);
        });
        m_bRegistered = ready.get();
    }
    ~CFakeFileManager() {
        // The quit is scheduled on the service context, so the loop stops from its own thread. The
        // thread is joined before the loop and the context are released.
        g_main_context_invoke(
            m_pContext,
            [](gpointer pLoop) {
                g_main_loop_quit(static_cast<GMainLoop*>(pLoop));
                return G_SOURCE_REMOVE;
            },
            m_pLoop);
        m_thread.join();
        g_main_loop_unref(m_pLoop);
        g_main_context_unref(m_pContext);
    }
    bool Registered() const { return m_bRegistered; }
    // Returns a copy under the lock because OnCall appends from the service thread.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecCalls;
    }

  private:
    bool Register(const std::string& strAddress) {
        static const char kXml[] =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
            "</method></interface></node>";
        // Connects as a message-bus client to the given address. ShowItems is then exported at the
        // standard object path before the well-known name is requested.
        m_pConnection = g_dbus_connection_new_for_address_sync(
            strAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_pConnection)
            return false;
        GDBusNodeInfo* pInfo = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // Only method calls are handled; the object exports no properties.
        static const GDBusInterfaceVTable kVtable = {OnCall, nullptr, nullptr, {}};
        const guint nId =
            g_dbus_connection_register_object(m_pConnection, "/org/freedesktop/FileManager1",
                                              pInfo->interfaces[0], &kVtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(pInfo);
        GVariant* pReply = g_dbus_connection_call_sync(
            m_pConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!pReply)
            return false;
        guint32 nResult = 0;
        g_variant_get(pReply, "(u)", &nResult);
        g_variant_unref(pReply);
        return nId != 0 && nResult == 1;  // primary owner
    }
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* pMethod,
                       GVariant* pParameters, GDBusMethodInvocation* pInvocation, gpointer pData) {
        auto* pSelf = static_cast<CFakeFileManager*>(pData);
        GVariantIter* pUris = nullptr;
        const gchar* pStartup = nullptr;
        // The &s form borrows the startup string from pParameters without copying; the URI
        // iterator is freed separately.
        g_variant_get(pParameters, "(as&s)", &pUris, &pStartup);
        // A call is recorded as the method name, the quoted startup id, then each URI separated by
        // spaces, which is the text the tests compare.
        std::string strCall = std::string(pMethod) + " startup=\"" + pStartup + "\"";
        const gchar* pUri = nullptr;
        while (g_variant_iter_loop(pUris, "&s", &pUri))
            strCall += std::string(" ") + pUri;
        g_variant_iter_free(pUris);
        {
            std::lock_guard<std::mutex> lock(pSelf->m_mutex);
            pSelf->m_vecCalls.push_back(strCall);
        }
        // Answering sends an empty reply. Otherwise an extra reference keeps the invocation open,
        // so the caller gets no reply and must time out.
        if (pSelf->m_bAnswer)
            g_dbus_method_invocation_return_value(pInvocation, nullptr);
        else
            pSelf->m_vecHeld.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(pInvocation)));
    }

    bool m_bAnswer;
    bool m_bRegistered = false;
    GMainContext* m_pContext = nullptr;
    GMainLoop* m_pLoop = nullptr;
    GDBusConnection* m_pConnection = nullptr;
    std::vector<GDBusMethodInvocation*> m_vecHeld;  // the service thread's only
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_vecCalls;
};

class RevealTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // GLib's D-Bus worker threads are not instrumented, and under ThreadSanitizer these runs
        // hang; the default, Release and ASan builds run them.
        GTEST_SKIP() << "the D-Bus tests do not run under ThreadSanitizer";
#endif
        if (!fs::exists("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "no dbus-daemon (scripts/setup.sh installs it)";
        // The bus member is built before SetUp runs, so a daemon that failed to start shows here
        // as an empty address.
        ASSERT_FALSE(bus.Address().empty()) << "the private bus did not start";
        // A folder name with a space and a package name with spaces and non-ASCII bytes exercise
        // the URI escaping.
        fs::create_directories(dir / "my files");
        std::ofstream(package) << "apk";
    }
    // A desktop opener that writes what it was given where the test reads it.
    std::string FakeOpenerPath() {
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        // The fake opener writes its first argument under a temporary name and then renames it, so
        // WaitForOpened never reads a half-written file.
        std::ofstream(bin / "xdg-open")
            << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "opened.tmp").string() << "\"\nmv \""
            << (dir / "opened.tmp").string() << "\" \"" << (dir / "opened").string() << "\"\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        // The fake bin folder comes first in the returned PATH, so it hides any real xdg-open
        // while sh and mv still resolve.
        return bin.string() + ":/usr/bin:/bin";
    }
    std::string WaitForOpened() {
        // Polls every 50 ms up to 600 times, about 30 s, then reads whatever is there; a file that
        // never appeared reads as an empty string.
        for (int i = 0; i < 600 && !fs::exists(dir / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(dir / "opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    CTempDir dir;
    CPrivateBus bus;
    // Members are built in declaration order, so dir exists before package is derived from it.
    const fs::path package = dir / "my files" / "Kestrix \xC3\xBC 1.0.apk";
};

TEST_F(RevealTest, TheFileManagerOnTheSessionBusGetsTheFilesUri) {
    CFakeFileManager manager(bus.Address(), true);
    ASSERT_TRUE(manager.Registered());
    platform::SRevealOptions options;
    options.strBusAddress = bus.Address();
    EXPECT_EQ(platform::RevealInFileManager(package.string(), options),
              platform::ERevealResult::ShownByFileManager);
    // The expected URI is built from the temp folder's own URI plus the escaped folder name, so it
    // does not depend on where the temp folder lies.
    const std::string strFolderUri = platform::FileUri(dir.Path().string()) + "/my%20files";
    EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"ShowItems startup=\"\" " + strFolderUri +
                                                         "/Kestrix%20%C3%BC%201.0.apk"}));
}

// Without an answer on the bus the folder goes to the desktop's opener (PATH finds the fake one).
TEST_F(RevealTest, WithoutAnAnsweringFileManagerTheFolderIsOpened) {
    // NoOwner leaves the name unclaimed, SilentOwner claims it but never replies, and Dead points
    // at a socket path where no bus listens.
    enum class EBus { NoOwner, SilentOwner, Dead };
    for (EBus eBus : {EBus::NoOwner, EBus::SilentOwner, EBus::Dead}) {
        SCOPED_TRACE(static_cast<int>(eBus));
        // A result file left from the previous pass would satisfy WaitForOpened at once.
        fs::remove(dir / "opened");
        std::unique_ptr<CFakeFileManager> manager;
        if (eBus == EBus::SilentOwner) {
            manager = std::make_unique<CFakeFileManager>(bus.Address(), false);
            ASSERT_TRUE(manager->Registered());
        }
        platform::SRevealOptions options;
        options.strBusAddress = eBus == EBus::Dead ? "unix:path=" + (dir / "no-bus").string() : bus.Address();
        // A short timeout keeps the SilentOwner pass from waiting long for a reply that never
        // comes.
        options.nTimeoutMs = 300;
        // The original PATH is put back right after the call, so later passes and tests do not run
        // with the fake opener first.
        const std::string strPath = std::getenv("PATH");
        ::setenv("PATH", FakeOpenerPath().c_str(), 1);
        const platform::ERevealResult eResult = platform::RevealInFileManager(package.string(), options);
        ::setenv("PATH", strPath.c_str(), 1);
        EXPECT_EQ(eResult, platform::ERevealResult::OpenedFolder);
        // The opener gets the package's folder as a plain path, not a URI.
        EXPECT_EQ(WaitForOpened(), (dir / "my files").string());
        if (manager) {
            // The silent owner still received exactly one ShowItems call before the fallback
            // opened the folder.
            EXPECT_EQ(manager->Calls().size(), 1u) << "the silent file manager was asked";
        }
    }
}

}  // namespace
