/*
 * Gives each kit window a GTK toplevel and turns GDK events on it into the kit window's Process*
 * calls. One SNative record per window handle sits in m_windows and is the user data of every
 * signal handler. Each handler reaches the kit window through SNative::Window(), which yields null
 * once the context changes or the window is gone. Records are torn down into a graveyard and freed
 * only at the outermost WaitForWork, so a handler still on the stack keeps valid memory.
 * WaitForWork runs GLib iterations that an eventfd written by Wake can end early, and screen facts
 * sit in a mutex-guarded struct that other threads read.
 */
#include "uikit/GtkBackend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "log/Logging.h"
#include "platform/Display.h"
#include "uikit/GtkAccessible.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace uikit {

// Per-window record; its address is the user data of every widget and input-method handler and of
// the accessible resolver, so it must stay at one heap address for the window's life.
struct CGtkBackend::SNative {
    CGtkBackend* backend = nullptr;
    CUiContext* context = nullptr;  // the context whose handle hWnd is
    WindowHandle hWnd = 0;
    GtkWidget* widget = nullptr;
    GtkIMContext* im = nullptr;
    int margin = 0;  // room for the shadow around the client area
    // True only when the screen has an RGBA visual and a running compositor; it decides whether
    // the widget clears to transparent and whether it gets a shadow margin.
    bool composited = false;
    // Set while the input method shows an uncommitted composition, so keys go to it first.
    bool preediting = false;
    // The last accepted press (time, button, root position) is kept so BeginNativeMoveDrag can
    // hand the window manager the press that started the drag.
    guint32 lastButtonTime = GDK_CURRENT_TIME;
    guint lastButton = 1;
    double lastRootX = 0, lastRootY = 0;
    // Counted by OnDraw for each completed paint; GetFramesDrawn reports it.
    int frames = 0;
    std::string tooltip;

    // Null whenever the backend has moved to another context or that context no longer knows hWnd,
    // so a handler firing on a stale record does nothing.
    CWindowUI* Window() const {
        CUiContext* ctx = backend->m_pContext;
        return ctx && ctx == context ? ctx->GetWindow(hWnd) : nullptr;
    }
    // Widget coordinates floored then shifted past the shadow: with margin 8, x 12.7 gives 4, and
    // x 3.2 gives -5, a point in the shadow left of the client area.
    SPoint Client(double x, double y) const {
        return {static_cast<int>(std::floor(x)) - margin, static_cast<int>(std::floor(y)) - margin};
    }
};

// Shared with the display-info provider lambda, which holds its own shared_ptr; the mutex guards
// both fields because UpdateScreenFacts writes them while other threads read through the provider.
struct CGtkBackend::SScreenFacts {
    std::mutex mutex;
    platform::SDisplayInfo info;
    SSize logical;
};

namespace {

using SNative = CGtkBackend::SNative;

// Counts a main-loop iteration (or a dialog's own loop) for as long as it runs.
class CDispatchScope {
  public:
    // Raises the depth for the scope's life; WaitForWork frees the graveyard only when the depth
    // is zero.
    explicit CDispatchScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~CDispatchScope() { --m_depth; }
    CDispatchScope(const CDispatchScope&) = delete;
    CDispatchScope& operator=(const CDispatchScope&) = delete;

