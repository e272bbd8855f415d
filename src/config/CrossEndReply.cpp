// The cross-end id of a file name, the check's request path and its reply.
#include "config/CrossEndCheck.h"

#include "config/ServerReply.h"
#include "system/DeploymentSettings.h"

namespace crossend {

std::optional<std::string> CrossEndIdFromFileName(const std::string& strFileName) {
    const size_t nUnderscore = strFileName.rfind('_');
    const size_t nDot = strFileName.rfind('.');
    if (nUnderscore == std::string::npos || nDot == std::string::npos || nDot < nUnderscore)
        return std::nullopt;
    return strFileName.substr(nUnderscore + 1, nDot - nUnderscore - 1);
}

std::string ChooseCrossEndServer(bool bTestEnv, bool bSecondarySite, const CDeploymentSettings& settings) {
    if (bTestEnv)
        return settings.UpdateServerSecondaryPlain();
    if (bSecondarySite)
        return settings.UpdateServerSecondary();
    return settings.UpdateServerPrimary();
}

std::string CheckCrossPath(const std::string& strId, bool b64Bit) {
    return "/download/checkCross?cross_end_id=" + strId + (b64Bit ? "&package_type=2" : "&package_type=1");
}

bool ParseCrossEndReply(const std::string& strText, SCrossEndReply& reply, std::string& strErrors) {
    reply = SCrossEndReply();
    const size_t nLastBrace = strText.rfind('}');
    if (nLastBrace == std::string::npos) {
        strErrors = "no object";
        return false;
    }
    Json::Value root;
    if (!serverreply::ParseJson(strText.substr(0, nLastBrace + 1), root, strErrors) || !strErrors.empty()) {
        return false;
    }
    reply.nStatus = serverreply::IntMember(root, "status");
    const Json::Value* pData = root.isObject() ? root.find("data", "data" + 4) : nullptr;
    if (pData && pData->isArray()) {
        for (Json::ArrayIndex i = 0; i < pData->size(); ++i) {
            const Json::Value& item = (*pData)[i];
            SSubProgram sub;
            sub.nPid = serverreply::IntMember(item, "pid");
            sub.nParentPid = serverreply::IntMember(item, "parent_pid");
            sub.strDownloadUrl = serverreply::TextMember(item, "download");
            sub.strFileSize = serverreply::TextMember(item, "file_size");
            sub.strFileMd5 = serverreply::TextMember(item, "file_md5");
            sub.strLaunchName = serverreply::CleanUtf8(serverreply::TextMember(item, "launch_name"));
            sub.strInstallDir = serverreply::CleanUtf8(serverreply::TextMember(item, "install_dir"));
            reply.vecSubPrograms.push_back(std::move(sub));
        }
    }
    return true;
}

std::string SubProgramProblem(const SSubProgram& subProgram, std::string& strFileName) {
    strFileName = serverreply::TextAfterLastSlash(subProgram.strDownloadUrl);
    if (!serverreply::IsHttpUrl(subProgram.strDownloadUrl))
        return "download URL is not http or https";
    if (!serverreply::IsSinglePathComponent(strFileName))
        return "download URL has no usable file name";
    if (!serverreply::IsSinglePathComponent(subProgram.strLaunchName))
        return "launch_name is not a file name";
    if (!serverreply::IsSinglePathComponent(subProgram.strInstallDir))
        return "install_dir is not a folder name";
    return {};
}

}  // namespace crossend
