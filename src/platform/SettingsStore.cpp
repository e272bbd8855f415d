/*
 * Maps key paths onto nested folders under a root, each folder holding a ".values" text file of
 * typed, escaped lines. Lookups walk the key's parts one folder at a time, matching names without
 * regard to ASCII case, and readers take no lock. Every change holds an exclusive flock on the
 * root's ".lock" file across its whole read-modify-write: it loads the values, edits them, clears
 * temporaries a dead writer left, and replaces the file atomically. Entries whose names start with
 * "." belong to the store itself, and SubKeyNames never lists them.
 */
#include "platform/SettingsStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace platform {
namespace {

constexpr const char* kValuesFile = ".values";
constexpr const char* kTempPrefix = ".values.tmp.";
constexpr const char* kLockFile = ".lock";
// DeleteKey renames a doomed key to this prefix plus a random number directly under the root,
// where the leading dot keeps it out of SubKeyNames.
constexpr const char* kTrashPrefix = ".trash.";

// Only A to Z change; bytes of multi-byte UTF-8 pass through, so non-ASCII letters compare
// case-sensitively.
std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return AsciiLower(a) == AsciiLower(b);
}

// Splits "A\B/C" into parts; nothing when a part cannot name a folder.
bool SplitKey(const std::string& strKey, std::vector<std::string>& parts) {
    parts.clear();
    std::string cur;
    auto flush = [&]() -> bool {
        if (cur.empty())
            return true;
        if (cur == "." || cur == ".." || cur.find('\0') != std::string::npos)
            return false;
        parts.push_back(cur);
        cur.clear();
        return true;
    };
    for (char c : strKey) {
        if (c == '\\' || c == '/') {
            if (!flush())
                return false;
        } else {
            cur.push_back(c);
        }
    }
    return flush();
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The existing entry of the folder whose name equals part without regard to case.
std::optional<std::string> FindChildNoCase(const std::string& dir, const std::string& part) {
    // The spelling as given is tried first with lstat, so it wins over any case variant, and a
    // link to a folder never counts as a folder.
    if (IsDir(dir + "/" + part))
        return part;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Dot entries (the store's files, trash folders) never match the scan; among several case
        // variants, the first in readdir order wins, so "software" may find "SOFTWARE".
        if (name == "." || name == ".." || name[0] == '.')
            continue;
        if (EqualNoCase(name, part) && IsDir(dir + "/" + name)) {
            found = name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Folder of an existing key, or nothing.
std::optional<std::string> ResolveKey(const std::string& root, const std::string& strKey) {
    std::vector<std::string> parts;
    if (!SplitKey(strKey, parts))
        return std::nullopt;
    std::string dir = root;
    if (!IsDir(dir))
        return std::nullopt;
    for (const auto& part : parts) {
        auto child = FindChildNoCase(dir, part);
        if (!child)
            return std::nullopt;
        dir += "/" + *child;
    }
    return dir;
}

// An existing folder counts as success, so two creators racing on one part both go on; an existing
// non-folder fails.
bool MakeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    return errno == EEXIST && IsDir(path);
}

// Folder of the key, created with its parents when missing.
std::optional<std::string> ResolveOrCreateKey(const std::string& root, const std::string& strKey) {
    std::vector<std::string> parts;
    if (!SplitKey(strKey, parts))
        return std::nullopt;
    std::string dir = root;
    for (const auto& part : parts) {
        auto child = FindChildNoCase(dir, part);
        if (child) {
            dir += "/" + *child;
            continue;
        }
        // part is never empty here, because SplitKey drops empty parts.
        if (part[0] == '.')
            return std::nullopt;  // reserved for the store's own files
        dir += "/" + part;
        if (!MakeDir(dir))
            return std::nullopt;
    }
    return dir;
}

// Escapes the tab and newline that LoadValues splits on, and the backslash so that escapes
// round-trip; other bytes pass raw.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// A backslash before n, r or t yields that control character; before any other byte it yields that
// byte, so a doubled backslash gives one. A lone trailing backslash stays.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char n = s[++i];
        out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n);
    }
    return out;
}

struct SNamedValue {
    std::string strName;
    SRegValue value;
};