  private:
    int& m_depth;
};

// Only Shift, Control and Mod1 map; Mod1 is taken as Alt, and other modifier bits are dropped.
UINT ModifiersOf(guint state) {
    UINT mods = 0;
    if (state & GDK_SHIFT_MASK)
        mods |= MOD_SHIFT;
    if (state & GDK_CONTROL_MASK)
        mods |= MOD_CONTROL;
    if (state & GDK_MOD1_MASK)
        mods |= MOD_ALT;
    return mods;
}

// Keypad and ISO variants fold onto one kit code. Other keys map only if their uppercase keyval is
// an ASCII letter or digit: 'a' gives 'A' (65), '7' gives 55. Everything else, keypad digits
// included, gives 0, meaning no key-down.
UINT KeyCodeOf(guint keyval) {
    switch (keyval) {
        case GDK_KEY_BackSpace:
            return KEY_BACK;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_KP_Tab:
            return KEY_TAB;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return KEY_RETURN;
        case GDK_KEY_Escape:
            return KEY_ESCAPE;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return KEY_SPACE;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            return KEY_PAGEUP;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            return KEY_PAGEDOWN;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            return KEY_END;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            return KEY_HOME;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return KEY_LEFT;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return KEY_UP;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return KEY_RIGHT;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return KEY_DOWN;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return KEY_DELETE;
        case GDK_KEY_F4:
            return KEY_F4;
        default:
            break;
    }
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9'))
        return upper;
    return 0;
}

// The colour is 0xAARRGGBB: 0x80FF0000 gives red 1.0, green 0, blue 0 and alpha 128/255, about
// 0.502.
void SetSourceArgb(cairo_t* cr, ARGB c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
}

// Paints the kit's rendering: the frame with its shadow when there is a margin, otherwise the
// client area alone. FALSE without a window leaves the paint to GTK.
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    CWindowUI* window = n->Window();
    if (!window)
        return FALSE;
    // A reported scale below 1 is treated as 1, so the surface is never rendered at scale 0.
    int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    CSurfacePtr frame = n->margin > 0 ? window->RenderFrame(scale) : window->Render(scale);
    // With the device scale set, the surface is placed in logical units even though it holds scale
    // times as many pixels.
    cairo_surface_set_device_scale(frame.get(), scale, scale);
    cairo_save(cr);
    // SOURCE replaces every pixel including alpha, so nothing of the previous frame shows through
    // the transparent parts.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (n->composited) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    } else {
        // No alpha channel: what the skin leaves see-through (round corners) shows its colour,
        // never the black of an unpainted window.
        ARGB bk = window->GetBkColor();
        // A background of 0 becomes white, and any colour is forced opaque: 0x00336699 is painted
        // as 0xFF336699.
        SetSourceArgb(cr, (bk ? bk : 0xFFFFFFFF) | 0xFF000000);
    }
    cairo_paint(cr);
    // OVER then blends the rendered frame onto that cleared base.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, frame.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    ++n->frames;
    return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    if (CWindowUI* window = n->Window())
        window->ProcessMouseMove(n->Client(e->x, e->y), ModifiersOf(e->state));
    return TRUE;
}

// GDK numbers buttons 1 left, 2 middle, 3 right; callers pass only 1 to 3 here.
EMouseButton ButtonOf(guint button) {
    return button == 3 ? EMouseButton::Right : button == 2 ? EMouseButton::Middle : EMouseButton::Left;
}

// GDK reports a double click as two plain presses followed by a GDK_2BUTTON_PRESS. Both presses
// become mouse-downs, and only a left 2BUTTON_PRESS becomes a double click. Triple clicks and
// buttons above 3 (side buttons such as 8 or 9) are swallowed.
gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    CWindowUI* window = n->Window();
    if (!window || e->button > 3)
        return TRUE;
    SPoint pt = n->Client(e->x, e->y);
    if (e->type == GDK_2BUTTON_PRESS) {
        if (e->button == 1)
            window->ProcessMouseDoubleClick(pt, ModifiersOf(e->state));
        return TRUE;
    }
    if (e->type != GDK_BUTTON_PRESS)
        return TRUE;
    // Kept only for plain presses, so a later move drag starts from a real press time and
    // position.
    n->lastButtonTime = e->time;
    n->lastButton = e->button;
    n->lastRootX = e->x_root, n->lastRootY = e->y_root;
    window->ProcessMouseDown(pt, ButtonOf(e->button), ModifiersOf(e->state));
    return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    if (CWindowUI* window = n->Window(); window && e->button <= 3)
        window->ProcessMouseUp(n->Client(e->x, e->y), ButtonOf(e->button), ModifiersOf(e->state));
    return TRUE;
}

// One notch is ±120, up positive. A smooth delta_y of 0.5 gives -60, while 0.004 rounds to 0 and
// is dropped. Horizontal scrolling is not passed on.
gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    CWindowUI* window = n->Window();
    if (!window)
        return TRUE;
    int delta = 0;
    if (e->direction == GDK_SCROLL_UP)
        delta = 120;
    else if (e->direction == GDK_SCROLL_DOWN)
        delta = -120;
    else if (e->direction == GDK_SCROLL_SMOOTH)
        delta = static_cast<int>(std::lround(-e->delta_y * 120));
    if (delta != 0)
        window->ProcessMouseWheel(n->Client(e->x, e->y), delta, ModifiersOf(e->state));
    return TRUE;
}

