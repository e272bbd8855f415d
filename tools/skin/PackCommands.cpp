// The pack and extract subcommands.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "skin/SkinCommand.h"
#include "skin/pack/SkinPack.h"

namespace {

// Prints "kestrix-skin <command>: <reason>" on stderr and returns the exit code. The default of 1
// is for a failed operation; callers pass 2 for bad arguments.
int Fail(const char* command, const std::string& reason, int code = 1) {
    std::fprintf(stderr, "kestrix-skin %s: %s\n", command, reason.c_str());
    return code;
}

int RunPack(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::optional<skin::SFileVersion> version;
    // Options may come before, between or after the two positional arguments. --version takes the
    // next argument, and when it is repeated the last value wins.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") {
            if (i + 1 == args.size())
                return Fail("pack", "--version needs a value a.b.c.d", 2);
            version = skin::ParseFileVersion(args[++i]);
            if (!version)
                return Fail("pack", "bad version '" + args[i] + "' (want a.b.c.d, each 0..65535)", 2);
        } else if (args[i].rfind("--", 0) == 0) {
            // Any other word starting with "--" is refused rather than taken as a path.
            return Fail("pack", "unknown option " + args[i], 2);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2)
        return Fail("pack", "usage: pack <skin-folder> <executable> [--version a.b.c.d]", 2);
    std::string error;
    // Without --version the optional stays empty and only the skin section is written.
    if (!skin::PackSkin(positional[0], positional[1], version, error))
        return Fail("pack", error);
    return 0;
}

int RunExtract(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return Fail("extract", "usage: extract <executable> <folder>", 2);
    std::string error;
    if (!skin::ExtractSkin(args[0], args[1], error))
        return Fail("extract", error);
    return 0;
}

// These are static objects, so their constructors add the two entries to CommandTable before main
// runs.
const skin::CCommandRegistration g_pack(
    {"pack", "<skin-folder> <executable> [--version a.b.c.d]",
     "zip the folder into the executable's skin section (added or replaced) "
     "and, with --version, set its file version",
     RunPack});
const skin::CCommandRegistration g_extract({"extract", "<executable> <folder>",
                                            "write the executable's skin out into the folder", RunExtract});

}  // namespace