// Retries reads a signal interrupted; out is cleared only once the open succeeds, and may hold
// part of the file when false is returned.
bool ReadAll(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Values file: one line per value, "<type>\t<name>\t<data>" with \\, \n, \r, \t escaped.
std::vector<SNamedValue> LoadValues(const std::string& keyDir) {
    std::vector<SNamedValue> values;
    std::string text;
    if (!ReadAll(keyDir + "/" + kValuesFile, text))
        return values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // This may step one past the end, which ends the loop; a last line without a newline is
        // still read.
        pos = end + 1;
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        std::string type = line.substr(0, t1);
        SNamedValue v;
        v.strName = Unescape(line.substr(t1 + 1, t2 - t1 - 1));
        v.value.strData = Unescape(line.substr(t2 + 1));
        if (type == "SZ") {
            v.value.eType = ERegValueType::String;
        } else if (type == "DWORD") {
            v.value.eType = ERegValueType::Dword;
        } else {
            continue;
        }
        values.push_back(std::move(v));
    }
    return values;
}

// Every type other than Dword is written as "SZ". No values give empty text, so a key whose values
// are all deleted keeps an empty file.
std::string FormatValues(const std::vector<SNamedValue>& values) {
    std::string text;
    for (const auto& v : values) {
        text += v.value.eType == ERegValueType::Dword ? "DWORD" : "SZ";
        text += '\t';
        text += Escape(v.strName);
        text += '\t';
        text += Escape(v.value.strData);
        text += '\n';
    }
    return text;
}

// Temporary files left by a writer that died; only called while holding the store's lock, so no
// live writer owns one.
void RemoveStaleTemps(const std::string& keyDir) {
    DIR* d = ::opendir(keyDir.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kTempPrefix, std::strlen(kTempPrefix)) == 0)
            stale.push_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& name : stale)
        ::unlink((keyDir + "/" + name).c_str());
}

// Replaces the values file the one atomic way (its temporary is ".values.tmp.*", which
// RemoveStaleTemps knows).
bool StoreValues(const std::string& keyDir, const std::vector<SNamedValue>& values) {
    RemoveStaleTemps(keyDir);
    return WriteFileAtomically(keyDir + "/" + kValuesFile, FormatValues(values), 0644);
}