// GDK_NOTIFY_INFERIOR means the pointer went into a child window and is still over this one, so no
// leave is reported.
gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    if (e->detail == GDK_NOTIFY_INFERIOR)
        return FALSE;
    if (CWindowUI* window = n->Window())
        window->ProcessMouseLeave();
    return FALSE;
}

// Tells the input method where the caret is, so its candidate list opens next to it.
void PlaceImCursor(SNative* n, CWindowUI* window) {
    // The area is a one-pixel-wide column at the focused control's left edge, in widget
    // coordinates (client plus margin), not the exact caret position.
    CControlUI* focus = window->GetFocus();
    if (!focus)
        return;
    const SRect& rc = focus->GetPos();
    GdkRectangle area{rc.left + n->margin, rc.top + n->margin, 1, rc.Height()};
    gtk_im_context_set_cursor_location(n->im, &area);
}

// Alt+F4 asks to close. During a composition, keys go to the input method first and stop there if
// it takes them. Otherwise a mapped key becomes ProcessKeyDown, then the input method may turn the
// event into text. TRUE always keeps GTK's default key handling out.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    CWindowUI* window = n->Window();
    if (!window)
        return TRUE;
    UINT mods = ModifiersOf(e->state);
    if (e->keyval == GDK_KEY_F4 && (mods & MOD_ALT)) {
        window->ProcessCloseRequest();
        return TRUE;
    }
    // Ctrl and Alt chords skip the input method, so they arrive only as key-downs and never type
    // text.
    bool command = (mods & (MOD_CONTROL | MOD_ALT)) != 0;
    // A composition in progress owns every key (Enter, Backspace, arrows).
    if (n->preediting && !command) {
        PlaceImCursor(n, window);
        if (gtk_im_context_filter_keypress(n->im, e))
            return TRUE;
    }
    CGtkBackend* backend = n->backend;
    WindowHandle hWnd = n->hWnd;
    // As on the desktop this skin comes from: the key itself first, then the text it types.
    if (UINT code = KeyCodeOf(e->keyval)) {
        window->ProcessKeyDown(code, mods);
        // The key-down handler may have closed the window or re-created it under the same handle;
        // the handle lookup and a fresh Window() stop the text step in both cases.
        if (!backend->GetWidget(hWnd))
            return TRUE;
        window = n->Window();
        if (!window)
            return TRUE;
    }
    if (!command) {
        PlaceImCursor(n, window);
        gtk_im_context_filter_keypress(n->im, e);
    }
    return TRUE;
}

// Releases go only to the input method; the kit gets no key-up.
gboolean OnKeyRelease(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    gtk_im_context_filter_keypress(n->im, e);
    return TRUE;
}

// A commit ends any composition, so the next key no longer goes to the input method first.
void OnImCommit(GtkIMContext*, const gchar* text, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    n->preediting = false;
    if (CWindowUI* window = n->Window(); window && text)
        window->ProcessTextInput(text);
}

// GTK gives the preedit cursor in characters; the kit gets it as a byte offset into the UTF-8
// text. With "日本" and cursor 1, bytes is 3. An empty preedit ends the composition.
void OnImPreedit(GtkIMContext* im, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    gchar* text = nullptr;
    gint cursor = 0;
    gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
    std::string composed = text ? text : "";
    int bytes = text ? static_cast<int>(g_utf8_offset_to_pointer(text, cursor) - text) : 0;
    g_free(text);
    n->preediting = !composed.empty();
    if (CWindowUI* window = n->Window())
        window->ProcessPreedit(composed, bytes);
}

gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    gtk_im_context_focus_in(static_cast<SNative*>(data)->im);
    return FALSE;
}

// Losing focus also deactivates the kit window.
gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    gtk_im_context_focus_out(n->im);
    if (CWindowUI* window = n->Window())
        window->ProcessDeactivate();
    return FALSE;
}

