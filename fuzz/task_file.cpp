// The task file of a download plan, as a resume reads it: parsed, judged, counted and written
// again. A plan that passes the judgement counts its bytes without overflow, and what is written
// reads back the same.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "FuzzCommon.h"
#include "download/DownloadEnvironment.h"
#include "download/DownloadTaskManager.h"

namespace {

std::string g_strPath;

void WriteAllTo(const std::string& strPath, const std::string& strBytes) {
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    FUZZ_CHECK(pFile != nullptr);
    std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
    std::fclose(pFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    download::SetDurableSaves(false);
    char szFolder[] = "/tmp/kestrix-fuzz-task-XXXXXX";
    FUZZ_CHECK(mkdtemp(szFolder) != nullptr);
    g_strPath = std::string(szFolder) + "/pkg.run.xml";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    WriteAllTo(g_strPath, AsText(pData, nSize));
    CDownloadTaskManager plan("http://127.0.0.1:1/pkg.run", "/tmp/pkg.run", g_strPath);
    plan.parseTaskFile();
    if (plan.SegmentsConsistent()) {
        const int64_t nStored = plan.getDownloadedSize();
        FUZZ_CHECK(nStored >= static_cast<int64_t>(plan.TaskListSize()));
        FUZZ_CHECK(nStored <= plan.ContentLength + static_cast<int64_t>(plan.TaskListSize()));
    }
    plan.getRequestTimes();
    const std::string strText = plan.TaskFileText();
    WriteAllTo(g_strPath, strText);
    CDownloadTaskManager again("http://127.0.0.1:1/pkg.run", "/tmp/pkg.run", g_strPath);
    again.parseTaskFile();
    FUZZ_CHECK(again.TaskListSize() == plan.TaskListSize());
    FUZZ_CHECK(again.SegmentsConsistent() == plan.SegmentsConsistent());
    FUZZ_CHECK(again.TaskFileText() == strText);
    return 0;
}
