/*
 * Checks the profile readers. FindProfileValue looks a key up in a whole text. ReadProfileInt and
 * ReadProfileString read a file on each call and fall back to a default when the file, key or
 * value is missing.
 */
#include "platform/IniFile.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

TEST(IniFile, FindsValuesWithWindowsRules) {
    // The text mixes LF and CRLF line ends and has a key before the first section header, which
    // belongs to no section.
    const std::string ini =
        "\xEF\xBB\xBF; comment line\n"
        "TopLevel=ignored\n"
        "[Other]\n"
        "AutoRun=7\n"
        "[ settings ]\r\n"
        "  TestEnv  =  1  \r\n"
        "; AutoRun=5\n"
        "Quoted=\"  spaced  \"\n"
        "Single='x'\n"
        "Half=\"open\n"
        "Empty=\n"
        "AutoRun=2\n"
        "AutoRun=3\n"
        "NoEquals\n"
        "[SETTINGS]\n"
        "Late=1\n";
    struct SCase {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"Settings", "TestEnv", "1"},  // trimmed, section and key ignore case and blanks
        {"SETTINGS", "testenv", "1"},
        {"Settings", "AutoRun", "2"},  // first match wins; comment lines do not count
        {"Other", "AutoRun", "7"},
        {"Settings", "Quoted", "  spaced  "},
        {"Settings", "Single", "x"},
        {"Settings", "Half", "\"open"},
        {"Settings", "Empty", ""},
        {"Settings", "Late", "1"},  // a repeated section continues the same one
        {"Settings", "NoEquals", std::nullopt},
        {"Settings", "Missing", std::nullopt},
        {"Missing", "TestEnv", std::nullopt},
        {"", "TopLevel", std::nullopt},
    };
    // Among the cases, a lone opening quote stays part of the value, a line without = is not a
    // key, and an empty section name does not reach the lines above the first header.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FindProfileValue(ini, c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
}

TEST(IniFile, IntegerValuesAndDefaults) {
    CTempDir dir;
    const std::string path = (dir / "qm_downloader.cfg").string();
    std::ofstream(path)
        << "[Settings]\nOne=1\nTwo=2\nTrue=true\nPadded= 1 \nSigned=-3\nTrailing=1abc\nEmpty=\n";
    struct SCase {
        const char* key;
        int expected;
    } cases[] = {{"One", 1},     {"Two", 2},      {"True", 0},   {"Padded", 1},
                 {"Signed", -3}, {"Trailing", 1}, {"Empty", 42}, {"Missing", 42}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ReadProfileInt("Settings", c.key, 42, path), c.expected) << c.key;
    }
    // A file that does not exist gives the default too.
    EXPECT_EQ(platform::ReadProfileInt("Settings", "One", 42, (dir / "absent.cfg").string()), 42);
    EXPECT_EQ(platform::ReadProfileString("Settings", "True", "d", path), "true");
    EXPECT_EQ(platform::ReadProfileString("Settings", "Missing", "d", path), "d");
}

TEST(IniFile, ReadsTheFileAfreshEachTime) {
    CTempDir dir;
    const std::string path = (dir / "qm_downloader.cfg").string();
    std::ofstream(path) << "[Settings]\nAutoRun=1\n";
    EXPECT_EQ(platform::ReadProfileInt("Settings", "AutoRun", 0, path), 1);
    std::ofstream(path, std::ios::trunc) << "[Settings]\nAutoRun=0\n";
    // The second read sees the rewritten value, so nothing is cached between calls.
    EXPECT_EQ(platform::ReadProfileInt("Settings", "AutoRun", 0, path), 0);
}

}  // namespace
