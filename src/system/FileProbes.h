#pragma once
// Probes on files.

#include <cstdint>
#include <string>

namespace FuntionImpl {

// Size of a regular file in bytes; 0 when it cannot be examined.
int64_t GetFileSize(const std::string& strPath);

// "%d.%d.%d.%d" from the file's .fileversion section (four little-endian 16-bit numbers);
// empty when the file has none.
std::string GetFileVersion(const std::string& strPath);

// True when the text ends in ".run" (case-sensitive), the mark of a desktop installer here.
bool IsExeName(const std::string& strText);

// Full path of the first <sub-folder>/<file name> below the folder, depth first, sub-folders in
// name order; the folder's own files are not examined; empty when there is none.
std::string FindFileInSubDirs(const std::string& strFolder, const std::string& strFileName);

}  // namespace FuntionImpl
