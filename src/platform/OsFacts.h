#pragma once
// Facts about the operating system: /etc/os-release and uname.

#include <map>
#include <string>

namespace platform {

struct SOsRelease {
    std::map<std::string, std::string> values;  // unquoted KEY=value pairs
    std::string Get(const std::string& strKey) const;
};

// Parses os-release text (shell-style quoting, '#' comments).
SOsRelease ParseOsRelease(const std::string& strText);
// /etc/os-release, else /usr/lib/os-release; empty when neither can be read.
SOsRelease ReadOsRelease();

struct SUnameFacts {
    std::string strSysName;  // "Linux"
    std::string strRelease;  // "6.1.0-18-amd64"
    std::string strMachine;  // "x86_64"
    int nMajor = 0;          // leading numbers of the release
    int nMinor = 0;
};
SUnameFacts ReadUname();

// Leading "major.minor" numbers of a kernel release text.
void ParseKernelRelease(const std::string& strRelease, int& nMajor, int& nMinor);

// True when the machine name is a 64-bit architecture (x86_64, aarch64, ...).
bool IsMachine64Bit(const std::string& strMachine);

// A short human name of the OS: PRETTY_NAME, else NAME and VERSION_ID, else sysname and release.
std::string OsDisplayName(const SOsRelease& release, const SUnameFacts& uname);

}  // namespace platform