// FALSE lets GTK go on with its own configure handling (size allocation).
gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    // Toplevel configure events carry the position on the screen.
    if (CWindowUI* window = n->Window(); window && n->backend->CanPlaceWindows())
        window->ProcessMoved({e->x + n->margin, e->y + n->margin});
    return FALSE;
}

// Only a change of the iconified bit is reported; other state changes pass through.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
        return FALSE;
    if (CWindowUI* window = n->Window())
        window->ProcessMinimized((e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* n = static_cast<SNative*>(data);
    if (CWindowUI* window = n->Window())
        window->ProcessCloseRequest();
    return TRUE;  // the kit decides, and destroys the window itself
}

// The input method needs the widget's GdkWindow, which exists only once the widget is realized.
void OnRealize(GtkWidget* widget, gpointer data) {
    gtk_im_context_set_client_window(static_cast<SNative*>(data)->im, gtk_widget_get_window(widget));
}

// A new scale factor needs a repaint at the new resolution; OnDraw reads the scale each time.
void OnScaleChanged(GObject*, GParamSpec*, gpointer data) {
    gtk_widget_queue_draw(static_cast<SNative*>(data)->widget);
}

// Reads until the non-blocking descriptor reports nothing left. Its only job is to make the
// main-context iteration return; the count is ignored.
gboolean DrainWake(gint fd, GIOCondition, gpointer) {
    std::uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
    return G_SOURCE_CONTINUE;
}

// Removing itself makes the timeout a one-shot whose dispatch ends the blocking iteration in
// WaitForWork.
gboolean EndWait(gpointer) {
    return G_SOURCE_REMOVE;
}

}  // namespace

// Without an eventfd, Wake does nothing and posted work waits for some other event. Window
// placement is allowed only on X11. Screen facts are read once here and again on each
// monitors-changed.
CGtkBackend::CGtkBackend() : m_pScreen(std::make_shared<SScreenFacts>()) {
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0)
        m_wakeSource = g_unix_fd_add(m_wakeFd, G_IO_IN, DrainWake, nullptr);
    else
        LOG(INFO) << " UI wake-up channel cannot be made; posted work waits for the next event";
    GdkDisplay* display = gdk_display_get_default();
    m_bCanPlace = display && GDK_IS_X11_DISPLAY(display);
    UpdateScreenFacts();
    if (GdkScreen* screen = gdk_screen_get_default())
        m_monitorsSignal =
            g_signal_connect_swapped(screen, "monitors-changed",
                                     G_CALLBACK(+[](CGtkBackend* self) { self->UpdateScreenFacts(); }), this);
    // The screen facts other threads read (the run report) come from this copy.
    std::shared_ptr<SScreenFacts> facts = m_pScreen;
    platform::SetDisplayInfoProvider([facts] {
        std::lock_guard lock(facts->mutex);
        return facts->info;
    });
}

