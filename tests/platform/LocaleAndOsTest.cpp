/*
 * Checks how locale names map to language ids, which environment variable picks the user's UI
 * language, how os-release style text is parsed into a display name, and how kernel release and
 * machine strings are read. Each case table is walked with the input printed on failure, so a bad
 * entry is named.
 */
#include <gtest/gtest.h>

#include "platform/Locale.h"
#include "platform/OsFacts.h"
#include "support/ScopedEnv.h"

namespace {

// An encoding suffix such as ".UTF-8" or ".eucJP" leaves the id unchanged, but "@latin" and
// "@cyrillic" change it. An unknown country falls back to the language's id, so "de_BR" gives 1031
// like "de". A hyphen separator is accepted. "C", "POSIX" and empty text give 0x0409, which is
// 1033 like en_US. A wholly unknown locale gives 0x0400.
TEST(Locale, LocaleNamesToLangIds) {
    struct SCase {
        const char* locale;
        uint16_t langId;
    } cases[] = {
        {"de_AT.UTF-8", 3079},
        {"de_DE.UTF-8@euro", 1031},
        {"en_US.UTF-8", 1033},
        {"en_GB", 2057},
        {"zh_CN.UTF-8", 2052},
        {"zh_TW.UTF-8", 1028},
        {"zh_HK", 3076},
        {"ja_JP.eucJP", 1041},
        {"es_ES.UTF-8", 3082},
        {"es_MX", 2058},
        {"pt_BR.UTF-8", 1046},
        {"pt_PT", 2070},
        {"sr_RS", 0x0c1a},
        {"sr_RS@latin", 0x081a},
        {"uz_UZ@cyrillic", 0x0843},
        {"nb_NO.UTF-8", 0x0414},
        {"de", 1031},
        {"de_BR.UTF-8", 1031},
        {"fr-CA", 3084},
        {"C", 0x0409},
        {"C.UTF-8", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
        {"xx_YY.UTF-8", 0x0400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::LangIdFromLocale(c.locale), c.langId) << c.locale;
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. An LC_ALL set to empty text counts as unset,
// so 1036 comes from LC_MESSAGES. With LC_MESSAGES removed as well, LANG gives 1041.
TEST(Locale, MessagesLocalePrecedence) {
    CScopedEnv all("LC_ALL", "de_AT.UTF-8");
    CScopedEnv messages("LC_MESSAGES", "fr_FR.UTF-8");
    CScopedEnv lang("LANG", "ja_JP.UTF-8");
    EXPECT_EQ(platform::UserUILanguage(), 3079);
    {
        CScopedEnv noAll("LC_ALL", "");
        EXPECT_EQ(platform::UserUILanguage(), 1036);
        CScopedEnv noMessages("LC_MESSAGES", std::nullopt);
        EXPECT_EQ(platform::UserUILanguage(), 1041);
    }
}

// Comment lines and a line without '=' are skipped. Single and double quotes are stripped,
// backslash escapes inside double quotes are undone, and an absent key reads as empty text.
TEST(OsFacts, ParsesOsRelease) {
    auto r = platform::ParseOsRelease(
        "# comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME='Debian GNU/Linux'\n"
        "VERSION_ID=\"12\"\n"
        "ID=debian\n"
        "QUOTED=\"say \\\"hi\\\"\"\n"
        "junk line\n");
    EXPECT_EQ(r.Get("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(r.Get("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(r.Get("ID"), "debian");
    EXPECT_EQ(r.Get("QUOTED"), "say \"hi\"");
    EXPECT_EQ(r.Get("MISSING"), "");
}

// The name comes from PRETTY_NAME, else NAME and VERSION_ID joined by a space, else NAME alone,
// else the uname system name and release. With nothing at all the result is empty.
TEST(OsFacts, DisplayNameFallsBackInOrder) {
    platform::SUnameFacts uname;
    uname.strSysName = "Linux";
    uname.strRelease = "6.1.0-18-amd64";
    struct SCase {
        const char* osRelease;
        const char* expected;
    } cases[] = {
        {"PRETTY_NAME=\"Fedora Linux 39\"\nNAME=Fedora\n", "Fedora Linux 39"},
        {"NAME=Alpine\nVERSION_ID=3.19\n", "Alpine 3.19"},
        {"NAME=Gentoo\n", "Gentoo"},
        {"", "Linux 6.1.0-18-amd64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::OsDisplayName(platform::ParseOsRelease(c.osRelease), uname), c.expected);
    }
    EXPECT_EQ(platform::OsDisplayName({}, {}), "");
}

// Major and minor are the numbers before the first and second dot. A missing minor gives 0, and
// empty text gives 0 and 0, overwriting the -1 starting values.
TEST(OsFacts, KernelReleaseAndMachine) {
    struct SCase {
        const char* release;
        int major, minor;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1}, {"5.15.133.1-microsoft-standard-WSL2", 5, 15}, {"4", 4, 0}, {"", 0, 0}};
    for (const auto& c : cases) {
        int major = -1, minor = -1;
        platform::ParseKernelRelease(c.release, major, minor);
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
    }
    EXPECT_TRUE(platform::IsMachine64Bit("x86_64"));
    EXPECT_TRUE(platform::IsMachine64Bit("aarch64"));
    EXPECT_FALSE(platform::IsMachine64Bit("i686"));
    EXPECT_FALSE(platform::IsMachine64Bit("armv7l"));
    // This reads the running system, so it only checks that the machine field is filled.
    EXPECT_FALSE(platform::ReadUname().strMachine.empty());
}

}  // namespace
