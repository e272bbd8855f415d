#pragma once
// The subcommand table of kestrix-skin. Each subcommand file registers its entries with a static
// CCommandRegistration, so a new subcommand is a new file and nothing else.

#include <functional>
#include <string>
#include <vector>

namespace skin {

struct SCommand {
    std::string strName;
    std::string strUsage;  // arguments, e.g. "<skin-folder> <executable> [--version a.b.c.d]"
    std::string strSummary;
    // Arguments after the subcommand name; returns the exit code.
    std::function<int(const std::vector<std::string>&)> fnRun;
};

std::vector<SCommand>& CommandTable();

struct CCommandRegistration {
    explicit CCommandRegistration(SCommand command) { CommandTable().push_back(std::move(command)); }
};

}  // namespace skin
