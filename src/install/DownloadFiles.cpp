#include "install/DownloadFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "log/RunFiles.h"
#include "system/FileProbes.h"

namespace install {
namespace {

constexpr size_t kMarkerLineChars = 260;

std::string Label(const ILabelSource& labels, const char* pszName) {
    return labels.GetLabelText(pszName).value_or("");
}

void RemoveIfThere(const std::string& strPath) {
    std::error_code ec;
    std::filesystem::remove(strPath, ec);
}

}  // namespace

std::string DownloadFolderPath(const std::string& strTempFolder, const ILabelSource& labels) {
    std::string strBase =
        runlog::PackageBaseName(Label(labels, "Extra_download_url"), Label(labels, "Software_name"));
    std::string strFolder = strTempFolder;
    if (!strFolder.ends_with('/')) {
        strFolder += '/';
    }
    return strBase.empty() ? strFolder : strFolder + strBase + "/";
}

bool GetDownloadFolder(const std::string& strTempFolder, const ILabelSource& labels, std::string& strFolder) {
    strFolder = DownloadFolderPath(strTempFolder, labels);
    std::error_code ec;
    std::filesystem::create_directories(strFolder, ec);
    return std::filesystem::exists(strFolder, ec);
}

std::string PackageFilePath(const std::string& strDownloadFolder, const std::string& strWorkFolder,
                            const ILabelSource& labels, const CConfigure& record) {
    const bool bInstaller = FuntionImpl::IsExeName(record.m_strExtraDownloadUrl);
    const std::string strName =
        runlog::PackageFileName(Label(labels, "Extra_download_url"), record.m_strSoftwareVersion, bInstaller);
    if (bInstaller) {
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
        std::ifstream in(strMarker);
        if (!in.is_open()) {
            return false;
        }
        std::getline(in, strLine);
    }
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.pop_back();
    }
    SDownloadMarker marker = ParseDownloadMarker(strLine);
    bool bDiscard = marker.strVersion != strVersion;
    if (!bDiscard) {
        std::transform(marker.strDigest.begin(), marker.strDigest.end(), marker.strDigest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bDiscard = marker.strDigest != strMd5 && marker.strDigest != strMd5Extra;
    }
    if (bDiscard) {
        DeleteDownloadedPackage(strPackage);
    }
    RemoveIfThere(strMarker);
    return true;
}

void DeleteDownloadedPackage(const std::string& strPackage) {
    RemoveIfThere(strPackage);
    RemoveIfThere(TaskFilePath(strPackage));
}

}  // namespace install
