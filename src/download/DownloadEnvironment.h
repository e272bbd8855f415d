#pragma once
// The two seams of the engine that tests replace: the millisecond tick behind the progress
// snapshots (and so the stall limit) and the network-liveness check.

#include <cstdint>
#include <string>

// A 32-bit millisecond tick; it wraps like a system tick, so compare by unsigned difference.
class ITickClock {
  public:
    virtual ~ITickClock() = default;
    virtual uint32_t TickMs() = 0;
};

class INetworkProbe {
  public:
    virtual ~INetworkProbe() = default;
    // True when some network connection is up that can carry a download from the URL.
    virtual bool IsNetworkAlive(const std::string& strUrl) = 0;
};

// The process-wide defaults: the monotonic clock, and the interface table of the machine.
ITickClock& SystemTickClock();
INetworkProbe& SystemNetworkProbe();

namespace download {
// Whether plan saves reach the disk (sync of the package and of the task file, early write-back).
// Always on in the product; a benchmark turns it off to measure what the syncs cost.
bool DurableSaves();
void SetDurableSaves(bool bOn);
}  // namespace download
