// A sample product installer for tests and the demo: one self-contained file "<Name>_setup.run"
// that installs the program "<Name>" (a copy of itself, which acts as the program when it runs
// under that name) and takes the silent-install switches of the installers the online installer
// runs, each as one argument:
//   /VERYSILENT      print nothing (otherwise progress lines go to standard output)
//   /SILENT          accepted; progress lines still print
//   /SP-             no "This will install ... continue?" prompt; without it the prompt reads
//                    standard input and anything but "y" cancels with exit status 2
//   /NORESTART       never restart (the sample never needs one; recorded)
//   /DIR=<folder>    where to install (a trailing "/" is allowed); default /opt/<Name> for root,
//                    else ~/.local/opt/<Name>
//   /LANG=<code>     language; unknown codes fall back to "en"
//   /LOG=<file>      write the setup log there ("/LOG" alone: $TMPDIR/<Name>_setup.log)
//   /sptrack <token> tracking token (the next argument)
// It records what it was given in "<folder>/<Name>.install.json" (argv and what it made of it).
// Like a desktop product it adds a launcher for the program: an XDG desktop entry "<Name>.desktop"
// on the user's desktop ($XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop)
// and one in the applications menu ($XDG_DATA_HOME/applications, else ~/.local/share/applications),
// and an uninstaller "<folder>/unins000" that removes the program, both entries, the record and
// itself.
//
// Environment switches for tests, each also as KESTRIX_SAMPLE_<NAME>_<SWITCH> (upper-case name)
// to aim at one product only, which wins over the general one:
//   KESTRIX_SAMPLE_SLEEP=<seconds>   sleep before installing
//   KESTRIX_SAMPLE_EXIT=<status>     end with that exit status (the install still happens unless
//                                    NO_INSTALL is set too)
//   KESTRIX_SAMPLE_NO_INSTALL=1      install nothing (no program, no record in the folder)
//   KESTRIX_SAMPLE_SUBDIR=<a/b>      put the program into that sub-folder of the folder
//   KESTRIX_SAMPLE_RECORD=<file>     also write the record there (even when installing nothing)
//   KESTRIX_SAMPLE_PROGRAM=<name>    install the program under that file name instead of "<Name>"
//                                    (a process name no other test's product has)
//
// As the installed program (any file name not ending in ".run") it writes
// "<its folder>/<its file name>.started.json" (pid, uid, gid, working
// folder, arguments, HOME and USER), sleeps KESTRIX_SAMPLE_RUN_SECONDS when set, and exits 0.

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifndef KESTRIX_SAMPLE_PRODUCT
#error "KESTRIX_SAMPLE_PRODUCT must name the product"
#endif

namespace fs = std::filesystem;

namespace {

const std::string kProduct = KESTRIX_SAMPLE_PRODUCT;

const char* const kLanguages[] = {"en",   "jp", "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                  "zhtw", "ko", "nl", "id",   "tr", "hi", "th", "my", "se", "cz"};

std::string Switch(const std::string& strName) {
    std::string strUpper = kProduct;
    std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (const char* p = std::getenv(("KESTRIX_SAMPLE_" + strUpper + "_" + strName).c_str())) {
        return p;
    }
    const char* p = std::getenv(("KESTRIX_SAMPLE_" + strName).c_str());
    return p ? p : "";
}

int SwitchNumber(const std::string& strName) {
    std::string strValue = Switch(strName);
    return strValue.empty() ? 0 : std::atoi(strValue.c_str());
}

bool WriteJson(const fs::path& path, const Json::Value& value) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Json::StyledWriter().write(value);
    return static_cast<bool>(out);
}

fs::path SelfPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

int RunAsProgram(int argc, char** argv) {
    fs::path self = SelfPath();
    const std::string strName = self.empty() ? kProduct : self.filename().string();
    Json::Value record;
    record["program"] = strName;
    record["pid"] = static_cast<Json::Int64>(::getpid());
    record["uid"] = static_cast<Json::UInt>(::getuid());
    record["gid"] = static_cast<Json::UInt>(::getgid());
    std::error_code ec;
    record["cwd"] = fs::current_path(ec).string();
    record["args"] = Json::Value(Json::arrayValue);
    for (int i = 1; i < argc; ++i) {
        record["args"].append(argv[i]);
    }
    const char* pHome = std::getenv("HOME");
    const char* pUser = std::getenv("USER");
    record["home"] = pHome ? pHome : "";
    record["user"] = pUser ? pUser : "";
    if (!self.empty()) {
        WriteJson(self.parent_path() / (strName + ".started.json"), record);
    }
    if (const char* pRun = std::getenv("KESTRIX_SAMPLE_RUN_SECONDS")) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(pRun)));
    }
    return 0;
}

