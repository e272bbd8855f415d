#pragma once
// Disks and mounts: free space, the mount that holds a path (the "drive" of a path), and the
// fixed, non-USB block-device mounts ("fixed drives").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Storage bus type numbers as Windows counts them.
enum EBusType : int {
    BusTypeUnknown = 0,
    BusTypeScsi = 1,
    BusTypeAtapi = 2,
    BusTypeAta = 3,
    BusType1394 = 4,
    BusTypeUsb = 7,
    BusTypeSata = 11,
    BusTypeSd = 12,
    BusTypeMmc = 13,
    BusTypeVirtual = 14,
    BusTypeFileBackedVirtual = 15,
    BusTypeNvme = 17,
};

struct SMountEntry {
    std::string strMountPoint;  // unescaped
    std::string strRoot;        // root of the mount inside its filesystem ("/" unless a bind mount)
    std::string strFsType;
    std::string strSource;
    unsigned nMajor = 0;
    unsigned nMinor = 0;
};

// Free space available to this user on the filesystem of the path (statvfs f_bavail *
// f_frsize); nothing when it cannot be read. A path that does not exist yet counts by its
// deepest existing parent.
std::optional<uint64_t> FreeSpace(const std::string& strPath);

// Entries of /proc/self/mountinfo in order (or of the given text, for tests).
std::vector<SMountEntry> ReadMountInfo();
std::vector<SMountEntry> ParseMountInfo(const std::string& strText);

// Absolute form of a path whose existing part has its symbolic links resolved (the part that
// does not exist yet is appended lexically).
std::string ResolvePath(const std::string& strPath);

// The mount point that holds the path (the longest matching mount point, the last mounted one on
// ties); empty when unknown.
std::string MountPointOf(const std::string& strPath);
std::string MountPointOf(const std::string& strPath, const std::vector<SMountEntry>& mounts);

struct SDriveInfo {
    std::string strMountPoint;
    bool bRemovable = false;
    int nBusType = BusTypeUnknown;
};

// Block-device mounts of whole filesystems, one per device, in mount order, with their device's
// removable flag and bus type from /sys/dev/block/MAJ:MIN.
std::vector<SDriveInfo> ListDriveMounts();

// Bus type of the block device MAJ:MIN (partitions and device-mapper volumes take their disk's).
int BlockDeviceBusType(unsigned nMajor, unsigned nMinor);
// Bus type of the device that holds the mount point or path; BusTypeUnknown when unknown.
int BusTypeOfPath(const std::string& strPath);

}  // namespace platform
