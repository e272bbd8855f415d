/*
 * Reads the skin archive from an ELF section, takes the configure entry out of it, scans that text
 * for the downloader id to build and store the main window's class name, and loads the archive's
 * deployment settings as the process-wide ones. Each step answers nothing on failure, and
 * InitMainWndClassName stops at the first missing piece.
 */
#include "app/SkinResource.h"

#include "platform/ElfSections.h"
#include "platform/ZipArchive.h"
#include "system/DeploymentSettings.h"
#include "system/ProcessSlots.h"

namespace app {

namespace {

std::optional<std::vector<uint8_t>> NonEmpty(std::optional<std::vector<uint8_t>> bytes) {
    // An empty section is treated like a missing one.
    if (!bytes || bytes->empty())
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadOwnSkinArchive() {
    return NonEmpty(platform::ReadOwnElfSection(kSkinSection));
}

std::optional<std::vector<uint8_t>> ReadSkinArchive(const std::string& strExecutablePath) {
    return NonEmpty(platform::ReadElfSection(strExecutablePath, kSkinSection));
}

std::optional<std::string> ReadConfigureEntry(const std::vector<uint8_t>& archive) {
    platform::CZipArchive zip;
    // An empty archive is refused before the zip reader is asked to open it.
    if (archive.empty() || !zip.Open(archive.data(), archive.size()))
        return std::nullopt;
    return zip.ReadText(kConfigureEntry);
}

std::optional<std::string> ScanEarlyDownloaderId(std::string_view entry) {
    if (entry.size() < 3)
        return std::nullopt;
    std::string_view text = entry.substr(3);
    size_t nKey = text.find("Downloader_id");
    if (nKey == std::string_view::npos)
        return std::nullopt;
    size_t nEquals = text.find('=', nKey);
    if (nEquals == std::string_view::npos)
        return std::nullopt;
    // nStart skips the '=' and one more character, the opening quote; example: for
    // Downloader_id="42" past the three skipped bytes, the id is 42. When nStart equals the text's
    // end, find fails and nothing is answered.
    size_t nStart = nEquals + 2;
    if (nStart > text.size())
        return std::nullopt;
    size_t nEnd = text.find('"', nStart);
    if (nEnd == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(nStart, nEnd - nStart));
}

std::string MainWndClassNameFor(const std::string& strDownloaderId) {
    return std::string(kClassNameBase) + "_" + strDownloaderId;
}

std::string EffectiveMainWndClassName(const std::string& strStoredClassName) {
    return strStoredClassName.empty() ? std::string(kClassNameBase) : strStoredClassName;
}

std::optional<std::string> InitMainWndClassName(const std::vector<uint8_t>& archive) {
    std::optional<std::string> entry = ReadConfigureEntry(archive);
    if (!entry)
        return std::nullopt;
    std::optional<std::string> id = ScanEarlyDownloaderId(*entry);
    if (!id)
        return std::nullopt;
    std::string strClassName = MainWndClassNameFor(*id);
    // The slot is written only when every earlier step succeeded.
    FuntionImpl::SetMainWndClassName(strClassName);
    return strClassName;
}

bool InstallDeploymentSettings(const std::vector<uint8_t>& archive, std::string* pError) {
    auto pSettings = std::make_shared<CDeploymentSettings>();
    // A view over the archive bytes, not a copy.
    std::string_view bytes(reinterpret_cast<const char*>(archive.data()), archive.size());
    if (!pSettings->LoadFromSkinArchive(bytes, pError))
        return false;
    SetDeploymentSettings(std::move(pSettings));
    return true;
}

}  // namespace app
