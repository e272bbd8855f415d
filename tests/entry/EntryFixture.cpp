/*
 * Builds each test's setting for running the real installer. The constructor puts two sample
 * installers on the local distribution server and makes the child's folders. Describe sets what
 * the fake update service answers for a downloader id. MakeInstaller writes a skin whose configure
 * labels, deployment settings and trust bundle point at that server, then packs it into a copy of
 * the built installer, reading the services' configuration as it is at that call. Start launches a
 * CEntryChild with the environment from Environment, which keeps the child's temporary, home,
 * state and settings folders inside m_dir. RunLogs and StderrText read back what the runs left
 * there.
 */
#include "entry/EntryFixture.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/DataService.h"
#include "skin/pack/SkinPack.h"

// Lets Environment walk the test process's own variables.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent folders are created first, and an existing file is replaced.
void WriteFile(const fs::path& path, const std::string& strText) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << strText;
}

// Replaces '&' and the characters that could close a double-quoted attribute or open a tag.
// Apostrophes pass through, since values are written inside double quotes.
std::string XmlEscape(const std::string& strText) {
    std::string strOut;
    for (char c : strText) {
        switch (c) {
            case '&':
                strOut += "&amp;";
                break;
            case '"':
                strOut += "&quot;";
                break;
            case '<':
                strOut += "&lt;";
                break;
            case '>':
                strOut += "&gt;";
                break;
            default:
                strOut += c;
        }
    }
    return strOut;
}

// Inherited variables with these names are dropped from the child's environment. Those that
// Environment sets again get its values; the rest (proxy settings, LC_ALL, LC_MESSAGES,
// XDG_CONFIG_HOME) are simply absent.
const char* const kOverriddenVariables[] = {
    "TMPDIR",      "XDG_RUNTIME_DIR", "KESTRIX_REGISTRY_ROOT", "KESTRIX_USER_REGISTRY_ROOT",
    "HOME",        "XDG_STATE_HOME",  "XDG_DESKTOP_DIR",       "XDG_CONFIG_HOME",
    "LANG",        "LC_ALL",          "LC_MESSAGES",           "http_proxy",
    "https_proxy", "HTTP_PROXY",      "HTTPS_PROXY",           "no_proxy",
    "NO_PROXY"};

// The default Process_name: id 123456 gives "kx-test-123456".
std::string UniqueProcessName(int32_t nDownloaderId) {
    return "kx-test-" + std::to_string(nDownloaderId);
}

}  // namespace

// The salt is shared by the fake services and every deployment file MakeInstaller writes.
CEntryTest::CEntryTest() {
    fakeservices::SServicesConfig config;
    config.strSalt = m_strSalt;
    m_pServices = std::make_unique<fakeservices::CFakeServices>(m_server.Server(), config);
    // Both sample installers are served under /kestrix/, replacing any copy already in the server
    // root.
    for (const char* pszName : {"KestrixToolkit", "KestrixConvert"}) {
        const std::string strName = std::string(pszName) + "_setup.run";
        fs::create_directories(m_server.Root() / "kestrix");
        fs::copy_file(fs::path(KESTRIX_SAMPLE_DIR) / strName, m_server.Root() / "kestrix" / strName,
                      fs::copy_options::overwrite_existing);
    }
    // These are the folders the child's environment points at. The registry folders are not made
    // here.
    for (const char* pszFolder : {"tmp", "run", "home", "state", "desktop"})
        fs::create_directories(m_dir / pszFolder);
}

CEntryTest::~CEntryTest() = default;

// The counter is shared by every fixture in this process, and the pid separates processes. For
// example, pid 4321 with counter 7 gives 100000 + 43210 + 7 = 143217, so ids lie between 100000
// and 1099999.
int32_t CEntryTest::NewDownloaderId() {
    static std::atomic<int> nNext{0};
    return 100000 + static_cast<int32_t>(::getpid() % 100000) * 10 + nNext++ % 10;
}

// strUrlPath must start with '/'. substr(1) drops it so the path joins under the server root:
// "/kestrix/a.run" becomes Root()/kestrix/a.run.
std::string CEntryTest::ServedFile(const std::string& strUrlPath) const {
    return (m_server.Root() / strUrlPath.substr(1)).string();
}

