#pragma once
// The main display's size and scale. The UI kit installs a provider once it knows the monitor;
// without one (headless) the answer is 0 x 0 at scale 1.0.

#include <functional>

namespace platform {

struct SDisplayInfo {
    int nWidthPx = 0;
    int nHeightPx = 0;
    double dScale = 1.0;
};

using FnDisplayInfo = std::function<SDisplayInfo()>;

// Installs (or with an empty function, removes) the provider. Not thread-safe against
// concurrent QueryDisplay; install it before worker threads start.
void SetDisplayInfoProvider(FnDisplayInfo fnProvider);
SDisplayInfo QueryDisplay();

}  // namespace platform
