#pragma once
// One test's world for the real installer: a temporary folder, the local distribution server
// playing the maker's services, the build's signed product installer served from it, and
// installers re-branded with skins that point there. The installer runs with its own temporary
// folder, runtime folder and settings stores, so tests never share a lock, a log or a store.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "distserver/fixture/DistServerFixture.h"
#include "distserver/services/FakeServices.h"
#include "entry/EntryChild.h"
#include "support/TempDir.h"

class CEntryTest : public ::testing::Test {
  public:
    CEntryTest();
    ~CEntryTest() override;

    // A downloader id no other test process uses (the class probe's names are machine-wide).
    int32_t NewDownloaderId();

    // What the update server answers for a downloader id.
    struct SDescription {
        // Empty: a name no process has, so products started by other tests do not count as running.
        std::string strProcessName;
        std::string strUrlPath = "/kestrix/KestrixToolkit_setup.run";  // empty: no download URL at all
        std::string strMd5;                                            // empty: the served file's
        std::string strFilesize;                                       // empty: the served file's
    };
    void Describe(int32_t nDownloaderId, const SDescription& description);
    // The served installer under another program name, or with given size and MD5 at a path.
    static SDescription Running(const std::string& strProcessName);
    static SDescription At(const std::string& strUrlPath, const std::string& strMd5 = {},
                           const std::string& strFilesize = {});

    // A copy of the installer named strFileName in a folder of its own, carrying a skin for the id
    // whose configure labels and deployment settings point at the local server. Labels in
    // mapLabels replace the defaults. The folder may get a qm_downloader.cfg (WriteSwitches).
    std::string MakeInstaller(const std::string& strFolder, const std::string& strFileName,
                              int32_t nDownloaderId,
                              const std::map<std::string, std::string>& mapLabels = {});
    void WriteSwitches(const std::string& strInstaller, const std::string& strSettingsText);
    // A copy of the built installer at the path, carrying the skin folder.
    static std::string PackInstaller(const std::filesystem::path& skin,
                                     const std::filesystem::path& installer);

    // The child's environment: ours, with its folders and stores inside the test folder.
    std::vector<std::string> Environment(const std::vector<std::string>& vecExtra = {}) const;
    bool Start(CEntryChild& child, const std::string& strInstaller, const std::vector<std::string>& vecArgs,
               const std::vector<std::string>& vecExtraEnv = {});

    // The run logs written so far by products downloading the served installer.
    std::vector<std::string> RunLogs() const;
    // All of them, for failure messages.
    std::string RunLogText() const;
    // What the children wrote to standard error (sanitizer reports among it).
    std::string StderrText() const;

    std::string Path(const std::string& strName) const { return (m_dir / strName).string(); }
    std::string ServedFile(const std::string& strUrlPath) const;

    // Where installers made from now on find the update server; empty: the local server.
    std::string m_strUpdateServer;
    // An address on this machine where nothing listens: connections are refused.
    static std::string RefusingUrl();

    CTempDir m_dir;
    CDistServerFixture m_server;
    std::unique_ptr<fakeservices::CFakeServices> m_pServices;
    std::string m_strSalt = "Kx7Qm2Lp9Rt4Vw8Z";
};
