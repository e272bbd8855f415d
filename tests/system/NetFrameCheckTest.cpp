/*
 * Checks how the framework check decides whether to show itself. The needed version comes from the
 * [Settings] section of a NetFrameCheck.db file in a given folder. The local version comes from a
 * string value in the redirected registry. The two are then compared part by part. Parsing,
 * splitting and comparing are tested as pure functions first, and then the whole chain runs
 * against temporary folders.
 */
#include "system/NetFrameCheck.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/SettingsStore.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

// The key that holds the local version. The last test writes here directly through CSettingsStore.
const char* kClientKey = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";

// The key must match exactly, with no space before the equals sign and the same case, and it must
// sit under [Settings]. The value is everything after the first equals sign. A leading byte-order
// mark, CRLF line ends and a missing final newline are all accepted.
TEST(NetFrameCheck, NeedVersionFromTheSettingsSection) {
    struct SCase {
        const char* what;
        std::string text;
        std::string need;
    } cases[] = {
        {"plain", "[Settings]\nNetFrameworkVersion=4.8\n[Text]\nTitle=x\n", "4.8"},
        {"bom and crlf", "\xEF\xBB\xBF[Settings]\r\nNetFrameworkVersion=4.6.2\r\n", "4.6.2"},
        {"only under Text", "[Settings]\nOther=1\n[Text]\nNetFrameworkVersion=4.8\n", ""},
        {"before Settings", "NetFrameworkVersion=4.8\n[Settings]\n", ""},
        {"space before =", "[Settings]\nNetFrameworkVersion =4.8\n", ""},
        {"wrong case", "[Settings]\nnetframeworkversion=4.8\n", ""},
        {"first = splits", "[Settings]\nNetFrameworkVersion=4.8=x\n", "4.8=x"},
        {"no final newline", "[Settings]\nNetFrameworkVersion=4.7.2", "4.7.2"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::NeedNetFrameVersionFromText(c.text), c.need) << c.what;
}

// Parts that are missing or not numeric become 0, and parts after the fourth are dropped. Leading
// zeros are read as decimal, so 03062 gives 3062. parts is prefilled with 9s to prove that all
// four slots get written.
TEST(NetFrameCheck, SplitVersionTakesFourLeadingNumbers) {
    struct SCase {
        const char* text;
        std::array<int, 4> parts;
    } cases[] = {
        {"4.8", {4, 8, 0, 0}},    {"4.7.03062", {4, 7, 3062, 0}}, {"1.2.3.4.5", {1, 2, 3, 4}},
        {"4.x.2", {4, 0, 2, 0}},  {"10", {10, 0, 0, 0}},          {"", {0, 0, 0, 0}},
        {" 4.8\n", {4, 8, 0, 0}}, {"..7", {0, 0, 7, 0}},
    };
    for (const auto& c : cases) {
        std::array<int, 4> parts{9, 9, 9, 9};
        FuntionImpl::SplitVersion(c.text, parts);
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}

// Parts are compared in order and the first one that differs decides. Only four parts take part,
// so 1.2.3.4.9 against 1.2.3.4.1 compares as equal and needs no update. An empty need shows
// nothing, while an empty local version against 4.6.2 shows the check.
TEST(NetFrameCheck, FirstDifferingPartDecides) {
    struct SCase {
        const char* local;
        const char* need;
        bool show;
    } cases[] = {
        {"4.7.03062", "4.8", true},
        {"4.8.04084", "4.8", false},
        {"4.8", "4.8", false},
        {"", "4.6.2", true},
        {"4.6.2", "", false},
        {"5.0", "4.8", false},
        {"1.2.3.4.9", "1.2.3.4.1", false},
        {"1.2.3.3.9", "1.2.3.4", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FuntionImpl::NetFrameNeedsUpdate(c.local, c.need), c.show) << c.local << " vs " << c.need;
}

// Walks the chain in order. With no check file there is nothing to show. Once the file exists, a
// missing or older local version shows the check and a newer one hides it. The folder is passed
// both with and without a trailing slash.
TEST(NetFrameCheck, WillShowReadsFolderFileAndStore) {
    CTempDir folder;
    CTempDir registry;
    CScopedEnv root("KESTRIX_REGISTRY_ROOT", registry.Path().string());
    platform::CSettingsStore store(registry.Path().string());

    EXPECT_FALSE(FuntionImpl::WillShowNetFrameCheck(folder.Path().string()));  // no check file
    std::ofstream(folder / "NetFrameCheck.db") << "[Settings]\nNetFrameworkVersion=4.8\n[Text]\n";
    EXPECT_EQ(FuntionImpl::GetNeedNetFrameVersion(folder.Path().string() + "/"), "4.8");
    EXPECT_TRUE(FuntionImpl::WillShowNetFrameCheck(folder.Path().string()));  // nothing installed
    ASSERT_TRUE(store.WriteString(kClientKey, "Version", "4.7.03062"));
    EXPECT_EQ(FuntionImpl::GetLocalNetFrameVersion(), "4.7.03062");
    EXPECT_TRUE(FuntionImpl::WillShowNetFrameCheck(folder.Path().string()));
    ASSERT_TRUE(store.WriteString(kClientKey, "Version", "4.8.04084"));
    EXPECT_FALSE(FuntionImpl::WillShowNetFrameCheck(folder.Path().string()));
    // A DWORD under the same name makes the string read fail, and that is reported as an empty
    // version.
    ASSERT_TRUE(store.WriteDword(kClientKey, "Version", 5));  // not a string: unreadable
    EXPECT_EQ(FuntionImpl::GetLocalNetFrameVersion(), "");
}

}  // namespace
