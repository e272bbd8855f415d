#pragma once
// Whole-file replacement that a crash cannot tear: the new text goes to a fresh temporary file
// in the same folder (created exclusively, never through a link), is synced, renamed over the
// target and the folder is synced, so a reader sees either the old file or the new one.

#include <sys/types.h>
#include <string>
#include <string_view>

namespace platform {

// Replaces strPath with strText, file mode `mode`. False (errno set, target untouched, no
// temporary left behind) when any step fails. A target that is a symbolic link is replaced
// by a regular file; the link's own target is never written.
bool WriteFileAtomically(const std::string& strPath, std::string_view strText, mode_t mode = 0600);

// fsync of a folder, so that a rename or a new entry inside it survives a power cut.
bool SyncFolder(const std::string& strFolder);

}  // namespace platform
