#include "gtk/gtk_window.hpp"

#include "gtk/global_shortcut.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/title_bar.hpp"
#include "gtk/x11_focus.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gdk/gdkx.h>

namespace gleam::gtk {

namespace {

// How long after a press the focus it brings may arrive, in X server milliseconds.
constexpr guint32 first_mouse_window = 2000;

std::optional<ports::Monitor> monitor_of(GdkMonitor* monitor)
{
    if (!monitor)
        return std::nullopt;
    GdkRectangle geometry {};
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    char const* model = gdk_monitor_get_model(monitor);
    ports::Monitor out;
    if (model)
        out.name = model;
    out.position = { geometry.x * scale, geometry.y * scale };
    out.size = { std::uint32_t(std::max(geometry.width * scale, 0)), std::uint32_t(std::max(geometry.height * scale, 0)) };
    out.scale_factor = double(scale);
    return out;
}

ports::Size size_of(int width, int height) { return { std::uint32_t(std::max(width, 0)), std::uint32_t(std::max(height, 0)) }; }

}

WebViewWindow::WebViewWindow(config::WindowConfig const& config, WebKitWebContext* context, ports::WindowPage const& page, Callbacks callbacks)
    : m_label(config.label)
    , m_config(config)
    , m_callbacks(std::move(callbacks))
{
    m_window.reset(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    g_object_ref_sink(m_window.get());
    gtk_window_set_title(m_window.get(), config.title.c_str());
    gtk_window_set_default_size(m_window.get(), int(std::lround(config.width)), int(std::lround(config.height)));
    gtk_window_set_resizable(m_window.get(), config.resizable);
    if (config.x && config.y)
        gtk_window_move(m_window.get(), int(*config.x), int(*config.y));
    else
        gtk_window_set_position(m_window.get(), GTK_WIN_POS_CENTER);
    GdkGeometry hints {};
    int hint_mask = 0;
    if (config.min_width && config.min_height) {
        hints.min_width = int(*config.min_width);
        hints.min_height = int(*config.min_height);
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width && config.max_height) {
        hints.max_width = int(*config.max_width);
        hints.max_height = int(*config.max_height);
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask)
        gtk_window_set_geometry_hints(m_window.get(), nullptr, &hints, GdkWindowHints(hint_mask));
    gtk_window_set_decorated(m_window.get(), config.decorations);
    gtk_window_set_keep_above(m_window.get(), config.always_on_top);
    m_kept_out_of_taskbar = config.skip_taskbar;
    gtk_window_set_skip_taskbar_hint(m_window.get(), config.skip_taskbar);
    if (config.fullscreen)
        gtk_window_fullscreen(m_window.get());
    if (config.maximized)
        gtk_window_maximize(m_window.get());

    create_view(config, context, page);
    // The overlay lets the window's own title bar lie over the top of the page.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_view));
    gtk_container_add(GTK_CONTAINER(m_window.get()), overlay);
    gtk_widget_show(overlay);
    m_title_bar = std::make_unique<TitleBar>(m_window.get(), GTK_OVERLAY(overlay));
    m_ext = std::make_unique<X11WindowExt>(m_window.get(), *m_title_bar, config.decorations);
    // The view is shown within a window that is not: nothing reaches the screen before `show`.
    gtk_widget_show(GTK_WIDGET(m_view));
    // The page takes the keys whenever the window has the focus. Left to GTK, a window shown
    // before its page has anything focusable gives the focus to nothing.
    gtk_widget_grab_focus(GTK_WIDGET(m_view));

    g_signal_connect(m_window.get(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window.get(), "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window.get(), "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window.get(), "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(m_window.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
    m_previous = std::make_unique<x11::PreviousWindow>(gtk_widget_get_display(GTK_WIDGET(m_window.get())));
    watch_view(config.file_drop_enabled);

    m_start_url = page.start_url;
    webkit_web_view_load_uri(m_view, m_start_url.c_str());
}

WebViewWindow::~WebViewWindow()
{
    // Nothing of a window being taken down reaches its owner.
    m_callbacks = {};
    if (on_gone)
        on_gone();
}

void WebViewWindow::show()
{
    remember_previous();
    // Keys go to the page, not to a title-bar button, once the window has the focus.
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    gtk_window_present(m_window.get());
}

ports::WindowState WebViewWindow::state() const
{
    ports::WindowState state;
    state.shown = gtk_widget_get_visible(GTK_WIDGET(m_window.get()));
    state.minimized = m_state & GDK_WINDOW_STATE_ICONIFIED;
    // The window manager's word where it gives one: while the key grab of the shortcut is
    // active, GTK counts the window as having lost the focus.
    auto const focused = x11::focused_window(gtk_widget_get_display(GTK_WIDGET(m_window.get())));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (focused && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        state.focused = state.shown && *focused == GDK_WINDOW_XID(gdk_window);
    else
        state.focused = state.shown && gtk_window_is_active(m_window.get());
    state.maximized = m_state & GDK_WINDOW_STATE_MAXIMIZED;
    state.fullscreen = m_state & GDK_WINDOW_STATE_FULLSCREEN;
    state.decorated = gtk_window_get_decorated(m_window.get());
    state.resizable = gtk_window_get_resizable(m_window.get());
    return state;
}

void WebViewWindow::hide() { gtk_widget_hide(GTK_WIDGET(m_window.get())); }

void WebViewWindow::present()
{
    remember_previous();
    // The time of the click or key press that asked for it lets a focus-stealing window manager
    // agree.
    guint32 time = gtk_get_current_event_time();
    if (!time)
        time = shortcut_event_time();
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    // A window manager takes an activation request only for a window it manages: asked before
    // the window is mapped, the request is asked again once it is.
    if (!gtk_widget_get_mapped(GTK_WIDGET(m_window.get())))
        m_activate_on_map = time ? time : GDK_CURRENT_TIME;
    gtk_window_present_with_time(m_window.get(), time ? time : GDK_CURRENT_TIME);
}

void WebViewWindow::remember_previous()
{
    if (m_previous)
        m_previous->remember();
}

std::optional<ports::Rect> WebViewWindow::work_area(ports::WorkAreaOf of) const
{
    GtkWidget* widget = GTK_WIDGET(m_window.get());
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkMonitor* monitor = nullptr;
    if (of == ports::WorkAreaOf::Window && gdk_window) {
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    } else {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    return ports::Rect { area.x, area.y, area.width, area.height };
}

ports::Rect WebViewWindow::frame() const
{
    ports::Rect frame;
    gtk_window_get_position(m_window.get(), &frame.x, &frame.y);
    gtk_window_get_size(m_window.get(), &frame.width, &frame.height);
    return frame;
}

void WebViewWindow::resize(int width, int height)
{
    // A window the user cannot resize keeps its default size: that is what changes.
    gtk_window_set_default_size(m_window.get(), width, height);
    gtk_window_resize(m_window.get(), width, height);
}

void WebViewWindow::move(int x, int y) { gtk_window_move(m_window.get(), x, y); }

void WebViewWindow::set_kept_out_of_taskbar(bool kept_out)
{
    m_kept_out_of_taskbar = kept_out;
    apply_taskbar_hints();
}

void WebViewWindow::apply_taskbar_hints()
{
    bool const skip = m_kept_out_of_taskbar && !(m_state & GDK_WINDOW_STATE_ICONIFIED);
    if (bool(gtk_window_get_skip_taskbar_hint(m_window.get())) != skip)
        gtk_window_set_skip_taskbar_hint(m_window.get(), skip);
    if (bool(gtk_window_get_skip_pager_hint(m_window.get())) != skip)
        gtk_window_set_skip_pager_hint(m_window.get(), skip);
}

namespace {

// A paste waits for the window manager to hand the focus over, for a second at most. The keys
// go only while the clipboard still holds the entry and no other program has the keyboard;
// otherwise the entry is only copied back.
struct PasteJob {
    GdkDisplay* display;
    x11::WindowId target;
    PasteKeys keys;
    std::function<bool()> clipboard_ours;
    std::function<void()> done;
    int tries_left = 50;

    static gboolean tick(gpointer data)
    {
        auto* job = static_cast<PasteJob*>(data);
        try {
            auto const focused = x11::focused_window(job->display);
            if (focused && *focused == job->target) {
                if ((!job->clipboard_ours || job->clipboard_ours()) && !x11::keyboard_grabbed(job->display))
                    x11::send_paste(job->display, job->keys);
            } else if (--job->tries_left > 0 && x11::exists(job->display, job->target)) {
                return G_SOURCE_CONTINUE;
            }
            job->done();
        } catch (...) {
        }
        delete job;
        return G_SOURCE_REMOVE;
    }
};

}

void WebViewWindow::paste_into_previous(std::function<void()> done)
{
    hide();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    auto const target = m_previous ? m_previous->take() : 0;
    if (target == 0) {
        done();
        return;
    }
    auto const [instance, class_name] = x11::wm_class(display, target);
    auto keys = paste_keys_for(instance, class_name);
    if (keys == PasteKeys::ShiftInsert && !(paste_support.share_with_primary && paste_support.share_with_primary()))
        keys = PasteKeys::ControlShiftV;
    x11::activate(display, target, gtk_get_current_event_time());
    auto* job = new PasteJob { display, target, keys, paste_support.clipboard_ours, std::move(done) };
    g_timeout_add(20, PasteJob::tick, job);
}

Result<void> WebViewWindow::begin_drag()
{
    if (!m_last_press)
        return fail("no pointer press to start dragging with");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (!gdk_window)
        return fail(std::string(ports::window_not_shown_text));
    // A quick click has already released the button by now; starting a move then would leave
    // the window glued to the pointer under some window managers.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkModifierType mask {};
    gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK))
        return fail("the primary button is no longer down");
    auto const& press = m_last_press.get()->button;
    gtk_window_begin_move_drag(m_window.get(), int(press.button), int(press.x_root), int(press.y_root), press.time);
    return {};
}

ports::WindowGeometry WebViewWindow::geometry() const
{
    GtkWidget* widget = GTK_WIDGET(m_window.get());
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    int const scale = gtk_widget_get_scale_factor(widget);
    ports::WindowGeometry out;
    out.scale_factor = double(scale);
    GtkAllocation inner {};
    gtk_widget_get_allocation(GTK_WIDGET(m_view), &inner);
    out.inner_size = size_of(inner.width * scale, inner.height * scale);
    if (gdk_window) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        out.inner_position = ports::Position { x * scale, y * scale };
        GdkRectangle frame {};
        gdk_window_get_frame_extents(gdk_window, &frame);
        out.outer_position = ports::Position { frame.x * scale, frame.y * scale };
        out.outer_size = size_of(frame.width * scale, frame.height * scale);
    }
    return out;
}

std::optional<ports::Monitor> WebViewWindow::primary_monitor() const
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return monitor_of(primary ? primary : gdk_display_get_monitor(display, 0));
}

std::optional<ports::Monitor> WebViewWindow::current_monitor() const
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (!gdk_window)
        return std::nullopt;
    return monitor_of(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(m_window.get())), gdk_window));
}

