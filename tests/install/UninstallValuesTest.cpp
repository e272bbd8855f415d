// Values of the product's uninstall key in the machine settings store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "install/UninstallValues.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"

namespace {

// Each test points KESTRIX_REGISTRY_ROOT at a folder of its own, so the machine store the install
// code writes to and the CSettingsStore the tests open on m_root.Path() are the same files.
class UninstallValuesTest : public ::testing::Test {
  protected:
    // The last argument 1 makes setenv replace any value the outer environment already had.
    void SetUp() override { ::setenv("KESTRIX_REGISTRY_ROOT", m_root.Path().c_str(), 1); }
    // Unset so that no later test sees a root pointing at this fixture's folder after m_root is
    // gone.
    void TearDown() override { ::unsetenv("KESTRIX_REGISTRY_ROOT"); }
    CTempDir m_root;
};

TEST_F(UninstallValuesTest, WrittenValuesLandInTheProductsUninstallKey) {
    ASSERT_TRUE(install::WriteUninstallValue("Kestrix Toolkit", "RequestTooMuchTimes", "3"));
    platform::CSettingsStore store(m_root.Path().string());
    // Reading back with a plain store shows where the value lands: the uninstall root joined by
    // backslashes with the product name as the last key.
    EXPECT_EQ(store.ReadString("SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrix Toolkit",
                               "RequestTooMuchTimes"),
              "3");
    std::string strText;
    ASSERT_TRUE(install::ReadUninstallValue("Kestrix Toolkit", "RequestTooMuchTimes", strText));
    EXPECT_EQ(strText, "3");
}

TEST_F(UninstallValuesTest, ReadAnswersFalseForMissingWrongTypeAndTooLongValues) {
    platform::CSettingsStore store(m_root.Path().string());
    const std::string strKey = install::UninstallKeyOf("Kestrix Toolkit");
    // "Number" is written as a DWORD, not a string, so this case checks that a read refuses a
    // value of the wrong type.
    ASSERT_TRUE(store.WriteDword(strKey, "Number", 7));
    // 130 characters is accepted and 131 is refused, so both sides of the length limit are
    // checked.
    ASSERT_TRUE(install::WriteUninstallValue("Kestrix Toolkit", "Long", std::string(131, 'x')));
    ASSERT_TRUE(install::WriteUninstallValue("Kestrix Toolkit", "Fits", std::string(130, 'x')));
    struct SCase {
        const char* pProduct;
        const char* pName;
        bool bFound;
    } cases[] = {
        {"Kestrix Toolkit", "Missing", false}, {"Other Product", "RequestTooMuchTimes", false},
        {"Kestrix Toolkit", "Number", false},  {"Kestrix Toolkit", "Long", false},
        {"Kestrix Toolkit", "Fits", true},
    };
    for (const auto& c : cases) {
        // A sentinel value, so a read that answers false is also shown to leave the output string
        // untouched.
        std::string strText = "unchanged";
        EXPECT_EQ(install::ReadUninstallValue(c.pProduct, c.pName, strText), c.bFound) << c.pName;
        if (!c.bFound) {
            EXPECT_EQ(strText, "unchanged") << c.pName;
        }
    }
}

TEST_F(UninstallValuesTest, LengthCountsCharactersNotBytes) {
    // 130 two-byte characters make 260 bytes. The write and read still succeed, so the limit
    // counts characters, not bytes.
    const std::string strChars130 = [] {
        std::string s;
        for (int i = 0; i < 130; ++i) {
            s += "\xC3\xA9";  // é: two bytes, one character
        }
        return s;
    }();
    ASSERT_TRUE(install::WriteUninstallValue("Kestrix Toolkit", "Accents", strChars130));
    std::string strText;
    EXPECT_TRUE(install::ReadUninstallValue("Kestrix Toolkit", "Accents", strText));
    EXPECT_EQ(strText, strChars130);
}

}  // namespace
