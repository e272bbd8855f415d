#pragma once
// The kit window's accessible tree in GTK's accessibility layer (ATK), which GTK's own bridge
// exports to AT-SPI. Nothing is built until an assistive technology asks for it.

#include <functional>

#include "uikit/Accessible.h"

typedef struct _GtkWidget GtkWidget;

namespace uikit {

class CControlUI;
class CWindowUI;

namespace gtkaccess {

// A toplevel GTK window whose accessible lists the kit window's controls; resolve answers the kit
// window while it lives.
GtkWidget* NewWindow(std::function<CWindowUI*()> resolve);
// A change the model reports; handled once the loop is idle (a control that goes, at once).
void Notify(GtkWidget* widget, CControlUI* control, EAccEvent event);
// The kit window goes: every accessible of it becomes defunct.
void Forget(GtkWidget* widget);

}  // namespace gtkaccess
}  // namespace uikit
