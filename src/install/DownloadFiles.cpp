/*
 * Works out and manages the on-disk files of one product download: the download folder under the
 * temporary folder, and the package path inside it or inside the work folder. It also handles the
 * ".db" marker and ".xml" task file that sit beside the package. Names come from the configure
 * labels through runlog's safe-name helpers. The version passes through VersionForFileNames both
 * when a marker is written and when it is compared, so the two forms agree. ConsumeDownloadMarker
 * reads what WriteDownloadMarker left after an earlier MD5 check and deletes a package that no
 * longer matches the record.
 */
#include "install/DownloadFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "config/RunLog.h"
#include "log/Logging.h"
#include "log/RunFiles.h"
#include "platform/AtomicFile.h"
#include "platform/PrivateFolder.h"
#include "system/FileProbes.h"

namespace install {
namespace {

constexpr size_t kMarkerLineChars = 260;

std::string Label(const ILabelSource& labels, const char* pszName) {
    // An absent label reads as an empty string.
    return labels.GetLabelText(pszName).value_or("");
}

void RemoveIfThere(const std::string& strPath) {
    std::error_code ec;
    // The error_code overload means a missing file or a failed removal throws nothing and is
    // silently ignored.
    std::filesystem::remove(strPath, ec);
}

}  // namespace

namespace {

std::string BaseNameOf(const ILabelSource& labels) {
    return runlog::SafePackageBaseName(Label(labels, "Extra_download_url"), Label(labels, "Software_name"));
}

std::string WithSlash(std::string strFolder) {
    if (!strFolder.ends_with('/')) {
        strFolder += '/';
    }
    return strFolder;
}

}  // namespace

std::string DownloadFolderPath(const std::string& strTempFolder, const ILabelSource& labels) {
    return WithSlash(platform::KnownPrivateFolder(strTempFolder, BaseNameOf(labels)));
}

bool GetDownloadFolder(const std::string& strTempFolder, const ILabelSource& labels, std::string& strFolder) {
    const platform::SPrivateFolder folder = platform::PrivateFolderIn(strTempFolder, BaseNameOf(labels));
    if (!folder.strNote.empty()) {
        LOG(INFO) << " Download folder: " << folder.strNote;
    }
    // Without a usable private folder, strFolder still receives the known path so the caller can
    // log it, and false is returned.
    if (folder.strPath.empty()) {
        strFolder = DownloadFolderPath(strTempFolder, labels);
        return false;
    }
    strFolder = WithSlash(folder.strPath);
    return true;
}

std::string PackageFilePath(const std::string& strDownloadFolder, const std::string& strWorkFolder,
                            const ILabelSource& labels, const CConfigure& record) {
    // Whether the package is an installer is decided by the record's Extra_download_url, while the
    // file name comes from the label of the same name.
    const bool bInstaller = FuntionImpl::IsExeName(record.m_strExtraDownloadUrl);
    const std::string strName =
        runlog::SafePackageFileName(Label(labels, "Extra_download_url"),
                                    runlog::VersionForFileNames(record.m_strSoftwareVersion), bInstaller);
    if (bInstaller) {
        // The download folder already ends in '/' (WithSlash), whereas the work folder does not,
        // hence the "/" added below.
        return strDownloadFolder + strName;
    }
    return strWorkFolder + "/" + strName;
}

std::string PackagePathFor(const std::string& strTempFolder, const std::string& strWorkFolder,
                           const ILabelSource& labels, const CConfigure& record) {
    return PackageFilePath(DownloadFolderPath(strTempFolder, labels), strWorkFolder, labels, record);
}

int64_t DownloadedBytesOnDisk(const std::string& strPackage, const std::vector<std::string>& vecSubPaths,
                              const std::vector<int32_t>& vecDownloaded) {
    // The package always counts, whatever the flags. Sub-programs count only while both lists have
    // an entry and their flag is nonzero; a missing file adds whatever GetFileSize returns for it.
    int64_t nTotal = FuntionImpl::GetFileSize(strPackage);
    for (size_t i = 0; i < vecSubPaths.size() && i < vecDownloaded.size(); ++i) {
        if (vecDownloaded[i] != 0) {
            nTotal += FuntionImpl::GetFileSize(vecSubPaths[i]);
        }
    }
    return nTotal;
}

SDownloadMarker ParseDownloadMarker(const std::string& strFirstLine) {
    SDownloadMarker marker;
    const std::string strLine = strFirstLine.substr(0, kMarkerLineChars);
    // The split is at the first "###": "1.2###ab###c" gives version "1.2" and digest "ab###c".
    const size_t nSep = strLine.find("###");
    if (nSep != std::string::npos) {
        marker.strVersion = strLine.substr(0, nSep);
        marker.strDigest = strLine.substr(nSep + 3);
    }
    return marker;
}

bool ConsumeDownloadMarker(const std::string& strPackage, const std::string& strVersion,
                           const std::string& strMd5, const std::string& strMd5Extra) {
    const std::string strMarker = MarkerFilePath(strPackage);
    std::string strLine;
    {
        std::error_code ec;
        // A link standing in the marker's place is removed unread and reported as no marker, so
        // the package is kept.
        if (std::filesystem::is_symlink(strMarker, ec)) {
            LOG(INFO) << " Download marker is a link, not read: " << strMarker;
            RemoveIfThere(strMarker);
            return false;
        }
        std::ifstream in(strMarker);
        // No readable marker means the package is left untouched and false is returned.
        if (!in.is_open()) {
            return false;
        }
        std::getline(in, strLine);
    }
    // A trailing CR is stripped, so a marker line ending in CRLF still parses.
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.pop_back();
    }
    SDownloadMarker marker = ParseDownloadMarker(strLine);
    // The version is compared in the same file-name form that WriteDownloadMarker stores.
    bool bDiscard = marker.strVersion != runlog::VersionForFileNames(strVersion);
    if (!bDiscard) {
        // Only the stored digest is lowercased; the record's two MD5 values are compared exactly
        // as given.
        std::transform(marker.strDigest.begin(), marker.strDigest.end(), marker.strDigest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bDiscard = marker.strDigest != strMd5 && marker.strDigest != strMd5Extra;
    }
    if (bDiscard) {
        DeleteDownloadedPackage(strPackage);
    }
    // The marker is removed whenever it was read, whether the package stayed or went, so each
    // marker is used once.
    RemoveIfThere(strMarker);
    return true;
}

bool WriteDownloadMarker(const std::string& strPackage, const std::string& strVersion,
                         const std::string& strDigest) {
    return platform::WriteFileAtomically(MarkerFilePath(strPackage),
                                         runlog::VersionForFileNames(strVersion) + "###" + strDigest);
}

void DeleteDownloadedPackage(const std::string& strPackage) {
    RemoveIfThere(strPackage);
    RemoveIfThere(TaskFilePath(strPackage));
}

}  // namespace install
