/*
 * Maps download and checksum outcomes to flow error codes and queues them as GA4 events with
 * category "Other" and the code as label; Raise and RaiseToolkit differ only in the action.
 */
#include "log/FlowError.h"

#include "log/EventSink.h"

namespace flowerror {

// Only the main download gives result 13 its own code; unlisted results, including 0, fall to the
// generic download code.
const char* ForDownloadResult(int nResult) {
    switch (nResult) {
        case 1:
            return nullptr;
        case 9:
            return kNetworkNotAlive;
        case 10:
            return kNoProgress;
        case 6:
            return kLengthProbeFailed;
        case 13:
            return kTooManyRedirects;
        case 16:
            return kNoDiskSpace;
        default:
            return kDownloadFailed;
    }
}

const char* ForSubProgramDownloadResult(int nResult) {
    switch (nResult) {
        case 1:
            return nullptr;
        case 9:
            return kNetworkNotAlive;
        case 10:
            return kNoProgress;
        case 6:
            return kLengthProbeFailed;
        case 16:
            return kNoDiskSpace;
        default:
            return kDownloadFailed;
    }
}

// Both failures are tested first, so the combined code wins over either single code.
const char* ForChecksum(bool bMd5Failed, bool bSignatureFailed) {
    if (bMd5Failed && bSignatureFailed)
        return kMd5AndSignatureFailed;
    if (bMd5Failed)
        return kMd5Failed;
    if (bSignatureFailed)
        return kSignatureFailed;
    return nullptr;
}

int Raise(const char* code) {
    return GetEventSink().AddGaEvent("Other", kActionFlowError, code, false);
}

int RaiseToolkit(const char* code) {
    return GetEventSink().AddGaEvent("Other", kActionToolkitFlowError, code, false);
}

}  // namespace flowerror
