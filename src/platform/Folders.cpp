/*
 * Resolves per-user and per-machine folders from environment variables, the password database, the
 * XDG user-dirs file and /proc, and creates folders or probes them for writing. Each function
 * reads its sources afresh on every call, keeps no state and strips trailing slashes. When a
 * source is missing or invalid, it falls back to fixed paths such as "/tmp" or ~/Desktop.
 * DesktopFolder builds on HomeFolder and DesktopFromUserDirs, and MakeWritableFolder creates a
 * folder before handing it to CanWriteInFolder.
 */
#include "platform/Folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace platform {
namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StripTrailingSlashes(std::string s) {
    // Stripping stops at one character, so "/" stays "/", "//" becomes "/" and "/home/u/" becomes
    // "/home/u".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

bool IsPrivileged() {
    return ::geteuid() == 0;
}

std::string HomeFolder() {
    std::string home = EnvOrEmpty("HOME");
    // A set HOME is used even if that folder does not exist; only an unset or empty HOME falls
    // through to the password database.
    if (!home.empty())
        return StripTrailingSlashes(home);
    // The buffer is a fixed 16 KiB. If the entry does not fit, getpwuid_r fails and the result is
    // "/".
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
        return StripTrailingSlashes(result->pw_dir);
    }
    return "/";
}

std::string TempFolder() {
    std::string tmp = EnvOrEmpty("TMPDIR");
    if (IsFolder(tmp))
        return StripTrailingSlashes(tmp);
    return "/tmp";
}

std::string RuntimeFolder() {
    std::string dir = EnvOrEmpty("XDG_RUNTIME_DIR");
    // Only an absolute path to an existing folder is accepted, so a relative or stale value falls
    // back to /tmp.
    if (!dir.empty() && dir[0] == '/' && IsFolder(dir))
        return StripTrailingSlashes(dir);
    return "/tmp";
}

std::string DesktopFromUserDirs(const std::string& strUserDirsText, const std::string& strHome) {
    std::istringstream in(strUserDirsText);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        // Leading blanks are skipped before deciding whether the line is a comment or the key.
        if (b == std::string::npos || line[b] == '#')
            continue;
        line = line.substr(b);
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        // For example, XDG_DESKTOP_DIR="$HOME/Bureau" with home /home/u gives /home/u/Bureau. A
        // bare relative value such as Bureau is also placed under home.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 7, "${HOME}") == 0) {
            value = strHome + value.substr(7);
        } else if (value.compare(0, 5, "$HOME") == 0) {
            value = strHome + value.substr(5);
        } else if (!value.empty() && value[0] != '/') {
            value = strHome + "/" + value;
        }
        found = value;  // the last assignment wins, as when the file is sourced
    }
    return found.empty() ? std::string() : StripTrailingSlashes(found);
}

std::string DesktopFolder() {
    const std::string home = HomeFolder();
    std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and the default under home is used instead.
    if (config.empty() || config[0] != '/')
        config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        std::string desktop = DesktopFromUserDirs(ss.str(), home);
        if (!desktop.empty())
            return desktop;
    }
    // The environment variable is consulted only when user-dirs.dirs is missing or gives no usable
    // value.
    std::string env = EnvOrEmpty("XDG_DESKTOP_DIR");
    if (!env.empty() && env[0] == '/')
        return StripTrailingSlashes(env);
    return home + "/Desktop";
}

std::string ProgramFilesFolder() {
    if (IsPrivileged())
        return "/opt";
    return HomeFolder() + "/.local/opt";
}

std::string ExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink neither terminates the text nor reports truncation, so a result that fills the
        // whole buffer may be cut off; the buffer is doubled and the read repeated.
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string ExecutableFolder() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // An executable directly under the root gives "/" rather than an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool CreateFolderWithParents(const std::string& strPath) {
    if (strPath.empty())
        return false;
    std::error_code ec;
    // The error code is ignored; success means a folder exists afterwards, which also covers a
    // folder that already existed or was made concurrently.
    std::filesystem::create_directories(strPath, ec);
    return IsFolder(strPath);
}

}  // namespace platform

namespace platform {

std::string CanWriteInFolder(const std::string& strPath) {
    if (strPath.empty())
        return std::generic_category().message(ENOENT);
    // O_TMPFILE makes a nameless file in the folder, so the probe leaves nothing behind even if
    // the process dies.
    int fd = ::open(strPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // These errors mean O_TMPFILE is unsupported there, not that writing is refused; any other
    // errno, such as EACCES or EROFS, is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return std::generic_category().message(errno);
    // A filesystem without nameless files: a named one, removed at once.
    const std::string strProbe = strPath + "/.kestrix-write-check-" + std::to_string(::getpid());
    // O_EXCL and O_NOFOLLOW keep the probe from opening an existing file or following a link
    // placed under that name.
    fd = ::open(strProbe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::generic_category().message(errno);
    ::close(fd);
    ::unlink(strProbe.c_str());
    return {};
}

std::string MakeWritableFolder(const std::string& strPath) {
    if (strPath.empty())
        return std::generic_category().message(ENOENT);
    std::error_code ec;
    std::filesystem::create_directories(strPath, ec);
    if (ec)
        return ec.message();
    if (!IsFolder(strPath))
        return std::generic_category().message(ENOTDIR);
    // The probe runs only after the folder exists, so its error text is about permissions rather
    // than a missing path.
    return CanWriteInFolder(strPath);
}

}  // namespace platform