// The answer's process name is the description's own or, when that is empty, one unique to the id.
void CEntryTest::Describe(int32_t nDownloaderId, const SDescription& description) {
    std::string strXml =
        "<Downloader><Downloader_id>" + std::to_string(nDownloaderId) +
        "</Downloader_id><Software_id>0</Software_id><Site_id>5</Site_id>"
        "<Software_name>Kestrix Toolkit</Software_name><Software_version>1.0.0.0</Software_version>"
        "<Process_name>" +
        (description.strProcessName.empty() ? UniqueProcessName(nDownloaderId) : description.strProcessName) +
        "</Process_name>";
    if (!description.strUrlPath.empty()) {
        const std::string strUrl = m_server.Url(description.strUrlPath);
        const std::string strFile = ServedFile(description.strUrlPath);
        // An MD5 or size left empty is taken from the served file when the file exists. Otherwise
        // the empty value is sent as it is.
        const std::string strMd5 = description.strMd5.empty() && fs::exists(strFile)
                                       ? FuntionImpl::GetMd5Hex(ReadFile(strFile))
                                       : description.strMd5;
        std::string strSize = description.strFilesize;
        if (strSize.empty() && fs::exists(strFile))
            strSize = std::to_string(fs::file_size(strFile));
        // The same URL goes into both download elements, so a retry on the extra URL reaches the
        // same file.
        strXml += "<Download_url>" + strUrl + "</Download_url><Extra_download_url>" + strUrl +
                  "</Extra_download_url><Md5>" + strMd5 + "</Md5><Filesize>" + strSize + "</Filesize>";
    } else {
        // Empty elements: the configure labels' URLs are gone as well.
        strXml += "<Download_url></Download_url><Extra_download_url></Extra_download_url>";
    }
    strXml += "<Downloader_type>1</Downloader_type></Downloader>";
    // The configuration is copied, changed and set back whole. A second Describe for the same id
    // replaces the first answer.
    fakeservices::SServicesConfig config = m_pServices->Config();
    config.mapDownloaderXml[nDownloaderId] = strXml;
    m_pServices->SetConfig(config);
}

CEntryTest::SDescription CEntryTest::Running(const std::string& strProcessName) {
    SDescription description;
    description.strProcessName = strProcessName;
    return description;
}

// An MD5 and size left unset stay empty, so Describe fills them from the file at strUrlPath.
CEntryTest::SDescription CEntryTest::At(const std::string& strUrlPath, const std::string& strMd5,
                                        const std::string& strFilesize) {
    SDescription description;
    description.strUrlPath = strUrlPath;
    description.strMd5 = strMd5;
    description.strFilesize = strFilesize;
    return description;
}

std::string CEntryTest::MakeInstaller(const std::string& strFolder, const std::string& strFileName,
                                      int32_t nDownloaderId,
                                      const std::map<std::string, std::string>& mapLabels) {
    // The default labels point downloads, privacy and licence pages at the local server, and leave
    // Md5 and Filesize empty.
    std::map<std::string, std::string> labels = {
        {"Downloader_id", std::to_string(nDownloaderId)},
        {"Software_id", "0"},
        {"Site_id", "5"},
        {"Language_id", "1033"},
        {"Software_name", "Kestrix Toolkit"},
        {"Software_version", "1.0.0.0"},
        {"Process_name", UniqueProcessName(nDownloaderId)},
        {"Download_url", m_server.Url("/kestrix/KestrixToolkit_setup.run")},
        {"Extra_download_url", m_server.Url("/kestrix/KestrixToolkit_setup.run")},
        {"Md5", ""},
        {"Filesize", ""},
        {"Gif_duration", "0"},
        {"NeedStart_flag", "0"},
        {"admin_flag", "1"},
        {"MainPid", "3141"},
        {"PrivacyUrl", m_server.Url("/privacy.html")},
        {"LicenseUrl", m_server.Url("/terms.html")},
        {"IsToolkit", "0"},
        {"StartSubProgram", "0"},
        {"Language_str", ""},
    };
    // An entry in mapLabels replaces the default of the same name or adds a new label.
    for (const auto& [strName, strText] : mapLabels)
        labels[strName] = strText;

    // The skin is built beside the installer's folder, at m_dir/<folder>-skin, not inside it.
    const fs::path skin = m_dir / (strFolder + "-skin");
    // The file starts with a UTF-8 byte order mark, and the labels sit in a hidden layout named
    // Product_config.
    std::string strConfigure =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VerticalLayout>\n"
        "  <VerticalLayout name=\"Product_config\" visible=\"false\">\n";
    // A std::map is walked in name order, so the labels are written sorted by name.
    for (const auto& [strName, strText] : labels) {
        strConfigure += "    <Label name=\"" + strName + "\" text=\"" + XmlEscape(strText) + "\" />\n";
    }
    strConfigure += "  </VerticalLayout>\n</VerticalLayout>\n";
    WriteFile(skin / "configure" / "configure.xml", strConfigure);
    // The deployment settings come from the fake services' configuration as it stands at this
    // call.
    std::string strDeployment =
        fakeservices::DeploymentJsonFor(m_server.Server().BaseUrl(), m_strSalt, m_pServices->Config());
    // A non-empty m_strUpdateServer overwrites all four update-server addresses in the JSON.
    if (!m_strUpdateServer.empty()) {
        Json::Value root;
        std::istringstream(strDeployment) >> root;
        for (const char* pszName : {"primary", "primaryPlain", "secondary", "secondaryPlain"})
            root["updateServer"][pszName] = m_strUpdateServer;
        strDeployment = Json::writeString(Json::StreamWriterBuilder(), root);
    }
    WriteFile(skin / "configure" / "deployment.json", strDeployment);
    // The test CA bundle goes into the skin as trust_bundle.pem.
    WriteFile(skin / "configure" / "trust_bundle.pem", ReadFile(KESTRIX_TEST_CA));

    return PackInstaller(skin, m_dir / strFolder / strFileName);
}