std::string Env(const char* pszName) {
    const char* p = std::getenv(pszName);
    return p ? p : "";
}

fs::path HomeFolder() {
    const std::string strHome = Env("HOME");
    return strHome.empty() ? fs::path("/tmp") : fs::path(strHome);
}

// The desktop folder as xdg-user-dirs names it: "$HOME/..." or an absolute path in quotes.
fs::path DesktopFolder() {
    if (std::string strDir = Env("XDG_DESKTOP_DIR"); !strDir.empty() && strDir.front() == '/')
        return strDir;
    std::string strConfig = Env("XDG_CONFIG_HOME");
    const fs::path config =
        strConfig.empty() || strConfig.front() != '/' ? HomeFolder() / ".config" : fs::path(strConfig);
    std::ifstream in(config / "user-dirs.dirs");
    for (std::string strLine; std::getline(in, strLine);) {
        const std::string strKey = "XDG_DESKTOP_DIR=\"";
        if (!strLine.starts_with(strKey) || strLine.back() != '"')
            continue;
        std::string strValue = strLine.substr(strKey.size(), strLine.size() - strKey.size() - 1);
        if (strValue.starts_with("$HOME"))
            return HomeFolder().string() + strValue.substr(5);
        if (!strValue.empty() && strValue.front() == '/')
            return strValue;
    }
    return HomeFolder() / "Desktop";
}

fs::path ApplicationsFolder() {
    const std::string strData = Env("XDG_DATA_HOME");
    return (strData.empty() || strData.front() != '/' ? HomeFolder() / ".local/share" : fs::path(strData)) /
           "applications";
}

// "KestrixToolkit" -> "Kestrix Toolkit".
std::string DisplayName() {
    std::string strName;
    for (size_t i = 0; i < kProduct.size(); ++i) {
        if (i > 0 && std::isupper(static_cast<unsigned char>(kProduct[i])))
            strName += ' ';
        strName += kProduct[i];
    }
    return strName;
}

// An Exec argument in double quotes, with the characters the desktop entry format reserves there
// escaped, so a folder with spaces or quotes still starts the program.
std::string QuotedExecArgument(const std::string& strPath) {
    std::string strOut = "\"";
    for (char c : strPath) {
        // The quoting's backslash, itself escaped for the string value.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            strOut += "\\\\";
        if (c == '\\')
            strOut += "\\\\";
        else if (c == '%')
            strOut += "%%";
        else
            strOut += c;
    }
    return strOut + "\"";
}

