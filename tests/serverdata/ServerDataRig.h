/*
 * Builds the test world around one local server: the constructor attaches the fake services with
 * the given salt, makes work and switches folders in a temp directory, points the global switch
 * folder there and installs deployment settings built from the server's base URL. The destructor
 * undoes this in order, dropping the services before the server stops, then clearing the switch
 * override and the global settings so the next test starts bare. Configure edits the services'
 * config by copy, and FailWith and Drop add server rules that break one path.
 */
#pragma once
// One local server playing every service of the maker, the deployment settings pointing at it, the
// test switches and a work folder of the test's own, and helpers to read the program log.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/InstallerState.h"
#include "distserver/fixture/DistServerFixture.h"
#include "distserver/services/FakeServices.h"
#include "log/Logging.h"
#include "support/LogLines.h"
#include "support/TempDir.h"
#include "system/DeploymentSettings.h"
#include "system/SettingsSwitches.h"

// Shared by the services and the program unless a test calls UseDeployment with another program
// salt.
inline constexpr const char* kTestSalt = "Ab3dEf6hIj9kLm2n";

struct SServerDataRig {
    CDistServerFixture server;
    CTempDir dir;
    std::unique_ptr<fakeservices::CFakeServices> services;

    explicit SServerDataRig(fakeservices::SServicesConfig config = {}, std::string strSalt = kTestSalt) {
        config.strSalt = strSalt;
        services = std::make_unique<fakeservices::CFakeServices>(server.Server(), config);
        std::filesystem::create_directories(dir / "work");
        std::filesystem::create_directories(dir / "switches");
        switches::SetFolderOverride((dir / "switches").string());
        // The program side always starts with kTestSalt, whatever strSalt the services were given.
        UseDeployment(kTestSalt);
    }
    ~SServerDataRig() {
        services.reset();
        server.Stop();
        switches::SetFolderOverride("");
        SetDeploymentSettings(nullptr);
    }

    // Deployment settings for this server; the services may be told another salt than the program.
    void UseDeployment(const std::string& strProgramSalt) {
        auto pSettings = std::make_shared<CDeploymentSettings>();
        std::string strError;
        const bool bLoaded = pSettings->LoadFromBytes(
            fakeservices::DeploymentJsonFor(server.Server().BaseUrl(), strProgramSalt, services->Config()),
            &strError);
        // A settings text that fails to load stops the test here with its error message.
        if (!bLoaded)
            throw std::runtime_error(strError);
        SetDeploymentSettings(pSettings);
    }

    void SetTestEnv(bool bOn) {
        // Rewrites the whole switch file on each call, so TestEnv holds only the latest value.
        std::ofstream(dir / "switches" / switches::kFileName)
            << "[Settings]\nTestEnv=" << (bOn ? 1 : 0) << "\n";
    }

    std::string WorkFolder() const { return (dir / "work").string(); }

    // Copy, edit, write back: fields the callback leaves alone keep their current values.
    void Configure(const std::function<void(fakeservices::SServicesConfig&)>& fn) {
        fakeservices::SServicesConfig config = services->Config();
        fn(config);
        services->SetConfig(config);
    }

    // Server rules that break one path.
    int FailWith(const std::string& strPath, int nStatus) {
        distserver::SRule rule = CDistServerFixture::PathRule(strPath);
        rule.m_nStatus = nStatus;
        rule.m_strBody = "failed on purpose\n";
        return server.AddRule(rule);
    }
    int Drop(const std::string& strPath) {
        distserver::SRule rule = CDistServerFixture::PathRule(strPath);
        // The client sees the connection close with no reply at all, which
        // AnUnreachableServiceIsTriedThreeTimes counts as a failed transfer.
        rule.m_bDropBeforeHeaders = true;
        return server.AddRule(rule);
    }
};

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
