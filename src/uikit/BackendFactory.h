#pragma once
// Picks the backend for this process: the screen when a display can be opened, else headless
// (with the real clock), saying why in the log.

#include <memory>

#include "uikit/Backend.h"

namespace uikit {

// Call on the thread that will be the UI thread, before any other GTK use. pOnScreen (optional)
// tells which one was chosen.
std::unique_ptr<IUiBackend> CreateUiBackend(bool* pOnScreen = nullptr);

}  // namespace uikit
