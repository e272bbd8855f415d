/*
 * Holds the process-wide event sink pointer, which starts at a sink whose methods drop every event
 * and answer 0. The release store and the acquire load let one thread install a sink that other
 * threads then see.
 */
#include "log/EventSink.h"

#include <atomic>

namespace {

class CDroppingEventSink final : public IEventSink {
  public:
    int AddGaEvent(const std::string&, const std::string&, const std::string&, bool) override { return 0; }
    int AddUserLog_funnel(std::string, std::string, int, std::string, std::string, std::string, bool,
                          bool) override {
        return 0;
    }
};

CDroppingEventSink g_droppingSink;
std::atomic<IEventSink*> g_pSink{&g_droppingSink};

}  // namespace

IEventSink& GetEventSink() {
    return *g_pSink.load(std::memory_order_acquire);
}

void SetEventSink(IEventSink* sink) {
    g_pSink.store(sink ? sink : &g_droppingSink, std::memory_order_release);
}
