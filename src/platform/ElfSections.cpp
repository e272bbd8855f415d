/*
 * Parses ELF section headers straight from the file with pread, for both 32- and 64-bit classes
 * and either byte order. CFile owns the descriptor and bounds every read by the size seen at open,
 * and SReader decodes multibyte fields in the file's byte order. ListSections reads the ELF
 * header, then each section header, then the section-name string table, and builds the named
 * SElfSection list. ReadSection and HasElfSection search that list, so each public call opens and
 * parses the file afresh.
 */
#include "platform/ElfSections.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// These caps keep a corrupt header from making the code allocate huge vectors: 1 << 16 allows
// 65536 sections, and 1 << 31 allows 2 GiB for a single section.
constexpr uint64_t kMaxSectionCount = 1u << 16;
constexpr uint64_t kMaxSectionSize = 1ull << 31;

class CFile {
  public:
    // Size stays 0 unless the path opens and is a regular file, so for a directory or device every
    // ReadAt fails its bounds check.
    explicit CFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode))
            m_nSize = static_cast<uint64_t>(st.st_size);
    }
    ~CFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    uint64_t Size() const { return m_nSize; }
    bool ReadAt(uint64_t offset, void* buf, uint64_t len) const {
        // The check is written as len > size - offset instead of offset + len > size, which cannot
        // wrap around. Checking offset <= size first keeps the subtraction from underflowing.
        if (m_fd < 0 || offset > m_nSize || len > m_nSize - offset)
            return false;
        auto* p = static_cast<char*>(buf);
        while (len > 0) {
            ssize_t n = ::pread(m_fd, p, len, static_cast<off_t>(offset));
            // An interrupted read is retried. A zero return (end of file sooner than fstat said)
            // or any other error gives false instead of looping.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            len -= static_cast<uint64_t>(n);
        }
        return true;
    }

  private:
    int m_fd;
    uint64_t m_nSize = 0;
};

struct SReader {
    bool b64 = false;
    bool bBig = false;
    uint64_t Get(const uint8_t* p, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            // The value is built from the most significant byte down. For example, bytes 01 02
            // read as little-endian visit idx 1 then 0, giving v = 0x0201.
            int idx = bBig ? i : n - 1 - i;
            v = (v << 8) | p[idx];
        }
        return v;
    }
};

struct SRawSection {
    uint32_t nNameOff = 0;
    uint32_t nType = 0;
    uint64_t nOffset = 0;
    uint64_t nSize = 0;
    uint32_t nLink = 0;
};

SRawSection ParseSectionHeader(const SReader& r, const uint8_t* p) {
    SRawSection s;
    s.nNameOff = static_cast<uint32_t>(r.Get(p, 4));
    s.nType = static_cast<uint32_t>(r.Get(p + 4, 4));
    if (r.b64) {
        // These are the Elf64_Shdr offsets: sh_offset at 24, sh_size at 32 and sh_link at 40. The
        // 32-bit header has them at 16, 20 and 24.
        s.nOffset = r.Get(p + 24, 8);
        s.nSize = r.Get(p + 32, 8);
        s.nLink = static_cast<uint32_t>(r.Get(p + 40, 4));
    } else {
        s.nOffset = r.Get(p + 16, 4);
        s.nSize = r.Get(p + 20, 4);
        s.nLink = static_cast<uint32_t>(r.Get(p + 24, 4));
    }
    return s;
}

