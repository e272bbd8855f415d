#pragma once
// The report client's operating-system text ("<name> x64" / "<name> x32").

#include <string>

#include "system/OsNames.h"

namespace MachineInfo {

// The report client's naming table: name and architecture suffix (" x64" for AMD64 or IA64, else
// " x32"); an unlisted combination keeps the name "unknown OperatingSystem."; when the version
// cannot be read (bVersionRead false) that text comes alone.
std::string OsTextForVersion(bool bVersionRead, const FuntionImpl::SWinVersion& version);

// Report-style OS text of this machine: the OS name (as GetOsName) plus " x64" or " x32";
// "unknown OperatingSystem." when no name can be read. Prints "major,minor" of the kernel to
// standard output as the report client always did.
void GetOsText(std::string& strOut);

}  // namespace MachineInfo
