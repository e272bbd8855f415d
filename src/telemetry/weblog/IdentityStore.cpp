#include "platform/SettingsStore.h"
#include "telemetry/weblog/MachineSources.h"

namespace weblog {

namespace {

constexpr const char* kIdentityKey = "SOFTWARE\\GuidGuidold";
// Values are read into a 260-byte buffer: a longer one does not fit and counts as absent.
constexpr size_t kMaxValueBytes = 259;

class CMachineIdentityStore final : public IIdentityStore {
  public:
    std::optional<std::string> Read(const std::string& name) override {
        auto value = platform::CSettingsStore::Machine().ReadString(kIdentityKey, name);
        if (value && value->size() > kMaxValueBytes)
            return std::nullopt;
        return value;
    }
    bool Write(const std::string& name, const std::string& value) override {
        return platform::CSettingsStore::Machine().WriteString(kIdentityKey, name, value);
    }
};

}  // namespace

std::shared_ptr<IIdentityStore> CreateMachineIdentityStore() {
    return std::make_shared<CMachineIdentityStore>();
}

}  // namespace weblog
