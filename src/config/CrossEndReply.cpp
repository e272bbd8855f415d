// The cross-end id of a file name, the check's request path and its reply.
#include "config/CrossEndCheck.h"

#include "config/RunLog.h"
#include "config/ServerReply.h"
#include "platform/PrivateFolder.h"
#include "system/DeploymentSettings.h"

namespace crossend {

namespace {

// Browsers name a repeated download "name (1).run": the copy number is not part of the id.
std::string WithoutCopyNumber(const std::string& strText) {
    // Only a text of at least four characters that ends in ")" can end in " (N)"; anything else is
    // returned as it is.
    if (strText.size() < 4 || strText.back() != ')')
        return strText;
    const size_t nOpen = strText.rfind(" (");
    // The parentheses must hold at least one character: for "a ()" nOpen is 1 and 1 + 3 > 3, so
    // the text stays whole.
    if (nOpen == std::string::npos || nOpen + 3 > strText.size() - 1)
        return strText;
    // Every character between "(" and the final ")" must be a digit, so "x (1a)" stays whole while
    // "x (12)" becomes "x".
    for (size_t i = nOpen + 2; i + 1 < strText.size(); ++i) {
        if (strText[i] < '0' || strText[i] > '9')
            return strText;
    }
    return strText.substr(0, nOpen);
}

// Every byte outside letters, digits and "-._~" becomes "%" plus two upper-case hex digits, so an
// id cannot add or split query members: "a&b" becomes "a%26b". A multi-byte character is encoded
// byte by byte.
std::string PercentEncoded(const std::string& strText) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : strText) {
        const bool bUnreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '.' || c == '_' || c == '~';
        if (bUnreserved) {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

}  // namespace

// The copy number is cut only from the part before the last ".", so "kit_ab12 (1).run" becomes
// "kit_ab12.run" and yields "ab12". A name like "kit_.run" yields an empty id, not nothing.
std::optional<std::string> CrossEndIdFromFileName(const std::string& strFileNameIn) {
    const size_t nLastDot = strFileNameIn.rfind('.');
    const std::string strFileName =
        nLastDot == std::string::npos
            ? strFileNameIn
            : WithoutCopyNumber(strFileNameIn.substr(0, nLastDot)) + strFileNameIn.substr(nLastDot);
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
    return "/download/checkCross?cross_end_id=" + PercentEncoded(strId) +
           (b64Bit ? "&package_type=2" : "&package_type=1");
}

// The reply is reset first, so every false return leaves status 0 and no sub-programs.
bool ParseCrossEndReply(const std::string& strText, SCrossEndReply& reply, std::string& strErrors) {
    reply = SCrossEndReply();
    // Bytes after the last "}" are dropped before parsing, so trailing text after the object does
    // not fail the parse.
    const size_t nLastBrace = strText.rfind('}');
    if (nLastBrace == std::string::npos) {
        strErrors = "no object";
        return false;
    }
    Json::Value root;
    // A parse that reports success but still leaves error text is refused as well.
    if (!serverreply::ParseJson(strText.substr(0, nLastBrace + 1), root, strErrors) || !strErrors.empty()) {
        return false;
    }
    reply.nStatus = serverreply::IntMember(root, "status");
    // The second argument marks the end of the four-character name. A root that is not an object,
    // or a "data" that is missing or not a list, still returns true, with no sub-programs.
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

// strFileName is set before any check, so the caller has it even when a problem is returned.
std::string SubProgramProblem(const SSubProgram& subProgram, std::string& strFileName) {
    strFileName = serverreply::TextAfterLastSlash(subProgram.strDownloadUrl);
    // The URL scheme is checked before the file name, so a URL that is not http or https reports
    // that problem first.
    if (!serverreply::IsHttpUrl(subProgram.strDownloadUrl))
        return "download URL is not http or https";
    if (!serverreply::IsSinglePathComponent(strFileName))
        return "download URL has no usable file name";
    // The task file, the marker and the installer log are named after the file.
    if (strFileName.size() > platform::kMaxFileNameBytes - runlog::kPackageNameRoom)
        return "download URL's file name is too long";
    // Empty names are allowed: nothing to start, and the product's own folder.
    if (!subProgram.strLaunchName.empty() && !serverreply::IsSinglePathComponent(subProgram.strLaunchName))
        return "launch_name is not a file name";
    if (!subProgram.strInstallDir.empty() && !serverreply::IsSinglePathComponent(subProgram.strInstallDir))
        return "install_dir is not a folder name";
    // An empty text means the sub-program can be taken.
    return {};
}

}  // namespace crossend
