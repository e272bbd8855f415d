#pragma once
// The disks a test's installation sees. A path is on the drive of the longest folder the test
// mounted that holds it, else on the drive named by its first part ("/data/x" is on "/data"). A
// drive has the free bytes the test gave it, else the default. Moving to the roomiest drive puts
// what lies below the path's drive folder into the roomiest folder (when the test named one).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/PreInstallChecks.h"

class CFakeDisks : public install::IDiskSpaceProbe {
  public:
    static constexpr uint64_t kTerabyte = 1ull << 40;

    // The defaults never refuse an installation: a terabyte free everywhere.
    explicit CFakeDisks(std::string strTemp = "/tmp", std::optional<uint64_t> defaultFree = kTerabyte)
        : m_strTemp(std::move(strTemp)), m_defaultFree(defaultFree) {}

    void Mount(const std::string& strFolder, const std::string& strDrive) {
        std::lock_guard lock(m_mutex);
        m_vecMounts.emplace_back(strFolder, strDrive);
    }
    void SetFree(const std::string& strDrive, uint64_t nBytes) {
        std::lock_guard lock(m_mutex);
        m_mapFree[strDrive] = nBytes;
    }
    void SetFree(const std::map<std::string, uint64_t>& mapFree) {
        std::lock_guard lock(m_mutex);
        for (const auto& [strDrive, nBytes] : mapFree)
            m_mapFree[strDrive] = nBytes;
    }
    void SetRoomiest(const std::string& strFolder) {
        std::lock_guard lock(m_mutex);
        m_strRoomiest = strFolder;
    }
    int Moves() const {
        std::lock_guard lock(m_mutex);
        return m_nMoves;
    }

    std::optional<uint64_t> FreeBytes(const std::string& strPath) override {
        std::lock_guard lock(m_mutex);
        const auto it = m_mapFree.find(Locate(strPath).second);
        return it == m_mapFree.end() ? m_defaultFree : std::optional<uint64_t>(it->second);
    }
    std::string DriveOf(const std::string& strPath) override {
        std::lock_guard lock(m_mutex);
        return Locate(strPath).second;
    }
    std::string TempFolder() override { return m_strTemp; }
    void MoveToRoomiestDrive(std::string& strPath) override {
        std::lock_guard lock(m_mutex);
        ++m_nMoves;
        if (!m_strRoomiest.empty())
            strPath = m_strRoomiest + strPath.substr(Locate(strPath).first.size());
    }

  private:
    // The drive's folder and name.
    std::pair<std::string, std::string> Locate(const std::string& strPath) const {
        const std::pair<std::string, std::string>* pBest = nullptr;
        for (const auto& mount : m_vecMounts) {
            const std::string& strFolder = mount.first;
            const bool bHolds = strPath.starts_with(strFolder) &&
                                (strPath.size() == strFolder.size() || strPath[strFolder.size()] == '/');
            if (bHolds && (!pBest || strFolder.size() > pBest->first.size()))
                pBest = &mount;
        }
        if (pBest)
            return *pBest;
        const std::string strFirst = strPath.substr(0, strPath.find('/', 1));
        return {strFirst, strFirst};
    }

    mutable std::mutex m_mutex;
    const std::string m_strTemp;
    const std::optional<uint64_t> m_defaultFree;
    std::vector<std::pair<std::string, std::string>> m_vecMounts;
    std::map<std::string, uint64_t> m_mapFree;
    std::string m_strRoomiest;
    int m_nMoves = 0;
};
