#include "system/Registry.h"

#include "platform/SettingsStore.h"
#include "system/TextConvert.h"

namespace FuntionImpl {
namespace {
// The readers take the value into a buffer of 260 characters with its terminator.
constexpr size_t kMaxValueChars = 259;
}  // namespace

std::string GetRegString(ERegRoot /*eRoot*/, const std::string& strSubKey, const std::string& strValueName) {
    auto value = platform::CSettingsStore::Machine().ReadString(strSubKey, strValueName);
    if (!value || Utf8Length(*value) > kMaxValueChars)
        return {};
    return *value;
}

bool SetRegString(ERegRoot /*eRoot*/, const std::string& strSubKey, const std::string& strValueName,
                  const std::string& strValue) {
    auto store = platform::CSettingsStore::Machine();
    return store.WriteString(strSubKey, strValueName, strValue);
}

}  // namespace FuntionImpl
