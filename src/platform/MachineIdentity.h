#pragma once
// Where the machine's identity comes from on Linux: the root filesystem's UUID stands in for the
// system volume's GUID.

#include <string>

namespace platform {

// The UUID of the filesystem mounted at "/", as /dev/disk/by-uuid names it; empty when unknown.
std::string RootFilesystemUuid();

}  // namespace platform
