#pragma once
// Network liveness from the machine's interface table: some interface other than loopback is up
// and running with an address. A machine that only has loopback still counts as alive for a
// download from a loopback address.

#include <string>
#include <vector>

#include "platform/NetworkInterfaces.h"

namespace download {

using SInterfaceFact = platform::SInterfaceAddress;

// True when the URL's host is "localhost", an address in 127.0.0.0/8 or ::1.
bool IsLoopbackUrl(const std::string& strUrl);

bool IsNetworkAliveFor(const std::vector<SInterfaceFact>& vecInterfaces, const std::string& strUrl);
bool IsNetworkAliveFor(const std::string& strUrl);

}  // namespace download
