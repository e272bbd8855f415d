/*
 * Puts a skin folder into an ELF executable as a section and takes it back out. PackSkin zips the
 * folder with ZipFolder into a temporary file beside the executable and writes the optional 8-byte
 * file version to a second temporary file. It hands both to SetSections, which runs objcopy once
 * to add or replace the sections in place. ZipFolder fixes entry order, times and modes so equal
 * folders give equal archives. ExtractSkin reads the skin section back, opens it as an archive and
 * writes each entry below the target folder, refusing names that would leave it.
 */
#include "skin/pack/SkinPack.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/ElfSections.h"
#include "platform/ZipArchive.h"

extern char** environ;

namespace fs = std::filesystem;

namespace skin {
namespace {

// Every entry gets the same time and mode, so equal folders give equal archives whatever the
// time zone of the packing machine and the umask of the checkout. 2000-01-01 00:00 in MS-DOS form:
// zip_file_set_mtime would convert through the local time zone.
constexpr zip_uint16_t kEntryDosTime = 0;
constexpr zip_uint16_t kEntryDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
// The Unix file type and mode go in the upper 16 bits of an entry's external attributes, paired
// with ZIP_OPSYS_UNIX below.
constexpr zip_uint32_t kFileAttributes = (S_IFREG | 0644u) << 16;
constexpr zip_uint32_t kFolderAttributes = (S_IFDIR | 0755u) << 16;

// Returns true only when both the time and the attributes are set. On failure the reason is left
// for zip_strerror.
bool SetEntryStamp(zip_t* zip, zip_int64_t idx, zip_uint32_t attributes) {
    const auto i = static_cast<zip_uint64_t>(idx);
    return zip_file_set_dostime(zip, i, kEntryDosTime, kEntryDosDate, 0) == 0 &&
           zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, attributes) == 0;
}

// A temporary file removed when the object goes.
class CTempFile {
  public:
    // mkstemp fills in the X's and creates the file, and only its path is kept. On failure the
    // path stays empty, which PackSkin checks.
    explicit CTempFile(const std::string& dir) {
        std::string pattern = dir + "/.kestrix-skin-XXXXXX";
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            m_strPath = pattern;
        }
    }
    ~CTempFile() {
        if (!m_strPath.empty())
            ::unlink(m_strPath.c_str());
    }
    // Copying is deleted so the file is unlinked exactly once, by its single owner.
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    const std::string& Path() const { return m_strPath; }

  private:
    std::string m_strPath;
};

// Temporary files go next to the executable, or in /tmp when that parent path is not a folder.
std::string TempDirFor(const std::string& executable) {
    fs::path parent = fs::absolute(executable).parent_path();
    std::error_code ec;
    return fs::is_directory(parent, ec) ? parent.string() : "/tmp";
}

// Relative entry name of a file below the skin folder, or nothing for names a ZIP should not carry.
std::optional<std::string> SafeEntryName(const std::string& raw) {
    // Backslashes count as separators, so "a\..\b" is refused just like "a/../b".
    std::string name = raw;
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    if (name.empty() || name[0] == '/')
        return std::nullopt;
    size_t start = 0;
    // Each part between slashes is checked: "." and ".." are refused, and an empty part is allowed
    // only at the end. So "a/b" and "a/" pass, while "a//b", "./a" and "a/../b" fail.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == ".." || part == ".")
            return std::nullopt;
        if (part.empty() && end != name.size())
            return std::nullopt;  // "a//b"
        start = end + 1;
    }
    return name;
}

// Returns false when the file cannot be opened or the bytes cannot be written, since flush returns
// the stream's state.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

std::string ObjcopyPath() {
    return KESTRIX_OBJCOPY;
}

std::optional<SFileVersion> ParseFileVersion(const std::string& strText) {
    SFileVersion version{};
    size_t pos = 0;
    for (size_t i = 0; i < 4; ++i) {
        size_t end = strText.find('.', pos);
        if ((i < 3) != (end != std::string::npos))
            return std::nullopt;
        if (end == std::string::npos)
            end = strText.size();
        const std::string part = strText.substr(pos, end - pos);
        // Allowing at most five digits keeps stoul from overflowing or throwing; the range check
        // then rejects 65536..99999.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        unsigned long n = std::stoul(part);
        if (n > 0xFFFF)
            return std::nullopt;
        version[i] = static_cast<uint16_t>(n);
        pos = end + 1;
    }
    return version;
}

