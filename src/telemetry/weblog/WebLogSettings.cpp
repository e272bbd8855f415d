#include "telemetry/weblog/WebLogSettings.h"

#include "log/Logging.h"
#include "platform/Folders.h"
#include "platform/PrivateFolder.h"

#include "system/DeploymentSettings.h"

namespace weblog {

SWebLogEndpoints EndpointsFromDeployment() {
    SWebLogEndpoints e;
    const auto d = GetDeploymentSettings();
    e.ga4Base = d->Ga4CollectBase();
    e.gaV1Base = d->GaV1CollectBase();
    e.collectorBase = d->CollectorBase();
    e.testCollectorBase = d->CollectorTestBase();
    e.ticketBase = d->TicketServiceBase();
    e.serviceLocatorUrl = d->LogServiceLocatorUrl();
    e.defaultServiceBase = d->LogServiceDefaultBase();
    e.geoUrl = d->GeoServiceUrl();
    e.publicAddress = d->MacProbeAddress();
    return e;
}

SWebLogSettings SettingsFromDeployment() {
    SWebLogSettings s;
    s.endpointSource = &EndpointsFromDeployment;
    s.exeFolder = FolderForFilesBesideExecutable(platform::ExecutableFolder());
    return s;
}

std::string FolderForFilesBesideExecutable(const std::string& exeFolder) {
    // Run from a shared folder (downloads, /tmp), another user could plant links there that our
    // writes would follow: the cookie jar and the failure log then live in a folder of ours.
    const std::string problem = platform::FolderProblem(exeFolder);
    if (problem.empty())
        return exeFolder;
    const std::string folder = platform::PrivateFolderIn(platform::CacheFolder(), "reports").strPath;
    LOG(INFO) << " The executable's folder " << exeFolder << " is " << problem << ": report files go to "
              << (folder.empty() ? std::string("nowhere") : folder);
    return folder;
}

}  // namespace weblog
