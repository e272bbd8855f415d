#pragma once
// The one seam between the kit's model and the outside world: the clock, waiting for work,
// waking the UI thread, the native windows and the screen. The headless backend (tests,
// unattended runs) and the screen backend implement it; the model never talks to a display.

#include <cstdint>
#include <string>

#include "uikit/Accessible.h"
#include "uikit/UiTypes.h"

namespace uikit {

class CUiContext;
class CWindowUI;

enum class EShowState { Hidden, Normal, Minimized };

// The pointer's shape: the default arrow, a hand over what a click uses, a text cursor over text
// boxes.
enum class ECursor { Arrow, Hand, Text };

class IUiBackend {
  public:
    virtual ~IUiBackend() = default;

    // Called once by the context that runs on this backend.
    virtual void Attach(CUiContext* pContext) = 0;

    // Monotonic milliseconds; timers are scheduled in this clock.
    virtual std::int64_t NowMs() = 0;
    // Blocks the UI thread until Wake is called, input arrived and was delivered, or the clock
    // reaches deadlineMs (-1: no deadline). May return early; the loop simply asks again.
    virtual void WaitForWork(std::int64_t deadlineMs) = 0;
    // Any thread: something was posted. A wake before the next wait makes that wait return.
    virtual void Wake() = 0;

    // Native windows. The model keeps the authoritative state and tells the backend.
    virtual void CreateNativeWindow(CWindowUI& window) = 0;
    virtual void DestroyNativeWindow(CWindowUI& window) = 0;
    virtual void SetNativeShowState(CWindowUI& window, EShowState state, bool bActivate) = 0;
    // Screen position and client size.
    virtual void SetNativeBounds(CWindowUI& window, const SRect& rc) = 0;
    virtual void SetNativeEnabled(CWindowUI& window, bool bEnabled) = 0;
    virtual void SetNativeTitle(CWindowUI& window, const std::string& title) = 0;
    virtual void SetNativeIcon(CWindowUI& window, const std::string& imageName) = 0;
    // Part of the window needs painting again (empty rc: all of it).
    virtual void InvalidateNative(CWindowUI& window, const SRect& rc) = 0;
    // Hands a caption drag to the window system; false lets the model move the window itself.
    virtual bool BeginNativeMoveDrag(CWindowUI& window, SPoint screenPt) = 0;

    // Screen size in logical pixels and its scale (headless: 0 x 0 and 1.0 unless set).
    virtual SSize GetScreenSize() = 0;
    virtual double GetScreenScale() = 0;

    // The folder picker; false when cancelled or not available.
    virtual bool PickFolder(CWindowUI* pOwner, const std::string& title, std::string& folder) = 0;

    // The control under the pointer changed: its tip (empty: none) for the screen to show after
    // its hover delay, near rcControl (client coordinates).
    virtual void SetNativeTooltip(CWindowUI&, const std::string&, const SRect&) {}
    // The clipboard edits copy to and paste from.
    virtual void SetClipboardText(const std::string&) {}
    virtual std::string GetClipboardText() { return {}; }
    // The pointer over the window takes this shape.
    virtual void SetNativeCursor(CWindowUI&, ECursor) {}
    // Something assistive technologies follow changed (null control: the window's children).
    virtual void NotifyAccessible(CWindowUI&, CControlUI*, EAccEvent) {}
};

}  // namespace uikit
