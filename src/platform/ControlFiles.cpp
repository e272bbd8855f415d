/*
 * Opens files that others might place or change under a path, and checks them on the open
 * descriptor, so the file checked is the file used. OpenForReading serves both ControlFileProblem
 * and ReadControlFile. The two write-side functions create files with mode 0600 and accept only a
 * regular file of the effective user that has a single name.
 */
#include "platform/ControlFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::string ModeText(mode_t mode) {
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

std::string ProblemOfOpen(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::string("cannot be examined (") + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    // Files owned by root are accepted besides the effective user's own.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "owned by uid " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by group or others (mode " + ModeText(st.st_mode) + ")";
    return {};
}

int OpenForReading(const std::string& strPath, std::string& strProblem, bool& bExists) {
    bExists = false;
    strProblem.clear();
    // O_NONBLOCK: a FIFO planted in the file's place must not hold us up.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // A missing file, or a missing folder on the way, means no file: bExists stays false and
        // the problem stays empty.
        if (errno == ENOENT || errno == ENOTDIR)
            return -1;
        bExists = true;
        strProblem =
            errno == ELOOP ? "a link" : std::string("cannot be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    bExists = true;
    strProblem = ProblemOfOpen(fd);
    if (!strProblem.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string ControlFileProblem(const std::string& strPath, bool& bExists) {
    std::string strProblem;
    const int fd = OpenForReading(strPath, strProblem, bExists);
    if (fd >= 0)
        ::close(fd);
    return strProblem;
}

std::optional<std::string> ReadControlFile(const std::string& strPath, size_t nMaxBytes,
                                           std::string& strProblem) {
    bool bExists = false;
    const int fd = OpenForReading(strPath, strProblem, bExists);
    if (fd < 0)
        return std::nullopt;
    std::string strText(nMaxBytes, '\0');
    size_t nHave = 0;
    // Reading stops at nMaxBytes, at end of file or on a read error. A longer file is cut
    // silently, and a read error still returns what was read so far.
    while (nHave < nMaxBytes) {
        const ssize_t n = ::read(fd, strText.data() + nHave, nMaxBytes - nHave);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nHave += static_cast<size_t>(n);
    }
    ::close(fd);
    strText.resize(nHave);
    return strText;
}

int OpenOwnFileForAppend(const std::string& strPath) {
    const int fd =
        ::open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // st_nlink == 1 rejects a file that has another name. Unlike the read-side checks, a file
    // owned by root fails here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool EnsureOwnPlainFile(const std::string& strPath) {
    const int fd =
        ::open(strPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only the result of the checks is returned; the descriptor is closed, and the library reopens
    // the path itself.
    const bool bOwn =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    ::close(fd);
    return bOwn;
}

}  // namespace platform
