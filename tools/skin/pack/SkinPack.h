#pragma once
// Packing a skin folder into an executable and taking it out again. The skin travels as a ZIP
// archive in the ELF section ".zipres"; the file version as four little-endian 16-bit numbers in
// ".fileversion". Sections are added or replaced with objcopy, spawned with an argument vector.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skin {

using SFileVersion = std::array<uint16_t, 4>;

inline constexpr const char* kSkinSection = ".zipres";
inline constexpr const char* kVersionSection = ".fileversion";

// "a.b.c.d", each part 0..65535; nothing for any other text.
std::optional<SFileVersion> ParseFileVersion(const std::string& strText);
std::vector<uint8_t> EncodeFileVersion(const SFileVersion& version);

// Writes every regular file below the folder into a ZIP file (entry names relative, "/"-separated,
// in name order, fixed time stamps so the same folder gives the same bytes). Symbolic links are
// skipped. False with a reason when the folder cannot be read or the archive cannot be written.
bool ZipFolder(const std::string& strFolder, const std::string& strZipPath, std::string& strError);

struct SSectionFile {
    std::string strName;  // ".zipres"
    std::string strFile;  // contents
};

// Adds the sections, or replaces those the executable already has, in one objcopy run.
bool SetSections(const std::string& strExecutable, const std::vector<SSectionFile>& sections,
                 std::string& strError);

// pack: the folder becomes the executable's skin; with a version, its .fileversion too.
bool PackSkin(const std::string& strSkinFolder, const std::string& strExecutable,
              const std::optional<SFileVersion>& version, std::string& strError);

// extract: the executable's skin written out below the folder (created when missing). Entries
// whose names would leave the folder are refused.
bool ExtractSkin(const std::string& strExecutable, const std::string& strFolder, std::string& strError);

// The objcopy this tool runs.
std::string ObjcopyPath();

}  // namespace skin
