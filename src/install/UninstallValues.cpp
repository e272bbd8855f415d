/*
 * Reads and writes string values under a product's uninstall key in the machine settings store;
 * reads refuse values longer than 130 characters.
 */
#include "install/UninstallValues.h"

#include "platform/SettingsStore.h"

namespace install {
namespace {

constexpr size_t kMaxValueChars = 130;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so a two-byte "é" counts as
// 1 and the 130 limit is in characters, not bytes.
size_t Utf8CharCount(const std::string& strText) {
    size_t nCount = 0;
    for (unsigned char c : strText) {
        if ((c & 0xC0) != 0x80) {
            ++nCount;
        }
    }
    return nCount;
}

}  // namespace

std::string UninstallKeyOf(const std::string& strSoftwareName) {
    return "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + strSoftwareName;
}

bool ReadUninstallValue(const std::string& strSoftwareName, const std::string& strName,
                        std::string& strText) {
    auto value = platform::CSettingsStore::Machine().ReadString(UninstallKeyOf(strSoftwareName), strName);
    // On a refused read, strText keeps whatever the caller put in it.
    if (!value || Utf8CharCount(*value) > kMaxValueChars) {
        return false;
    }
    strText = *value;
    return true;
}

bool WriteUninstallValue(const std::string& strSoftwareName, const std::string& strName,
                         const std::string& strText) {
    return platform::CSettingsStore::Machine().WriteString(UninstallKeyOf(strSoftwareName), strName, strText);
}

}  // namespace install
