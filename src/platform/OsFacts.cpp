/*
 * Reads operating-system facts from the os-release files and uname, and turns them into names and
 * numbers. ParseOsRelease fills a key/value map that Get reads. ReadUname fills SUnameFacts and
 * parses the kernel version through ParseKernelRelease. OsDisplayName combines both sources, with
 * os-release taking precedence.
 */
#include "platform/OsFacts.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace platform {

std::string SOsRelease::Get(const std::string& strKey) const {
    auto it = values.find(strKey);
    // A missing key and a key with an empty value both give the empty string.
    return it == values.end() ? std::string() : it->second;
}

SOsRelease ParseOsRelease(const std::string& strText) {
    SOsRelease release;
    std::istringstream in(strText);
    std::string line;
    while (std::getline(in, line)) {
        // Leading blanks are skipped, and blank lines, '#' lines and lines without '=' are
        // dropped. The key runs up to '=' untrimmed, so "A = b" stores key "A " with value " b".
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#')
            continue;
        size_t eq = line.find('=', b);
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(b, eq - b);
        std::string raw = line.substr(eq + 1);
        // Trailing CR, spaces and tabs are trimmed before unquoting, so files with CRLF line
        // endings parse the same way.
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t'))
            raw.pop_back();
        std::string value;
        // A quoted value ends at the matching quote, and text after it is dropped; without a
        // closing quote the rest of the line is taken. Inside double quotes a backslash keeps the
        // next character, so "a\"b" gives a"b. Inside single quotes a backslash is taken
        // literally.
        if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
            const char quote = raw[0];
            for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size())
                    ++i;
                value.push_back(raw[i]);
            }
        } else {
            value = raw;
        }
        // A repeated key overwrites the earlier one, so the last definition wins.
        release.values[key] = value;
    }
    return release;
}

SOsRelease ReadOsRelease() {
    // The first file that opens wins, even when it is empty or has no usable lines.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in)
            continue;
        std::stringstream ss;
        ss << in.rdbuf();
        return ParseOsRelease(ss.str());
    }
    return {};
}

// Example: "6.1.0-18-amd64" reads 6, steps over '.', then reads 1. "5" gives 5 and 0, and "abc"
// gives 0 and 0.
void ParseKernelRelease(const std::string& strRelease, int& nMajor, int& nMinor) {
    nMajor = nMinor = 0;
    size_t i = 0;
    auto number = [&](int& out) {
        out = 0;
        // Digits stop being read once the value reaches 100000, which keeps the int from
        // overflowing. The remaining digits are left unread, so no minor number follows.
        while (i < strRelease.size() && strRelease[i] >= '0' && strRelease[i] <= '9' && out < 100000) {
            out = out * 10 + (strRelease[i] - '0');
            ++i;
        }
    };
    number(nMajor);
    if (i < strRelease.size() && strRelease[i] == '.') {
        ++i;
        number(nMinor);
    }
}

SUnameFacts ReadUname() {
    SUnameFacts facts;
    utsname u{};
    // When uname fails, every field stays empty and both numbers stay 0.
    if (::uname(&u) != 0)
        return facts;
    facts.strSysName = u.sysname;
    facts.strRelease = u.release;
    facts.strMachine = u.machine;
    ParseKernelRelease(facts.strRelease, facts.nMajor, facts.nMinor);
    return facts;
}

// The match is exact and case-sensitive: names such as "i686" or "armv7l" give false.
bool IsMachine64Bit(const std::string& strMachine) {
    for (const char* m : {"x86_64", "amd64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x", "riscv64",
                          "loongarch64", "mips64", "sparc64", "ia64", "alpha"}) {
        if (strMachine == m)
            return true;
    }
    return false;
}

// Precedence: PRETTY_NAME, then NAME with an optional VERSION_ID, then the uname system name with
// an optional release. Empty text results when all of these are missing.
std::string OsDisplayName(const SOsRelease& release, const SUnameFacts& uname) {
    std::string pretty = release.Get("PRETTY_NAME");
    if (!pretty.empty())
        return pretty;
    std::string name = release.Get("NAME");
    if (!name.empty()) {
        std::string version = release.Get("VERSION_ID");
        return version.empty() ? name : name + " " + version;
    }
    if (!uname.strSysName.empty()) {
        return uname.strRelease.empty() ? uname.strSysName : uname.strSysName + " " + uname.strRelease;
    }
    return {};
}

}  // namespace platform
