#pragma once
// The short forms the install flow uses to raise its analytics events and funnel records through
// the process's event sink.

#include <string>

#include "log/EventSink.h"

namespace flowevents {

// A GA4 event; bWait sends it before returning (the close events must not be lost at exit).
inline int Event(const std::string& strCategory, const std::string& strAction, const std::string& strLabel,
                 bool bWait = false) {
    return GetEventSink().AddGaEvent(strCategory, strAction, strLabel, bWait);
}

// A funnel record with the label "null", as every record of the flow has.
inline int Funnel(const std::string& strEventType, const std::string& strCoreFunc, int nStep,
                  const std::string& strCategory, const std::string& strAction, bool bToolkitItem = false,
                  bool bWait = false) {
    return GetEventSink().AddUserLog_funnel(strEventType, strCoreFunc, nStep, strCategory, strAction, "null",
                                            bWait, bToolkitItem);
}

// A step of the download flow's core functions (downloading, the checks, installing, starting).
inline int CoreStep(const std::string& strCoreFunc, int nStep, const std::string& strAction,
                    bool bToolkitItem = false) {
    return Funnel("CoreFuncEvent", strCoreFunc, nStep, "Download", strAction, bToolkitItem);
}

}  // namespace flowevents
