/*
 * Checks how OS names are worked out from version facts. OsNameForVersion and OsTextForVersion are
 * driven with hand-built SWinVersion values, the build check with plain text, and IsWindows11 with
 * keys written to a redirected registry root. The last test only checks that the live functions
 * agree with the platform helpers that read uname and os-release, so it passes on any machine.
 */
#include "system/OsNames.h"

#include <gtest/gtest.h>

#include "platform/OsFacts.h"
#include "platform/SettingsStore.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "system/MachineInfo.h"
#include "system/SystemProbes.h"

using FuntionImpl::SWinVersion;

namespace {

// Builds a version record from the fields the name tables look at. By default it is a 32-bit NT
// workstation with build 0.
SWinVersion V(uint32_t major, uint32_t minor, bool workstation = true, bool nt = true, bool amd64 = false,
              bool r2 = false, uint32_t build = 0) {
    SWinVersion v;
    v.nMajor = major;
    v.nMinor = minor;
    v.bWorkstation = workstation;
    v.bNtPlatform = nt;
    v.bAmd64 = amd64;
    v.bServerR2 = r2;
    v.nBuild = build;
    return v;
}

// Each row gives the 11 flag, whether the kernel's own major and minor numbers are known, those
// numbers, whether the version read succeeded, and the version that was read. A set 11 flag wins
// first, and known kernel numbers win over the read version. A failed read with unknown kernel
// numbers gives an empty name. Majors 10 and 3 without kernel numbers give Error, while an
// unlisted minor of a listed major gives an empty name.
TEST(OsNames, GetOsNameTable) {
    struct SCase {
        bool win11;
        bool kernelKnown;
        uint32_t kMajor, kMinor;
        bool read;
        SWinVersion v;
        const char* name;
    } cases[] = {
        {true, true, 10, 0, true, V(6, 2), "Windows 11"},
        {false, true, 10, 0, true, V(6, 2), "Windows 10"},  // the kernel's own numbers decide
        {false, true, 6, 3, true, V(6, 2), "Windows 8.1"},
        {false, true, 6, 3, false, V(0, 0), "Windows 8.1"},
        {false, false, 0, 0, false, V(6, 1), ""},  // version call failed
        {false, true, 6, 1, true, V(6, 1), "Windows 7"},
        {false, true, 6, 1, true, V(6, 1, false), "Windows Server 2008 R2"},
        {false, true, 6, 0, true, V(6, 0), "Windows Vista"},
        {false, true, 6, 0, true, V(6, 0, false), "Windows Server 2008"},
        {false, true, 6, 2, true, V(6, 2), "Windows 8"},
        {false, true, 6, 2, true, V(6, 2, false), "Windows Server 2012"},
        {false, false, 0, 0, true, V(4, 0), "Windows NT 4.0"},
        {false, false, 0, 0, true, V(4, 0, true, false), "Windows 95"},
        {false, false, 0, 0, true, V(4, 10), "Windows 98"},
        {false, false, 0, 0, true, V(4, 90), "Microsoft Windows Me"},
        {false, false, 0, 0, true, V(4, 5), ""},  // unlisted minor
        {false, false, 0, 0, true, V(5, 0), "Windows 2000"},
        {false, false, 0, 0, true, V(5, 1), "Windows XP"},
        {false, false, 0, 0, true, V(5, 2, true, true, true), "Windows XP Professional x64 Edition"},
        {false, false, 0, 0, true, V(5, 2, false, true, true), "Windows Server 2003"},
        {false, false, 0, 0, true, V(5, 2, false, true, false, true), "Windows Server 2003 R2"},
        {false, false, 0, 0, true, V(6, 3), ""},
        {false, false, 0, 0, true, V(10, 0), "Error"},
        {false, false, 0, 0, true, V(3, 51), "Error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FuntionImpl::OsNameForVersion(c.win11, c.kernelKnown, c.kMajor, c.kMinor, c.read, c.v),
                  c.name)
            << c.v.nMajor << "." << c.v.nMinor;
    }
}

// Here build 22000 and above on 10.0 gives the newer name, with no 11 flag. Every successful read
// gets an x64 or x32 suffix from the 64-bit flag. A failed read gives the unknown text with no
// suffix.
TEST(OsNames, ReportOsTextTable) {
    struct SCase {
        bool read;
        SWinVersion v;
        const char* text;
    } cases[] = {
        {true, V(10, 0, true, true, true, false, 22000), "Windows 11 x64"},
        {true, V(10, 0, true, true, true, false, 21999), "Windows 10 x64"},
        {true, V(10, 0, true, true, false, false, 19045), "Windows 10 x32"},
        {true, V(10, 0, false, true, true, false, 20348), "Windows Server 2016 Technical Preview x64"},
        {true, V(6, 0), "Windows Vista x32"},
        {true, V(6, 0, false), "Windows Server 2008 x32"},
        {true, V(6, 1), "Windows 7 x32"},
        {true, V(6, 2), "Windows 8 x32"},  // a true 6.2 never verifies as 10.0
        {true, V(6, 2, false, true, true), "Windows Server 2012 x64"},
        {true, V(6, 3), "Windows 8.1 x32"},
        {true, V(6, 3, false, true, true), "Windows Server 2012 R2 x64"},
        {true, V(4, 0), "Microsoft Windows NT 4.0 x32"},
        {true, V(4, 0, true, false), "Microsoft Windows 95 x32"},
        {true, V(4, 10), "Microsoft Windows 98 x32"},
        {true, V(4, 90), "Microsoft Windows Me x32"},
        {true, V(5, 1), "Windows XP x32"},
        {true, V(5, 2, false, true, false, true), "Windows Server 2003 R2 x32"},
        {true, V(7, 0), "unknown OperatingSystem. x32"},
        {false, V(10, 0), "unknown OperatingSystem."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MachineInfo::OsTextForVersion(c.read, c.v), c.text);
}

// Leading spaces are skipped and the leading digits are read up to any dot, so 22631.2861 counts.
// The limit is 22000 with no upper bound. Text with no digits is never 11.
TEST(OsNames, Windows11BuildText) {
    struct SCase {
        const char* build;
        bool win11;
    } cases[] = {{"22000", true}, {"21999", false}, {"22631.2861", true}, {"  22000", true},
                 {"abc", false},  {"", false},      {"9200", false},      {"100000", true}};
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::IsWindows11Build(c.build), c.win11) << c.build;
}

// The WOW6432Node key is tried before the plain one, and only the first key that exists is read,
// so in the last row the plain key's build is never seen. Within a key, CurrentBuild is used
// before CurrentBuildNumber.
TEST(OsNames, IsWindows11ReadsTheBuildFromTheStore) {
    const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
    const std::string plain = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    struct SCase {
        const char* what;
        std::vector<std::tuple<std::string, std::string, std::string>> values;
        bool win11;
    } cases[] = {
        {"no keys", {}, false},
        {"wow CurrentBuild", {{wow, "CurrentBuild", "22000"}}, true},
        {"wow 21999", {{wow, "CurrentBuild", "21999"}}, false},
        {"plain key", {{plain, "CurrentBuild", "22621"}}, true},
        {"number decides when build is missing", {{plain, "CurrentBuildNumber", "22000"}}, true},
        {"build wins over number",
         {{plain, "CurrentBuild", "19045"}, {plain, "CurrentBuildNumber", "22000"}},
         false},
        {"first key found is the one read", {{wow, "Other", "x"}, {plain, "CurrentBuild", "22000"}}, false},
    };
    for (const auto& c : cases) {
        // A new temporary root for each case keeps values from earlier rows out of the store.
        CTempDir dir;
        CScopedEnv root("KESTRIX_REGISTRY_ROOT", dir.Path().string());
        platform::CSettingsStore store(dir.Path().string());
        for (const auto& [key, name, value] : c.values)
            ASSERT_TRUE(store.WriteString(key, name, value));
        EXPECT_EQ(FuntionImpl::IsWindows11(), c.win11) << c.what;
    }
}

// The name must not be empty. The two text forms differ only in their suffix: 64bit or 32bit for
// GetOsTextWithBitness, x64 or x32 for the report.
TEST(OsNames, LinuxSources) {
    const auto uname = platform::ReadUname();
    EXPECT_EQ(FuntionImpl::IsWow64(), platform::IsMachine64Bit(uname.strMachine));
    const std::string name = FuntionImpl::GetOsName();
    EXPECT_EQ(name, platform::OsDisplayName(platform::ReadOsRelease(), uname));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(FuntionImpl::GetOsTextWithBitness(), name + (FuntionImpl::IsWow64() ? " 64bit" : " 32bit"));
    std::string report;
    MachineInfo::GetOsText(report);
    EXPECT_EQ(report, name + (FuntionImpl::IsWow64() ? " x64" : " x32"));
}

}  // namespace
