#pragma once
// The skin archive embedded in the executable (ELF section ".zipres") and what the entry reads out
// of it before any window exists: the downloader id as raw text, and from it the main window's
// class name, by which a second instance of the same product finds the first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr const char* kSkinSection = ".zipres";
inline constexpr const char* kConfigureEntry = "configure/configure.xml";
inline constexpr const char* kClassNameBase = "QM_UI_Frame";

// The skin archive's bytes: of the running executable, or of any ELF file. Nothing when the section
// is missing or empty.
std::optional<std::vector<uint8_t>> ReadOwnSkinArchive();
std::optional<std::vector<uint8_t>> ReadSkinArchive(const std::string& strExecutablePath);

// The configure entry of a skin archive, found without regard to letter case; nothing when the
// archive cannot be opened or has no such entry.
std::optional<std::string> ReadConfigureEntry(const std::vector<uint8_t>& archive);

// The early downloader id: past the three byte-order-mark bytes, the first "Downloader_id", then
// the first "=" after it; the id starts two characters after that "=" (past the opening quotation
// mark) and ends before the next quotation mark. Nothing when any of these is missing.
std::optional<std::string> ScanEarlyDownloaderId(std::string_view entry);

// "QM_UI_Frame_" followed by the id.
std::string MainWndClassNameFor(const std::string& strDownloaderId);

// What the window registers under: the stored class name, or "QM_UI_Frame" when it was never set.
std::string EffectiveMainWndClassName(const std::string& strStoredClassName);

// The entry's start-up read: archive -> configure entry -> early id -> class name slot. Returns the
// class name that was stored, or nothing (the slot stays empty) when any step failed.
std::optional<std::string> InitMainWndClassName(const std::vector<uint8_t>& archive);

// Loads the skin's deployment settings and makes them the process-wide ones; on failure the
// process-wide settings stay as they were and pError receives the reason.
bool InstallDeploymentSettings(const std::vector<uint8_t>& archive, std::string* pError = nullptr);

}  // namespace app
