#include "telemetry/weblog/WebLogSettings.h"

#include "platform/Folders.h"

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
    s.exeFolder = platform::ExecutableFolder();
    return s;
}

}  // namespace weblog
