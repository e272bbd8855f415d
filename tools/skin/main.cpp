// kestrix-skin <command> [arguments]: re-brands a built installer with a skin folder.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "skin/SkinCommand.h"

namespace skin {

// A function-local static is constructed on first call. Registrations running during other files'
// static initialisation therefore find the table ready, whatever order they run in.
std::vector<SCommand>& CommandTable() {
    static std::vector<SCommand> table;
    return table;
}

}  // namespace skin

namespace {

void PrintUsage(std::FILE* out) {
    // Sorts a copy, so the table keeps its registration order.
    auto table = skin::CommandTable();
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.strName < b.strName; });
    std::fprintf(out, "usage: kestrix-skin <command> [arguments]\n\ncommands:\n");
    for (const auto& c : table) {
        std::fprintf(out, "  %s %s\n      %s\n", c.strName.c_str(), c.strUsage.c_str(), c.strSummary.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    // The first entry with a matching name runs, given the arguments after the command name; its
    // return value becomes the exit code.
    for (const auto& c : skin::CommandTable()) {
        if (c.strName == name)
            return c.fnRun(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "kestrix-skin: unknown command '%s'\n\n", name.c_str());
    PrintUsage(stderr);
    return 2;
}
