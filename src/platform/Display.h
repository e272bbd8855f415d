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

// Installs (or with an empty function, removes) the provider. The provider is called on the
// thread that queries and must be safe there.
void SetDisplayInfoProvider(FnDisplayInfo fnProvider);
SDisplayInfo QueryDisplay();

}  // namespace platform