std::vector<uint8_t> EncodeFileVersion(const SFileVersion& version) {
    std::vector<uint8_t> bytes;
    for (uint16_t part : version) {
        bytes.push_back(static_cast<uint8_t>(part & 0xFF));
        bytes.push_back(static_cast<uint8_t>(part >> 8));
    }
    return bytes;
}

bool ZipFolder(const std::string& strFolder, const std::string& strZipPath, std::string& strError) {
    std::error_code ec;
    if (!fs::is_directory(strFolder, ec)) {
        strError = "skin folder " + strFolder + " is not a folder";
        return false;
    }
    std::vector<std::pair<std::string, std::string>> files;  // entry name, path on disk
    std::vector<std::string> folders;
    // directory_options::none does not descend into linked folders, and symbolic links are skipped
    // below.
    fs::recursive_directory_iterator it(strFolder, fs::directory_options::none, ec), end;
    if (ec) {
        strError = "cannot read " + strFolder + ": " + ec.message();
        return false;
    }
    // increment(ec) reports errors in ec instead of throwing, and any error stops the walk.
    for (; it != end; it.increment(ec)) {
        if (ec) {
            strError = "cannot read " + strFolder + ": " + ec.message();
            return false;
        }
        const fs::directory_entry& e = *it;
        // Entry names use forward slashes and are relative to the skin folder.
        const std::string rel = fs::relative(e.path(), strFolder).generic_string();
        if (e.is_symlink(ec)) {
            std::fprintf(stderr, "kestrix-skin: skipping symbolic link %s\n", rel.c_str());
            continue;
        }
        if (e.is_directory(ec)) {
            folders.push_back(rel + "/");
        } else if (e.is_regular_file(ec)) {
            files.emplace_back(rel, e.path().string());
        }
    }
    // Sorting by name fixes the entry order, so the same folder always gives the same archive.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    // Empty folders alone do not make a skin.
    if (files.empty()) {
        strError = "skin folder " + strFolder + " holds no files";
        return false;
    }

    int err = 0;
    // ZIP_TRUNCATE empties the temporary file that mkstemp created.
    zip_t* zip = zip_open(strZipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) {
        strError = "cannot create archive " + strZipPath;
        return false;
    }
    bool ok = true;
    // Folder entries go in first. A failure here clears ok without a reason, and a generic message
    // is filled in later.
    for (const auto& folder : folders) {
        zip_int64_t idx = zip_dir_add(zip, folder.c_str(), ZIP_FL_ENC_UTF_8);
        if (idx < 0 || !SetEntryStamp(zip, idx, kFolderAttributes))
            ok = false;
    }
    for (const auto& [name, path] : files) {
        if (!ok)
            break;
        // On success zip_file_add takes ownership of the source, so only a source that could not
        // be added is freed here.
        zip_source_t* src = zip_source_file(zip, path.c_str(), 0, -1);
        zip_int64_t idx = src ? zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (src)
                zip_source_free(src);
            strError = "cannot add " + name + ": " + zip_strerror(zip);
            ok = false;
            break;
        }
        if (!SetEntryStamp(zip, idx, kFileAttributes)) {
            strError = "cannot stamp " + name + ": " + zip_strerror(zip);
            ok = false;
            break;
        }
        // Deflate at level 9 is chosen per entry; the data is read and compressed when zip_close
        // writes the archive.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
    }
    if (!ok) {
        if (strError.empty())
            strError = std::string("cannot build archive: ") + zip_strerror(zip);
        zip_discard(zip);
        return false;
    }
    // zip_close does the writing. When it fails the handle stays open, so zip_discard frees it.
    if (zip_close(zip) != 0) {
        strError = std::string("cannot write archive: ") + zip_strerror(zip);
        zip_discard(zip);
        return false;
    }
    return true;
}