std::optional<std::vector<SElfSection>> ListSections(const CFile& file) {
    uint8_t ident[EI_NIDENT];
    if (!file.ReadAt(0, ident, EI_NIDENT) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    SReader r;
    if (ident[EI_CLASS] == ELFCLASS64) {
        r.b64 = true;
    } else if (ident[EI_CLASS] != ELFCLASS32) {
        return std::nullopt;
    }
    if (ident[EI_DATA] == ELFDATA2MSB) {
        r.bBig = true;
    } else if (ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    // The buffer is sized for the larger 64-bit header; only 52 bytes are filled for a 32-bit
    // file.
    uint8_t eh[64];
    const uint64_t ehSize = r.b64 ? 64 : 52;
    if (!file.ReadAt(0, eh, ehSize))
        return std::nullopt;
    uint64_t shoff, shentsize, shnum, shstrndx;
    if (r.b64) {
        // These read e_shoff, e_shentsize, e_shnum and e_shstrndx at their standard header
        // offsets.
        shoff = r.Get(eh + 40, 8);
        shentsize = r.Get(eh + 58, 2);
        shnum = r.Get(eh + 60, 2);
        shstrndx = r.Get(eh + 62, 2);
    } else {
        shoff = r.Get(eh + 32, 4);
        shentsize = r.Get(eh + 46, 2);
        shnum = r.Get(eh + 48, 2);
        shstrndx = r.Get(eh + 50, 2);
    }
    const uint64_t minEnt = r.b64 ? 64 : 40;
    // An entry size above 256 would overflow buf. One below the class's header size would make
    // ParseSectionHeader read past the entry's own fields.
    if (shoff == 0 || shentsize < minEnt || shentsize > 256)
        return std::nullopt;
    uint8_t buf[256];
    if (!file.ReadAt(shoff, buf, shentsize))
        return std::nullopt;
    SRawSection first = ParseSectionHeader(r, buf);
    // With extended numbering, the real count is in section 0's sh_size and the name-table index
    // is in its sh_link. That is why section 0 is parsed before either value is checked.
    if (shnum == 0)
        shnum = first.nSize;  // extended numbering
    if (shstrndx == SHN_XINDEX)
        shstrndx = first.nLink;
    // Requiring shstrndx < shnum makes raw[shstrndx] below an in-range access.
    if (shnum == 0 || shnum > kMaxSectionCount || shstrndx >= shnum)
        return std::nullopt;

    std::vector<SRawSection> raw(shnum);
    for (uint64_t i = 0; i < shnum; ++i) {
        // Since i < 65536 and shentsize <= 256, the offset product stays small; ReadAt rejects
        // entries that run past the end of the file.
        if (!file.ReadAt(shoff + i * shentsize, buf, shentsize))
            return std::nullopt;
        raw[i] = ParseSectionHeader(r, buf);
    }
    const SRawSection& strtab = raw[shstrndx];
    if (strtab.nType == SHT_NOBITS || strtab.nSize > kMaxSectionSize)
        return std::nullopt;
    // One extra zero byte ends the table, so a name at the last offset without its own terminator
    // still stops inside the buffer.
    std::vector<char> names(strtab.nSize + 1, '\0');
    if (strtab.nSize && !file.ReadAt(strtab.nOffset, names.data(), strtab.nSize))
        return std::nullopt;

    std::vector<SElfSection> sections;
    sections.reserve(shnum);
    for (const auto& s : raw) {
        SElfSection out;
        // A name offset outside the table leaves the name empty instead of reading beyond it.
        if (s.nNameOff < strtab.nSize)
            out.strName = std::string(names.data() + s.nNameOff);
        out.nOffset = s.nOffset;
        out.nSize = s.nSize;
        out.nType = s.nType;
        sections.push_back(std::move(out));
    }
    return sections;
}

std::optional<std::vector<uint8_t>> ReadSection(const std::string& path, const std::string& name) {
    CFile file(path);
    auto sections = ListSections(file);
    if (!sections)
        return std::nullopt;
    for (const auto& s : *sections) {
        // The first section that matches by name and is not SHT_NULL decides the result; later
        // sections with the same name are never examined.
        if (s.strName != name || s.nType == SHT_NULL)
            continue;
        // An SHT_NOBITS section takes no bytes in the file, so there is nothing to read.
        if (s.nType == SHT_NOBITS || s.nSize > kMaxSectionSize)
            return std::nullopt;
        std::vector<uint8_t> bytes(s.nSize);
        // An empty section yields an empty vector, which is distinct from nullopt.
        if (s.nSize && !file.ReadAt(s.nOffset, bytes.data(), s.nSize))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<SElfSection>> ListElfSections(const std::string& strPath) {
    CFile file(strPath);
    return ListSections(file);
}

std::optional<std::vector<uint8_t>> ReadElfSection(const std::string& strPath, const std::string& strName) {
    return ReadSection(strPath, strName);
}

std::optional<std::vector<uint8_t>> ReadOwnElfSection(const std::string& strName) {
    // The Linux /proc/self/exe link reaches the running executable's file.
    return ReadSection("/proc/self/exe", strName);
}

// The whole header table is parsed even for a yes-or-no answer; a file that is not ELF gives
// false.
bool HasElfSection(const std::string& strPath, const std::string& strName) {
    auto sections = ListElfSections(strPath);
    if (!sections)
        return false;
    for (const auto& s : *sections) {
        if (s.strName == strName && s.nType != SHT_NULL)
            return true;
    }
    return false;
}

}  // namespace platform
