/*
 * Wraps one WebKitGTK view in a GTK top-level window and links both to an owner through the
 * callbacks given at construction. The constructor wires everything up and starts the page load
 * last; after that, signals come in through static handlers, and those that need the Window
 * receive its address as `self`, so it must not move while they are connected. Some handlers turn
 * an event into a callback, others only keep it: the window state for `state`, the last press for
 * `begin_drag`, and the focus time and swallowed button for telling activating clicks from
 * ordinary ones. Sizes and positions go out multiplied by the integer scale factor, because GDK
 * reports them unscaled.
 */
#include "gtk/window.hpp"

#include "gtk/compositing.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/title_bar.hpp"
#include "shell/context.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gdk/gdkx.h>

namespace gleam::gtk {

namespace {

// The name the page posts to. The detail of the "script-message-received" signal in the
// constructor repeats it as a literal, so the two must change together.
constexpr char const* message_handler = "gleamboard";
// How long after a press the focus it brings may arrive, in X server milliseconds.
constexpr guint32 first_mouse_window = 2000;

// A call posted as {call: JSON text, strings: {name: string, ...}}: the text, with the strings
// put in `strings`. Nothing when the message has no such shape.
std::optional<GCharPtr> call_with_strings(JSCValue* value, shell::CallStrings& strings)
{
    // The whole shape is checked before `strings` is touched, so a message that is turned down
    // leaves it empty for the caller's JSON fallback.
    if (!jsc_value_is_object(value))
        return std::nullopt;
    GObjectPtr<JSCValue> call(jsc_value_object_get_property(value, "call"));
    GObjectPtr<JSCValue> given(jsc_value_object_get_property(value, "strings"));
    if (!call || !jsc_value_is_string(call.get()) || !given || !jsc_value_is_object(given.get()))
        return std::nullopt;
    std::unique_ptr<gchar*, FreeWith<g_strfreev>> names(jsc_value_object_enumerate_properties(given.get()));
    // An object without properties enumerates to null, which the loop condition takes as an empty
    // list. With strings {a: "xy", b: 3}, `a` is added with two bytes and `b` is skipped, while
    // the call itself still goes through.
    for (gchar** name = names.get(); name && *name; ++name) {
        GObjectPtr<JSCValue> member(jsc_value_object_get_property(given.get(), *name));
        if (!member || !jsc_value_is_string(member.get()))
            continue;
        // As bytes with their length: a text may hold NULs.
        GBytesPtr bytes(jsc_value_to_string_as_bytes(member.get()));
        gsize size = 0;
        auto const* data = bytes ? static_cast<char const*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        // Empty bytes may come with a null data pointer, and building a std::string from null is
        // undefined, hence the "" with size 0.
        if (bytes)
            strings.emplace_back(*name, std::string(data ? data : "", size));
    }
    return GCharPtr(jsc_value_to_string(call.get()));
}

// GDK gives monitor geometry in application pixels; multiplying by the scale gives device pixels.
// A monitor GDK reports as 1920 by 1080 at scale 2 comes out as 3840 by 2160, and its origin is
// scaled likewise. A null monitor gives nothing, so callers can pass on GDK lookups unchecked.
std::optional<shell::Monitor> monitor_of(GdkMonitor* monitor)
{
    if (!monitor)
        return std::nullopt;
    GdkRectangle geometry {};
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    char const* model = gdk_monitor_get_model(monitor);
    shell::Monitor out;
    if (model)
        out.name = model;
    out.position = { geometry.x * scale, geometry.y * scale };
    out.size = { std::uint32_t(std::max(geometry.width * scale, 0)), std::uint32_t(std::max(geometry.height * scale, 0)) };
    out.scale_factor = double(scale);
    return out;
}

// Negative values are clamped before the conversion to unsigned; otherwise -1 would become
// 4294967295.
shell::Size size_of(int width, int height) { return { std::uint32_t(std::max(width, 0)), std::uint32_t(std::max(height, 0)) }; }

}

// The config is copied into the window because `on_button_press` still reads it long after
// construction. The page is used only here, for its script and start address.
Window::Window(config::WindowConfig const& config, WebKitWebContext* context, shell::WindowPage const& page, Callbacks callbacks)
    : m_label(config.label)
    , m_config(config)
    , m_callbacks(std::move(callbacks))
{
    m_window.reset(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    // GTK keeps the first reference to a top-level window for itself, so this takes a further one
    // for `m_window` to hold.
    g_object_ref_sink(m_window.get());
    gtk_window_set_title(m_window.get(), config.title.c_str());
    gtk_window_set_default_size(m_window.get(), int(std::lround(config.width)), int(std::lround(config.height)));
    gtk_window_set_resizable(m_window.get(), config.resizable);
    // A position counts only when both coordinates are given; with just one of them the window is
    // centred.
    if (config.x && config.y)
        gtk_window_move(m_window.get(), int(*config.x), int(*config.y));
    else
        gtk_window_set_position(m_window.get(), GTK_WIN_POS_CENTER);
    // The mask tells GTK which fields of `hints` to read. A minimum or maximum is set only as a
    // pair of width and height, and a limit with one half missing leaves its bit clear and is
    // ignored.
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
    gtk_window_set_skip_taskbar_hint(m_window.get(), config.skip_taskbar);
    if (config.fullscreen)
        gtk_window_fullscreen(m_window.get());
    if (config.maximized)
        gtk_window_maximize(m_window.get());

    GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    // Connected before the handler is registered, so that no message can arrive between the two
    // steps with nobody listening.
    g_signal_connect(ucm.get(), "script-message-received::gleamboard", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm.get(), message_handler);
    // Runs at document start, ahead of the page's own scripts, and in the top frame only. The two
    // null lists put no limit on which addresses get it.
    WebKitUserScriptPtr script(webkit_user_script_new(page.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());

    // Both properties can be set only while the view is being constructed, so they cannot be moved
    // to setters afterwards. `m_view` is a plain pointer: the overlay takes the floating reference
    // when the view is added to it.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm.get(), nullptr));
    if (config.user_agent)
        webkit_settings_set_user_agent(webkit_web_view_get_settings(m_view), config.user_agent->c_str());
    choose_acceleration_for_screen(m_view);
    // The overlay lets the window's own title bar lie over the top of the page.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_view));
    gtk_container_add(GTK_CONTAINER(m_window.get()), overlay);
    gtk_widget_show(overlay);
    m_title_bar = std::make_unique<TitleBar>(m_window.get(), GTK_OVERLAY(overlay));
    // Takes the title bar by reference, so `m_title_bar` has to be filled first.
    m_ext = std::make_unique<X11WindowExt>(m_window.get(), *m_title_bar, config.decorations);
    // The view is shown within a window that is not: nothing reaches the screen before `show`.
    gtk_widget_show(GTK_WIDGET(m_view));
    // The page takes the keys whenever the window has the focus. Left to GTK, a window shown
    // before its page has anything focusable gives the focus to nothing.
    gtk_widget_grab_focus(GTK_WIDGET(m_view));

    g_signal_connect(m_window.get(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window.get(), "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window.get(), "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(m_window.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);

    // Dropped files are the shell's: reported as a window event, never opened by the webview.
    static GtkTargetEntry const uri_list { const_cast<gchar*>("text/uri-list"), 0, 0 };
    // With the default flags GTK itself checks the offered type, accepts the drop and asks for the
    // data, so `drag-data-received` is the one drag signal handled here.
    gtk_drag_dest_set(GTK_WIDGET(m_view), GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    // Removes the view as a drop target altogether, so with file drops disabled the handler
    // connected above gets no data.
    if (!config.file_drop_enabled)
        gtk_drag_dest_unset(GTK_WIDGET(m_view));

    // Comes last so that the injected script, the policy check and the load handler are all in
    // place for the very first page.
    webkit_web_view_load_uri(m_view, page.start_url.c_str());
}

Window::~Window()
{
    // Nothing of a window being taken down reaches its owner.
    m_callbacks = {};
    // The destructor's body runs before the members are destroyed, so `on_gone` is called while
    // the GTK window and the view are still held.
    if (on_gone)
        on_gone();
}

void Window::show() { gtk_window_present(m_window.get()); }

// Tells where the view is at the moment of asking. A view that has no address yet counts as
// foreign. `on_script_message` sends this answer along with each message it delivers.
bool Window::showing_own_origin() const
{
    char const* uri = webkit_web_view_get_uri(m_view);
    return uri && app::is_own_origin(uri);
}

// Minimized, maximized and fullscreen come from the last state event that `on_window_state`
// stored, so a change just requested shows up only once its event has arrived. The other fields
// are asked of GTK directly.
shell::WindowState Window::state() const
{
    shell::WindowState state;
    state.shown = gtk_widget_get_visible(GTK_WIDGET(m_window.get()));
    state.minimized = m_state & GDK_WINDOW_STATE_ICONIFIED;
    state.maximized = m_state & GDK_WINDOW_STATE_MAXIMIZED;
    state.fullscreen = m_state & GDK_WINDOW_STATE_FULLSCREEN;
    state.decorated = gtk_window_get_decorated(m_window.get());
    state.resizable = gtk_window_get_resizable(m_window.get());
    return state;
}

void Window::hide() { gtk_widget_hide(GTK_WIDGET(m_window.get())); }

void Window::present()
{
    // The time of the click that asked for it lets a focus-stealing window manager agree.
    guint32 time = gtk_get_current_event_time();
    gtk_window_present_with_time(m_window.get(), time ? time : GDK_CURRENT_TIME);
}

// Returns before the script has run. No completion callback is given, so neither its result nor an
// error comes back. The length is passed explicitly, so a NUL in the script does not cut it short.
void Window::evaluate_script(std::string script)
{
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Hands the move over to the window manager, which needs the button, root coordinates and time of
// a real press; these come from the copy kept by `on_button_press`. A press swallowed as an
// activating click is not kept there.
Result<void> Window::begin_drag()
{
    if (!m_last_press)
        return fail("no pointer press to start dragging with");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (!gdk_window)
        return fail("the window is not shown");
    // A quick click has already released the button by now; starting a move then would leave
    // the window glued to the pointer under some window managers.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    // The button state is read from the pointer device now, since the stored press only tells how
    // things stood when it happened.
    GdkModifierType mask {};
    gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK))
        return fail("the primary button is no longer down");
    auto const& press = m_last_press.get()->button;
    gtk_window_begin_move_drag(m_window.get(), int(press.button), int(press.x_root), int(press.y_root), press.time);
    return {};
}

// The inner size is the view's own allocation, so it leaves out the window manager's frame; the
// title bar lies over the page and takes nothing from it. At scale 2, a view of 400 by 300 is
// reported as 800 by 600. Until the window has a GDK window, the positions and the outer size are
// left as the struct starts them.
shell::WindowGeometry Window::geometry() const
{
    GtkWidget* widget = GTK_WIDGET(m_window.get());
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    int const scale = gtk_widget_get_scale_factor(widget);
    shell::WindowGeometry out;
    out.scale_factor = double(scale);
    GtkAllocation inner {};
    gtk_widget_get_allocation(GTK_WIDGET(m_view), &inner);
    out.inner_size = size_of(inner.width * scale, inner.height * scale);
    if (gdk_window) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        out.inner_position = shell::Position { x * scale, y * scale };
        GdkRectangle frame {};
        // Frame extents include the window manager's borders and title, whereas the origin above
        // is that of the GDK window inside them.
        gdk_window_get_frame_extents(gdk_window, &frame);
        out.outer_position = shell::Position { frame.x * scale, frame.y * scale };
        out.outer_size = size_of(frame.width * scale, frame.height * scale);
    }
    return out;
}

std::optional<shell::Monitor> Window::primary_monitor() const
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor; the first one then stands in, and with no
    // monitors at all the result is empty.
    return monitor_of(primary ? primary : gdk_display_get_monitor(display, 0));
}

std::optional<shell::Monitor> Window::current_monitor() const
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    // A window that has not been realized yet has no GDK window and so lies on no monitor.
    if (!gdk_window)
        return std::nullopt;
    return monitor_of(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(m_window.get())), gdk_window));
}

