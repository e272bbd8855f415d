#pragma once
// Install-session options for tests that drive a session without a real run: no event queue and
// no log, the test's own folders, the given disks, and start-up threads that do nothing.

#include <filesystem>

#include "config/InstallerState.h"
#include "install/PreInstallChecks.h"
#include "session/InstallSession.h"

inline session::SSessionOptions TestSessionOptions(const std::filesystem::path& dir,
                                                   install::IDiskSpaceProbe& disks) {
    session::SSessionOptions options;
    options.bUseEventQueue = false;
    options.bInitLog = false;
    options.runFolders = SRunBaseFolders{(dir / "tmp").string(), (dir / "desktop").string()};
    options.strDefaultPath = (dir / "opt" / "Kestrix").string();
    options.worker.pDisks = &disks;
    options.worker.strTempFolder = (dir / "tmp").string();
    options.fnServerQuery = [](CInstallerState&) {};
    options.fnCrossEnd = [](CInstallerState&) {};
    options.fnPrivacy = [](CInstallerState&) {};
    options.fnBanners = [](CInstallerState&) {};
    return options;
}
