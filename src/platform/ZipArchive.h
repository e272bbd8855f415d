#pragma once
// A ZIP archive read from memory (no password). The archive keeps its own copy of the bytes.
// Entry names compare without regard to ASCII case, and "\" and "/" are the same separator.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class CZipArchive {
  public:
    CZipArchive();
    ~CZipArchive();
    CZipArchive(CZipArchive&& other) noexcept;
    CZipArchive& operator=(CZipArchive&& other) noexcept;
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    // Opens the archive from bytes (copied); false when they are not a readable archive.
    bool Open(const void* pData, size_t nSize);
    bool Open(std::vector<uint8_t> bytes);
    bool IsOpen() const;
    void Close();

    // Entry names as stored (folders end in "/").
    std::vector<std::string> EntryNames() const;
    bool HasEntry(const std::string& strName) const;
    // Uncompressed contents of the entry; nothing when it is missing or cannot be inflated.
    std::optional<std::vector<uint8_t>> Read(const std::string& strName) const;
    std::optional<std::string> ReadText(const std::string& strName) const;

    // The comparison key of an entry name: ASCII lower case, "\" as "/".
    static std::string NormaliseName(const std::string& strName);

  private:
    struct SImpl;
    std::unique_ptr<SImpl> m_pImpl;
};

}  // namespace platform
