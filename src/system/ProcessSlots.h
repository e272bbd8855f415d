#pragma once
// Two process-wide slots the entry fills before the main window exists: the main window's class
// name (how a second instance finds the first) and the instance lock (so the install worker can
// let go of it early when it restarts the installer unattended). Both may be read from any thread.

#include <memory>
#include <string>

#include "platform/InstanceLock.h"

namespace FuntionImpl {

void SetMainWndClassName(const std::string& strClassName);
// Empty when never set.
std::string GetMainWndClassName();

void SetInstanceMutex(std::shared_ptr<platform::CInstanceLock> pLock);
// Null when never set.
std::shared_ptr<platform::CInstanceLock> GetInstanceMutex();

}  // namespace FuntionImpl
