/*
 * Maps version facts to Windows product names and reads those facts from this machine.
 * OsNameForVersion is a pure table. A Windows 11 flag wins first, then the kernel's own
 * major.minor settles 8.1 or 10, and only then does the version record pick the older names.
 * IsWindows11 reads a build number from the settings store and leaves the threshold to
 * IsWindows11Build. GetOsName and IsWow64 take their answers from the platform layer's os-release
 * and uname readers.
 */
#include "system/OsNames.h"

#include "platform/OsFacts.h"
#include "platform/SettingsStore.h"
#include "system/TextConvert.h"

namespace FuntionImpl {

std::string OsNameForVersion(bool bIsWindows11, bool bKernelKnown, uint32_t nKernelMajor,
                             uint32_t nKernelMinor, bool bVersionRead, const SWinVersion& v) {
    if (bIsWindows11)
        return "Windows 11";
    // The kernel numbers come before the record. Kernel 10.0 therefore names Windows 10 even when
    // the record reports 6.2.
    if (bKernelKnown) {
        if (nKernelMajor == 6 && nKernelMinor == 3)
            return "Windows 8.1";
        if (nKernelMajor == 10 && nKernelMinor == 0)
            return "Windows 10";
    }
    if (!bVersionRead)
        return {};
    // An unlisted minor within majors 4 to 6 gives empty text. Any other major gives "Error": for
    // example, record 10.0 with the kernel unknown.
    switch (v.nMajor) {
        case 4:
            if (v.nMinor == 0)
                return v.bNtPlatform ? "Windows NT 4.0" : "Windows 95";
            if (v.nMinor == 10)
                return "Windows 98";
            if (v.nMinor == 90)
                return "Microsoft Windows Me";
            return {};
        case 5:
            if (v.nMinor == 0)
                return "Windows 2000";
            if (v.nMinor == 1)
                return "Windows XP";
            if (v.nMinor == 2) {
                // Version 5.2 is XP x64 only for a workstation on AMD64. Any other 5.2 is a
                // server, split by the R2 metric.
                if (v.bWorkstation && v.bAmd64)
                    return "Windows XP Professional x64 Edition";
                return v.bServerR2 ? "Windows Server 2003 R2" : "Windows Server 2003";
            }
            return {};
        case 6:
            if (v.nMinor == 0)
                return v.bWorkstation ? "Windows Vista" : "Windows Server 2008";
            if (v.nMinor == 1)
                return v.bWorkstation ? "Windows 7" : "Windows Server 2008 R2";
            if (v.nMinor == 2)
                return v.bWorkstation ? "Windows 8" : "Windows Server 2012";
            return {};
        default:
            return "Error";
    }
}

bool IsWindows11Build(const std::string& strBuild) {
    size_t i = 0;
    while (i < strBuild.size() && (strBuild[i] == ' ' || strBuild[i] == '\t'))
        ++i;
    uint64_t n = 0;
    bool any = false;
    for (; i < strBuild.size() && strBuild[i] >= '0' && strBuild[i] <= '9'; ++i) {
        any = true;
        if (n < 1000000000ull)
            n = n * 10 + static_cast<uint64_t>(strBuild[i] - '0');
    }
    // For example, "22631.2861" reads as 22631 and gives true, "21H2" reads as 21 and gives false,
    // and "" or "abc" has no digits and gives false.
    return any && n >= 22000;
}

bool IsWindows11() {
    auto store = platform::CSettingsStore::Machine();
    std::string key = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
    // The WOW6432Node view is tried first, then the native key. If neither exists, the answer is
    // false.
    if (!store.KeyExists(key)) {
        key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        if (!store.KeyExists(key))
            return false;
    }
    auto build = store.ReadString(key, "CurrentBuild");
    // A missing or overlong CurrentBuild falls back to CurrentBuildNumber.
    if (!build || Utf8Length(*build) > 259)
        build = store.ReadString(key, "CurrentBuildNumber");
    if (!build || Utf8Length(*build) > 259)
        return false;
    return IsWindows11Build(*build);
}

std::string GetOsName() {
    return platform::OsDisplayName(platform::ReadOsRelease(), platform::ReadUname());
}

bool IsWow64() {
    return platform::IsMachine64Bit(platform::ReadUname().strMachine);
}

}  // namespace FuntionImpl