// The provider is cleared first so no thread reads through it during teardown. Records are torn
// down and then freed at once, since no handler can still be running.
CGtkBackend::~CGtkBackend() {
    platform::SetDisplayInfoProvider({});
    if (m_monitorsSignal)
        if (GdkScreen* screen = gdk_screen_get_default())
            g_signal_handler_disconnect(screen, m_monitorsSignal);
    // Moved out so m_windows is already empty while widgets are destroyed and their handlers might
    // look up handles.
    std::map<WindowHandle, std::unique_ptr<SNative>> windows = std::move(m_windows);
    for (auto& [handle, native] : windows)
        TearDown(std::move(native));
    FreeGraveyard();
    if (m_wakeSource)
        g_source_remove(m_wakeSource);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void CGtkBackend::Attach(CUiContext* pContext) {
    if (pContext != m_pContext) {
        // Windows left by the context that goes: the next context hands out the same handles, so
        // their records must not answer for its windows.
        std::map<WindowHandle, std::unique_ptr<SNative>> windows = std::move(m_windows);
        // Moving from a map leaves it valid but unspecified; clearing makes it empty for certain.
        m_windows.clear();
        for (auto& [handle, native] : windows)
            TearDown(std::move(native));
    }
    m_pContext = pContext;
}

// The record is not freed here. A handler of this window may be the caller and read the record
// after its kit call returns, so it waits in the graveyard. Its input-method context stays
// referenced until FreeGraveyard.
void CGtkBackend::TearDown(std::unique_ptr<SNative> n) {
    // No handler may reach the record once it is queued for freeing, whatever GDK still delivers.
    g_signal_handlers_disconnect_by_data(n->widget, n.get());
    g_signal_handlers_disconnect_by_data(n->im, n.get());
    // The accessibles are made defunct before the widget they belong to is destroyed.
    gtkaccess::Forget(n->widget);
    gtk_im_context_set_client_window(n->im, nullptr);
    gtk_widget_destroy(n->widget);
    n->widget = nullptr;
    m_graveyard.push_back(std::move(n));
}

// Releases the reference from gtk_im_multicontext_new for each queued record, then frees the
// records.
void CGtkBackend::FreeGraveyard() {
    for (auto& native : m_graveyard)
        g_object_unref(native->im);
    m_graveyard.clear();
}

// Uses the primary monitor, or the first one if there is none; with no monitor at all, both facts
// are reset to their defaults. A 1920x1080 logical monitor at scale 2 gives 3840x2160 pixels and
// dScale 2.
void CGtkBackend::UpdateScreenFacts() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    platform::SDisplayInfo info;
    SSize logical;
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        logical = {area.width, area.height};
        info.nWidthPx = area.width * scale;
        info.nHeightPx = area.height * scale;
        info.dScale = scale;
    }
    std::lock_guard lock(m_pScreen->mutex);
    m_pScreen->info = info;
    m_pScreen->logical = logical;
}

// GLib's monotonic clock is in microseconds.
std::int64_t CGtkBackend::NowMs() {
    return g_get_monotonic_time() / 1000;
}

// A negative deadline blocks until some source dispatches, an eventfd wake included. A past
// deadline gives one non-blocking pass. Otherwise a timeout caps the block: a deadline 250 ms away
// attaches a 250 ms timeout, clamped to guint's range.
void CGtkBackend::WaitForWork(std::int64_t deadlineMs) {
    // A nested loop (a modal box opened from a click) may run under a handler of a window
    // torn down meanwhile: its record is freed once the outermost wait comes round.
    if (m_dispatchDepth == 0)
        FreeGraveyard();
    CDispatchScope scope(m_dispatchDepth);
    GMainContext* context = g_main_context_default();
    if (deadlineMs < 0) {
        g_main_context_iteration(context, TRUE);
        return;
    }
    std::int64_t left = deadlineMs - NowMs();
    if (left <= 0) {
        g_main_context_iteration(context, FALSE);
        return;
    }
    GSource* timeout = g_timeout_source_new(static_cast<guint>(std::min<std::int64_t>(left, G_MAXUINT)));
    g_source_set_callback(timeout, EndWait, nullptr, nullptr);
    g_source_attach(timeout, context);
    g_main_context_iteration(context, TRUE);
    // Destroyed whether it fired or not, so an unfired timeout never wakes a later wait.
    g_source_destroy(timeout);
    g_source_unref(timeout);
}

// Adds one to the eventfd counter, which keeps the descriptor readable and makes DrainWake's
// source end the blocking iteration.
void CGtkBackend::Wake() {
    // The descriptor stays readable until the loop drains it, so a wake before the wait counts.
    std::uint64_t one = 1;
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof one) < 0) {
        // Full counter: the loop is woken already.
    }
}