std::vector<shell::Monitor> Window::available_monitors() const
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    std::vector<shell::Monitor> list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (auto monitor = monitor_of(gdk_display_get_monitor(display, i)))
            list.push_back(std::move(*monitor));
    return list;
}

// Read afresh from GTK's dark-preference setting on each call, so a later change is picked up
// without any signal.
config::Theme Window::theme() const
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? config::Theme::Dark : config::Theme::Light;
}

// The callback's answer is inverted for GTK: returning TRUE keeps the window, FALSE lets GTK
// destroy it, which then leads to `on_destroy`. Without a callback the window closes.
gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    bool go_on = true;
    try {
        if (window.m_callbacks.on_close_requested)
            go_on = window.m_callbacks.on_close_requested();
    } catch (std::exception const& e) {
        // A C++ exception must not unwind through GTK's C frames, so it is caught within the
        // handler.
        fatal("", std::string_view(e.what()));
    }
    return !go_on;
}

// Does nothing once the destructor has emptied the callbacks, so a destroy signal during teardown
// is harmless to the owner.
void Window::on_destroy(GtkWidget*, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    try {
        if (window.m_callbacks.on_destroyed)
            window.m_callbacks.on_destroyed();
    } catch (std::exception const& e) {
        fatal("", std::string_view(e.what()));
    }
}

