#pragma once
// The files of one product download: the download folder, the package file, its task file
// (".xml") and its download marker (".db", "<version>###<md5>" written by the MD5 check).

#include <cstdint>
#include <string>
#include <vector>

#include "config/CConfigure.h"
#include "config/LabelSource.h"

namespace install {

// "<work folder parent>/<package base name>/": where an installer is downloaded (or the private
// folder that stood in for it earlier in this process).
std::string DownloadFolderPath(const std::string& strTempFolder, const ILabelSource& labels);

// Makes the download folder, a private one (platform::PrivateFolderIn); false when none can be made.
bool GetDownloadFolder(const std::string& strTempFolder, const ILabelSource& labels, std::string& strFolder);

// The package file: in the download folder for an installer (the record's Extra_download_url ends in
// ".run"), else in the work folder; named by the package file name with the record's version.
std::string PackageFilePath(const std::string& strDownloadFolder, const std::string& strWorkFolder,
                            const ILabelSource& labels, const CConfigure& record);

// The package file of a run from its folders: what the worker downloads to, and what the window deletes
// or measures on the worker's messages.
std::string PackagePathFor(const std::string& strTempFolder, const std::string& strWorkFolder,
                           const ILabelSource& labels, const CConfigure& record);

// Bytes on disk of the package and of every sub-program marked downloaded (lists parallel by index).
int64_t DownloadedBytesOnDisk(const std::string& strPackage, const std::vector<std::string>& vecSubPaths,
                              const std::vector<int32_t>& vecDownloaded);

inline std::string TaskFilePath(const std::string& strPackage) {
    return strPackage + ".xml";
}
inline std::string MarkerFilePath(const std::string& strPackage) {
    return strPackage + ".db";
}

// What a download marker's first line says.
struct SDownloadMarker {
    std::string strVersion;
    std::string strDigest;
};
// The first line (at most 260 characters) split at "###"; both parts empty without one.
SDownloadMarker ParseDownloadMarker(const std::string& strFirstLine);

// The marker left by an earlier run: when it exists, a package of another version or of a digest
// that is neither of the record's keeps neither its file nor its task file; the marker itself is
// always consumed. True when a marker was there.
bool ConsumeDownloadMarker(const std::string& strPackage, const std::string& strVersion,
                           const std::string& strMd5, const std::string& strMd5Extra);

// Writes "<version>###<digest>" beside the package (the version as file names carry it), replacing
// the marker as a whole and never through a link.
bool WriteDownloadMarker(const std::string& strPackage, const std::string& strVersion,
                         const std::string& strDigest);

// Removes the package file and its task file, each when it exists; failures are ignored.
void DeleteDownloadedPackage(const std::string& strPackage);

}  // namespace install
