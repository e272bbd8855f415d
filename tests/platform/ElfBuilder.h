/*
 * Lays out a file as the ELF header, then the section contents in order, then the section-name
 * table, then the section header table. Every offset is known once the contents and names have
 * been concatenated. All multi-byte fields go through one writer that honours the chosen byte
 * order. The chosen class sets both the header sizes and the width of the address-sized fields.
 */
#pragma once
// Builds small ELF files in memory for the section-reading tests.

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace elftest {

// One section to place: its name, its bytes and its ELF type. SHT_NOBITS keeps the size in its
// header but puts no bytes in the file.
struct SSectionSpec {
    std::string name;
    std::string bytes;
    uint32_t type = SHT_PROGBITS;
};

// A minimal ELF file (header, contents, names, section headers) of either class and byte order.
inline std::string BuildElf(bool b64, bool bigEndian, const std::vector<SSectionSpec>& specs) {
    // Writes the low n bytes of v, most significant first when big-endian and least significant
    // first otherwise; for example v=0x0102 and n=2 give 01 02 big-endian and 02 01 little-endian.
    auto put = [&](std::string& s, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            int shift = bigEndian ? (n - 1 - i) * 8 : i * 8;
            s.push_back(static_cast<char>((v >> shift) & 0xff));
        }
    };
    // 52 and 40 are the ELF32 sizes of the file header and of one section header; 64 and 64 are
    // the ELF64 ones.
    const size_t ehSize = b64 ? 64 : 52, shEnt = b64 ? 64 : 40;
    // The name table begins with an empty name at offset 0, which the null section header points
    // to. Each spec's offset is recorded before its name and terminator are appended.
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
        // A NOBITS section still gets an offset, equal to where the next contents would start, but
        // adds no bytes to the body.
        offsets.push_back(ehSize + body.size());
        if (s.type != SHT_NOBITS)
            body += s.bytes;
    }
    const uint64_t namesOff = ehSize + body.size();
    body += names;
    const uint64_t shoff = ehSize + body.size();
    const uint64_t shnum = specs.size() + 2;  // null section first, names last

    std::string eh =
        "\x7f"
        "ELF";
    eh.push_back(static_cast<char>(b64 ? ELFCLASS64 : ELFCLASS32));
    eh.push_back(static_cast<char>(bigEndian ? ELFDATA2MSB : ELFDATA2LSB));
    eh.push_back(EV_CURRENT);
    // Pads e_ident to its full length with zeros after the magic, class, byte order and version
    // bytes.
    eh.resize(EI_NIDENT, '\0');
    put(eh, ET_EXEC, 2);
    put(eh, b64 ? EM_X86_64 : EM_386, 2);
    put(eh, EV_CURRENT, 4);
    put(eh, 0, b64 ? 8 : 4);  // entry
    put(eh, 0, b64 ? 8 : 4);  // phoff
    put(eh, shoff, b64 ? 8 : 4);
    put(eh, 0, 4);  // flags
    put(eh, ehSize, 2);
    // The program header entry size and count are zero because the file has no program headers.
    put(eh, 0, 2);
    put(eh, 0, 2);
    put(eh, shEnt, 2);
    put(eh, shnum, 2);
    // e_shstrndx points at the last section header, the name table.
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

}  // namespace elftest
