/*
 * Reads mount and device facts from /proc/self/mountinfo and /sys. ParseMountInfo turns the mount
 * table into entries, and ResolvePath with MountPointOf maps a path to its mount. DiskSysPath
 * follows /sys/dev/block links from a partition or device-mapper volume down to its whole disk.
 * That disk's path text gives the bus type, and its removable file gives the removable flag. Each
 * public call rereads the mount table, except the MountPointOf overload that takes entries.
 */
#include "platform/Disks.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace platform {
namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            // Three octal digits: "\040" gives 4*8+0 = 32, a space. A backslash not followed by
            // such digits is kept as it is.
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool IsPathPrefix(const std::string& prefix, const std::string& path) {
    // The root is a prefix of every absolute path. Any other prefix must end at a "/" boundary, so
    // "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab".
    if (prefix == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return {};
}

// Lexical clean-up of an absolute path: no ".", "..", or repeated "/".
std::string Normalise(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    // The trailing "/" flushes the last component, and ".." at the top is dropped: "/../a//./b"
    // gives "/a/b".
    std::string p = path + "/";
    for (char c : p) {
        if (c != '/') {
            cur.push_back(c);
            continue;
        }
        if (cur == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!cur.empty() && cur != ".") {
            parts.push_back(cur);
        }
        cur.clear();
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string SysBlockPath(unsigned major, unsigned minor) {
    return "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
}

// The /sys/devices path of the whole disk behind MAJ:MIN (partitions and device-mapper volumes
// resolved to the disk beneath them).
std::string DiskSysPath(unsigned major, unsigned minor) {
    std::string dev = Canonical(SysBlockPath(major, minor));
    // At most eight steps, so a loop of links cannot hang the walk; an empty path (one that could
    // not be resolved) ends it at once.
    for (int depth = 0; depth < 8 && !dev.empty(); ++depth) {
        struct stat st {};
        if (::stat((dev + "/partition").c_str(), &st) == 0) {
            // A partition's /sys folder sits inside its disk's folder, so .../block/sda/sda1
            // becomes .../block/sda.
            dev = dev.substr(0, dev.rfind('/'));  // the partition's parent is its disk
            continue;
        }
        // Device-mapper and md volumes: follow the first device beneath.
        std::string slaves = dev + "/slaves";
        std::string first;
        if (auto* d = ::opendir(slaves.c_str())) {
            while (auto* e = ::readdir(d)) {
                // Skips "." and ".." and takes the first entry readdir returns, which need not be
                // the only one.
                if (e->d_name[0] != '.') {
                    first = e->d_name;
                    break;
                }
            }
            ::closedir(d);
        }
        if (first.empty())
            break;
        dev = Canonical(slaves + "/" + first);
    }
    return dev;
}

bool DiskRemovable(const std::string& diskPath) {
    std::string text = ReadSmallFile(diskPath + "/removable");
    // A missing or unreadable file means not removable.
    return !text.empty() && text[0] == '1';
}

int BusTypeFromSysPath(const std::string& diskPath) {
    if (diskPath.empty())
        return BusTypeUnknown;
    auto has = [&](const char* s) { return diskPath.find(s) != std::string::npos; };
    // The first fragment found wins, so a path containing both "/usb" and "/host" counts as USB.
    if (has("/usb"))
        return BusTypeUsb;
    if (has("/nvme"))
        return BusTypeNvme;
    if (has("/mmc"))
        return BusTypeSd;
    if (has("/ata"))
        return BusTypeSata;
    if (has("/virtio"))
        return BusTypeScsi;
    if (has("/loop"))
        return BusTypeFileBackedVirtual;
    if (has("/host"))
        return BusTypeScsi;
    if (has("/devices/virtual/"))
        return BusTypeVirtual;
    return BusTypeUnknown;
}

// The block device of a mount: its own device numbers, or (filesystems such as btrfs report an
// anonymous device) the device node its source names.
bool MountBlockDevice(const SMountEntry& m, unsigned& major, unsigned& minor) {
    // A nonzero device number is accepted only when /sys knows it as a block device; major 0 is
    // the anonymous-device case.
    if (m.nMajor != 0) {
        major = m.nMajor;
        minor = m.nMinor;
        struct stat st {};
        return ::stat(SysBlockPath(major, minor).c_str(), &st) == 0;
    }
    if (m.strSource.compare(0, 5, "/dev/") != 0)
        return false;
    struct stat st {};
    if (::stat(m.strSource.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    // The node's own device numbers replace the anonymous ones from mountinfo.
    major = ::major(st.st_rdev);
    minor = ::minor(st.st_rdev);
    return true;
}

}  // namespace

std::vector<SMountEntry> ParseMountInfo(const std::string& strText) {
    std::vector<SMountEntry> mounts;
    std::istringstream in(strText);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> fields;
        std::string f;
        while (ls >> f)
            fields.push_back(f);
        // id parent MAJ:MIN root mountpoint options [optional...] - fstype source superoptions
        size_t sep = 0;
        // Optional fields start at index 6 and end at "-", with fstype and source after it. Lines
        // without the separator, or without two fields after it, are skipped.
        for (size_t i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                sep = i;
                break;
            }
        }
        if (sep == 0 || fields.size() < sep + 3)
            continue;
        SMountEntry m;
        if (std::sscanf(fields[2].c_str(), "%u:%u", &m.nMajor, &m.nMinor) != 2)
            continue;
        m.strRoot = UnescapeMountField(fields[3]);
        m.strMountPoint = UnescapeMountField(fields[4]);
        m.strFsType = fields[sep + 1];
        m.strSource = UnescapeMountField(fields[sep + 2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<SMountEntry> ReadMountInfo() {
    return ParseMountInfo(ReadSmallFile("/proc/self/mountinfo"));
}

std::string ResolvePath(const std::string& strPath) {
    std::string abs = strPath;
    // A relative path is joined to the current folder; when that cannot be read, the result is
    // empty.
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return {};
        abs = std::string(cwd) + "/" + abs;
    }
    abs = Normalise(abs);
    // Resolve the deepest existing ancestor; append the rest.
    std::string head = abs;
    std::string tail;
    for (;;) {
        std::string real = Canonical(head);
        if (!real.empty())
            return tail.empty() ? real : Normalise(real + "/" + tail);
        if (head == "/")
            return abs;
        size_t slash = head.rfind('/');
        std::string last = head.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

std::optional<uint64_t> FreeSpace(const std::string& strPath) {
    std::string path = ResolvePath(strPath);
    // Walks up one folder at a time until statvfs succeeds; an empty resolved path gives nothing.
    while (!path.empty()) {
        struct statvfs vfs {};
        if (::statvfs(path.c_str(), &vfs) == 0) {
            // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
            return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
        }
        if (path == "/")
            break;
        size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return std::nullopt;
}

std::string MountPointOf(const std::string& strPath, const std::vector<SMountEntry>& mounts) {
    std::string path = ResolvePath(strPath);
    std::string best;
    for (const auto& m : mounts) {
        // Later mounts on the same point hide earlier ones, so ">=" keeps the last.
        if (IsPathPrefix(m.strMountPoint, path) && m.strMountPoint.size() >= best.size())
            best = m.strMountPoint;
    }
    // Empty when no mount point is a prefix, which includes an empty path from ResolvePath.
    return best;
}

std::string MountPointOf(const std::string& strPath) {
    return MountPointOf(strPath, ReadMountInfo());
}

int BlockDeviceBusType(unsigned nMajor, unsigned nMinor) {
    return BusTypeFromSysPath(DiskSysPath(nMajor, nMinor));
}

std::vector<SDriveInfo> ListDriveMounts() {
    std::vector<SDriveInfo> drives;
    std::set<std::pair<unsigned, unsigned>> seen;
    for (const auto& m : ReadMountInfo()) {
        if (m.strRoot != "/")
            continue;  // bind mounts of a part of a filesystem
        unsigned major = 0, minor = 0;
        if (!MountBlockDevice(m, major, minor))
            continue;
        // A device mounted in several places is listed once, at its first mount.
        if (!seen.insert({major, minor}).second)
            continue;
        std::string disk = DiskSysPath(major, minor);
        SDriveInfo d;
        d.strMountPoint = m.strMountPoint;
        d.bRemovable = DiskRemovable(disk);
        d.nBusType = BusTypeFromSysPath(disk);
        drives.push_back(std::move(d));
    }
    return drives;
}

int BusTypeOfPath(const std::string& strPath) {
    auto mounts = ReadMountInfo();
    std::string point = MountPointOf(strPath, mounts);
    if (point.empty())
        return BusTypeUnknown;
    const SMountEntry* found = nullptr;
    for (const auto& m : mounts) {
        // The last entry on the point is kept, matching MountPointOf's choice.
        if (m.strMountPoint == point)
            found = &m;
    }
    unsigned major = 0, minor = 0;
    if (!found || !MountBlockDevice(*found, major, minor))
        return BusTypeUnknown;
    return BlockDeviceBusType(major, minor);
}

}  // namespace platform