// A record already under this handle is torn down first, so two records never answer for one
// handle.
void CGtkBackend::CreateNativeWindow(CWindowUI& window) {
    if (auto old = m_windows.find(window.GetHWND()); old != m_windows.end()) {
        std::unique_ptr<SNative> stale = std::move(old->second);
        m_windows.erase(old);
        TearDown(std::move(stale));
    }
    auto n = std::make_unique<SNative>();
    n->backend = this;
    n->context = m_pContext;
    n->hWnd = window.GetHWND();
    SNative* record = n.get();
    // The resolver holds the raw record pointer; the record sits on the heap, so moving the
    // unique_ptr into the map leaves that address valid.
    GtkWidget* widget = gtkaccess::NewWindow([record] { return record->Window(); });
    GtkWindow* gw = GTK_WINDOW(widget);
    n->widget = widget;
    // The single-instance probe and the tests find the window by its class.
    std::string cls = window.GetWindowClassName();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(gw, cls.c_str(), cls.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_resizable(gw, FALSE);
    gtk_widget_set_app_paintable(widget, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    n->composited = rgba && gdk_screen_is_composited(screen);
    if (n->composited)
        gtk_widget_set_visual(widget, rgba);
    // Without compositing the shadow could not be see-through, so the margin is 0 and client and
    // widget coordinates coincide.
    n->margin = n->composited ? window.GetShadowMargin() : 0;
    // A window whose owner has a widget becomes transient for it and is hinted as a dialog.
    if (m_pContext)
        if (CWindowUI* owner = m_pContext->GetWindow(window.GetOwner()))
            if (GtkWidget* ownerWidget = GetWidget(owner->GetHWND())) {
                gtk_window_set_transient_for(gw, GTK_WINDOW(ownerWidget));
                gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_DIALOG);
            }
    // Requests every event class the handlers below rely on; without a mask bit its signal would
    // never fire.
    gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                      GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK |
                                      GDK_STRUCTURE_MASK);
    SNative* p = n.get();
    g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), p);
    g_signal_connect(widget, "motion-notify-event", G_CALLBACK(OnMotion), p);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(OnButtonPress), p);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(OnButtonRelease), p);
    g_signal_connect(widget, "scroll-event", G_CALLBACK(OnScroll), p);
    g_signal_connect(widget, "leave-notify-event", G_CALLBACK(OnLeave), p);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(OnKeyPress), p);
    g_signal_connect(widget, "key-release-event", G_CALLBACK(OnKeyRelease), p);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(OnFocusIn), p);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(OnFocusOut), p);
    g_signal_connect(widget, "configure-event", G_CALLBACK(OnConfigure), p);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(OnWindowState), p);
    g_signal_connect(widget, "delete-event", G_CALLBACK(OnDelete), p);
    g_signal_connect(widget, "realize", G_CALLBACK(OnRealize), p);
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(OnScaleChanged), p);
    // Created before the widget is first shown and realized, since OnRealize hands this context
    // the GdkWindow.
    n->im = gtk_im_multicontext_new();
    g_signal_connect(n->im, "commit", G_CALLBACK(OnImCommit), p);
    g_signal_connect(n->im, "preedit-changed", G_CALLBACK(OnImPreedit), p);
    m_windows[n->hWnd] = std::move(n);
}

void CGtkBackend::DestroyNativeWindow(CWindowUI& window) {
    auto it = m_windows.find(window.GetHWND());
    if (it == m_windows.end())
        return;
    std::unique_ptr<SNative> n = std::move(it->second);
    m_windows.erase(it);
    // One of its handlers may be the caller.
    TearDown(std::move(n));
}

// Showing sets focus-on-map first, so a window shown without activation does not take focus when
// mapped. It also applies the kit's modal flag and deiconifies, so a minimized window comes back.
// Minimizing iconifies before showing, so a hidden window maps already iconified.
void CGtkBackend::SetNativeShowState(CWindowUI& window, EShowState state, bool bActivate) {
    GtkWidget* widget = GetWidget(window.GetHWND());
    if (!widget)
        return;
    GtkWindow* gw = GTK_WINDOW(widget);
    switch (state) {
        case EShowState::Hidden:
            gtk_widget_hide(widget);
            break;
        case EShowState::Normal:
            gtk_window_set_focus_on_map(gw, bActivate);
            gtk_window_set_modal(gw, window.IsModal());
            gtk_widget_show(widget);
            gtk_window_deiconify(gw);
            if (bActivate)
                gtk_window_present_with_time(gw, GDK_CURRENT_TIME);
            break;
        case EShowState::Minimized:
            gtk_window_iconify(gw);
            gtk_widget_show(widget);
            break;
    }
}

