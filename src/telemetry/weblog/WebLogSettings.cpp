#include "telemetry/weblog/WebLogSettings.h"

#include "platform/Folders.h"

#ifdef KESTRIX_HAVE_SYSTEM
#include "system/DeploymentSettings.h"
#endif

namespace weblog {

SWebLogSettings SettingsFromDeployment() {
    SWebLogSettings s;
#ifdef KESTRIX_HAVE_SYSTEM
    const auto d = GetDeploymentSettings();
    s.ga4Base = d->Ga4CollectBase();
    s.gaV1Base = d->GaV1CollectBase();
    s.collectorBase = d->CollectorBase();
    s.testCollectorBase = d->CollectorTestBase();
    s.ticketBase = d->TicketServiceBase();
    s.serviceLocatorUrl = d->LogServiceLocatorUrl();
    s.defaultServiceBase = d->LogServiceDefaultBase();
    s.geoUrl = d->GeoServiceUrl();
    s.publicAddress = d->MacProbeAddress();
#endif
    s.exeFolder = platform::ExecutableFolder();
    return s;
}

}  // namespace weblog
