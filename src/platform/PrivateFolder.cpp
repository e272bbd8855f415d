/*
 * Picks and creates per-user folders, and checks their ownership and mode before any use.
 * CacheFolder and WorkFolderParent choose a base from the effective uid and the environment.
 * PrivateFolderIn vets the parent with ParentProblem, then makes or reuses "<parent>/<name>" when
 * FolderProblem accepts it, else makes a mkdtemp folder beside it. Its answers are kept in one
 * process-wide map under one mutex, which KnownPrivateFolder reads and ForgetPrivateFolders
 * clears. The name helpers turn outside text into a single path component.
 */
#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Folders.h"

namespace platform {
namespace {

constexpr const char* kMakerFolder = "quillmarch";

// Guards g_mapKnown in all three functions that touch it.
std::mutex g_mutexKnown;
// The key is the parent exactly as passed plus the name. Only non-empty paths are stored, because
// a failed mkdtemp returns before the store.
std::map<std::pair<std::string, std::string>, std::string> g_mapKnown;

// An empty name gives the parent unchanged, and a trailing slash is not doubled: Join("/tmp/",
// "x") gives "/tmp/x".
std::string Join(const std::string& strParent, const std::string& strName) {
    if (strName.empty())
        return strParent;
    if (!strParent.empty() && strParent.back() == '/')
        return strParent + strName;
    return strParent + "/" + strName;
}

// Keeps the permission and special bits as four octal digits, so a directory of mode 041777 prints
// "1777".
std::string ModeText(mode_t mode) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%04o", static_cast<unsigned>(mode & 07777));
    return sz;
}

// A kept answer is reused only while it still passes FolderProblem. A folder that was removed or
// changed since then is therefore replaced, not handed out again.
bool IsUsableCachedFolder(const std::string& strPath) {
    return FolderProblem(strPath).empty();
}

}  // namespace

namespace {

// A home we can keep a cache in: an absolute folder of ours other than "/".
bool IsUsableHome(const std::string& strHome) {
    // The size check rules out "" and "/", and the home must be a directory owned by the effective
    // uid.
    struct stat st {};
    return strHome.size() > 1 && strHome[0] == '/' && ::stat(strHome.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Without a usable home: the maker's folder in the user's runtime folder when that is private,
// else one fresh folder in the temporary folder, made once per process.
std::string CacheFolderWithoutHome() {
    const char* pRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Only the runtime folder itself is vetted; the subfolder returned under it is not created or
    // checked here.
    if (pRuntime != nullptr && pRuntime[0] == '/' && FolderProblem(pRuntime).empty())
        return Join(pRuntime, kMakerFolder);
    // This static is initialised once per process, even when several threads call at the same
    // time. If mkdtemp fails, the empty string is kept, and every later call also returns it.
    static const std::string strMade = [] {
        std::string strTemplate = TempFolder() + "/" + kMakerFolder + "-XXXXXX";
        std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
        buffer.push_back('\0');
        return ::mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
    }();
    return strMade;
}

}  // namespace

std::string CacheFolder() {
    // Root always gets the system cache path, whatever the environment says.
    if (::geteuid() == 0)
        return std::string("/var/cache/") + kMakerFolder;
    const char* pCache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored and falls through to the home folder.
    if (pCache != nullptr && pCache[0] == '/')
        return Join(pCache, kMakerFolder);
    const std::string strHome = HomeFolder();
    if (IsUsableHome(strHome))
        return strHome + "/.cache/" + kMakerFolder;
    return CacheFolderWithoutHome();
}

std::string WorkFolderParent() {
    // TMPDIR only opens this branch. The value returned, and the one checked by ParentProblem, is
    // TempFolder(), not the TMPDIR text itself.
    const char* pTmp = std::getenv("TMPDIR");
    struct stat st {};
    if (pTmp != nullptr && pTmp[0] == '/' && ::stat(pTmp, &st) == 0 && S_ISDIR(st.st_mode) &&
        ParentProblem(TempFolder()).empty())
        return TempFolder();
    return CacheFolder();
}

bool CreatePrivateFolders(const std::string& strPath) {
    if (strPath.empty())
        return false;
    std::string strSoFar;
    size_t nPos = 0;
    // Each prefix up to a '/' is made in turn; "/a/b" tries "", "/a" and "/a/b", and the empty
    // first prefix is skipped. Levels that already exist keep their own mode; only newly made
    // levels get 0700.
    while (nPos <= strPath.size()) {
        size_t nSlash = strPath.find('/', nPos);
        if (nSlash == std::string::npos)
            nSlash = strPath.size();
        strSoFar = strPath.substr(0, nSlash);
        if (!strSoFar.empty() && ::mkdir(strSoFar.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        nPos = nSlash + 1;
    }
    struct stat st {};
    // stat follows links, so a path that ends in a link to a folder also counts as success.
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderProblem(const std::string& strPath) {
    struct stat st {};
    // lstat is used so that a symbolic link is reported as "a link" instead of being followed.
    if (::lstat(strPath.c_str(), &st) != 0)
        return std::string("cannot be examined (") + std::strerror(errno) + ")";
    if (S_ISLNK(st.st_mode))
        return "a link";
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    if (st.st_uid != ::geteuid())
        return "owned by uid " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by group or others (mode " + ModeText(st.st_mode) + ")";
    return {};
}

// Unlike FolderProblem, this one follows links and also accepts root as owner. A folder writable
// by group or others passes only with the sticky bit: mode 1777 passes, 0777 fails.
std::string ParentProblem(const std::string& strPath) {
    struct stat st {};
    if (::stat(strPath.c_str(), &st) != 0)
        return std::string("cannot be examined (") + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "owned by uid " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "writable by group or others without the sticky bit (mode " + ModeText(st.st_mode) + ")";
    return {};
}

SPrivateFolder PrivateFolderIn(const std::string& strParentIn, const std::string& strName) {
    // The lock is held through mkdir and mkdtemp, so concurrent callers asking for the same key
    // get one folder, not two.
    std::lock_guard lock(g_mutexKnown);
    const auto key = std::make_pair(strParentIn, strName);
    if (auto it = g_mapKnown.find(key); it != g_mapKnown.end() && IsUsableCachedFolder(it->second))
        return {it->second, {}};

    SPrivateFolder result;
    const std::string& strParent = strParentIn;
    struct stat st {};
    // Only a missing parent (ENOENT) is created. Any other stat error is left for ParentProblem to
    // report.
    if (::stat(strParent.c_str(), &st) != 0 && errno == ENOENT)
        CreatePrivateFolders(strParent);
    if (std::string strWhy = ParentProblem(strParent); !strWhy.empty()) {
        result.strNote = "folder " + strParent + " is " + strWhy;
        return result;
    }

    const std::string strStable = Join(strParent, strName);
    // A fresh mkdir gives a 0700 folder (umask can only clear bits). An existing folder is reused
    // only when FolderProblem finds nothing wrong with it.
    if (::mkdir(strStable.c_str(), 0700) == 0 || (errno == EEXIST && FolderProblem(strStable).empty())) {
        result.strPath = strStable;
    } else {
        // errno is saved first because FolderProblem and strerror may change it.
        const int nError = errno;
        const std::string strWhy = nError == EEXIST
                                       ? FolderProblem(strStable)
                                       : std::string("cannot be created (") + std::strerror(nError) + ")";
        // The fallback is "<name>.XXXXXX", or "work.XXXXXX" when the name is empty; mkdtemp fills
        // in a unique suffix and creates the folder 0700.
        std::string strTemplate =
            Join(strParent, (strName.empty() ? std::string("work") : strName) + ".XXXXXX");
        std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
        buffer.push_back('\0');
        result.strNote += "folder " + strStable + " is " + strWhy;
        if (::mkdtemp(buffer.data()) == nullptr) {
            result.strNote +=
                ", and no private folder can be made beside it (" + std::string(std::strerror(errno)) + ")";
            return result;
        }
        result.strPath = buffer.data();
        result.strNote += ", using " + result.strPath;
    }
    // The answer is stored only on success. The next call with the same key reuses it while it
    // still passes FolderProblem.
    g_mapKnown[key] = result.strPath;
    return result;
}

std::string KnownPrivateFolder(const std::string& strParent, const std::string& strName) {
    std::lock_guard lock(g_mutexKnown);
    if (auto it = g_mapKnown.find(std::make_pair(strParent, strName)); it != g_mapKnown.end())
        return it->second;
    // Without a kept answer, the stable path is returned unchecked and not created.
    return Join(strParent, strName);
}

void ForgetPrivateFolders() {
    std::lock_guard lock(g_mutexKnown);
    g_mapKnown.clear();
}

std::string CutAtCharBoundary(const std::string& strText, size_t nMaxBytes) {
    if (strText.size() <= nMaxBytes)
        return strText;
    // The loop only runs when the text is longer than the limit, so strText[nEnd] is always inside
    // the string. Example: for "a" followed by a two-byte character, a limit of 2 lands on the
    // second byte of that character, steps back to 1, and yields "a".
    size_t nEnd = nMaxBytes;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (nEnd > 0 && (static_cast<unsigned char>(strText[nEnd]) & 0xC0) == 0x80)
        --nEnd;
    return strText.substr(0, nEnd);
}

std::string SafeFileNameComponent(const std::string& strText, size_t nMaxBytes) {
    std::string strOut;
    strOut.reserve(strText.size());
    // Example: "../x" gives "__" for "..", then "_" for "/", so "___x". "..." gives "__" followed
    // by ".", so "__.".
    for (size_t i = 0; i < strText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
            strOut += '_';
        } else if (c == '.' && i + 1 < strText.size() && strText[i + 1] == '.') {
            strOut += "__";
            ++i;
        } else {
            strOut += static_cast<char>(c);
        }
    }
    // ".." can never survive the loop, so only an empty result or a lone "." is left to replace
    // here.
    if (strOut.empty() || strOut == ".")
        strOut = "_";
    return CutAtCharBoundary(strOut, nMaxBytes);
}

// This is an ASCII-only allowlist: any byte at or above 0x80 makes the text not plain.
bool IsPlainNameText(const std::string& strText) {
    if (strText.empty() || strText == "." || strText == "..")
        return false;
    for (unsigned char c : strText) {
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '-' || c == '_';
        if (!bPlain)
            return false;
    }
    return true;
}

}  // namespace platform
