/*
 * Writes each run's three opening log lines and sends the machine facts once per machine. The
 * settings store's mark decides whether the three "PC" events go out, and the mark is written only
 * after they are sent.
 */
#include "log/RunReport.h"

#include <cstdio>

#include "log/EventSink.h"
#include "log/Logging.h"
#include "platform/SettingsStore.h"

namespace runlog {

void WriteFirstLines(const SFirstLineFacts& facts) {
    LOG(INFO) << " Downloader version: " << facts.strDownloaderVersion
              << ", 64Bit: " << (facts.b64Bit ? "True" : "False") << ", proc_id=" << facts.nProcessId;
    LOG(INFO) << " Screen: " << facts.nScreenWidth << "*" << facts.nScreenHeight << ", "
              << facts.dScreenScale;
    LOG(INFO) << " Request For Product Config -- [Downloader Id]: " << facts.nDownloaderId
              << " [Site Id]: " << facts.nSiteId << " [Language Id]: " << facts.nLanguageId;
}

EMachineMark ReportMachineMarkOnce(const SMachineFacts& facts, platform::CSettingsStore& store) {
    // A value that is present but empty counts as unset, so the events go out again.
    std::optional<std::string> mark = store.ReadString(kMachineMarkKey, kMachineMarkValue);
    if (mark && !mark->empty())
        return EMachineMark::AlreadyReported;

    // Two ints need at most 11 characters each, so "W*H" always fits in 32 bytes.
    char szResolution[32];
    std::snprintf(szResolution, sizeof szResolution, "%d*%d", facts.nScreenWidth, facts.nScreenHeight);
    IEventSink& sink = GetEventSink();
    sink.AddGaEvent("PC", "SysOS", facts.strOsText, false);
    sink.AddGaEvent("PC", "SysLanguage", facts.strUiLanguageName, false);
    sink.AddGaEvent("PC", "SysScreenResolution", szResolution, false);

    return store.WriteString(kMachineMarkKey, kMachineMarkValue, "1") ? EMachineMark::ReportedAndMarked
                                                                      : EMachineMark::ReportedNotMarked;
}

}  // namespace runlog
