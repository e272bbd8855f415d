#pragma once
// Reading named sections of ELF files (32- and 64-bit, either byte order): the skin archive
// ".zipres" and the version block ".fileversion" of an executable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SElfSection {
    std::string strName;
    uint64_t nOffset = 0;  // file offset of the contents
    uint64_t nSize = 0;
    uint32_t nType = 0;  // SHT_*
};

// All sections of the file; nothing when it is not a readable ELF file.
std::optional<std::vector<SElfSection>> ListElfSections(const std::string& strPath);

// The bytes of the named section; nothing when the file or the section is missing, or the
// section has no contents in the file.
std::optional<std::vector<uint8_t>> ReadElfSection(const std::string& strPath, const std::string& strName);

// The same for the running executable.
std::optional<std::vector<uint8_t>> ReadOwnElfSection(const std::string& strName);

bool HasElfSection(const std::string& strPath, const std::string& strName);

}  // namespace platform