// Exclusive flock on the root's lock file for the life of the object.
class CStoreLock {
  public:
    explicit CStoreLock(const std::string& root) {
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        m_fd = ::open((root + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~CStoreLock() {
        if (m_fd >= 0)
            ::close(m_fd);  // closing drops the lock
    }
    CStoreLock(const CStoreLock&) = delete;
    CStoreLock& operator=(const CStoreLock&) = delete;
    bool Held() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

// XDG_STATE_HOME is used only when it is an absolute path.
std::string StateHome() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    return HomeFolder() + "/.local/state";
}

}  // namespace

// Trailing slashes are trimmed so that root + "/" + part joins with one slash: "a//" becomes "a",
// while "/" itself stays.
CSettingsStore::CSettingsStore(std::string strRoot) : m_strRoot(std::move(strRoot)) {
    while (m_strRoot.size() > 1 && m_strRoot.back() == '/')
        m_strRoot.pop_back();
}

std::string CSettingsStore::DefaultRoot() {
    const char* env = std::getenv("KESTRIX_REGISTRY_ROOT");
    if (env && env[0] != '\0')
        return env;
    if (IsPrivileged())
        return "/var/lib/quillmarch/registry";
    return StateHome() + "/quillmarch/registry";
}

CSettingsStore CSettingsStore::Machine() {
    return CSettingsStore(DefaultRoot());
}

bool CSettingsStore::KeyExists(const std::string& strKey) const {
    return ResolveKey(m_strRoot, strKey).has_value();
}

bool CSettingsStore::CreateKey(const std::string& strKey) {
    CStoreLock lock(m_strRoot);
    if (!lock.Held())
        return false;
    return ResolveOrCreateKey(m_strRoot, strKey).has_value();
}

bool CSettingsStore::DeleteKey(const std::string& strKey) {
    std::vector<std::string> parts;
    // No parts means "" or only separators, which would be the root.
    if (!SplitKey(strKey, parts) || parts.empty())
        return false;  // never the whole store
    CStoreLock lock(m_strRoot);
    // Without the lock, the key counts as gone only when it is already absent.
    if (!lock.Held())
        return !KeyExists(strKey);
    auto dir = ResolveKey(m_strRoot, strKey);
    if (!dir)
        return true;
    // Move the key out of sight in one step, then clear it away.
    std::mt19937_64 rng(std::random_device{}());
    // A single rename moves the whole subtree out of sight, so readers see the key complete or not
    // at all; when it fails, false is returned with the key intact.
    std::string trash = m_strRoot + "/" + kTrashPrefix + std::to_string(rng());
    if (::rename(dir->c_str(), trash.c_str()) != 0)
        return false;
    SyncFolder(std::filesystem::path(*dir).parent_path().string());
    std::error_code ec;
    // Errors are ignored: a leftover trash folder stays dot-named and unlisted, and the key still
    // counts as gone.
    std::filesystem::remove_all(trash, ec);
    return true;
}

// Takes no lock and returns the first value, in file order, whose name matches without regard to
// case.
std::optional<SRegValue> CSettingsStore::ReadValue(const std::string& strKey,
                                                   const std::string& strName) const {
    auto dir = ResolveKey(m_strRoot, strKey);
    if (!dir)
        return std::nullopt;
    for (auto& v : LoadValues(*dir)) {
        if (EqualNoCase(v.strName, strName))
            return v.value;
    }
    return std::nullopt;
}

std::optional<std::string> CSettingsStore::ReadString(const std::string& strKey,
                                                      const std::string& strName) const {
    auto v = ReadValue(strKey, strName);
    if (!v || v->eType != ERegValueType::String)
        return std::nullopt;
    return v->strData;
}

// Only decimal text that is not empty, has nothing after the number, and fits 32 bits is returned:
// "42" gives 42, while "4294967296" and "12x" give nothing.
std::optional<uint32_t> CSettingsStore::ReadDword(const std::string& strKey,
                                                  const std::string& strName) const {
    auto v = ReadValue(strKey, strName);
    if (!v || v->eType != ERegValueType::Dword)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v->strData.c_str(), &end, 10);
    if (v->strData.empty() || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(n);
}

bool CSettingsStore::WriteString(const std::string& strKey, const std::string& strName,
                                 const std::string& strValue) {
    return WriteValue(strKey, strName, SRegValue{ERegValueType::String, strValue});
}

bool CSettingsStore::WriteDword(const std::string& strKey, const std::string& strName, uint32_t nValue) {
    return WriteValue(strKey, strName, SRegValue{ERegValueType::Dword, std::to_string(nValue)});
}

// The load, edit and store all happen under one lock, so two writers of different values in the
// same key both keep their change. A new name is appended at the end of the file.
bool CSettingsStore::WriteValue(const std::string& strKey, const std::string& strName,
                                const SRegValue& value) {
    CStoreLock lock(m_strRoot);
    if (!lock.Held())
        return false;
    auto dir = ResolveOrCreateKey(m_strRoot, strKey);
    if (!dir)
        return false;
    auto values = LoadValues(*dir);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const SNamedValue& v) { return EqualNoCase(v.strName, strName); });
    if (it != values.end()) {
        it->value = value;  // keeps the name as first written, as the registry does
    } else {
        values.push_back(SNamedValue{strName, value});
    }
    return StoreValues(*dir, values);
}

// A missing key or name is success without any write. remove_if drops every case variant of the
// name. Only when something is to be removed does a failed lock matter: then false is returned and
// the file is unchanged.
bool CSettingsStore::DeleteValue(const std::string& strKey, const std::string& strName) {
    CStoreLock lock(m_strRoot);
    auto dir = ResolveKey(m_strRoot, strKey);
    if (!dir)
        return true;
    auto values = LoadValues(*dir);
    auto it = std::remove_if(values.begin(), values.end(),
                             [&](const SNamedValue& v) { return EqualNoCase(v.strName, strName); });
    if (it == values.end())
        return true;
    if (!lock.Held())
        return false;
    values.erase(it, values.end());
    return StoreValues(*dir, values);
}

// In file order and spelled as stored, duplicates included.
std::vector<std::string> CSettingsStore::ValueNames(const std::string& strKey) const {
    std::vector<std::string> names;
    if (auto dir = ResolveKey(m_strRoot, strKey)) {
        for (auto& v : LoadValues(*dir))
            names.push_back(v.strName);
    }
    return names;
}

// Dot names and anything that is not a real folder are skipped. The names are spelled as stored
// and sorted by byte value, so upper case sorts before lower case.
std::vector<std::string> CSettingsStore::SubKeyNames(const std::string& strKey) const {
    std::vector<std::string> names;
    auto dir = ResolveKey(m_strRoot, strKey);
    if (!dir)
        return names;
    DIR* d = ::opendir(dir->c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name[0] == '.')
            continue;
        if (IsDir(*dir + "/" + name))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform
