/*
 * File probes: a regular file's size, a version read from an ELF section, an installer-name test,
 * and a depth-first search for a file name in the folders below a given one. The search goes
 * through FindFileInSubDirs, which normalises the start folder, then FindBelow, which recurses
 * over the name-sorted sub-folders listed by SubFolders.
 */
#include "system/FileProbes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/ElfSections.h"

namespace FuntionImpl {

int64_t GetFileSize(const std::string& strPath) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file gives the target's size, while
    // folders, devices and missing paths give 0.
    if (::stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<int64_t>(st.st_size);
}

std::string GetFileVersion(const std::string& strPath) {
    auto bytes = platform::ReadElfSection(strPath, ".fileversion");
    // Only the first 8 bytes are read; a longer section is accepted and its extra bytes are
    // ignored.
    if (!bytes || bytes->size() < 8)
        return {};
    unsigned parts[4];
    for (size_t i = 0; i < 4; ++i)
        parts[i] = (*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return text;
}

bool IsExeName(const std::string& strText) {
    static const std::string kSuffix = ".run";
    return strText.size() >= kSuffix.size() &&
           strText.compare(strText.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Sub-folders in name order; symbolic links are not followed, so a loop cannot trap the search.
std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // lstat keeps symbolic links to folders out of the list; the sort is by byte order of the
        // names.
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindBelow(const std::string& folder, const std::string& fileName, int depth) {
    // Past 64 levels the branch is given up and reported as not found.
    if (depth > 64)
        return {};
    for (const auto& name : SubFolders(folder)) {
        const std::string sub = folder + "/" + name;
        // Any entry with the name counts, a folder as well as a file; a sub-folder's direct entry
        // is tested before its own sub-folders are searched, so "a/x" wins over "a/b/x", and both
        // over "b/x".
        if (Exists(sub + "/" + fileName))
            return sub + "/" + fileName;
        std::string found = FindBelow(sub, fileName, depth + 1);
        if (!found.empty())
            return found;
    }
    return {};
}

}  // namespace

std::string FindFileInSubDirs(const std::string& strFolder, const std::string& strFileName) {
    if (strFolder.empty() || strFileName.empty())
        return {};
    std::string folder = strFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Trailing slashes are trimmed ("/opt/" becomes "/opt"); the root becomes an empty text so the
    // joins build "/name" rather than "//name".
    return FindBelow(folder == "/" ? std::string() : folder, strFileName, 0);
}

}  // namespace FuntionImpl
