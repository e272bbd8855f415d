#pragma once
// Where every analytics event of the program goes. The event queue implements it; until one is
// installed, events are dropped (tests install a recording sink).

#include <string>

class IEventSink {
  public:
    virtual ~IEventSink() = default;

    // GA4 event (category, action, label); bWait sends it before returning.
    virtual int AddGaEvent(const std::string& category, const std::string& action, const std::string& label,
                           bool bWait) = 0;

    // Funnel record: event type, core-function name, step, category, action, label.
    virtual int AddUserLog_funnel(std::string eventType, std::string coreFuncName, int funcStep,
                                  std::string category, std::string action, std::string label, bool bWait,
                                  bool toolkitItem) = 0;
};

// Never null: a sink that drops everything stands in while none is installed.
IEventSink& GetEventSink();

// Installs a sink for the whole process (nullptr restores the dropping one). The caller keeps
// ownership and must keep it alive until it is replaced.
void SetEventSink(IEventSink* sink);
