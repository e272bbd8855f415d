#pragma once
// Registry-style access to the machine settings store.

#include <string>

namespace FuntionImpl {

enum class ERegRoot { LocalMachine };

// The string value, or empty when the key or value is missing, is not a string, or is longer
// than 259 characters (what a 260-character buffer with its terminator holds).
std::string GetRegString(ERegRoot eRoot, const std::string& strSubKey, const std::string& strValueName);

// Creates the key when needed and writes the string value; true when written.
bool SetRegString(ERegRoot eRoot, const std::string& strSubKey, const std::string& strValueName,
                  const std::string& strValue);

}  // namespace FuntionImpl
