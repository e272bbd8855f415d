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
};

// The pure rule: start with the path's own mount point and 0; each fixed drive whose bus type is
// not USB (7) and whose free space is strictly larger than the best so far becomes the choice.
// The path is rewritten onto the chosen mount point.
void SelectLargestFreeDriveFrom(std::string& strPath, const std::string& strOwnMountPoint,
                                const std::vector<SDriveCandidate>& drives);

// Rewrites the path onto the roomiest fixed, non-USB mount of this machine.
void SelectLargestFreeDrive(std::string& strPath);

// Storage bus type of the device that holds the mount point (or any path on it); 0 when unknown.
int GetDriveBusType(const std::string& strMountPoint);

}  // namespace FuntionImpl