gboolean Window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    // The event carries the complete new state, not just the changed bits, so it replaces the old
    // value outright.
    static_cast<Window*>(self)->m_state = event->new_window_state;
    return FALSE;
}

// Focus events carry no time; the server's clock read when the focus arrives tells whether it
// came after a given press.
gboolean Window::on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    // Asking for the server time is a round trip that exists only on X11, hence the backend check.
    // On another backend `m_focus_time` is left unchanged.
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        window.m_focus_time = gdk_x11_get_server_time(gdk_window);
    return FALSE;
}

gboolean Window::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    // Only the release of the swallowed button is withheld; another button released meanwhile
    // still reaches the page. Zero can mean "none pending" because GDK numbers buttons from 1.
    if (window.m_swallowed_button == 0 || event->button != window.m_swallowed_button)
        return FALSE;
    window.m_swallowed_button = 0;
    return TRUE;
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    // A click-to-focus window manager gives the focus while it holds the press that activates
    // the window, and passes the press on afterwards: focus that arrived after the press means
    // this press activated the window. It only activates it: the page sees neither the press
    // nor its release.
    guint32 const since_press = window.m_focus_time - event->time;
    // GDK sends extra events for double and triple clicks; the type check keeps those from being
    // taken for the activating press.
    if (!window.m_config.accept_first_mouse && event->type == GDK_BUTTON_PRESS && window.m_focus_time != 0
        && since_press < first_mouse_window) {
        window.m_swallowed_button = event->button;
        return TRUE;
    }
    // GTK owns the event only while the handler runs, so `begin_drag` needs a copy.
    window.m_last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE; // the page still gets the press
}

