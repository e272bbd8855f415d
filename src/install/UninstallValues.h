#pragma once
// Values in the installed product's uninstall key of the machine settings store
// ("SoftWare\Microsoft\Windows\CurrentVersion\Uninstall\<Software_name>").

#include <string>

namespace install {

// The uninstall key of a product.
std::string UninstallKeyOf(const std::string& strSoftwareName);

// Reads a string value of at most 130 characters; false when the key or value is missing, is not a
// string, or is longer.
bool ReadUninstallValue(const std::string& strSoftwareName, const std::string& strName, std::string& strText);

// Creates the key when needed and writes the string value; false when it cannot be written.
bool WriteUninstallValue(const std::string& strSoftwareName, const std::string& strName,
                         const std::string& strText);

}  // namespace install
