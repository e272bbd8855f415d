/*
 * Checks the ELF section readers on files that BuildElf makes in memory and on the test binary
 * itself. Every combination of 32/64-bit class and byte order must yield the same section bytes.
 * Empty, foreign, truncated, missing and directory inputs must all come back with no result.
 */
#include "platform/ElfSections.h"

#include <elf.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/ElfBuilder.h"
#include "support/TempDir.h"

namespace {

using elftest::BuildElf;
using elftest::SSectionSpec;

// Writing again to the same name replaces the earlier file, so each loop pass and each broken case
// reuses one path.
std::string WriteFile(const CTempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string AsText(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(ElfSections, ReadsNamedSectionsOfEveryClassAndByteOrder) {
    CTempDir dir;
    // The .zipres bytes hold an embedded zero, so the explicit length 13 keeps the bytes after it.
    const std::vector<SSectionSpec> specs = {{".text", "code"},
                                             {".zipres", std::string("PK\x03\x04zip\0bytes", 13)},
                                             {".fileversion", "\x01\0\x02\0\x03\0\x04\0"},
                                             {".bss", "unused", SHT_NOBITS}};
    for (bool b64 : {true, false}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(b64 ? "64" : "32") + (big ? " big" : " little"));
            const std::string path = WriteFile(dir, "f.elf", BuildElf(b64, big, specs));
            EXPECT_EQ(AsText(platform::ReadElfSection(path, ".zipres")), specs[1].bytes);
            EXPECT_EQ(AsText(platform::ReadElfSection(path, ".fileversion")), specs[2].bytes);
            EXPECT_FALSE(platform::ReadElfSection(path, ".bss").has_value());  // no contents in the file
            EXPECT_FALSE(platform::ReadElfSection(path, ".missing").has_value());
            EXPECT_TRUE(platform::HasElfSection(path, ".zipres"));
            EXPECT_FALSE(platform::HasElfSection(path, ".zip"));
            auto list = platform::ListElfSections(path);
            ASSERT_TRUE(list.has_value());
            // Two more than the specs, for the null section and the .shstrtab section that the
            // builder adds.
            EXPECT_EQ(list->size(), specs.size() + 2);
        }
    }
}

TEST(ElfSections, BrokenFilesGiveNothing) {
    CTempDir dir;
    const std::string good = BuildElf(true, false, {{".zipres", "payload"}});
    std::string pastEnd = good;
    // In a 64-bit header, byte 40 is where e_shoff begins.
    pastEnd[40] = '\x7f';  // section header table far beyond the end of the file
    std::string shortContents = BuildElf(true, false, {{".zipres", "payload"}});
    // Dropping the last byte cuts the final section header short by one byte.
    shortContents.resize(good.size() - 1);
    struct SCase {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not elf", "#!/bin/sh\necho hello\n"},
        {"header only", good.substr(0, 20)},
        {"table past end", pastEnd},
        {"truncated table", shortContents},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile(dir, "broken", c.bytes);
        EXPECT_FALSE(platform::ReadElfSection(path, ".zipres").has_value()) << c.name;
    }
    // A path that does not exist and a path that names a folder also give no result.
    EXPECT_FALSE(platform::ReadElfSection((dir / "absent").string(), ".zipres").has_value());
    EXPECT_FALSE(platform::ReadElfSection(dir.Path().string(), ".zipres").has_value());
}

TEST(ElfSections, ReadsTheRunningExecutable) {
    auto text = platform::ReadOwnElfSection(".text");
    ASSERT_TRUE(text.has_value());
    // The test binary's own code section is expected to be larger than 1000 bytes, and the binary
    // carries no .zipres section.
    EXPECT_GT(text->size(), 1000u);
    EXPECT_FALSE(platform::ReadOwnElfSection(".zipres").has_value());
}

}  // namespace
