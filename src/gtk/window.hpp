/*
 * Declares the GTK side of `shell::Window`. GTK and WebKit signals arrive in static handlers,
 * which have no `this` and take the instance as the trailing `self` pointer; events, page messages
 * and load starts leave through the functions in `Callbacks`. The private fields carry what one
 * handler call has to leave for a later one, such as the last press, the window state and the
 * focus time.
 */
#pragma once
// One shell window: a GtkWindow holding a WebKitWebView on the private origin.
#include "appkit/appkit.hpp"
#include "config/config.hpp"
#include "gtk/gobject_ptr.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace gleam::gtk {

// Only declared here, so `~Window` has to be defined where `TitleBar` is complete: the
// `unique_ptr` member needs the full type to delete it.
class TitleBar;

class Window final : public shell::Window {
public:
    struct Callbacks {
        std::function<void(Window&, shell::WindowEvent const&, shell::Veto&)> on_event;
        std::function<void(Window&, std::string const& text, bool trusted_origin)> on_message;
        // The view started loading a page: the first load or a reload.
        std::function<void(Window&)> on_load_started;
    };

    Window(config::WindowConfig const& config, WebKitWebContext* context, std::string_view page_script, Callbacks callbacks);
    ~Window() override;
    // Deleting the copies also suppresses the implicit moves, so a window keeps its address for
    // life and a raw `self` pointer to it stays valid until destruction.
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    std::string const& label() const override { return m_label; }
    Result<bool> is_visible() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<shell::NativeHandle> native_handle() override;
    void evaluate_script(std::string script) override;
    Result<void> start_dragging() override;
    Result<nlohmann::json> query(std::string_view operation) override;

    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_view; }
    // Whether the page shown now comes from the application's own origin.
    bool showing_own_origin() const;
    void show_at_creation();

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
    void apply_title_bar(appkit::NSWindow const& ns);

    std::string m_label;
    config::WindowConfig m_config;
    Callbacks m_callbacks;
    struct DestroyWindow {
        void operator()(GtkWindow* window) const
        {
            // Destroy comes first, while the reference owned by `m_window` still keeps the object
            // alive; the unref then gives that reference up. Whatever is put into `m_window` must
            // therefore bring a reference of its own.
            gtk_widget_destroy(GTK_WIDGET(window));
            g_object_unref(window);
        }
    };
    std::unique_ptr<GtkWindow, DestroyWindow> m_window;
    WebKitWebView* m_view = nullptr;
    GdkEventPtr m_last_press;
    GdkWindowState m_state = GdkWindowState(0);
    appkit::NSWindow m_ns;
    std::unique_ptr<TitleBar> m_title_bar;
    // The X server's time when the window last got the focus, and the button whose release goes
    // with a swallowed press.
    guint32 m_focus_time = 0;
    // Zero means no release is awaited; GDK numbers buttons from 1, so it matches no real one.
    guint m_swallowed_button = 0;
};

}