// A packing failure fails the test through EXPECT_TRUE, but the path is still returned.
std::string CEntryTest::PackInstaller(const fs::path& skin, const fs::path& installer) {
    fs::create_directories(installer.parent_path());
    // Any earlier file at the path is overwritten with the built installer before the skin is
    // added.
    fs::copy_file(KESTRIX_SETUP_PROGRAM, installer, fs::copy_options::overwrite_existing);
    std::string strError;
    EXPECT_TRUE(
        skin::PackSkin(skin.string(), installer.string(), skin::ParseFileVersion("2.5.0.1"), strError))
        << strError;
    return installer.string();
}

std::string CEntryTest::RefusingUrl() {
    // A port the system gave out and took back: nothing listens there now.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zero-initialised address has port 0, so bind picks a free port, which getsockname then
    // reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(addr);
    int nPort = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength) == 0) {
        nPort = ntohs(addr.sin_port);
    }
    // The socket is closed before the address is used, and it never listened.
    if (fd >= 0)
        ::close(fd);
    // If socket, bind or getsockname failed, nPort stays 0 and the URL names port 0.
    return "http://127.0.0.1:" + std::to_string(nPort);
}

// The file is written next to the installer, with the text under a [Settings] header.
void CEntryTest::WriteSwitches(const std::string& strInstaller, const std::string& strSettingsText) {
    WriteFile(fs::path(strInstaller).parent_path() / "qm_downloader.cfg", "[Settings]\n" + strSettingsText);
}

// vecOwn holds the fixture's variables followed by vecExtra. Both come after the inherited
// variables that survive.
std::vector<std::string> CEntryTest::Environment(const std::vector<std::string>& vecExtra) const {
    std::vector<std::string> vecOwn = {
        "TMPDIR=" + Path("tmp"),
        "XDG_RUNTIME_DIR=" + Path("run"),
        "KESTRIX_REGISTRY_ROOT=" + Path("registry"),
        "KESTRIX_USER_REGISTRY_ROOT=" + Path("user-registry"),
        "HOME=" + Path("home"),
        "XDG_STATE_HOME=" + Path("state"),
        "XDG_DESKTOP_DIR=" + Path("desktop"),
        "LANG=C",
    };
    vecOwn.insert(vecOwn.end(), vecExtra.begin(), vecExtra.end());
    // nameOf keeps the '=', so "HOME=/x" gives "HOME=" and cannot match a longer name such as
    // "HOMEDIR". A string without '=' gives "", since npos + 1 wraps to 0.
    auto nameOf = [](const std::string& strVar) { return strVar.substr(0, strVar.find('=') + 1); };
    std::vector<std::string> vecEnv;
    for (char** p = environ; *p; ++p) {
        const std::string strVar = *p;
        // KESTRIX_SAMPLE_ variables of the test process are never inherited, so only vecExtra can
        // give them to a child.
        bool bDropped = strVar.rfind("KESTRIX_SAMPLE_", 0) == 0;
        for (const char* pszName : kOverriddenVariables) {
            bDropped = bDropped || nameOf(strVar) == std::string(pszName) + "=";
        }
        // An inherited variable that vecOwn or vecExtra also names is dropped, so a test's own
        // value replaces the inherited one.
        for (const std::string& strOwn : vecOwn)
            bDropped = bDropped || nameOf(strVar) == nameOf(strOwn);
        if (!bDropped)
            vecEnv.push_back(strVar);
    }
    vecEnv.insert(vecEnv.end(), vecOwn.begin(), vecOwn.end());
    return vecEnv;
}

bool CEntryTest::Start(CEntryChild& child, const std::string& strInstaller,
                       const std::vector<std::string>& vecArgs, const std::vector<std::string>& vecExtraEnv) {
    // Every child's standard error goes to the same stderr.txt, appended to across runs.
    return child.Start(strInstaller, vecArgs, Environment(vecExtraEnv), Path("stderr.txt"));
}

std::vector<std::string> CEntryTest::RunLogs() const {
    std::vector<std::string> vecLogs;
    // The run logs sit in the KestrixToolkit_setup folder under the child's TMPDIR.
    const fs::path folder = m_dir / "tmp" / "KestrixToolkit_setup";
    std::error_code ec;
    // With the error_code form, a folder not made yet gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // The run logs, not the sub-program installers' ".run.install.log" nor the product
        // installer's "<name>_Setup_<time>.log".
        const std::string strName = entry.path().filename().string();
        if (entry.path().extension() == ".log" && strName.find(".run") == std::string::npos &&
            strName.find("_Setup_") == std::string::npos) {
            vecLogs.push_back(entry.path().string());
        }
    }
    return vecLogs;
}

std::string CEntryTest::RunLogText() const {
    std::string strText;
    for (const std::string& strLog : RunLogs())
        strText += "--- " + strLog + "\n" + ReadFile(strLog);
    return strText;
}

std::string CEntryTest::StderrText() const {
    return ReadFile(m_dir / "stderr.txt");
}
