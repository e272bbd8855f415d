#include "platform/ElfSections.h"

#include <elf.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

struct SSectionSpec {
    std::string name;
    std::string bytes;
    uint32_t type = SHT_PROGBITS;
};

// A minimal ELF file (header, contents, names, section headers) of either class and byte order.
std::string BuildElf(bool b64, bool bigEndian, const std::vector<SSectionSpec>& specs) {
    std::string out;
    auto put = [&](std::string& s, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            int shift = bigEndian ? (n - 1 - i) * 8 : i * 8;
            s.push_back(static_cast<char>((v >> shift) & 0xff));
        }
    };
    const size_t ehSize = b64 ? 64 : 52, shEnt = b64 ? 64 : 40;
    std::string names(1, '\0');
    std::vector<uint32_t> nameOffsets;
    for (const auto& s : specs) {
        nameOffsets.push_back(static_cast<uint32_t>(names.size()));
        names += s.name + '\0';
    }
    const uint32_t shstrtabName = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';

    std::string body;
    std::vector<uint64_t> offsets;
    for (const auto& s : specs) {
        offsets.push_back(ehSize + body.size());
        if (s.type != SHT_NOBITS) body += s.bytes;
    }
    const uint64_t namesOff = ehSize + body.size();
    body += names;
    const uint64_t shoff = ehSize + body.size();
    const uint64_t shnum = specs.size() + 2;  // null section first, names last

    std::string eh = "\x7f" "ELF";
    eh.push_back(static_cast<char>(b64 ? ELFCLASS64 : ELFCLASS32));
    eh.push_back(static_cast<char>(bigEndian ? ELFDATA2MSB : ELFDATA2LSB));
    eh.push_back(EV_CURRENT);
    eh.resize(EI_NIDENT, '\0');
    put(eh, ET_EXEC, 2);
    put(eh, b64 ? EM_X86_64 : EM_386, 2);
    put(eh, EV_CURRENT, 4);
    put(eh, 0, b64 ? 8 : 4);  // entry
    put(eh, 0, b64 ? 8 : 4);  // phoff
    put(eh, shoff, b64 ? 8 : 4);
    put(eh, 0, 4);  // flags
    put(eh, ehSize, 2);
    put(eh, 0, 2);
    put(eh, 0, 2);
    put(eh, shEnt, 2);
    put(eh, shnum, 2);
    put(eh, shnum - 1, 2);

    auto header = [&](std::string& s, uint32_t name, uint32_t type, uint64_t off, uint64_t size) {
        const int w = b64 ? 8 : 4;
        put(s, name, 4);
        put(s, type, 4);
        put(s, 0, w);  // flags
        put(s, 0, w);  // addr
        put(s, off, w);
        put(s, size, w);
        put(s, 0, 4);  // link
        put(s, 0, 4);  // info
        put(s, 1, w);  // align
        put(s, 0, w);  // entsize
    };
    std::string sh;
    header(sh, 0, SHT_NULL, 0, 0);
    for (size_t i = 0; i < specs.size(); ++i) {
        header(sh, nameOffsets[i], specs[i].type, offsets[i], specs[i].bytes.size());
    }
    header(sh, shstrtabName, SHT_STRTAB, namesOff, names.size());
    return eh + body + sh;
}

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
    const std::vector<SSectionSpec> specs = {
        {".text", "code"}, {".zipres", std::string("PK\x03\x04zip\0bytes", 13)}, {".fileversion", "\x01\0\x02\0\x03\0\x04\0"},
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
            EXPECT_EQ(list->size(), specs.size() + 2);
        }
    }
}

TEST(ElfSections, BrokenFilesGiveNothing) {
    CTempDir dir;
    const std::string good = BuildElf(true, false, {{".zipres", "payload"}});
    std::string pastEnd = good;
    pastEnd[40] = '\x7f';  // section header table far beyond the end of the file
    std::string shortContents = BuildElf(true, false, {{".zipres", "payload"}});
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
    EXPECT_FALSE(platform::ReadElfSection((dir / "absent").string(), ".zipres").has_value());
    EXPECT_FALSE(platform::ReadElfSection(dir.Path().string(), ".zipres").has_value());
}

TEST(ElfSections, ReadsTheRunningExecutable) {
    auto text = platform::ReadOwnElfSection(".text");
    ASSERT_TRUE(text.has_value());
    EXPECT_GT(text->size(), 1000u);
    EXPECT_FALSE(platform::ReadOwnElfSection(".zipres").has_value());
}

}  // namespace