// The widget is the client area plus the shadow on each side: 300x200 with margin 8 becomes
// 316x216 at (left-8, top-8). Sizes below 1 are raised to 1. Placement works only on X11, and the
// note that it is missing is logged once.
void CGtkBackend::SetNativeBounds(CWindowUI& window, const SRect& rc) {
    auto it = m_windows.find(window.GetHWND());
    if (it == m_windows.end())
        return;
    SNative* n = it->second.get();
    int width = std::max(1, rc.Width()) + 2 * n->margin;
    int height = std::max(1, rc.Height()) + 2 * n->margin;
    gtk_widget_set_size_request(n->widget, width, height);
    gtk_window_resize(GTK_WINDOW(n->widget), width, height);
    if (m_bCanPlace) {
        gtk_window_move(GTK_WINDOW(n->widget), rc.left - n->margin, rc.top - n->margin);
    } else if (!m_bWarnedPlacement) {
        m_bWarnedPlacement = true;
        LOG(INFO)
            << " UI windows cannot place themselves on this display (Wayland): the compositor places them";
    }
}

// An insensitive widget receives no input events.
void CGtkBackend::SetNativeEnabled(CWindowUI& window, bool bEnabled) {
    if (GtkWidget* widget = GetWidget(window.GetHWND()))
        gtk_widget_set_sensitive(widget, bEnabled);
}

void CGtkBackend::SetNativeTitle(CWindowUI& window, const std::string& title) {
    if (GtkWidget* widget = GetWidget(window.GetHWND()))
        gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
}

void CGtkBackend::SetNativeIcon(CWindowUI& window, const std::string& imageName) {
    GtkWidget* widget = GetWidget(window.GetHWND());
    if (!widget || !m_pContext)
        return;
    std::shared_ptr<CImage> image = m_pContext->GetImageCache().Get(imageName);
    if (!image)
        return;
    // The pixbuf is a copy of the cached image's pixels; the window keeps its own reference, so
    // this one is released.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(image->Surface(), 0, 0, image->Width(), image->Height());
    if (!pixbuf)
        return;
    gtk_window_set_icon(GTK_WINDOW(widget), pixbuf);
    g_object_unref(pixbuf);
}

// An empty rectangle repaints the whole widget, shadow included; otherwise the area is moved by
// the margin into widget coordinates.
void CGtkBackend::InvalidateNative(CWindowUI& window, const SRect& rc) {
    auto it = m_windows.find(window.GetHWND());
    if (it == m_windows.end())
        return;
    SNative* n = it->second.get();
    if (rc.IsEmpty())
        gtk_widget_queue_draw(n->widget);
    else
        gtk_widget_queue_draw_area(n->widget, rc.left + n->margin, rc.top + n->margin, rc.Width(),
                                   rc.Height());
}

// Asks the window manager to move the window using the last recorded press. It returns false with
// no record or off X11, where windows cannot be placed.
bool CGtkBackend::BeginNativeMoveDrag(CWindowUI& window, SPoint) {
    auto it = m_windows.find(window.GetHWND());
    if (it == m_windows.end() || !m_bCanPlace)
        return false;
    SNative* n = it->second.get();
    gtk_window_begin_move_drag(GTK_WINDOW(n->widget), static_cast<gint>(n->lastButton),
                               static_cast<gint>(n->lastRootX), static_cast<gint>(n->lastRootY),
                               n->lastButtonTime);
    return true;
}

SSize CGtkBackend::GetScreenSize() {
    std::lock_guard lock(m_pScreen->mutex);
    return m_pScreen->logical;
}

double CGtkBackend::GetScreenScale() {
    std::lock_guard lock(m_pScreen->mutex);
    return m_pScreen->info.dScale;
}

