/*
 * Turns download reports and timer ticks into the running page's percent value. DownloadBand picks
 * the slice of 0..80 for the package being downloaded, DownloadPercent maps bytes into that slice,
 * and OnDownloadProgress joins them, records the main package size once and moves the shared value
 * only forward. The creep steps and their interval are pure helpers that the host's timers call
 * with the current value.
 */
#include "install/ProgressModel.h"

#include <cstdio>

#include "log/EventSink.h"

namespace install {

SProgressBand DownloadBand(bool bToolkit, int nSubProgramStage, size_t nSubPrograms) {
    if (!bToolkit) {
        return {0, 80};
    }
    if (nSubProgramStage == 0) {
        return {0, 40};
    }
    if (nSubProgramStage == 1 && nSubPrograms == 1) {
        return {40, 40};
    }
    if (nSubProgramStage == 1 && nSubPrograms == 2) {
        return {40, 20};
    }
    if (nSubProgramStage == 2 && nSubPrograms == 2) {
        return {60, 20};
    }
    // Any other combination, such as stage 3 or stage 1 with three sub-programs, falls back to the
    // full 0..80 band.
    return {0, 80};
}

std::optional<int> DownloadPercent(int64_t nDone, int64_t nTotal, const SProgressBand& band) {
    if (nTotal <= 0) {
        return std::nullopt;
    }
    // Example: 512 of 1024 bytes in the band {40, 20} gives 0.5 × 20 + 40 = 50.
    const float fPercent =
        static_cast<float>(nDone) / static_cast<float>(nTotal) * static_cast<float>(band.nScale) +
        static_cast<float>(band.nBase);
    // The negated comparison also sends NaN to 0.
    if (!(fPercent > 0.0f)) {
        return 0;
    }
    // A report beyond its total cannot push the value past what an int holds.
    return fPercent >= 2147483520.0f ? 2147483520 : static_cast<int>(fPercent);
}

std::optional<int> ServerQueryCreepStep(int nValue) {
    if (nValue >= 5) {
        return std::nullopt;
    }
    return nValue + 1;
}

std::optional<int> VerifyCreepStep(int nValue, bool bInstallStarted) {
    const int nNext = nValue + 1;
    if (bInstallStarted || nNext > 90) {
        return std::nullopt;
    }
    return nNext;
}

std::optional<int> InstallCreepStep(int nValue, bool bInstallFinished) {
    const int nNext = nValue + 1;
    if (bInstallFinished || nNext >= 100) {
        return std::nullopt;
    }
    return nNext;
}

int64_t InstallCreepIntervalMs(int64_t nTotalBytes) {
    // Each division is an integer division: 7,168,000 bytes gives 100 / 10 = 10, times 4 = 40 ms,
    // and any total below 716,800 bytes gives 0.
    return nTotalBytes / 71680 / 10 * 4;
}

std::string PackageSizeLabel(int64_t nBytes) {
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%.2fMB", static_cast<double>(nBytes) / 1024 / 1024);
    return szText;
}

std::optional<int> CProgressModel::OnDownloadProgress(int64_t nDone, int64_t nTotal, bool bToolkit,
                                                      int nSubProgramStage, size_t nSubPrograms) {
    if (nTotal <= 0) {
        return std::nullopt;
    }
    if (!bToolkit || nSubProgramStage == 0) {
        int64_t nNone = 0;
        // Only the report that finds zero stores its total, so the event goes out once even when
        // two reports race.
        if (m_nPackageSize.compare_exchange_strong(nNone, nTotal)) {
            GetEventSink().AddGaEvent("Other", "PackageSize", PackageSizeLabel(nTotal), false);
        }
    }
    const std::optional<int> percent =
        DownloadPercent(nDone, nTotal, DownloadBand(bToolkit, nSubProgramStage, nSubPrograms));
    int nCurrent = m_nValue.load();
    // On failure compare_exchange_weak reloads nCurrent, so the loop ends either when this report
    // wins or when another thread has already stored an equal or higher value.
    while (percent && *percent > nCurrent) {
        if (m_nValue.compare_exchange_weak(nCurrent, *percent)) {
            return percent;
        }
    }
    return std::nullopt;
}

}  // namespace install
