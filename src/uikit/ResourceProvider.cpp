/*
 * Looks up skin files by a normalised name, from an in-memory map or from a folder tree on disk.
 * Both providers normalise the requested name the same way before the lookup. The folder provider
 * walks its root once, on the first read, and maps each normalised relative path to the real path.
 * It then reads files whole in binary mode.
 */
#include "uikit/ResourceProvider.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "uikit/UiTypes.h"

namespace uikit {

std::string NormaliseResourceName(const std::string& name) {
    std::string s = ToLower(name);
    for (auto& c : s)
        if (c == '\\')
            c = '/';
    // Leading "./" and then "/" are stripped, so "./skin/a.png" and "/skin/a.png" both become
    // "skin/a.png".
    while (s.starts_with("./"))
        s.erase(0, 2);
    while (s.starts_with('/'))
        s.erase(0, 1);
    std::string out;
    out.reserve(s.size());
    // Runs of slashes collapse to one.
    for (char c : s) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;  // "skin//a.png"
        out.push_back(c);
    }
    return out;
}

void CMemoryResources::Add(const std::string& name, std::string bytes) {
    // A name that normalises to one already present replaces the earlier content.
    m_files[NormaliseResourceName(name)] = std::move(bytes);
}

bool CMemoryResources::ReadResource(const std::string& name, std::string& bytes) const {
    auto it = m_files.find(NormaliseResourceName(name));
    if (it == m_files.end())
        return false;
    bytes = it->second;
    return true;
}

CFolderResources::CFolderResources(std::string root) : m_root(std::move(root)) {}

void CFolderResources::Index() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root(m_root);
    // An error ends the walk quietly and keeps whatever was indexed so far. Folders that cannot be
    // opened are skipped.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        auto rel = fs::relative(it->path(), root, ec);
        if (ec)
            continue;
        // emplace keeps the first file when two paths normalise to the same name, for example
        // names that differ only in case.
        m_paths.emplace(NormaliseResourceName(rel.generic_string()), it->path().string());
    }
}

bool CFolderResources::ReadResource(const std::string& name, std::string& bytes) const {
    // call_once indexes a single time even with concurrent readers. Files added to the folder
    // afterwards are not found.
    std::call_once(m_indexed, [this] { Index(); });
    auto it = m_paths.find(NormaliseResourceName(name));
    if (it == m_paths.end())
        return false;
    std::ifstream in(it->second, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

}  // namespace uikit