// folder is in and out: it gives the start and receives the choice only when a folder was
// accepted. A start that does not exist walks up to the nearest existing folder, so
// "/home/u/gone/deeper" starts in "/home/u" if that exists. The walk stops at the root, whose
// parent is itself.
bool CGtkBackend::PickFolder(CWindowUI* pOwner, const std::string& title, std::string& folder) {
    GtkWidget* parent = pOwner ? GetWidget(pOwner->GetHWND()) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Over the window that asked, not wherever the window manager likes.
    if (parent)
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    // Enter takes the folder shown.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Start in the folder given, or the nearest one above it that exists.
    std::error_code ec;
    std::filesystem::path start = folder;
    while (!start.empty() && !std::filesystem::is_directory(start, ec) && start != start.parent_path())
        start = start.parent_path();
    if (!start.empty() && std::filesystem::is_directory(start, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    struct SAnswer {
        bool done = false;
        gint response = GTK_RESPONSE_CANCEL;
    } answer;
    // Both loops end on this handler, since gtk_dialog_run also emits "response"; done is how each
    // path knows the dialog answered.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                         auto* a = static_cast<SAnswer*>(data);
                         a->done = true;
                         a->response = response;
                     }),
                     &answer);
    // A dialog's close (Escape, the title bar's button) answers and then destroys it by default;
    // it is destroyed below, once.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show(dialog);
    // The kit's own loop keeps running (posted messages, timers) while the dialog is open.
    if (m_pContext) {
        // The kit loop runs until the dialog answers.
        m_pContext->RunUntil([&] { return answer.done; });
    } else {
        // Without a context GTK's own dialog loop runs, counted as a dispatch level so the
        // graveyard is not freed under it.
        CDispatchScope scope(m_dispatchDepth);
        answer.response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    bool picked = false;
    if (answer.done && answer.response == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = chosen;
            picked = true;
            g_free(chosen);
        }
    }
    // answer lives on this stack frame, so its handler is cut off before the dialog is destroyed.
    g_signal_handlers_disconnect_by_data(dialog, &answer);
    gtk_widget_destroy(dialog);
    return picked;
}

// An unchanged tip does nothing; an empty tip removes the tooltip.
void CGtkBackend::SetNativeTooltip(CWindowUI& window, const std::string& tip, const SRect&) {
    auto it = m_windows.find(window.GetHWND());
    if (it == m_windows.end() || it->second->tooltip == tip)
        return;
    SNative* n = it->second.get();
    n->tooltip = tip;
    // GTK shows it after its hover delay, next to the pointer, and hides it when the pointer goes.
    gtk_widget_set_tooltip_text(n->widget, tip.empty() ? nullptr : tip.c_str());
}

// The length is passed explicitly, so the whole string is stored without GTK measuring it.
void CGtkBackend::SetClipboardText(const std::string& text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
}

// Runs a nested main loop until the clipboard owner answers. No text, or a clipboard that cannot
// be read, gives an empty string.
std::string CGtkBackend::GetClipboardText() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Uses CSS cursor names; any cursor other than Hand or Text becomes "default". A null shape resets
// the window to its parent's cursor.
void CGtkBackend::SetNativeCursor(CWindowUI& window, ECursor cursor) {
    GtkWidget* widget = GetWidget(window.GetHWND());
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdkWindow)
        return;
    const char* name = cursor == ECursor::Hand ? "pointer" : cursor == ECursor::Text ? "text" : "default";
    GdkCursor* shape = gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), name);
    gdk_window_set_cursor(gdkWindow, shape);
    if (shape)
        g_object_unref(shape);
}

// The widget is null when no record exists for this handle.
void CGtkBackend::NotifyAccessible(CWindowUI& window, CControlUI* pControl, EAccEvent event) {
    gtkaccess::Notify(GetWidget(window.GetHWND()), pControl, event);
}

// Null when no record exists for the handle.
GtkWidget* CGtkBackend::GetWidget(WindowHandle hWnd) const {
    auto it = m_windows.find(hWnd);
    return it == m_windows.end() ? nullptr : it->second->widget;
}

// 0 when the widget is missing, not yet realized, or not an X11 window (such as on Wayland).
unsigned long CGtkBackend::GetXid(WindowHandle hWnd) const {
    GtkWidget* widget = GetWidget(hWnd);
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return 0;
    return gdk_x11_window_get_xid(gdkWindow);
}

int CGtkBackend::GetFramesDrawn(WindowHandle hWnd) const {
    auto it = m_windows.find(hWnd);
    return it == m_windows.end() ? 0 : it->second->frames;
}

// Asks the screen now, unlike each record's composited flag, which was fixed when its window was
// made.
bool CGtkBackend::IsComposited() const {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

}  // namespace uikit