// Accepts three forms: a plain string is passed on as it is, an object with `call` and `strings`
// is split by `call_with_strings`, and anything else is turned into JSON. `strings` stays empty in
// the first and last cases.
void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    try {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        shell::CallStrings strings;
        GCharPtr text;
        if (jsc_value_is_string(value)) {
            text.reset(jsc_value_to_string(value));
        } else if (auto call = call_with_strings(value, strings)) {
            text = std::move(*call);
        } else {
            text.reset(jsc_value_to_json(value, 0));
        }
        // A value with no JSON form, such as undefined, leaves the text null, and the message is
        // then dropped.
        if (text && window.m_callbacks.on_message)
            window.m_callbacks.on_message(text.get(), window.showing_own_origin(), std::move(strings));
    } catch (...) {
        // A message that cannot be read is dropped; the page's call stays unanswered.
    }
}

// TRUE tells WebKit the decision has been made here, FALSE leaves it to WebKit's default. The
// start address passes through this check too, so it must belong to the own origin. A request
// without an address is refused.
gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        char const* uri = webkit_uri_request_get_uri(request);
        if (uri && app::is_own_origin(uri))
            return FALSE;
        // The window only ever shows the page; anything else is refused.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

// Fires for each load, reloads included, and only at its start; the later stages are not reported.
void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    if (event != WEBKIT_LOAD_STARTED)
        return;
    try {
        if (window.m_callbacks.on_load_started)
            window.m_callbacks.on_load_started();
    } catch (std::exception const& e) {
        fatal("", std::string_view(e.what()));
    }
}

gboolean Window::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    // The window is an application, not a browser: no navigation, reload or inspector. Only where
    // there is text to take (a selection, a text field) do Copy and Select All stay.
    auto context = webkit_hit_test_result_get_context(hit);
    if (!(context & (WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION)))
        return TRUE;
    // Removing an entry changes the menu's own list, so the walk goes over a copy. The copy is
    // shallow: the entries still belong to the menu.
    GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
    for (GList* item = items.get(); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        auto action = webkit_context_menu_item_get_stock_action(entry);
        if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
            webkit_context_menu_remove(menu, entry);
    }
    // When nothing was left, TRUE keeps an empty menu from popping up.
    return webkit_context_menu_get_n_items(menu) == 0;
}

// Null means no view is made for a page that asks for a new window.
GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void Window::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    // Stops the emission here, so the view's default handler, which would run afterwards, does not
    // act on the same data.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (GStrvPtr uris { gtk_selection_data_get_uris(data) }) {
        for (gchar** uri = uris.get(); *uri; ++uri) {
            GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            paths.emplace_back(path ? path.get() : *uri);
        }
    }
    // The first flag reports success, the second tells the source not to delete its data, as the
    // drop is a copy. The callback runs after this, even when the list is empty.
    gtk_drag_finish(context, TRUE, FALSE, time);
    try {
        if (window.m_callbacks.on_file_drop)
            window.m_callbacks.on_file_drop(std::move(paths));
    } catch (...) {
    }
}

}
