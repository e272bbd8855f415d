#pragma once
// Folders only this user can write, and file names built from text we do not control.
//
// A work folder is "<parent>/<name>", stable per user and product so an interrupted download is
// found again. It is used only when it is a real folder (not a link), owned by the running user
// and not writable by group or others; otherwise a fresh folder is made beside it with mkdtemp.
// The parent must not let others rename folders inside it: owned by us or root, and sticky when
// others may write to it.

#include <string>

namespace platform {

// The longest file name (one path component) the file systems we run on take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// The per-user cache folder of the maker: $XDG_CACHE_HOME/quillmarch (absolute values only), else
// ~/.cache/quillmarch; /var/cache/quillmarch for root. Without a usable home (none, "/", or not
// ours): $XDG_RUNTIME_DIR/quillmarch when that folder is private, else a fresh mkdtemp folder in
// the temporary folder, the same for the whole process.
std::string CacheFolder();

// Where work folders are made: $TMPDIR when it names an existing folder that passes ParentProblem,
// else CacheFolder().
std::string WorkFolderParent();

// Creates every missing level of the path with mode 0700; true when the path is a folder
// afterwards.
bool CreatePrivateFolders(const std::string& strPath);

// Why an existing folder may not hold our files ("a link", "owned by uid 65534", "writable by
// group or others (mode 0777)", ...); empty when it may.
std::string FolderProblem(const std::string& strPath);

// Why a folder may not be the parent of our work folders; empty when it may.
std::string ParentProblem(const std::string& strPath);

struct SPrivateFolder {
    std::string strPath;  // empty: no usable folder could be made
    std::string strNote;  // why the stable name was not used (for the log); empty when it was
};

// The private folder for strName (one path component) under strParent: "<parent>/<name>" made
// 0700 or reused when it passes FolderProblem, else a fresh "<parent>/<name>.XXXXXX". A missing parent
// is made (CreatePrivateFolders); one that fails ParentProblem gives no folder. The answer is kept for the
// process, so every caller asking for the same name gets the same folder.
SPrivateFolder PrivateFolderIn(const std::string& strParent, const std::string& strName);

// What PrivateFolderIn answered earlier for these names, else "<parent>/<name>"; makes nothing.
std::string KnownPrivateFolder(const std::string& strParent, const std::string& strName);

// Forgets the answers kept by PrivateFolderIn (tests).
void ForgetPrivateFolders();

// The text cut to at most nMaxBytes without splitting a UTF-8 character.
std::string CutAtCharBoundary(const std::string& strText, size_t nMaxBytes);

// The text as one path component: "/", "\\", control characters and ".." replaced by "_", an empty
// or "." result becomes "_", then cut at a character boundary to nMaxBytes.
std::string SafeFileNameComponent(const std::string& strText, size_t nMaxBytes = kMaxFileNameBytes);

// True for a non-empty text of letters, digits, ".", "-" and "_" that is not "." or "..".
bool IsPlainNameText(const std::string& strText);

}  // namespace platform
