/*
 * Finds the entry mounted at "/" in the mount table and rebuilds its device number from major and
 * minor. It then scans /dev/disk/by-uuid for a block-device entry with that same device number;
 * the matching entry's file name is the UUID.
 */
#include "platform/MachineIdentity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "platform/Disks.h"

namespace platform {

std::string RootFilesystemUuid() {
    const auto mounts = ReadMountInfo();
    const SMountEntry* root = nullptr;
    for (const auto& m : mounts) {
        // When "/" appears more than once, the last entry is kept.
        if (m.strMountPoint == "/")
            root = &m;
    }
    if (!root)
        return {};
    const dev_t device = makedev(root->nMajor, root->nMinor);
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/disk/by-uuid", ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
            return it->path().filename().string();
    }
    return {};
}

}  // namespace platform
