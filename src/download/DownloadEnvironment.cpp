/*
 * Provides the process-wide tick clock and network probe, which the engine uses unless tests
 * replace them, and the durable-save switch.
 */
#include "download/DownloadEnvironment.h"

#include <atomic>
#include <chrono>

#include "download/NetworkLiveness.h"

namespace {

class CSteadyTickClock : public ITickClock {
  public:
    uint32_t TickMs() override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        // Truncating to 32 bits makes the tick wrap about every 49.7 days, which the interface
        // expects.
        return static_cast<uint32_t>(ms.count());
    }
};

class CInterfaceNetworkProbe : public INetworkProbe {
  public:
    bool IsNetworkAlive(const std::string& strUrl) override { return download::IsNetworkAliveFor(strUrl); }
};

}  // namespace

ITickClock& SystemTickClock() {
    static CSteadyTickClock clock;
    return clock;
}

INetworkProbe& SystemNetworkProbe() {
    static CInterfaceNetworkProbe probe;
    return probe;
}

namespace download {

namespace {
// Starts on, and is read with relaxed ordering, so it orders no other memory.
std::atomic<bool> g_bDurableSaves{true};
}  // namespace

bool DurableSaves() {
    return g_bDurableSaves.load(std::memory_order_relaxed);
}

void SetDurableSaves(bool bOn) {
    g_bDurableSaves = bOn;
}

}  // namespace download