std::vector<ports::Monitor> WebViewWindow::available_monitors() const
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    std::vector<ports::Monitor> list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (auto monitor = monitor_of(gdk_display_get_monitor(display, i)))
            list.push_back(std::move(*monitor));
    return list;
}

config::Theme WebViewWindow::theme() const
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? config::Theme::Dark : config::Theme::Light;
}

gboolean WebViewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    bool go_on = true;
    try {
        if (window.m_callbacks.on_close_requested)
            go_on = window.m_callbacks.on_close_requested();
    } catch (std::exception const& e) {
        fatal("", std::string_view(e.what()));
    }
    return !go_on;
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    try {
        if (window.m_callbacks.on_destroyed)
            window.m_callbacks.on_destroyed();
    } catch (std::exception const& e) {
        fatal("", std::string_view(e.what()));
    }
}

gboolean WebViewWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    if (auto const time = std::exchange(window.m_activate_on_map, std::nullopt)) {
        if (GdkWindow* gdk_window = gtk_widget_get_window(widget))
            gdk_window_focus(gdk_window, *time);
    }
    return FALSE;
}

gboolean WebViewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    window.m_state = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
        window.apply_taskbar_hints();
    return FALSE;
}

// Focus events carry no time; the server's clock read when the focus arrives tells whether it
// came after a given press.
gboolean WebViewWindow::on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        window.m_focus_time = gdk_x11_get_server_time(gdk_window);
    return FALSE;
}

// Without a window manager to name the active window, the focus is looked at as it leaves.
gboolean WebViewWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self)
{
    static_cast<WebViewWindow*>(self)->remember_previous();
    return FALSE;
}

gboolean WebViewWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    if (window.m_swallowed_button == 0 || event->button != window.m_swallowed_button)
        return FALSE;
    window.m_swallowed_button = 0;
    return TRUE;
}

gboolean WebViewWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    // A click-to-focus window manager gives the focus while it holds the press that activates
    // the window, and passes the press on afterwards: focus that arrived after the press means
    // this press activated the window. It only activates it: the page sees neither the press
    // nor its release.
    guint32 const since_press = window.m_focus_time - event->time;
    if (!window.m_config.accept_first_mouse && event->type == GDK_BUTTON_PRESS && window.m_focus_time != 0
        && since_press < first_mouse_window) {
        window.m_swallowed_button = event->button;
        return TRUE;
    }
    window.m_last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE; // the page still gets the press
}

}
