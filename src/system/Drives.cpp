/*
 * Moves an installation path onto the fixed, non-USB, writable mount point with the most free
 * space, keeping the part of the path below its old mount point. SelectLargestFreeDrive gathers
 * facts from the platform layer (resolved path, mount table, drive list, free space, writability,
 * home folder) and passes them as plain candidates to SelectLargestFreeDriveFrom, which applies
 * the rule alone and can be exercised without a real machine.
 */
#include "system/Drives.h"

#include <algorithm>

#include "platform/Disks.h"
#include "platform/Folders.h"

namespace FuntionImpl {
namespace {

// The path's part below the mount point, without a leading "/".
std::string BelowMount(const std::string& path, const std::string& mount) {
    // The root mount keeps the whole path, and the min() keeps substr in range when the path is
    // shorter than the mount; for example "/mnt/data/apps/X" under "/mnt/data" leaves "/apps/X",
    // and the loop below trims it to "apps/X".
    std::string rest = mount == "/" ? path : path.substr(std::min(mount.size(), path.size()));
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    return rest;
}

}  // namespace

void SelectLargestFreeDriveFrom(std::string& strPath, const std::string& strOwnMountPoint,
                                const std::vector<SDriveCandidate>& drives, const std::string& strHome) {
    const SDriveCandidate* pBest = nullptr;
    for (const auto& d : drives) {
        if (!d.bFixed || d.nBusType == platform::BusTypeUsb || !d.bWritable)
            continue;
        // The strict ">" keeps the earlier candidate on equal free space.
        if (!pBest || d.nFreeBytes > pBest->nFreeBytes)
            pBest = &d;
    }
    const std::string chosen = pBest ? pBest->strMountPoint : strHome;
    // No change when nothing was chosen, when the choice is the drive the path is already on, or
    // when that drive is unknown; a home folder on the same mount therefore leaves the path
    // untouched too.
    if (chosen.empty() || chosen == strOwnMountPoint || strOwnMountPoint.empty())
        return;
    std::string rest = BelowMount(strPath, strOwnMountPoint);
    if (rest.empty())
        rest = "Kestrix";
    // The slash test avoids a double slash: chosen "/mnt/big" with rest "opt/app" gives
    // "/mnt/big/opt/app", and chosen "/" gives "/opt/app".
    strPath = chosen + (chosen.back() == '/' ? "" : "/") + rest;
}

void SelectLargestFreeDrive(std::string& strPath) {
    const std::string resolved = platform::ResolvePath(strPath);
    if (resolved.empty())
        return;
    const auto mounts = platform::ReadMountInfo();
    const std::string own = platform::MountPointOf(resolved, mounts);
    std::vector<SDriveCandidate> drives;
    for (const auto& d : platform::ListDriveMounts()) {
        SDriveCandidate c;
        c.strMountPoint = d.strMountPoint;
        c.bFixed = !d.bRemovable;
        c.nBusType = d.nBusType;
        // A drive whose free space cannot be read counts as 0 bytes, so it still qualifies but
        // loses to any drive with room.
        c.nFreeBytes = platform::FreeSpace(d.strMountPoint).value_or(0);
        // CanWriteInFolder answers an empty text when writing is allowed.
        c.bWritable = platform::CanWriteInFolder(d.strMountPoint).empty();
        drives.push_back(std::move(c));
    }
    std::string moved = resolved;
    SelectLargestFreeDriveFrom(moved, own, drives, platform::HomeFolder());
    // The caller's text is replaced only on a move, so an unmoved path keeps its original,
    // unresolved form.
    if (moved != resolved)
        strPath = moved;
}

int GetDriveBusType(const std::string& strMountPoint) {
    // An empty mount point answers 0 without asking the platform.
    if (strMountPoint.empty())
        return 0;
    return platform::BusTypeOfPath(strMountPoint);
}

}  // namespace FuntionImpl
