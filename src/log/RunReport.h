#pragma once
// What every run reports about itself: the first log lines, and once per machine the machine facts
// as three "PC" events (remembered by "GA_PC" in the machine settings store).

#include <string>

namespace platform {
class CSettingsStore;
}

namespace runlog {

inline constexpr const char* kMachineMarkKey = "SOFTWARE\\Quillmarch\\Downloader2.5.0";
inline constexpr const char* kMachineMarkValue = "GA_PC";

struct SFirstLineFacts {
    std::string strDownloaderVersion;  // "%d.%d.%d.%d" of the running executable
    bool b64Bit = false;
    long nProcessId = 0;
    int nScreenWidth = 0, nScreenHeight = 0;
    double dScreenScale = 1.0;
    int nDownloaderId = 0, nSiteId = 0, nLanguageId = 0;
};

// The three first lines: version, screen, product request.
void WriteFirstLines(const SFirstLineFacts& facts);

struct SMachineFacts {
    std::string strOsText;          // OS name with " 64bit" / " 32bit"
    std::string strUiLanguageName;  // "Language_Country"
    int nScreenWidth = 0, nScreenHeight = 0;
};

enum class EMachineMark {
    AlreadyReported,    // "GA_PC" was set: nothing sent, nothing written
    ReportedAndMarked,  // events sent, "GA_PC" = "1" written
    ReportedNotMarked,  // events sent, the store refused the write: the next run sends them again
};

// Sends the three "PC" events through the event sink unless the store already holds the mark.
EMachineMark ReportMachineMarkOnce(const SMachineFacts& facts, platform::CSettingsStore& store);

}  // namespace runlog
