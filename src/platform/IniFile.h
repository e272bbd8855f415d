#pragma once
// Private-profile (INI) reading with the Windows rules: section and key names compare without
// regard to ASCII case and are trimmed, values are trimmed and lose one pair of surrounding quotes,
// lines starting with ';' are comments, the first matching key wins. The file is read afresh on
// every call (no caching), as the settings switches require.

#include <optional>
#include <string>

namespace platform {

// The value of section/key in the INI text, or nothing when section or key are missing.
std::optional<std::string> FindProfileValue(const std::string& strIniText, const std::string& strSection,
                                            const std::string& strKey);

// GetPrivateProfileString: the value, or strDefault when the file, section or key is missing.
std::string ReadProfileString(const std::string& strSection, const std::string& strKey,
                              const std::string& strDefault, const std::string& strFile);

// GetPrivateProfileInt: the leading decimal number of the value (optional sign, leading blanks
// skipped; 0 when it has no digits), or nDefault when the file, section or key is missing or the
// value is empty.
int ReadProfileInt(const std::string& strSection, const std::string& strKey, int nDefault,
                   const std::string& strFile);

// The integer rule alone, for values already read.
int ProfileTextToInt(const std::string& strValue);

}  // namespace platform
