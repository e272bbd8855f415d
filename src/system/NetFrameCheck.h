#pragma once
// Will the installed program first ask for a newer .NET Framework? (NetFrameCheck.db)

#include <array>
#include <string>

namespace FuntionImpl {

// NetFrameworkVersion of [Settings] in <folder>/NetFrameCheck.db, or empty.
std::string GetNeedNetFrameVersion(const std::string& strFolder);
// The same rule applied to the file's text (for tests and callers that have the text).
std::string NeedNetFrameVersionFromText(const std::string& strText);

// The installed .NET Framework 4 client version from the settings store ("Version" under
// SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Client); empty on Linux, where there is none.
std::string GetLocalNetFrameVersion();

// Up to four dotted parts, each by its leading decimal digits (0 when none); missing parts 0.
void SplitVersion(const std::string& strVersion, std::array<int, 4>& parts);

// The comparison: true when local is older than need at the first differing part; false when
// need is empty.
bool NetFrameNeedsUpdate(const std::string& strLocal, const std::string& strNeed);

// Reads both versions, logs them and compares.
bool WillShowNetFrameCheck(const std::string& strInstallFolder);

}  // namespace FuntionImpl
