/*
 * Turns operating-system version facts into a display text such as "Windows 10 x64".
 * OsTextForVersion maps a version record through Name, a switch over major and minor numbers that
 * also uses the workstation, NT, R2 and 64-bit flags. GetOsText instead reads uname and os-release
 * from the platform layer and takes the platform's display name.
 */
#include "system/MachineInfo.h"

#include <cstdio>

#include "platform/OsFacts.h"

namespace MachineInfo {
namespace {
// Returned whenever a version is unread or unmatched, and kept by GetOsText when no display name
// is found.
constexpr const char* kUnknown = "unknown OperatingSystem.";

// True for any version from 10.0 upward: a major above 10, or major 10 with a minor of 0 or more.
bool VersionAtLeast10(const FuntionImpl::SWinVersion& v) {
    if (v.nMajor != 10)
        return v.nMajor > 10;
    if (v.nMinor != 0)
        return v.nMinor > 0;
    return true;  // service-pack major >= 0 always holds
}

std::string Name(const FuntionImpl::SWinVersion& v) {
    // Build 22000 is the split in this code: build 22621 gives "Windows 11", build 19045 "Windows
    // 10".
    const char* elevenOrTen = v.nBuild >= 22000 ? "Windows 11" : "Windows 10";
    switch (v.nMajor) {
        case 4:
            // Major 4, minor 0 is told apart only by the NT flag.
            if (v.nMinor == 0)
                return v.bNtPlatform ? "Microsoft Windows NT 4.0" : "Microsoft Windows 95";
            if (v.nMinor == 10)
                return "Microsoft Windows 98";
            if (v.nMinor == 90)
                return "Microsoft Windows Me";
            break;
        case 5:
            if (v.nMinor == 0)
                return "Windows 2000";
            if (v.nMinor == 1)
                return "Windows XP";
            // On 5.2 a 64-bit workstation comes first; any other 5.2 is a server, told apart by
            // the R2 flag.
            if (v.nMinor == 2) {
                if (v.bWorkstation && v.bAmd64)
                    return "Windows XP Professional x64 Edition";
                return v.bServerR2 ? "Windows Server 2003 R2" : "Windows Server 2003";
            }
            break;
        case 6:
            if (v.nMinor == 0)
                return v.bWorkstation ? "Windows Vista" : "Windows Server 2008";
            if (v.nMinor == 1)
                return v.bWorkstation ? "Windows 7" : "Windows Server 2008 R2";
            if (v.nMinor == 2) {
                if (!v.bWorkstation)
                    return "Windows Server 2012";
                // This branch is reached only with major 6, so the test reads the record's own
                // major and minor.
                return VersionAtLeast10(v) ? elevenOrTen : "Windows 8";
            }
            if (v.nMinor == 3)
                return v.bWorkstation ? "Windows 8.1" : "Windows Server 2012 R2";
            break;
        case 10:
            if (v.nMinor == 0)
                return v.bWorkstation ? elevenOrTen : "Windows Server 2016 Technical Preview";
            break;
        default:
            break;
    }
    return kUnknown;
}
}  // namespace

std::string OsTextForVersion(bool bVersionRead, const FuntionImpl::SWinVersion& version) {
    if (!bVersionRead)
        return kUnknown;
    // The bitness suffix is added to unmatched versions too, giving "unknown OperatingSystem. x64"
    // or "... x32".
    return Name(version) + (version.bAmd64 ? " x64" : " x32");
}

void GetOsText(std::string& strOut) {
    // Set first so that every early return leaves the unknown text, with no bitness suffix.
    strOut = kUnknown;
    const auto uname = platform::ReadUname();
    // Writes the kernel's major and minor numbers to standard output as "major,minor", with no
    // line end, before the lookup.
    std::printf("%d,%d", uname.nMajor, uname.nMinor);
    std::fflush(stdout);
    std::string name = platform::OsDisplayName(platform::ReadOsRelease(), uname);
    if (name.empty())
        return;
    // Bitness comes from the machine field of uname, not from how this program was built.
    strOut = name + (platform::IsMachine64Bit(uname.strMachine) ? " x64" : " x32");
}

}  // namespace MachineInfo
