/*
 * Checks a toolkit package's cross-end id against a server and records the answer in the installer
 * state. The id comes from the executable's file name. The reply decides package tracking and
 * lists sub-programs, which are registered under the work folder. Each stage logs a numbered step,
 * and every path ends with the step-6 line. The function always returns 0.
 */
#include "config/CrossEndCheck.h"

#include "config/ServerReply.h"
#include "download/LibcurlTool.h"
#include "log/FlowError.h"
#include "log/Logging.h"
#include "system/DeploymentSettings.h"
#include "system/OsNames.h"
#include "system/SettingsSwitches.h"

namespace {

void EndCheck(const CInstallerState& state) {
    LOG(INFO) << " Verify CEI step6: " << (state.GetPackageTracking() ? "1" : "0");
}

}  // namespace

int VerifyCrossEndIdThreadFunc(CInstallerState& state) {
    if (!state.IsToolkit()) {
        LOG(INFO) << " not Verify cross_end_id";
        return 0;
    }
    LOG(INFO) << " Verify CEI step1";
    const std::string strFileName = serverreply::TextAfterLastSlash(state.GetExecutablePath());
    const std::optional<std::string> id = crossend::CrossEndIdFromFileName(strFileName);
    // Only a file name without an id turns tracking off here. Later failures leave tracking as it
    // was.
    if (!id) {
        state.SetPackageTracking(false);
        EndCheck(state);
        return 0;
    }

    const CConfigure& record = state.Record();
    // The site id is read under the query lock so that it cannot race a reply being parsed into
    // the record.
    const bool bSecondarySite = record.withQueryLock([&record] { return record.isSecondaryServerSite(); });
    const std::string strUrl =
        crossend::ChooseCrossEndServer(FuntionImpl::IsTestEnv(), bSecondarySite, *GetDeploymentSettings()) +
        crossend::CheckCrossPath(*id, FuntionImpl::IsWow64());
    LOG(INFO) << " Verify CEI step2";
    // An overlong URL is never sent.
    if (strUrl.size() > crossend::kMaxRequestUrlLength) {
        LOG(INFO) << " Verify CEI fail: request URL longer than " << crossend::kMaxRequestUrlLength
                  << " characters, not sent";
        EndCheck(state);
        return 0;
    }

    std::string strText;
    int nResult;
    {
        CLibcurlTool tool;
        nResult = tool.httpGet(strUrl, strText, true);
    }
    LOG(INFO) << " Verify CEI step3: " << nResult << ", " << strText.size();
    // A reply with no '}' is treated as not JSON and ignored.
    if (nResult != 0 || strText.empty() || strText.find('}') == std::string::npos) {
        EndCheck(state);
        return 0;
    }
    if (strText.size() > serverreply::kMaxReplyBytes) {
        LOG(INFO) << " Verify CEI fail: reply larger than " << serverreply::kMaxReplyBytes
                  << " bytes refused";
        EndCheck(state);
        return 0;
    }

    crossend::SCrossEndReply reply;
    std::string strErrors;
    const bool bParsed = crossend::ParseCrossEndReply(strText, reply, strErrors);
    LOG(INFO) << " Verify CEI step4: " << (bParsed ? 1 : 0) << ", " << strErrors;
    if (!bParsed || !strErrors.empty()) {
        EndCheck(state);
        return 0;
    }

    // Tracking holds only for status 200. Sub-programs are still registered for other statuses.
    state.SetPackageTracking(reply.nStatus == 200);
    if (reply.nStatus != 200)
        LOG(INFO) << " Verify CEI fail: " << strText;
    LOG(INFO) << " Verify CEI step5: " << reply.nStatus << ", " << reply.vecSubPrograms.size();

    const std::string strWorkFolder = state.GetWorkFolder();
    for (size_t i = 0; i < reply.vecSubPrograms.size(); ++i) {
        const SSubProgram& sub = reply.vecSubPrograms[i];
        std::string strFileName;
        const std::string strProblem = crossend::SubProgramProblem(sub, strFileName);
        // Each unusable sub-program raises a toolkit download error and is skipped, and the rest
        // are still added.
        if (!strProblem.empty()) {
            LOG(INFO) << " Verify CEI skip sub-program " << i << " (pid " << sub.nPid << "): " << strProblem;
            flowerror::RaiseToolkit(flowerror::kDownloadFailed);
            continue;
        }
        state.AddSubProgram(sub, strWorkFolder + "/" + strFileName);
    }
    EndCheck(state);
    return 0;
}
