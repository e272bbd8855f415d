#pragma once
// The process entry: whether this process may run at all (one installer per product), the skin,
// the firewall line, the host in place of the window, and the shut-down order.

#include <string>
#include <vector>

namespace app {

// The arguments after the program name. Answers the process's exit status: 0 for a second start
// of a running product and after an installation, the quiet mode's outcome otherwise.
int RunEntry(const std::vector<std::string>& vecArgs);

}  // namespace app
