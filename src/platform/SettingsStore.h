#pragma once
// Machine-wide settings store: the registry of this installer on Linux.
//
// A key path such as "SOFTWARE\Quillmarch\Downloader2.5.0" ("\" or "/" between parts) becomes
// nested folders under the store's root; the values of a key live in one text file in its folder
// (".values"), each with its type. Key and value names compare without regard to ASCII case, as
// the registry does. Every change rewrites that file atomically (temporary file, fsync, rename)
// under an exclusive flock on the root's lock file, so readers see the old or the new values,
// never a torn file, even when a writer dies mid-way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ERegValueType { String, Dword };

struct SRegValue {
    ERegValueType eType = ERegValueType::String;
    std::string strData;  // the string, or the DWORD as decimal text
};

class CSettingsStore {
  public:
    // A store rooted at the given folder (created on the first write).
    explicit CSettingsStore(std::string strRoot);

    // The machine store: $KESTRIX_REGISTRY_ROOT when set, else /var/lib/quillmarch/registry for
    // root, else $XDG_STATE_HOME/quillmarch/registry (~/.local/state/quillmarch/registry).
    static CSettingsStore Machine();
    static std::string DefaultRoot();

    const std::string& Root() const { return m_strRoot; }

    bool KeyExists(const std::string& strKey) const;
    // Creates the key and its parents; true when it exists afterwards.
    bool CreateKey(const std::string& strKey);
    // Removes the key with all its values and sub-keys; true when it is gone (or was never there).
    bool DeleteKey(const std::string& strKey);

    std::optional<SRegValue> ReadValue(const std::string& strKey, const std::string& strName) const;
    std::optional<std::string> ReadString(const std::string& strKey, const std::string& strName) const;
    std::optional<uint32_t> ReadDword(const std::string& strKey, const std::string& strName) const;

    // Create the key when needed and store the value; false when it cannot be written (nothing of
    // the new value is left behind then).
    bool WriteString(const std::string& strKey, const std::string& strName, const std::string& strValue);
    bool WriteDword(const std::string& strKey, const std::string& strName, uint32_t nValue);
    bool WriteValue(const std::string& strKey, const std::string& strName, const SRegValue& value);
    // True when the value is gone afterwards (also when it never existed).
    bool DeleteValue(const std::string& strKey, const std::string& strName);

    // Names of the values and sub-keys of a key (empty when it does not exist).
    std::vector<std::string> ValueNames(const std::string& strKey) const;
    std::vector<std::string> SubKeyNames(const std::string& strKey) const;

  private:
    std::string m_strRoot;
};

}  // namespace platform
