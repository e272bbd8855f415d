#pragma once
// What the event queue reads from the main window at each funnel record. The window-values
// object implements it; the event queue never owns it.

#include <string>

class ITelemetryWindowInfo {
  public:
    virtual ~ITelemetryWindowInfo() = default;
    // The product record's Software_version.
    virtual std::string GetSoftwareVersion() const = 0;
    // The current interface language (EnumLanguage).
    virtual int GetCurrentLanguage() const = 0;
    // Set when the window starts; after the cross-end id check it holds that check's outcome.
    virtual bool GetCrossEndFlag() const = 0;
};
