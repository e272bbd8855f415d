#pragma once
// Drives: the roomiest fixed, non-USB drive for an installation path. A "drive" is a mount
// point; moving a path to another drive keeps its part below the old mount point.

#include <cstdint>
#include <string>
#include <vector>

namespace FuntionImpl {

struct SDriveCandidate {
    std::string strMountPoint;
    bool bFixed = true;  // not removable
    int nBusType = 0;
    uint64_t nFreeBytes = 0;
    bool bWritable = true;  // this user may make folders at the mount point
};

// The pure rule: among the fixed drives that are not on USB (7) and that the user can write, the
// one with the most free space (the first listed on a tie). The path's part below its own mount
// point moves under it; with no such drive it moves under strHome (when given). A path that was
// a bare mount point gets "Kestrix" below its new place, so the result never is a mount point.
void SelectLargestFreeDriveFrom(std::string& strPath, const std::string& strOwnMountPoint,
                                const std::vector<SDriveCandidate>& drives, const std::string& strHome = "");

// Rewrites the path onto the roomiest fixed, non-USB mount of this machine that the user can
// write, else into the user's home.
void SelectLargestFreeDrive(std::string& strPath);

// Storage bus type of the device that holds the mount point (or any path on it); 0 when unknown.
int GetDriveBusType(const std::string& strMountPoint);

}  // namespace FuntionImpl
