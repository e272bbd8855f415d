#pragma once
// Registration of the running installer with the host firewall, so its downloads are not blocked.

#include <string>

namespace FuntionImpl {

// Linux hosts keep no per-application allow-list (their firewalls filter ports and addresses), so
// there is nothing to register: prints one line saying so to standard output and answers 0. It
// never blocks the start.
int RegisterFirewallApp(const std::string& strExePath);

}  // namespace FuntionImpl
