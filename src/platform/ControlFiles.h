#pragma once
// Files other people may be able to place where we look: the switches and proxy files beside the
// executable or in the current folder, and the files we write beside the executable. A file is
// believed only when the running user or root made it and nobody else can change it; a file we
// write is never reached through a link or into another user's file.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Why the file at the path may not be believed ("a link", "owned by uid 1001", "writable by group
// or others (mode 0666)", "not a regular file"), checked on the open file; empty when it may.
// bExists is false (and the answer empty) when there is no file.
std::string ControlFileProblem(const std::string& strPath, bool& bExists);

// The file's first nMaxBytes, read through the descriptor that was checked; nothing when the
// file is missing or may not be believed (strProblem then says why).
std::optional<std::string> ReadControlFile(const std::string& strPath, size_t nMaxBytes,
                                           std::string& strProblem);

// Opens a file of ours for appending, creating it 0600: never through a link, never a file of
// another user or with other names (hard links). -1 when it cannot be opened so.
int OpenOwnFileForAppend(const std::string& strPath);

// Makes sure a file a library will open by path (a cookie jar) is a plain file of ours, creating
// it empty (0600) when missing. False when something else is there.
bool EnsureOwnPlainFile(const std::string& strPath);

}  // namespace platform
