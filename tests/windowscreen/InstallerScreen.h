#pragma once
// The real installer's windows on the private X server, seen from the test process: found by their
// window class, photographed, and clicked where the shipped skin's layout puts a control.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "XServer.h"
#include "uikit/UiTypes.h"

namespace uikit {
class CWindowUI;
}

namespace installer_screen {

// A top-level window of another process: its client area on the screen.
struct SScreenWindow {
    unsigned long xid = 0;
    int x = 0, y = 0;
    int width = 0, height = 0;
    uikit::SPoint Screen(uikit::SPoint client) const { return {x + client.x, y + client.y}; }
};

// The viewable windows whose WM_CLASS is strClass, in stacking order (last on top).
std::vector<SScreenWindow> FindWindows(uikit_screen::CXServer& x, const std::string& strClass);

// Waits until a viewable window of that class satisfies the condition (any such window when no
// condition is given); nothing when the time is up.
std::optional<SScreenWindow> WaitForWindow(uikit_screen::CXServer& x, const std::string& strClass,
                                           std::chrono::milliseconds timeout,
                                           const std::function<bool(const SScreenWindow&)>& fnDone = {});
// Waits until no window of that class is viewable.
bool WaitUntilNoWindow(uikit_screen::CXServer& x, const std::string& strClass,
                       std::chrono::milliseconds timeout);

// The window's pixels as 0xAARRGGBB, empty when it is gone; written as a PNG when strPng is given.
std::vector<std::uint32_t> Shoot(uikit_screen::CXServer& x, const SScreenWindow& window,
                                 const std::string& strPng = {});
std::uint32_t PixelAt(const std::vector<std::uint32_t>& pixels, const SScreenWindow& window,
                      uikit::SPoint pt);

// Waits until the window's pixels satisfy the condition; the last pixels taken (empty on time-out).
std::vector<std::uint32_t> WaitForPixels(
    uikit_screen::CXServer& x, const SScreenWindow& window, std::chrono::milliseconds timeout,
    const std::function<bool(const std::vector<std::uint32_t>&)>& fnDone);

// The primary colour of the skin's buttons, bars and marks.
bool IsSkinBlue(std::uint32_t argb);

// Where the named controls of a skin layout sit at a client size, laid out without a display after
// fnArrange put the window in the state to look at (pages selected, views shown).
std::map<std::string, uikit::SRect> LayoutRects(const std::string& strSkinFolder,
                                                const std::string& strLayout, uikit::SSize size,
                                                const std::function<void(uikit::CWindowUI&)>& fnArrange = {});

}  // namespace installer_screen
