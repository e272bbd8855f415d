/*
 * Stands in for firewall registration: it prints one line naming the path and always answers 0.
 */
#include "system/Firewall.h"

#include <cstdio>

namespace FuntionImpl {

int RegisterFirewallApp(const std::string& strExePath) {
    std::printf("This platform has no per-application firewall list; %s needs no registration.\n",
                strExePath.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace FuntionImpl
