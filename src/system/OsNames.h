#pragma once
// Operating-system naming. The Windows naming tables are pure functions of a version record;
// on Linux the name comes from /etc/os-release and uname.

#include <cstdint>
#include <string>

namespace FuntionImpl {

// The inputs of the Windows naming tables.
struct SWinVersion {
    uint32_t nMajor = 0;
    uint32_t nMinor = 0;
    uint32_t nBuild = 0;
    uint32_t nServicePackMajor = 0;
    bool bNtPlatform = true;   // false: the Windows 9x platform
    bool bWorkstation = true;  // product type workstation (else server or domain controller)
    bool bAmd64 = false;       // processor architecture AMD64 (GetOsName) / AMD64 or IA64 (report)
    bool bServerR2 = false;    // the Server-R2 system metric is not 0
};

// GetOsName's table, given the kernel's own (major, minor) and the compatibility-affected
// version record. bKernelKnown false skips the kernel step; bVersionRead false means the
// version call failed (empty answer).
std::string OsNameForVersion(bool bIsWindows11, bool bKernelKnown, uint32_t nKernelMajor,
                             uint32_t nKernelMinor, bool bVersionRead, const SWinVersion& version);

// Build number text (leading digits, fraction dropped) is 22000 or more.
bool IsWindows11Build(const std::string& strBuild);

// The OS name for telemetry: on Linux PRETTY_NAME of os-release, else NAME VERSION_ID, else
// uname's sysname and release; empty when none can be read.
std::string GetOsName();

// True when the settings store holds a Windows build number of 22000 or more (CurrentBuild, else
// CurrentBuildNumber, under the Windows NT CurrentVersion keys); false on a plain Linux machine.
bool IsWindows11();

// True when the operating system is 64-bit (uname machine x86_64, aarch64, ...).
bool IsWow64();

}  // namespace FuntionImpl
