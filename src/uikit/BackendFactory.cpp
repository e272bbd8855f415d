#include "uikit/BackendFactory.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "log/Logging.h"
#include "uikit/GtkBackend.h"
#include "uikit/HeadlessBackend.h"

namespace uikit {

std::unique_ptr<IUiBackend> CreateUiBackend(bool* pOnScreen) {
    // GTK would switch the whole process to the user's locale (decimal commas in numbers we
    // write); the program keeps the locale it set itself.
    gtk_disable_setlocale();
    // The kit never draws with OpenGL, but GDK probes it while opening an X display that no GTK
    // program has opened yet (loading the GL driver doubled our memory). GDK reads the switch once,
    // at start; programs we start later get the environment unchanged.
    const bool bGlSwitch = std::getenv("GDK_GL") == nullptr;
    if (bGlSwitch)
        setenv("GDK_GL", "disable", 0);
    const bool bInit = gtk_init_check(nullptr, nullptr);
    if (bGlSwitch)
        unsetenv("GDK_GL");
    if (bInit) {
        if (pOnScreen)
            *pOnScreen = true;
        return std::make_unique<CGtkBackend>();
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string why;
    if ((x11 && *x11) || (wayland && *wayland))
        why = std::string("the display ") + (wayland && *wayland ? wayland : x11) + " cannot be opened";
    else
        why = "no DISPLAY or WAYLAND_DISPLAY is set";
    LOG(INFO) << " UI has no display (" << why << "): running headless";
    if (pOnScreen)
        *pOnScreen = false;
    return std::make_unique<CHeadlessBackend>();
}

}  // namespace uikit
