#pragma once
// The arithmetic of the running page's progress, apart from any window: the download bands of a
// toolkit, the package-size event, and where each creep stops. The window and the unattended mode
// both keep one and show its value their own way.
//
// Threads: download reports arrive on the install worker's thread, creep ticks on the host's; the
// value and the recorded package size are atomics, and every change of the value goes through one
// compare-and-swap so a report never moves the bar back.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace install {

// Percent marks the window sets on the worker's messages.
inline constexpr int kPercentVerifyBegin = 80;
inline constexpr int kPercentSetupStarted = 90;
inline constexpr int kPercentPackageReady = 100;

// Creep timers and their periods.
inline constexpr int kTimerVerifyCreep = 1920;
inline constexpr int kTimerVerifyCreepPeriodMs = 2000;
inline constexpr int kTimerInstallCreep = 1921;

struct SProgressBand {
    int nBase = 0;
    int nScale = 80;
    bool operator==(const SProgressBand&) const = default;
};

// The band of a download: the toolkit splits 0..80 between the main package and its sub-programs
// (one: 0-40, 40-80; two: 0-40, 40-60, 60-80); everything else uses 0..80.
SProgressBand DownloadBand(bool bToolkit, int nSubProgramStage, size_t nSubPrograms);

// done / total × scale + base in single precision, cut towards zero; negative gives 0. Nothing
// when total is not positive.
std::optional<int> DownloadPercent(int64_t nDone, int64_t nTotal, const SProgressBand& band);

// Creep steps: the next value, or nothing when the creep's timer stops.
std::optional<int> ServerQueryCreepStep(int nValue);                     // timer 2001: to 5
std::optional<int> VerifyCreepStep(int nValue, bool bInstallStarted);    // timer 1920: to 90
std::optional<int> InstallCreepStep(int nValue, bool bInstallFinished);  // timer 1921: to 99
// Period of timer 1921: total bytes of the package and the downloaded sub-programs / 71680 / 10 × 4.
int64_t InstallCreepIntervalMs(int64_t nTotalBytes);

// "%.2fMB" of a size in bytes (the package-size event's label).
std::string PackageSizeLabel(int64_t nBytes);

class CProgressModel {
  public:
    // A download report. Records the package size (and sends the "PackageSize" event) for the first
    // report of the main package; answers the new value when the bar moves forward, else nothing.
    std::optional<int> OnDownloadProgress(int64_t nDone, int64_t nTotal, bool bToolkit, int nSubProgramStage,
                                          size_t nSubPrograms);

    int Value() const { return m_nValue.load(); }
    // Sets the value as it is (the window's marks and creeps may also set it lower).
    void SetValue(int nPercent) { m_nValue.store(nPercent); }
    int64_t RecordedPackageSize() const { return m_nPackageSize.load(); }

  private:
    std::atomic<int> m_nValue{0};
    std::atomic<int64_t> m_nPackageSize{0};
};

}  // namespace install
