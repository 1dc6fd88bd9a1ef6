#include "gtk/window.hpp"

#include "gtk/compositing.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/title_bar.hpp"
#include "shell/context.hpp"

#include <cmath>
#include <cstring>
#include <gdk/gdkx.h>

namespace gleam::gtk {

namespace {

constexpr char const* message_handler = "gleamboard";
// How long after a press the focus it brings may arrive, in X server milliseconds.
constexpr guint32 first_mouse_window = 2000;

appkit::NSWindowStyleMask initial_style_mask(config::WindowConfig const& c)
{
    using namespace appkit;
    NSWindowStyleMask mask = 0;
    if (c.decorations)
        mask |= NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    if (c.resizable)
        mask |= NSWindowStyleMaskResizable;
    // Visible and overlay title bars both lay the content under the bar.
    if (c.title_bar_style != config::TitleBarStyle::Transparent)
        mask |= NSWindowStyleMaskFullSizeContentView;
    return mask;
}

nlohmann::json monitor_json(GdkMonitor* monitor)
{
    if (!monitor)
        return nullptr;
    GdkRectangle geometry {};
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    char const* model = gdk_monitor_get_model(monitor);
    return {
        { "name", model ? nlohmann::json(model) : nlohmann::json(nullptr) },
        { "size", { { "width", geometry.width * scale }, { "height", geometry.height * scale } } },
        { "position", { { "x", geometry.x * scale }, { "y", geometry.y * scale } } },
        { "scaleFactor", double(scale) },
    };
}

}

Window::Window(config::WindowConfig const& config, WebKitWebContext* context, std::string_view page_script, Callbacks callbacks)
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
    gtk_window_set_skip_taskbar_hint(m_window.get(), config.skip_taskbar);
    if (config.fullscreen)
        gtk_window_fullscreen(m_window.get());
    if (config.maximized)
        gtk_window_maximize(m_window.get());

    m_ns.style_mask = initial_style_mask(config);
    m_ns.title_visibility = config.hidden_title ? appkit::NSWindowTitleVisibility::Hidden : appkit::NSWindowTitleVisibility::Visible;
    m_ns.titlebar_appears_transparent = config.title_bar_style != config::TitleBarStyle::Visible;
    m_ns.on_change = [this](appkit::NSWindow const& ns) { apply_title_bar(ns); };

    GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    g_signal_connect(ucm.get(), "script-message-received::gleamboard", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm.get(), message_handler);
    WebKitUserScriptPtr script(webkit_user_script_new(std::string(page_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());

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

    g_signal_connect(m_window.get(), "delete-event", G_CALLBACK(on_delete), this);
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
    gtk_drag_dest_set(GTK_WIDGET(m_view), GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    if (!config.file_drop_enabled)
        gtk_drag_dest_unset(GTK_WIDGET(m_view));

    webkit_web_view_load_uri(m_view, app::start_url(config).c_str());
}

Window::~Window() = default;

void Window::show_at_creation()
{
    gtk_widget_show(GTK_WIDGET(m_view));
    if (m_config.visible)
        gtk_window_present(m_window.get());
}

bool Window::showing_own_origin() const
{
    char const* uri = webkit_web_view_get_uri(m_view);
    return uri && app::is_own_origin(uri);
}

Result<bool> Window::is_visible()
{
    return gtk_widget_get_visible(GTK_WIDGET(m_window.get())) && !(m_state & GDK_WINDOW_STATE_ICONIFIED);
}

Result<void> Window::hide()
{
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> Window::set_focus()
{
    appkit::activateIgnoringOtherApps(appkit::sharedApplication(), true);
    bool shown = gtk_widget_get_visible(GTK_WIDGET(m_window.get()));
    if (shown && (m_state & GDK_WINDOW_STATE_ICONIFIED))
        return {}; // a minimised window stays minimised
    guint32 time = gtk_get_current_event_time();
    gtk_window_present_with_time(m_window.get(), time ? time : GDK_CURRENT_TIME);
    return {};
}

Result<shell::NativeHandle> Window::native_handle() { return shell::NativeHandle { shell::HandleKind::AppKit, &m_ns }; }

void Window::evaluate_script(std::string script)
{
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> Window::start_dragging()
{
    if (!m_last_press)
        return fail("no pointer press to start dragging with");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (!gdk_window)
        return fail("the window is not shown");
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

Result<nlohmann::json> Window::query(std::string_view op)
{
    GtkWidget* widget = GTK_WIDGET(m_window.get());
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);
    auto position = [](int x, int y) { return nlohmann::json { { "x", x }, { "y", y } }; };
    auto size = [](int w, int h) { return nlohmann::json { { "width", w }, { "height", h } }; };
    if (op == "scaleFactor")
        return double(scale);
    if (op == "isFullscreen")
        return bool(m_state & GDK_WINDOW_STATE_FULLSCREEN);
    if (op == "isMaximized")
        return bool(m_state & GDK_WINDOW_STATE_MAXIMIZED);
    if (op == "isDecorated")
        return bool(gtk_window_get_decorated(m_window.get()));
    if (op == "isResizable")
        return bool(gtk_window_get_resizable(m_window.get()));
    if (op == "isVisible")
        return *is_visible();
    if (op == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark ? "dark" : "light";
    }
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (op == "primaryMonitor")
        return monitor_json(gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display) : gdk_display_get_monitor(display, 0));
    if (op == "currentMonitor")
        return gdk_window ? monitor_json(gdk_display_get_monitor_at_window(display, gdk_window)) : nlohmann::json(nullptr);
    if (op == "availableMonitors") {
        auto list = nlohmann::json::array();
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return list;
    }
    if (op == "innerSize") {
        GtkAllocation a {};
        gtk_widget_get_allocation(GTK_WIDGET(m_view), &a);
        return size(a.width * scale, a.height * scale);
    }
    if (op == "innerPosition" || op == "outerPosition" || op == "outerSize") {
        if (!gdk_window)
            return fail("the window is not shown");
        if (op == "innerPosition") {
            int x = 0, y = 0;
            gdk_window_get_origin(gdk_window, &x, &y);
            return position(x * scale, y * scale);
        }
        GdkRectangle frame {};
        gdk_window_get_frame_extents(gdk_window, &frame);
        if (op == "outerPosition")
            return position(frame.x * scale, frame.y * scale);
        return size(frame.width * scale, frame.height * scale);
    }
    return fail("unknown window query " + std::string(op));
}

void Window::apply_title_bar(appkit::NSWindow const& ns)
{
    using namespace appkit;
    // A transparent bar over full-size content: the page reaches the top edge, the window
    // manager draws no frame, and the window's own buttons sit over the page with no title text
    // (the title stays set for task switchers). Otherwise the window manager's title bar.
    bool const titled = m_config.decorations && (ns.style_mask & NSWindowStyleMaskTitled);
    bool const own_bar = titled && (ns.style_mask & NSWindowStyleMaskFullSizeContentView) && ns.titlebar_appears_transparent;
    gtk_window_set_decorated(m_window.get(), titled && !own_bar);
    m_title_bar->set(own_bar, ns.style_mask & NSWindowStyleMaskMiniaturizable, ns.style_mask & NSWindowStyleMaskClosable);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    shell::Veto veto;
    try {
        if (window.m_callbacks.on_event)
            window.m_callbacks.on_event(window, shell::WindowEvent { shell::WindowEvent::Kind::CloseRequested, {} }, veto);
    } catch (std::exception const& e) {
        fatal("", std::string_view(e.what()));
    }
    return veto.prevented();
}

gboolean Window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    static_cast<Window*>(self)->m_state = event->new_window_state;
    return FALSE;
}

// Focus events carry no time; the server's clock read when the focus arrives tells whether it
// came after a given press.
gboolean Window::on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        window.m_focus_time = gdk_x11_get_server_time(gdk_window);
    return FALSE;
}

gboolean Window::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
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
    if (!window.m_config.accept_first_mouse && event->type == GDK_BUTTON_PRESS && window.m_focus_time != 0
        && since_press < first_mouse_window) {
        window.m_swallowed_button = event->button;
        return TRUE;
    }
    window.m_last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE; // the page still gets the press
}

void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    try {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        if (text && window.m_callbacks.on_message)
            window.m_callbacks.on_message(window, text.get(), window.showing_own_origin());
    } catch (...) {
        // A message that cannot be read is dropped; the page's call stays unanswered.
    }
}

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

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    if (event != WEBKIT_LOAD_STARTED)
        return;
    try {
        if (window.m_callbacks.on_load_started)
            window.m_callbacks.on_load_started(window);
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
    GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
    for (GList* item = items.get(); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        auto action = webkit_context_menu_item_get_stock_action(entry);
        if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
            webkit_context_menu_remove(menu, entry);
    }
    return webkit_context_menu_get_n_items(menu) == 0;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void Window::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    shell::WindowEvent event { shell::WindowEvent::Kind::FileDrop, {} };
    if (GStrvPtr uris { gtk_selection_data_get_uris(data) }) {
        for (gchar** uri = uris.get(); *uri; ++uri) {
            GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            event.paths.emplace_back(path ? path.get() : *uri);
        }
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    try {
        shell::Veto veto;
        if (window.m_callbacks.on_event)
            window.m_callbacks.on_event(window, event, veto);
    } catch (...) {
    }
}

}