bool SetSections(const std::string& strExecutable, const std::vector<SSectionFile>& sections,
                 std::string& strError) {
    // The current section list decides, for each section, whether to add it or update it.
    auto existing = platform::ListElfSections(strExecutable);
    if (!existing) {
        strError = strExecutable + " is not a readable ELF file";
        return false;
    }
    std::vector<std::string> args = {ObjcopyPath()};
    for (const auto& s : sections) {
        bool present = false;
        for (const auto& e : *existing)
            present = present || e.strName == s.strName;
        // --add-section refuses a section that is already there; replace it then.
        args.push_back(present ? "--update-section" : "--add-section");
        args.push_back(s.strName + "=" + s.strFile);
        // Only new sections get flags set; contents,readonly gives them data that is not writable.
        if (!present) {
            args.push_back("--set-section-flags");
            args.push_back(s.strName + "=contents,readonly");
        }
    }
    // With a single file named, objcopy writes its result back over the executable.
    args.push_back(strExecutable);

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a usable path. The child inherits this
    // process's environment.
    int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        strError = "cannot run " + args[0] + ": " + std::strerror(rc);
        return false;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error gives up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            strError = "lost track of objcopy";
            return false;
        }
    }
    // Death by a signal and a nonzero exit both count as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        strError = args[0] + " failed on " + strExecutable;
        return false;
    }
    return true;
}

bool PackSkin(const std::string& strSkinFolder, const std::string& strExecutable,
              const std::optional<SFileVersion>& version, std::string& strError) {
    // Both temporary files exist before anything is written. They are removed when PackSkin
    // returns, after objcopy has read them.
    const std::string tmpDir = TempDirFor(strExecutable);
    CTempFile zipFile(tmpDir);
    CTempFile versionFile(tmpDir);
    if (zipFile.Path().empty() || versionFile.Path().empty()) {
        strError = "cannot create a temporary file in " + tmpDir;
        return false;
    }
    if (!ZipFolder(strSkinFolder, zipFile.Path(), strError))
        return false;
    // The skin and the version go to objcopy in a single run.
    std::vector<SSectionFile> sections = {{kSkinSection, zipFile.Path()}};
    if (version) {
        if (!WriteFile(versionFile.Path(), EncodeFileVersion(*version))) {
            strError = "cannot write " + versionFile.Path();
            return false;
        }
        sections.push_back({kVersionSection, versionFile.Path()});
    }
    return SetSections(strExecutable, sections, strError);
}

bool ExtractSkin(const std::string& strExecutable, const std::string& strFolder, std::string& strError) {
    // Reads the whole section into memory and hands it to the archive.
    auto bytes = platform::ReadElfSection(strExecutable, kSkinSection);
    if (!bytes) {
        strError = strExecutable + " carries no skin (" + kSkinSection + " section)";
        return false;
    }
    platform::CZipArchive zip;
    if (!zip.Open(std::move(*bytes))) {
        strError = "the skin of " + strExecutable + " is not a readable archive";
        return false;
    }
    std::error_code ec;
    fs::create_directories(strFolder, ec);
    if (!fs::is_directory(strFolder, ec)) {
        strError = "cannot create " + strFolder;
        return false;
    }
    bool ok = true;
    for (const auto& raw : zip.EntryNames()) {
        // Names ending in a slash or backslash are folders. The trailing separator is removed
        // before the name check, and the folder is created.
        const bool isFolder = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
        auto name = SafeEntryName(isFolder ? raw.substr(0, raw.size() - 1) : raw);
        // An unsafe name is skipped but marks the extraction as failed; the other entries are
        // still written.
        if (!name) {
            std::fprintf(stderr, "kestrix-skin: refusing entry '%s' (leaves the folder)\n", raw.c_str());
            ok = false;
            continue;
        }
        const fs::path target = fs::path(strFolder) / *name;
        if (isFolder) {
            fs::create_directories(target, ec);
            continue;
        }
        // Parent folders are made first, since an archive need not list folder entries.
        fs::create_directories(target.parent_path(), ec);
        auto data = zip.Read(raw);
        if (!data || !WriteFile(target.string(), *data)) {
            std::fprintf(stderr, "kestrix-skin: cannot write %s\n", target.c_str());
            ok = false;
        }
    }
    // The details for each entry have already gone to stderr.
    if (!ok)
        strError = "some entries were not written";
    return ok;
}

}  // namespace skin