// Written beside the target and renamed over it; never through a link.
bool WriteFileNoFollow(const fs::path& path, const std::string& strText, mode_t mode) {
    const fs::path tmp = path.string() + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool bOk = ::write(fd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
    bOk = ::fchmod(fd, mode) == 0 && bOk;
    bOk = ::close(fd) == 0 && bOk;
    if (!bOk || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string DesktopEntryText(const fs::path& program) {
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + DisplayName() +
           "\nComment=" + DisplayName() + " (sample product)\nExec=" + QuotedExecArgument(program.string()) +
           "\nPath=" + program.parent_path().string() + "\nIcon=application-x-executable\nTerminal=false\n" +
           "Categories=Utility;\n";
}

struct SOptions {
    bool bVerySilent = false, bSilent = false, bNoPrompt = false, bNoRestart = false;
    std::string strDir, strLang, strLogFile, strToken;
    bool bHasToken = false;
    std::vector<std::string> vecUnknown;
};

SOptions Parse(int argc, char** argv) {
    SOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "/VERYSILENT") {
            options.bVerySilent = true;
        } else if (strArg == "/SILENT") {
            options.bSilent = true;
        } else if (strArg == "/SP-") {
            options.bNoPrompt = true;
        } else if (strArg == "/NORESTART") {
            options.bNoRestart = true;
        } else if (strArg.starts_with("/DIR=")) {
            options.strDir = strArg.substr(5);
        } else if (strArg.starts_with("/LANG=")) {
            options.strLang = strArg.substr(6);
        } else if (strArg.starts_with("/LOG=")) {
            options.strLogFile = strArg.substr(5);
        } else if (strArg == "/LOG") {
            const char* pTmp = std::getenv("TMPDIR");
            options.strLogFile = std::string(pTmp && *pTmp ? pTmp : "/tmp") + "/" + kProduct + "_setup.log";
        } else if (strArg == "/sptrack") {
            options.bHasToken = i + 1 < argc;
            if (options.bHasToken) {
                options.strToken = argv[++i];
            }
        } else {
            options.vecUnknown.push_back(strArg);
        }
    }
    return options;
}

std::string DefaultFolder() {
    if (::geteuid() == 0) {
        return "/opt/" + kProduct;
    }
    const char* pHome = std::getenv("HOME");
    return std::string(pHome ? pHome : "/tmp") + "/.local/opt/" + kProduct;
}

class CSetupLog {
  public:
    explicit CSetupLog(const std::string& strPath) {
        if (!strPath.empty()) {
            m_out.open(strPath, std::ios::binary | std::ios::app);
        }
    }
    bool Failed(const std::string& strPath) const { return !strPath.empty() && !m_out.is_open(); }
    void Line(const std::string& strText) {
        if (!m_out.is_open()) {
            return;
        }
        std::time_t now = std::time(nullptr);
        char szTime[32];
        std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        m_out << szTime << "   " << strText << "\n";
        m_out.flush();
    }

  private:
    std::ofstream m_out;
};

// The two launchers; the entries written go into the record for the uninstaller.
Json::Value AddDesktopEntries(const fs::path& program, CSetupLog& log) {
    Json::Value entries(Json::arrayValue);
    const std::string strText = DesktopEntryText(program);
    for (const fs::path& folder : {DesktopFolder(), ApplicationsFolder()}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path entry = folder / (kProduct + ".desktop");
        if (!ec && WriteFileNoFollow(entry, strText, 0755)) {
            log.Line("Created " + entry.string());
            entries.append(entry.string());
        } else {
            log.Line("Cannot create " + entry.string());
        }
    }
    return entries;
}

// The installed "unins000": removes what the record says was installed, then itself.
int RunAsUninstaller(const fs::path& self) {
    const fs::path folder = self.parent_path();
    const fs::path recordPath = folder / (kProduct + ".install.json");
    Json::Value record;
    std::ifstream in(recordPath);
    Json::CharReaderBuilder builder;
    std::string strErrors;
    if (!Json::parseFromStream(builder, in, &record, &strErrors) || !record.isObject()) {
        std::cerr << "no install record in " << folder << std::endl;
        return 1;
    }
    std::error_code ec;
    for (const Json::Value& entry : record["desktopEntries"]) {
        // Only a launcher file of ours: never a link or a folder put in its place.
        const fs::path path = entry.asString();
        if (path.filename() == kProduct + ".desktop" && fs::is_regular_file(fs::symlink_status(path, ec)))
            fs::remove(path, ec);
    }
    if (std::string strProgram = record["program"].asString(); !strProgram.empty())
        fs::remove(strProgram, ec);
    fs::remove(recordPath, ec);
    fs::remove(self, ec);
    return 0;
}

int RunAsInstaller(int argc, char** argv) {
    const SOptions options = Parse(argc, argv);
    auto progress = [&](const std::string& strText) {
        if (!options.bVerySilent) {
            std::cout << strText << std::endl;
        }
    };
    CSetupLog log(options.strLogFile);
    if (log.Failed(options.strLogFile)) {
        std::cerr << "cannot open the log file " << options.strLogFile << std::endl;
    }
    std::string strDir = options.strDir.empty() ? DefaultFolder() : options.strDir;
    while (strDir.size() > 1 && strDir.back() == '/') {
        strDir.pop_back();
    }
    std::string strLang = options.strLang;
    if (std::find(std::begin(kLanguages), std::end(kLanguages), strLang) == std::end(kLanguages)) {
        strLang = "en";
    }

    std::string strCommandLine;
    for (int i = 1; i < argc; ++i) {
        strCommandLine += std::string(i > 1 ? " " : "") + argv[i];
    }
    log.Line("Setup version: " + kProduct + " sample setup 1.0");
    log.Line("Original Setup EXE filename: " + SelfPath().string());
    log.Line("Command line: " + strCommandLine);
    log.Line("Language: " + strLang);
    log.Line("Dest dir: " + strDir);
    for (const auto& strUnknown : options.vecUnknown) {
        log.Line("Unknown parameter: " + strUnknown);
    }

    Json::Value record;
    record["product"] = kProduct;
    record["argv"] = Json::Value(Json::arrayValue);
    for (int i = 1; i < argc; ++i) {
        record["argv"].append(argv[i]);
    }
    record["verySilent"] = options.bVerySilent;
    record["silent"] = options.bSilent;
    record["startupPrompt"] = !options.bNoPrompt;
    record["noRestart"] = options.bNoRestart;
    record["dir"] = strDir;
    record["lang"] = options.strLang;
    record["langUsed"] = strLang;
    record["log"] = options.strLogFile;
    record["sptrack"] = options.bHasToken ? Json::Value(options.strToken) : Json::Value();
    record["uid"] = static_cast<Json::UInt>(::geteuid());
    if (std::string strRecord = Switch("RECORD"); !strRecord.empty()) {
        WriteJson(strRecord, record);
    }

    if (!options.bNoPrompt) {
        std::cout << "This will install " << kProduct << ". Do you wish to continue? [y/N] " << std::flush;
        std::string strAnswer;
        if (!std::getline(std::cin, strAnswer) || strAnswer.empty() ||
            (strAnswer[0] != 'y' && strAnswer[0] != 'Y')) {
            log.Line("User canceled the installation at the startup prompt.");
            return 2;
        }
    }

    if (int nSleep = SwitchNumber("SLEEP"); nSleep > 0) {
        log.Line("Waiting " + std::to_string(nSleep) + " s.");
        std::this_thread::sleep_for(std::chrono::seconds(nSleep));
    }

    const int nExit = SwitchNumber("EXIT");
    if (Switch("NO_INSTALL") == "1") {
        log.Line("Nothing installed.");
    } else {
        progress("Installing " + kProduct + " to " + strDir + " ...");
        fs::path programDir = fs::path(strDir) / Switch("SUBDIR");
        const std::string strProgramName = Switch("PROGRAM");
        fs::path program = programDir / (strProgramName.empty() ? kProduct : strProgramName);
        std::error_code ec;
        fs::create_directories(programDir, ec);
        if (ec || !fs::copy_file(SelfPath(), program, fs::copy_options::overwrite_existing, ec) || ec) {
            log.Line("Installation failed: cannot write " + program.string());
            progress("Installation failed.");
            return nExit != 0 ? nExit : 4;
        }
        fs::permissions(program,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        record["program"] = program.string();
        const fs::path uninstaller = fs::path(strDir) / "unins000";
        if (!fs::copy_file(SelfPath(), uninstaller, fs::copy_options::overwrite_existing, ec) || ec) {
            log.Line("Installation failed: cannot write " + uninstaller.string());
            return nExit != 0 ? nExit : 4;
        }
        fs::permissions(uninstaller, fs::perms::owner_all, ec);
        record["desktopEntries"] = AddDesktopEntries(program, log);
        if (!WriteJson(fs::path(strDir) / (kProduct + ".install.json"), record)) {
            log.Line("Installation failed: cannot write the record");
            return nExit != 0 ? nExit : 4;
        }
        log.Line("Installed " + program.string());
        progress("Installed " + program.string());
    }
    log.Line(options.bNoRestart ? "Restart suppressed (/NORESTART); none needed." : "No restart needed.");
    if (nExit != 0) {
        log.Line("Exit code: " + std::to_string(nExit));
        return nExit;
    }
    log.Line("Installation process succeeded.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = SelfPath();
    if (self.filename().string().ends_with(".run")) {
        return RunAsInstaller(argc, argv);
    }
    if (self.filename() == "unins000") {
        return RunAsUninstaller(self);
    }
    return RunAsProgram(argc, argv);
}
