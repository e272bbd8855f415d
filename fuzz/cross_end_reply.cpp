// The cross-end check's reply: parse it and judge every sub-program the way the thread does.
#include "FuzzCommon.h"
#include "config/CrossEndCheck.h"
#include "config/ServerReply.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    crossend::SCrossEndReply reply;
    std::string strErrors;
    if (!crossend::ParseCrossEndReply(AsText(pData, nSize), reply, strErrors)) {
        FUZZ_CHECK(reply.vecSubPrograms.empty());
        return 0;
    }
    for (const SSubProgram& sub : reply.vecSubPrograms) {
        std::string strFileName;
        if (crossend::SubProgramProblem(sub, strFileName).empty()) {
            FUZZ_CHECK(serverreply::IsSinglePathComponent(strFileName));
            // Empty names are accepted: nothing to start, and the product's own folder.
            FUZZ_CHECK(sub.strLaunchName.empty() || serverreply::IsSinglePathComponent(sub.strLaunchName));
            FUZZ_CHECK(sub.strInstallDir.empty() || serverreply::IsSinglePathComponent(sub.strInstallDir));
            FUZZ_CHECK(serverreply::IsHttpUrl(sub.strDownloadUrl));
        }
    }
    return 0;
}
